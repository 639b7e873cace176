#include "linkcases.h"
#include "logcapture.h"
#include "modalanswer.h"
#include "net/storefrontsettings.h"
#include "orders/detailform.h"
#include "orders/readabletable.h"
#include "trywait.h"
#include "urlrecorder.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <numeric>

namespace {

// The order is the column order, and the index of a text here is the column number used in the
// tests: 0 is the order number, 5 the status, 6 the buttons.
const QStringList headers {"订单号", "激活手机", "版本", "时间", "订单金额", "订单状态", "操作"};

// Fields follow the order of headers, with the link last at index 6. The default link is a plain
// web address, so a test that varies only the status never fails because of its link.
QStringList orderRow(const QString &status,
                     const QString &link = QStringLiteral("https://example.com/pro.zip"))
{
    return {"SF001", "13800138000", "Plandrix Pro", "2024-05-01 10:20:30", "99.00", status, link};
}

// Callers use the pointer straight away, so the table must keep this object name.
QTableWidget *tableOf(const detailform &page)
{
    return page.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

QStringList headerTexts(QTableWidget *table)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) {
        QTableWidgetItem *item = table->horizontalHeaderItem(column);
        // A column without a header item gives an empty text instead of being skipped, so the list
        // keeps its length and a mismatch points at the right column.
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// Searches only inside the cell of the given row, since every row with buttons uses the same
// object names. The result is null when the row has no cell widget, as with a row too short to
// hold a link.
QPushButton *cellButton(QTableWidget *table, int row, const QString &name)
{
    QWidget *cell = table->cellWidget(row, 6);
    return cell ? cell->findChild<QPushButton *>(name) : nullptr;
}

} // namespace

class TestDetailForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void window();
    void bar();
    void tableSettings();
    void headersSurviveReset();
    void rowsInOrder();
    void manyRowsAtOnceMatchRowByRow();
    void downloadEnabledOnlyWhenPaid_data();
    void downloadEnabledOnlyWhenPaid();
    void actionCellShowsButtonsOnly();
    void downloadOpensWebLinks_data();
    void downloadOpensWebLinks();
    void contactOpensChatPage();
    void cellsTellTheirTextAsTooltip();
    void selectedCellIsCopied_data();
    void selectedCellIsCopied();
    void fitColumnWidths_data();
    void fitColumnWidths();
    void columnsFitTheVisibleWidth();
    void enterInSearchFieldClicksSearch();
    void controlsHaveChineseNames();
    void oddRowLengths();
    void returnHides();
    void searchTextUnchanged();
    void failedSearchSaysSoForAWhile();

private:
    // Takes its schemes from the same helper that supplies the link rows for
    // downloadOpensWebLinks. It lives as long as the test object, so its contents carry over
    // between tests until cleared.
    UrlRecorder recorder {LinkCases::schemes()};
};

// Qt Test calls this before every test function and again before every data row. Without it the
// comparisons against the complete list of opened links would also see links from earlier tests.
void TestDetailForm::init()
{
    recorder.opened.clear();
}

void TestDetailForm::window()
{
    detailform page;
    QCOMPARE(page.objectName(), QStringLiteral("detailform"));
    QCOMPARE(page.metaObject()->className(), "detailform");
    QCOMPARE(page.windowTitle(), QStringLiteral("订单详情"));
    // Equal minimum and maximum sizes make the window fixed; the check after show() confirms that
    // the layout did not force another size.
    QCOMPARE(page.minimumSize(), QSize(1000, 650));
    QCOMPARE(page.maximumSize(), QSize(1000, 650));
    QVERIFY(page.isWindow());

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.size(), QSize(1000, 650));
}

void TestDetailForm::bar()
{
    detailform page;
    auto *back = page.findChild<QPushButton *>("btn_return");
    auto *search = page.findChild<QPushButton *>("btn_Search");
    auto *field = page.findChild<QLineEdit *>("lineEdit_Search");
    QVERIFY(back && search && field);
    QCOMPARE(back->text(), QStringLiteral("返回"));
    QCOMPARE(search->text(), QStringLiteral("搜索"));
    // Compares pointers: the accessor must return the very button that is found by name, because
    // other tests reach it either way.
    QCOMPARE(page.searchButton(), search);
    QCOMPARE(back->minimumSize(), QSize(150, 36));
    QCOMPARE(back->maximumSize(), QSize(150, 36));
    QCOMPARE(field->minimumSize(), QSize(300, 30));
    QCOMPARE(field->maximumSize(), QSize(300, 30));
    // Only the upper limit is checked for this button, while the other two controls have both
    // limits pinned to one size.
    QCOMPARE(search->maximumSize(), QSize(54, 30));
    // Without a validator any text can be typed, which searchTextUnchanged relies on when it
    // enters spaces and letters.
    QVERIFY(!field->validator());
    QVERIFY(field->placeholderText().isEmpty());

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The bar sits at the left, above the table, in this order.
    QVERIFY(back->geometry().right() < field->geometry().left());
    QVERIFY(field->geometry().right() < search->geometry().left());
    // The page is 1000 wide, so ending before 600 shows that the bar is packed to the left and not
    // stretched over the whole width.
    QVERIFY(search->geometry().right() < 600);
    QVERIFY(back->geometry().bottom() < tableOf(page)->geometry().top());
}

void TestDetailForm::tableSettings()
{
    detailform page;
    QTableWidget *table = tableOf(page);
    QCOMPARE(table->columnCount(), 7);
    QCOMPARE(headerTexts(table), headers);
    // These are the widths before the page is shown: 7 times 140 is 980, just under the page width
    // of 1000. The widths of a shown page are checked in columnsFitTheVisibleWidth.
    for (int column = 0; column < 7; ++column)
        QCOMPARE(table->columnWidth(column), 140);
    QCOMPARE(table->verticalHeader()->defaultSectionSize(), 80);
    QVERIFY(table->verticalHeader()->isHidden());
    // With no scroll bar, a column beyond the right edge would be hard to reach, so the columns
    // have to fit the visible width.
    QCOMPARE(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->rowCount(), 0);
}

void TestDetailForm::headersSurviveReset()
{
    detailform page;
    QTableWidget *table = tableOf(page);

    // Resetting a table that is already empty must work too. Header texts are items of their own
    // in a QTableWidget, and clear() would remove them along with the cells.
    page.resetTable();
    QCOMPARE(headerTexts(table), headers);
    QCOMPARE(table->rowCount(), 0);

    page.addOrderRow(orderRow("支付完成"));
    page.addOrderRow(orderRow("未支付"));
    // A QPointer turns null when its widget is destroyed, which tells a deleted cell widget from
    // one that was merely taken out of the table.
    QPointer<QWidget> cell = table->cellWidget(0, 6);
    QVERIFY(cell);
    page.resetTable();
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 7);
    QCOMPARE(headerTexts(table), headers);
    // Qt deletes cell widgets later, from the event loop, so the pointer need not be null right
    // after resetTable returns.
    TRY_VERIFY(cell.isNull());
}

void TestDetailForm::rowsInOrder()
{
    detailform page;
    QTableWidget *table = tableOf(page);
    const QStringList first = orderRow("支付完成");
    QStringList second = orderRow("未支付");
    // The rows differ in order number as well as in status, so swapped rows fail at column 0
    // already.
    second[0] = "SF002";
    page.addOrderRow(first);
    page.addOrderRow(second);

    QCOMPARE(table->rowCount(), 2);
    // Stops before column 6, which has no table item: item() would return null there.
    for (int column = 0; column < 6; ++column) {
        QCOMPARE(table->item(0, column)->text(), first.at(column));
        QCOMPARE(table->item(1, column)->text(), second.at(column));
    }
    QCOMPARE(table->rowHeight(0), 80);

    // No cell opens an editor.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // visualItemRect gives viewport coordinates, so the double click has to go to the viewport and
    // not to the table itself.
    const QPoint cellCentre = table->visualItemRect(table->item(0, 2)).center();
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre);
    QTest::keyClick(table, Qt::Key_F2);
    // The standard editor for a text cell is a QLineEdit placed in the viewport; finding none
    // means that neither the double click nor F2 started editing.
    QVERIFY(table->viewport()->findChildren<QLineEdit *>().isEmpty());
}

// The bulk path must build the same table as appending the rows one at a time.
void TestDetailForm::manyRowsAtOnceMatchRowByRow()
{
    QList<QStringList> rows;
    // Rows 0, 2 and 4 are paid, rows 1 and 3 are not. Each row has its own link, so a button tied
    // to the wrong row would open a visibly wrong address.
    for (int index = 0; index < 5; ++index) {
        QStringList row = orderRow(index % 2 ? "未支付" : "支付完成",
                                   QStringLiteral("https://example.com/%1.zip").arg(index));
        row[0] = QStringLiteral("SF%1").arg(index);
        rows << row;
    }
    detailform oneByOne;
    // The first row is appended singly on both pages, so the bulk call has to add to a table that
    // already has a row instead of starting at row 0.
    oneByOne.addOrderRow(rows.first());
    for (const QStringList &row : rows.mid(1))
        oneByOne.addOrderRow(row);
    detailform atOnce;
    atOnce.addOrderRow(rows.first());
    atOnce.addOrderRows(rows.mid(1));
    // An empty list must add nothing; an extra row would show up in the row count comparison
    // below.
    atOnce.addOrderRows({});

    QTableWidget *expected = tableOf(oneByOne);
    QTableWidget *actual = tableOf(atOnce);
    QCOMPARE(actual->rowCount(), expected->rowCount());
    for (int row = 0; row < expected->rowCount(); ++row) {
        for (int column = 0; column < 6; ++column)
            QCOMPARE(actual->item(row, column)->text(), expected->item(row, column)->text());
        // As with single rows, the bulk path must leave the action column without an item.
        QVERIFY(!actual->item(row, 6));
        QCOMPARE(cellButton(actual, row, "btn_download")->isEnabled(),
                 cellButton(expected, row, "btn_download")->isEnabled());
    }

    // click() does nothing on a disabled button. Row 3 is unpaid and opens nothing, row 4 is paid,
    // so the complete list of opened links is 4.zip alone.
    cellButton(actual, 3, "btn_download")->click();
    cellButton(actual, 4, "btn_download")->click();
    QCOMPARE(recorder.opened, (QList<QUrl> {QUrl(QStringLiteral("https://example.com/4.zip"))}));
}

// The status text must match one of two paid texts exactly. It is not trimmed, so a single
// trailing space turns a paid text into an unpaid one.
void TestDetailForm::downloadEnabledOnlyWhenPaid_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("支付完成") << "支付完成" << true;
    QTest::newRow("已支付") << "已支付" << true;
    QTest::newRow("未支付") << "未支付" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("trailing space") << "已支付 " << false;
    QTest::newRow("other text") << "paid" << false;
}

void TestDetailForm::downloadEnabledOnlyWhenPaid()
{
    QFETCH(QString, status);
    QFETCH(bool, enabled);

    detailform page;
    page.addOrderRow(orderRow(status));
    QPushButton *download = cellButton(tableOf(page), 0, "btn_download");
    QPushButton *contact = cellButton(tableOf(page), 0, "btn_contact");
    QVERIFY(download && contact);
    QCOMPARE(download->isEnabled(), enabled);
    // Customer service stays reachable whatever the status, including an empty one.
    QVERIFY(contact->isEnabled());

    // A disabled button opens nothing even when clicked.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(recorder.opened.size(), enabled ? 1 : 0);
}

void TestDetailForm::actionCellShowsButtonsOnly()
{
    detailform page;
    const QString link = QStringLiteral("https://example.com/pro.zip");
    page.addOrderRow(orderRow("支付完成", link));
    QTableWidget *table = tableOf(page);

    // An item here would put the link into the table's own data, where it could be painted behind
    // the buttons or copied.
    QVERIFY(!table->item(0, 6));
    QWidget *cell = table->cellWidget(0, 6);
    QVERIFY(cell);
    auto *layout = qobject_cast<QVBoxLayout *>(cell->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    // With no margins and a gap of 5, a row 80 high leaves at most 75 pixels for the two buttons
    // together.
    QCOMPARE(layout->spacing(), 5);

    const QList<QPushButton *> buttons = cell->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 2);
    // The layout index fixes the order from top to bottom: download first, contact below it.
    QCOMPARE(layout->itemAt(0)->widget(), cellButton(table, 0, "btn_download"));
    QCOMPARE(layout->itemAt(1)->widget(), cellButton(table, 0, "btn_contact"));
    QCOMPARE(cellButton(table, 0, "btn_download")->text(), QStringLiteral("下载"));
    QCOMPARE(cellButton(table, 0, "btn_contact")->text(), QStringLiteral("联系客服"));
    // The link itself appears nowhere on screen.
    for (QWidget *widget : cell->findChildren<QWidget *>()) {
        if (auto *button = qobject_cast<QPushButton *>(widget))
            QVERIFY(!button->text().contains(QStringLiteral("example.com")));
        QVERIFY(!widget->toolTip().contains(QStringLiteral("example.com")));
    }
}

void TestDetailForm::downloadOpensWebLinks_data()
{
    // The helper has to declare the columns link and opened, because the test fetches them by
    // these names.
    LinkCases::addRows();
}

void TestDetailForm::downloadOpensWebLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);

    detailform page;
    // The order is paid, so the button is enabled and a refusal can come only from the link.
    page.addOrderRow(orderRow("已支付", link));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // Must exist before the click, so that a warning logged while the click is handled is
    // captured.
    LogCapture log;
    QString boxTitle;
    QString boxText;
    // A modal box keeps the mouseClick below from returning until it is closed, so the answer has
    // to be prepared first. The callback copies title and text for the checks made after the box
    // is gone, then presses Ok. A failed check inside it leaves the callback, not the test
    // function.
    ModalAnswer refusal([&](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        QVERIFY(box);
        boxTitle = box->windowTitle();
        boxText = box->text();
        QCOMPARE(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(cellButton(tableOf(page), 0, "btn_download"), Qt::LeftButton);
    if (opened) {
        // Comparing the complete list shows that the link was opened exactly once and with its
        // address unchanged.
        QCOMPARE(recorder.opened, QList<QUrl>({QUrl(link)}));
        QVERIFY(log.linesStartingWith("[WARNING]").isEmpty());
        QVERIFY(!refusal.opened);
    } else {
        QVERIFY(recorder.opened.isEmpty());
        // One refusal gives exactly one warning, so a link reported by two layers would fail here.
        QCOMPARE(log.linesStartingWith("[WARNING]").size(), 1);
        // The customer is told, not left with a button that seems to do nothing.
        QVERIFY(refusal.opened);
        QCOMPARE(boxTitle, QStringLiteral("下载"));
        QVERIFY2(boxText.contains(QStringLiteral("下载链接无效"))
                     && boxText.contains(QStringLiteral("联系客服")),
                 qPrintable(boxText));
    }
}

void TestDetailForm::contactOpensChatPage()
{
    detailform page;
    QCOMPARE(page.customerServiceUrl(), StorefrontSettings::builtIn().orderCustomerServiceUrl);
    page.addOrderRow(orderRow("未支付"));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QTest::mouseClick(cellButton(tableOf(page), 0, "btn_contact"), Qt::LeftButton);
    QCOMPARE(recorder.opened,
             QList<QUrl>({QUrl(StorefrontSettings::builtIn().orderCustomerServiceUrl, QUrl::TolerantMode)}));

    // A URL set later applies to the rows already listed too.
    recorder.opened.clear();
    page.setCustomerServiceUrl(QStringLiteral("https://chat.example.com/orders?kf=7"));
    QTest::mouseClick(cellButton(tableOf(page), 0, "btn_contact"), Qt::LeftButton);
    QCOMPARE(recorder.opened, QList<QUrl>({QUrl(QStringLiteral("https://chat.example.com/orders?kf=7"))}));
}

void TestDetailForm::oddRowLengths()
{
    detailform page;
    QTableWidget *table = tableOf(page);

    // Three fields still make a row, but without a seventh field there is no link and therefore no
    // action cell.
    page.addOrderRow({"SF001", "13800138000", "Pro"});
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("Pro"));
    QVERIFY(!table->cellWidget(0, 6));

    // Eight fields: the surplus one must not add a column, and the seventh still yields the
    // buttons.
    QStringList longer = orderRow("支付完成");
    longer << "extra";
    page.addOrderRow(longer);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 7);
    QVERIFY(table->cellWidget(1, 6));
}

void TestDetailForm::returnHides()
{
    detailform page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.addOrderRow(orderRow("支付完成"));

    // The button hides the page without destroying it, so the same object can be shown again below
    // with its row still in the table.
    QTest::mouseClick(page.findChild<QPushButton *>("btn_return"), Qt::LeftButton);
    QVERIFY(!page.isVisible());

    // Shown again, it is the same page with its rows.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(tableOf(page)->rowCount(), 1);
}

void TestDetailForm::searchTextUnchanged()
{
    detailform page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.searchText().isEmpty());

    // Spaces at both ends, a space in the middle and letters must all come back, so searchText
    // neither trims nor filters. Cleaning up the text is left to whoever calls it.
    QTest::keyClicks(page.findChild<QLineEdit *>("lineEdit_Search"), QStringLiteral(" 138 abc "));
    QCOMPARE(page.searchText(), QStringLiteral(" 138 abc "));

    // A spy counts only signals sent after it was created, so it has to come before the click.
    QSignalSpy clicked(page.searchButton(), &QPushButton::clicked);
    QTest::mouseClick(page.searchButton(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

// Beside the search button, in red, for the time given; a new search takes it down at once.
void TestDetailForm::failedSearchSaysSoForAWhile()
{
    detailform page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *notice = page.findChild<QLabel *>(QStringLiteral("lbl_notice"));
    QVERIFY(notice);
    QVERIFY(notice->isHidden());
    const QRect searchField = page.findChild<QLineEdit *>("lineEdit_Search")->geometry();

    page.showSearchFailed(200);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("查询失败，请重试"));
    TRY_VERIFY_WITH_TIMEOUT(notice->geometry().left() > page.searchButton()->geometry().right(), patienceMs);
    // The bar keeps its place: the notice takes room from the stretch beside it.
    QCOMPARE(page.findChild<QLineEdit *>("lineEdit_Search")->geometry(), searchField);
    TRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), patienceMs);

    page.showSearchFailed(patienceMs);
    QVERIFY(notice->isVisible());
    page.clearSearchNotice();
    QVERIFY(notice->isHidden());
}

// A narrow column can cut a text off, so the tooltip repeats it in full. Row 0 comes from
// addOrderRow and row 1 from addOrderRows, which covers both ways of adding.
void TestDetailForm::cellsTellTheirTextAsTooltip()
{
    detailform page;
    QStringList row = orderRow("支付完成");
    row[0] = QStringLiteral("2026121610111200000042");
    page.addOrderRow(row);
    page.addOrderRows({orderRow("未支付")});
    QTableWidget *table = tableOf(page);
    for (int line = 0; line < 2; ++line) {
        for (int column = 0; column < 6; ++column)
            QCOMPARE(table->item(line, column)->toolTip(), table->item(line, column)->text());
    }
    QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("2026121610111200000042"));
}

void TestDetailForm::selectedCellIsCopied_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("Ctrl+C") << true;
    QTest::newRow("context menu 复制") << false;
}

void TestDetailForm::selectedCellIsCopied()
{
    QFETCH(bool, byKeyboard);
    detailform page;
    QStringList row = orderRow("支付完成");
    row[0] = QStringLiteral("2026121610111200000042");
    page.addOrderRow(row);
    page.show();
    // Waits for an active window, not just an exposed one, because keyboard shortcuts work only in
    // the active window.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QTableWidget *table = tableOf(page);
    // A known text on the clipboard makes a copy that does nothing fail, whatever the clipboard
    // held before the test.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // A click selects the cell, as a customer would before copying.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(0, 0)).center());
    QVERIFY(table->item(0, 0)->isSelected());

    // The action is looked up by its visible text and stays null if no action has it.
    QAction *copy = nullptr;
    for (QAction *action : table->actions()) {
        if (action->text() == QStringLiteral("复制"))
            copy = action;
    }
    QVERIFY2(copy, "no 复制 entry in the table's context menu");
    // With this policy Qt builds the context menu from the widget's own actions. Finding the
    // action in that list therefore proves the menu entry, and trigger() can stand in for choosing
    // it without opening a menu.
    QCOMPARE(table->contextMenuPolicy(), Qt::ActionsContextMenu);
    if (byKeyboard)
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    else
        copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("2026121610111200000042"));

    // Another cell, another text.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(0, 1)).center());
    // Both data rows use the action here. It must read the selection when triggered, or the first
    // cell's text would be copied again.
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("13800138000"));
}

void TestDetailForm::fitColumnWidths_data()
{
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("firstWanted");
    QTest::addColumn<QVector<int>>("widths");
    // The first column gets its 170, which leaves 806 for six columns: 134 each makes 804, and the
    // 2 left over go to the last one, giving 136.
    QTest::newRow("room for all") << 976 << 170 << QVector<int> {170, 134, 134, 134, 134, 134, 136};
    // 60 is less than the equal share of 980 / 7 = 140, so the first column gets the equal share
    // too.
    QTest::newRow("first wants little") << 980 << 60 << QVector<int> {140, 140, 140, 140, 140, 140, 140};
    // 200 is more than half of 300, so the first column stops at 150 and the other six share 150,
    // 25 each.
    QTest::newRow("first capped at half") << 300 << 200 << QVector<int> {150, 25, 25, 25, 25, 25, 25};
    // A single column takes the whole width, even though it wanted only 170.
    QTest::newRow("one column") << 500 << 170 << QVector<int> {500};
    // With no width to share out the result is an empty list, not seven zeros.
    QTest::newRow("no room") << 0 << 170 << QVector<int> {};
}

void TestDetailForm::fitColumnWidths()
{
    QFETCH(int, available);
    QFETCH(int, firstWanted);
    QFETCH(QVector<int>, widths);
    // The column count follows from the expected list. An empty list cannot tell it, so that case
    // asks for the page's 7 columns.
    const int columns = widths.isEmpty() ? 7 : widths.size();
    // The leading :: picks the free function; the plain name would find this test method.
    const QVector<int> fitted = ::fitColumnWidths(available, firstWanted, columns);
    QCOMPARE(fitted, widths);
    // The widths must add up to the available width exactly, so no pixel is lost when the division
    // leaves a remainder.
    if (!fitted.isEmpty())
        QCOMPARE(std::accumulate(fitted.cbegin(), fitted.cend(), 0), available);
}

void TestDetailForm::columnsFitTheVisibleWidth()
{
    detailform page;
    QStringList row = orderRow("支付完成");
    row[0] = QStringLiteral("2026121610111200000042");
    page.addOrderRow(row);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTableWidget *table = tableOf(page);
    // The viewport leaves out the table's frame and any vertical scroll bar, so this is the width
    // the columns really have.
    const int visible = table->viewport()->width();
    // The action column ends inside the table, and the order number is not cut off.
    TRY_VERIFY(table->columnViewportPosition(6) + table->columnWidth(6) <= visible);
    // The lower bound goes with the check above: in a viewport 976 wide, the last column must end
    // between 970 and 976, leaving no visible gap.
    QVERIFY(table->columnViewportPosition(6) + table->columnWidth(6) > visible - 7);
    QVERIFY(table->fontMetrics().horizontalAdvance(row[0]) < table->columnWidth(0));
    // right() is the last pixel inside the widget, so it must be strictly less than the width.
    QVERIFY(table->cellWidget(0, 6)->geometry().right() < visible);
}

void TestDetailForm::enterInSearchFieldClicksSearch()
{
    detailform page;
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    auto *field = page.findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"));
    QSignalSpy clicks(page.searchButton(), &QPushButton::clicked);
    // Key handling depends on focus, which the field can hold only while its window is active.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("13800138000"));
    // Typing alone must not start a search.
    QCOMPARE(clicks.count(), 0);
    // Key_Return is the main key and Key_Enter the one on the number pad. Each must add exactly
    // one click, so a second connection to the same button would show up as an extra count.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(clicks.count(), 1);
    QTest::keyClick(field, Qt::Key_Enter);
    QCOMPARE(clicks.count(), 2);
}

// Accessible names may say more than the visible text: the search button shows 搜索 but is named
// 搜索订单. The buttons in a row include its order number, so that a screen reader user can tell the
// same button in different rows apart.
void TestDetailForm::controlsHaveChineseNames()
{
    detailform page;
    page.addOrderRow(orderRow("支付完成"));
    QTableWidget *table = tableOf(page);
    const QList<QPair<QWidget *, QString>> expected = {
        {page.findChild<QLineEdit *>(QStringLiteral("lineEdit_Search")), QStringLiteral("订单查询手机号码")},
        {page.searchButton(), QStringLiteral("搜索订单")},
        {page.findChild<QPushButton *>(QStringLiteral("btn_return")), QStringLiteral("返回")},
        {cellButton(table, 0, "btn_download"), QStringLiteral("下载订单 SF001 的软件")},
        {cellButton(table, 0, "btn_contact"), QStringLiteral("就订单 SF001 联系客服")},
    };
    for (const auto &[widget, name] : expected) {
        QVERIFY(widget);
        QCOMPARE(widget->accessibleName(), name);
        // Asks the accessibility interface as well as the property, since the interface is what
        // assistive tools read.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }
}

// Widgets need a QApplication, which QTEST_MAIN creates in a widgets build. The moc include after
// it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDetailForm)
#include "tst_detailform.moc"
