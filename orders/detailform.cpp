#include "orders/detailform.h"

#include "links/externalurl.h"
#include "net/storefrontsettings.h"
#include "orders/orderrows.h"
#include "orders/readabletable.h"
#include "ui_detailform.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QStringList headerLabels()
{
    return {detailform::tr("订单号"), detailform::tr("激活手机"), detailform::tr("版本"),
            detailform::tr("时间"),   detailform::tr("订单金额"), detailform::tr("订单状态"),
            detailform::tr("操作")};
}

} // namespace

detailform::detailform(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::detailform)
    , m_customerServiceUrl(StorefrontSettings::builtIn().orderCustomerServiceUrl)
{
    ui->setupUi(this);

    setWindowTitle(tr("订单详情"));
    ui->btn_return->setText(tr("返回"));
    ui->btn_Search->setText(tr("搜索"));
    ui->tableWidget->setHorizontalHeaderLabels(headerLabels());

    connect(ui->btn_return, &QPushButton::clicked, this, [this]() { hide(); });

    // In the bar, where the customer looks after a search; hidden, it takes no room from the bar.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("lbl_notice"));
    m_notice->setStyleSheet(QStringLiteral("color:red; margin-left:10px;"));
    m_notice->hide();
    ui->horizontalLayout->insertWidget(ui->horizontalLayout->indexOf(ui->btn_Search) + 1, m_notice);
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, m_notice, &QLabel::hide);
    // Enter in the search field searches, as the button does.
    connect(ui->lineEdit_Search, &QLineEdit::returnPressed, ui->btn_Search, &QPushButton::click);

    QTableWidget *table = ui->tableWidget;
    // Tall rows, so that the two stacked buttons of the action cell fit.
    table->verticalHeader()->setDefaultSectionSize(80);
    table->verticalHeader()->setVisible(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int column = 0; column < table->columnCount(); ++column)
        table->setColumnWidth(column, 140);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Long order numbers: the table fits its width, every cell tells its text, and a cell can be copied.
    new ReadableTable(table);

    ui->lineEdit_Search->setAccessibleName(tr("订单查询手机号码"));
    ui->btn_Search->setAccessibleName(tr("搜索订单"));
    ui->btn_return->setAccessibleName(tr("返回"));
    table->setAccessibleName(tr("订单列表"));
}

detailform::~detailform()
{
    delete ui;
}

void detailform::resetTable()
{
    ui->tableWidget->clear();
    ui->tableWidget->setHorizontalHeaderLabels(headerLabels());
    ui->tableWidget->setRowCount(0);
}

void detailform::addOrderRow(QStringList row)
{
    const int rowIndex = ui->tableWidget->rowCount();
    ui->tableWidget->setRowCount(rowIndex + 1);
    fillRow(rowIndex, row);
}

void detailform::addOrderRows(const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    QTableWidget *table = ui->tableWidget;
    const int first = table->rowCount();
    table->setRowCount(first + rows.size());
    for (int index = 0; index < rows.size(); ++index)
        fillRow(first + index, rows.at(index));
    // Place the new action cells now. Left to the view's next pass, they would all still sit
    // unplaced at the top of the table when it is first painted, each clipped against the others.
    table->doItemsLayout();
}

void detailform::fillRow(int rowIndex, const QStringList &row)
{
    QTableWidget *table = ui->tableWidget;
    // Strings past the last column have no cell to go to.
    const int count = qMin(row.size(), int(OrderRows::ColumnCount));
    for (int column = 0; column < count; ++column) {
        if (column != OrderRows::DownloadLink) {
            auto *item = new QTableWidgetItem(row.at(column));
            item->setToolTip(row.at(column));
            table->setItem(rowIndex, column, item);
            continue;
        }
        // The link is kept by the button, never shown as text.
        const bool paid = OrderRows::isPaid(row.at(OrderRows::Status));
        table->setCellWidget(rowIndex, column,
                             createActionCell(row.at(column), paid, row.at(OrderRows::OrderNo)));
    }
}

QWidget *detailform::createActionCell(const QString &downloadLink, bool paid, const QString &orderNo)
{
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    auto *download = new QPushButton(tr("下载"), cell);
    download->setObjectName(QStringLiteral("btn_download"));
    download->setEnabled(paid);
    auto *contact = new QPushButton(tr("联系客服"), cell);
    contact->setObjectName(QStringLiteral("btn_contact"));
    layout->addWidget(download);
    layout->addWidget(contact);
    // The row's order number tells a screen reader's user which row the button belongs to.
    download->setAccessibleName(tr("下载订单 %1 的软件").arg(orderNo));
    contact->setAccessibleName(tr("就订单 %1 联系客服").arg(orderNo));

    // The link comes from the service: only web pages are handed to the desktop; the customer is
    // told when a link is refused, so that a dead button is not taken for a slow one.
    connect(download, &QPushButton::clicked, download, [this, downloadLink]() {
        if (!openServiceUrl(downloadLink))
            QMessageBox::warning(this, tr("下载"), tr("下载链接无效，请联系客服获取正确的下载地址。"));
    });
    // The chat page is a build setting, not service data.
    connect(contact, &QPushButton::clicked, contact,
            [this]() { QDesktopServices::openUrl(QUrl(m_customerServiceUrl, QUrl::TolerantMode)); });
    return cell;
}

QString detailform::searchText() const
{
    return ui->lineEdit_Search->text();
}

QPushButton *detailform::searchButton() const
{
    return ui->btn_Search;
}

void detailform::showSearchFailed(int forMs)
{
    m_notice->setText(tr("查询失败，请重试"));
    m_notice->show();
    m_noticeTimer.start(forMs);
}

void detailform::clearSearchNotice()
{
    m_noticeTimer.stop();
    m_notice->hide();
}

void detailform::setCustomerServiceUrl(const QString &url)
{
    m_customerServiceUrl = url;
}

QString detailform::customerServiceUrl() const
{
    return m_customerServiceUrl;
}
