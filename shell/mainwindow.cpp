#include "shell/mainwindow.h"

#include "net/httpclient.h"
#include "net/replies.h"
#include "net/requestbodies.h"
#include "net/wireformat.h"
#include "orders/detailform.h"
#include "orders/orderrows.h"
#include "shell/bringforward.h"
#include "shell/enterclicksbutton.h"
#include "shell/mainwindowstyles.h"
#include "shell/passingnote.h"
#include "shell/picturepreparer.h"
#include "shell/sharppictures.h"
#include "shell/windowlook.h"
#include "store/catalogueloader.h"
#include "store/custommessagebox.h"
#include "store/orderform.h"
#include "store/orderformstyles.h"
#include "store/pricing.h"
#include "store/purchasedriver.h"
#include "store/qrimage.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QMovie>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char productName[] = "CAD";

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(parent, StorefrontSettings::builtIn())
{
}

MainWindow::MainWindow(QWidget *parent, const StorefrontSettings &settings)
    : QMainWindow(parent)
    , settings(settings)
{
    // The catalogue request goes out first, so that it is on the wire while the window is built.
    // Its reply is handled by the event loop, which start-up enters only after show().
    httpClient = new HttpClient(this, settings);
    purchase = new PurchaseDriver(httpClient, settings, this);
    // clang-format off
    connect(httpClient, SIGNAL(responseReceived(const QByteArray&,QString)),
            this, SLOT(handleHttpResponse(const QByteArray&,QString)));
    connect(httpClient, SIGNAL(errorOccurred(const QString&,QString)),
            this, SLOT(handleError(const QString &,QString)));
    // clang-format on
    catalogue = new CatalogueLoader(settings, this);
    connect(catalogue, &CatalogueLoader::productsWanted, this, &MainWindow::sendCatalogueRequest);
    catalogue->load();

    // Meanwhile the pictures are decoded and scaled beside the GUI thread.
    pictures = std::make_unique<PicturePreparer>(devicePixelRatioF());
    WindowLook::preparePictures(*pictures);

    ui = new Ui::MainWindow;
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("CAD"));
    // The window is laid out at the height its form pins, which the central widget fills: the
    // background is scaled to that height, once.
    WindowLook::prepareBackground(*pictures, height());

    applyStyles();
    setupKeyboardAndNames();
    orderNotice = new PassingNote(ui->label_3);

    connectCatalogue();
    connectPurchase();

    // Named and parented so that a test can count its ticks.
    payStatusTimer.setObjectName(QStringLiteral("payStatusTimer"));
    payStatusTimer.setParent(this);
    payStatusTimer.setInterval(settings.pollIntervalMs);
    connect(&payStatusTimer, &QTimer::timeout, [this] { pollPayStatus(); });
    payStatusTimer.start();
}

MainWindow::~MainWindow()
{
    // The overlay animation has no parent; it goes with the window, which lives until the run ends.
    delete loadingMovie;
    delete ui;
}

void MainWindow::sendCatalogueRequest(CatalogueRetry::Ticket load)
{
    // At once: the window is built meanwhile.
    httpClient->sendRequestAtOnce(ApiPath::appInfo, RequestBodies::appInfo(QString::fromLatin1(productName)),
                                  QVariant::fromValue(load));
}

void MainWindow::connectCatalogue()
{
    connect(catalogue, &CatalogueLoader::versionsWanted, this,
            [this](const Replies::Product &product, CatalogueRetry::Ticket load) {
                appInfo = product;
                // At once: ahead of the first paint, which the event loop would otherwise do first.
                httpClient->sendRequestAtOnce(ApiPath::versionInfo, RequestBodies::versionInfo(appInfo.appId),
                                              QVariant::fromValue(load));
            });
    connect(catalogue, &CatalogueLoader::showPlaceholder, this, &MainWindow::showCatalogueState);
    connect(catalogue, &CatalogueLoader::versionsArrived, this, [this](const QList<VersionInfo> &list) {
        for (const VersionInfo &version : list) {
            versions.append(version);
            ui->comboBox->addItem(version.version);
        }
        qDebug() << "[INFO] goods_info count:" << versions.size();
    });
    showCatalogueState(catalogue->shown());
}

void MainWindow::showCatalogueState(CatalogueRetry::Shown shown)
{
    // Only an empty chooser shows it: once the catalogue is there, the chooser looks as it always did.
    QString said;
    if (shown == CatalogueRetry::Shown::Loading)
        said = tr("正在加载版本…");
    else if (shown == CatalogueRetry::Shown::Retrying)
        said = tr("无法连接，正在重试…");
    ui->comboBox->setPlaceholderText(said);
}

void MainWindow::applyStyles()
{
    WindowLook::apply(this, ui, *pictures);
    setupBackground();
}

void MainWindow::setupBackground()
{
    if (!bgLabel)
        bgLabel = WindowLook::newBackgroundLabel(ui->centralwidget);
    adjustBackground();
    WindowLook::layerOverBackground(ui, bgLabel);
}

void MainWindow::adjustBackground()
{
    if (bgLabel && centralWidget())
        WindowLook::fitBackground(bgLabel, centralWidget(), pictures, bgPixmap, devicePixelRatioF());
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    adjustBackground();
}

void MainWindow::showLoadingView()
{
    if (!loadingLabel) {
        loadingLabel = new QLabel(ui->groupBox_index);
        loadingLabel->setAlignment(Qt::AlignCenter);
        loadingLabel->setStyleSheet(QLatin1String(MainWindowStyles::loadingOverlay));
        loadingMovie
            = SharpPictures::playIn(loadingLabel, QStringLiteral(":/image/loading.gif"), devicePixelRatioF());
    }
    loadingLabel->setGeometry(0, 0, ui->groupBox_index->width(), ui->groupBox_index->height());
    if (loadingMovie->state() != QMovie::Running)
        loadingMovie->start();
    loadingLabel->show();
    loadingLabel->raise();
    ui->pushButton->setEnabled(false);
}

void MainWindow::hideLoadingView()
{
    if (loadingLabel) {
        loadingMovie->stop();
        loadingLabel->hide();
    }
    ui->pushButton->setEnabled(true);
}

void MainWindow::on_btn_connect_clicked()
{
    QDesktopServices::openUrl(QUrl(settings.customerServiceUrl, QUrl::TolerantMode));
}

QJsonObject MainWindow::parseCommonResponse(QByteArray byteArray)
{
    return Wire::unwrapEnvelope(byteArray);
}

void MainWindow::handleHttpResponse(const QByteArray &response, QString url)
{
    // Every reply is unwrapped, whatever its tag; then it is read once, into what its handler needs.
    const QJsonObject payload = parseCommonResponse(response);
    // The catalogue load it answers, if any; its fields never say which.
    const auto load = httpClient->replyContext().value<CatalogueRetry::Ticket>();
    if (url == ApiPath::appInfo)
        handleProductList(Replies::readProductList(payload), load);
    else if (url == ApiPath::versionInfo)
        catalogue->versionsAnswered(Replies::readVersionList(payload), load);
    else if (url == ApiPath::newOrder)
        handleNewOrder(Replies::readNewOrder(payload));
    else if (url == ApiPath::aliUrl)
        purchase->alipayAnswered(Replies::readAlipayCode(payload));
    else if (url == ApiPath::payStatus)
        purchase->payStatusAnswered(Replies::readPayStatus(payload));
    else if (url == ApiPath::ordersByMobile)
        handleOrderList(Replies::readOrderList(payload));
}

void MainWindow::handleError(const QString &error, QString url)
{
    // The client has logged why; the customer is told what failed, in a word.
    Q_UNUSED(error)
    if (url == ApiPath::appInfo || url == ApiPath::versionInfo) {
        catalogue->failed(httpClient->replyContext().value<CatalogueRetry::Ticket>());
        return;
    }
    if (url == ApiPath::ordersByMobile && detailForm)
        detailForm->showSearchFailed(settings.failureNoticeMs);
    purchase->failed();
}

void MainWindow::handleProductList(const Replies::ProductList &list, CatalogueRetry::Ticket load)
{
    catalogue->productsAnswered(list.products, load);
    if (list.leftOut > 0)
        qDebug() << "[WARNING] products left out:" << list.leftOut;
}

void MainWindow::on_pushButton_clicked()
{
    if (versions.isEmpty()) {
        reloadCatalogue();
        return;
    }
    const QString phone = ui->lineEdit->text();
    if (phone.size() < 4 || phone.size() > 11) {
        QMessageBox::warning(this, tr("号码不正确"), tr("号码不正确"));
        return;
    }
    mobile = phone;

    // The chooser lists the catalogue in order, so its index names the entry even when two
    // versions share a name.
    const int chosen = ui->comboBox->currentIndex();
    if (chosen < 0 || chosen >= versions.size())
        return;
    // The version the customer last chose to buy: the coupon offer on close is this one's.
    selectedVersion = versions.at(chosen);
    purchase->buy(mobile, selectedVersion);
}

void MainWindow::handleNewOrder(const Replies::NewOrder &created)
{
    qDebug() << "[WX FIRST] order_no =" << created.orderNo << " is_pay =" << created.isPay;
    if (!created.refusedOrderNo.isEmpty())
        qDebug() << "[WARNING]malformed reply:" << ApiPath::newOrder
                 << "order_no =" << created.refusedOrderNo;
    purchase->newOrderAnswered(created);
}

void MainWindow::connectPurchase()
{
    connect(purchase, &PurchaseDriver::orderRequested, this, [this](const PlacedOrder &placed) {
        orderNotice->clear();
        qDebug() << "[DEBUG] version id:" << placed.version.id;
        emit orderRequested(placed);
    });
    connect(purchase, &PurchaseDriver::raiseOverlay, this, &MainWindow::showLoadingView);
    connect(purchase, &PurchaseDriver::lowerOverlay, this, &MainWindow::hideLoadingView);
    connect(purchase, &PurchaseDriver::orderFailed, this,
            [this] { orderNotice->show(tr("*下单失败，请重试"), settings.failureNoticeMs); });
    connect(purchase, &PurchaseDriver::orderPaid, this, &MainWindow::confirmPayment);
    connect(purchase, &PurchaseDriver::showPaymentPage, this, &MainWindow::showPaymentPage);
    connect(purchase, &PurchaseDriver::refreshPaymentPage, this, &MainWindow::fillPaymentPage);
    connect(purchase, &PurchaseDriver::showHome, this, [this] { showView(PurchaseFlow::View::Home); });
    connect(purchase, &PurchaseDriver::offerUnanswered, this,
            [this] { QMessageBox::information(this, tr("Response"), tr("You clic11!")); });
    connect(purchase, &PurchaseDriver::buyAgain, this, &MainWindow::on_pushButton_clicked);
}

void MainWindow::switchToAlipay()
{
    markAlipay();
    purchase->alipayClicked();
}

void MainWindow::returnToStorefront()
{
    purchase->returned();
}

void MainWindow::pollPayStatus()
{
    purchase->poll();
}

void MainWindow::fillPaymentPage(const PurchaseFlow::Held &order)
{
    if (!orderForm) {
        orderForm = new OrderForm;
        auto *layout = new QVBoxLayout;
        ui->groupBox_order->setLayout(layout);
        layout->addWidget(orderForm);
        connect(orderForm->returnButton(), &QPushButton::clicked, this, &MainWindow::returnToStorefront);
        connect(orderForm->alipayButton(), &QPushButton::clicked, this, &MainWindow::switchToAlipay);
    }
    // Texts and code come from one order together: the page never shows one order's price beside
    // another's code.
    const VersionInfo &version = order.details.version;
    orderForm->setOrderInfo(
        {version.version, version.version + tr(" 软件下载 "), Pricing::priceText(order.details.price)});
    showQrCode(order.aliQrCode);
}

void MainWindow::showPaymentPage(const PurchaseFlow::Held &order)
{
    fillPaymentPage(order);
    showView(PurchaseFlow::View::Payment);
    markAlipay();
    qDebug() << "[DEBUG] update interface begin";
    qDebug() << "[DEBUG] update interface end";
}

void MainWindow::confirmPayment(const PurchaseFlow::Paid &paid)
{
    qDebug() << "[SUCCESS]支付成功,订单号为:" << paid.orderNo;
    qDebug() << "[UPDATE] DetailForm Show Begin";
    showDetailForm();

    // The row is the paid order's own, whatever the form or the held order say now.
    Replies::Order order;
    order.orderNo = paid.orderNo;
    order.mobile = paid.details.mobile;
    order.version = paid.details.version.version;
    order.updatedAt = paid.updateTime;
    order.orderPrice = paid.details.price;
    order.status = Replies::Order::paidStatus;
    order.downloadLink = paid.details.version.downloadLink;
    detailForm->resetTable();
    detailForm->addOrderRow(OrderRows::row(order, OrderRows::paidJustNow()));
    qDebug() << "[UPDATE] DetailForm Update End";
    if (paid.wasHeld)
        mobile.clear();
    emit paymentConfirmed(paid.orderNo);
}

void MainWindow::markAlipay()
{
    if (!orderForm)
        return;
    QPushButton *alipay = orderForm->alipayButton();
    alipay->setStyleSheet(alipay->styleSheet() + QLatin1String(OrderFormStyles::alipayMark));
}

void MainWindow::showQrCode(const QString &qrText)
{
    QString why;
    const QImage image = QrImage::decode(qrText, &why);
    if (image.isNull()) {
        // The customer cannot pay without it: say so, and fetch it again on the Alipay button.
        qDebug() << "[WARNING] Alipay code not shown:" << why;
        orderForm->showQrCodeFailure();
        purchase->codeUnusable();
        return;
    }
    orderForm->setQrCode(QPixmap::fromImage(image));
}

void MainWindow::showView(PurchaseFlow::View view)
{
    // Hide first, so that the two are never on screen together.
    if (view == PurchaseFlow::View::Home) {
        ui->groupBox_order->hide();
        ui->groupBox_index->show();
    } else {
        ui->groupBox_index->hide();
        ui->groupBox_order->show();
    }
}

void MainWindow::showDetailForm()
{
    if (!detailForm) {
        detailForm = new detailform;
        detailForm->setWindowTitle(tr("订单详情"));
        detailForm->setCustomerServiceUrl(settings.orderCustomerServiceUrl);
        connect(detailForm->searchButton(), &QPushButton::clicked, this, [this] { searchOrders(); });
    }
    detailForm->show();
    bringForward(detailForm);
}

void MainWindow::on_btn_order_clicked()
{
    showDetailForm();
}

void MainWindow::searchOrders()
{
    const QString text = detailForm->searchText();
    if (text.isEmpty())
        return;
    detailForm->clearSearchNotice();
    httpClient->sendRequest(ApiPath::ordersByMobile, RequestBodies::ordersByMobile(text));
}

void MainWindow::handleOrderList(const Replies::OrderList &list)
{
    // Only the lookup window asks for this; a stray reply has nowhere to go.
    if (!detailForm)
        return;
    detailForm->resetTable();
    // A real customer has far fewer orders; the reader kept only the first ones.
    detailForm->addOrderRows(OrderRows::rows(list));
    if (list.leftOut > 0)
        qDebug() << "[WARNING] orders left out:" << list.leftOut;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!purchase->closeRequested()) {
        event->accept();
        return;
    }

    CustomMessageBox box(this, Pricing::couponAmount(selectedVersion, versions));
    box.setWindowTitle(QStringLiteral("CAD"));
    box.setWindowIcon(QIcon(QStringLiteral(":image/logo.png")));
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    const int result = box.exec();

    using Answer = PurchaseFlow::CouponAnswer;
    const Answer answer = result == QMessageBox::Yes ? Answer::Yes
        : result != QMessageBox::No                  ? Answer::Neither
        : box.closedByCloseButton                    ? Answer::BoxClosed
                                                     : Answer::No;
    event->setAccepted(purchase->couponAnswered(answer));
}

void MainWindow::reloadCatalogue()
{
    // The customer asked: load the catalogue again now, unless a load is still on its way.
    catalogue->load();
    QMessageBox::warning(this, tr("提示"), tr("商品列表加载失败，正在重新加载，请稍后再试。"));
}

void MainWindow::setupKeyboardAndNames()
{
    // Enter in the phone field buys, as the button does (and not while the button is disabled).
    new EnterClicksButton(ui->lineEdit, ui->pushButton);

    ui->comboBox->setAccessibleName(tr("选择版本"));
    ui->lineEdit->setAccessibleName(tr("手机号码"));
    ui->lineEdit->setAccessibleDescription(tr("手机号作为用户的激活凭证"));
    ui->pushButton->setAccessibleName(tr("立即激活所选版本"));
    ui->btn_connect->setAccessibleName(tr("联系客服"));
    ui->btn_order->setAccessibleName(tr("我的订单"));

    // The home view in reading order, then the two buttons at the top right.
    setTabOrder(ui->comboBox, ui->lineEdit);
    setTabOrder(ui->lineEdit, ui->pushButton);
    setTabOrder(ui->pushButton, ui->btn_connect);
    setTabOrder(ui->btn_connect, ui->btn_order);
}
