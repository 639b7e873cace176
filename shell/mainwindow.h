#pragma once

#include "net/replies.h"
#include "net/storefrontsettings.h"
#include "store/catalogueretry.h"
#include "store/placedorder.h"
#include "store/purchaseflow.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

class CatalogueLoader;
class HttpClient;
class OrderForm;
class PassingNote;
class PicturePreparer;
class PurchaseDriver;
class detailform;
class QLabel;
class QMovie;

namespace Ui {
class MainWindow;
}

// The storefront: product panel, purchase, payment polling and the coupon offer on close. The
// purchase is carried out by a PurchaseDriver and the catalogue's loads by a CatalogueLoader; the
// window shows what they say and hands them what the customer and the service do. Its look is
// WindowLook's.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With the built-in settings.
    explicit MainWindow(QWidget *parent = nullptr);
    // Talks to the service and keeps the times of these settings.
    MainWindow(QWidget *parent, const StorefrontSettings &settings);
    ~MainWindow() override;

signals:
    // A new order asked of the service, as the customer chose it.
    void orderRequested(const PlacedOrder &purchase);
    // An order the service answered paid, confirmed and shown in the order window.
    void paymentConfirmed(const QString &orderNo);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void handleHttpResponse(const QByteArray &response, QString url);
    void handleError(const QString &error, QString url);
    QJsonObject parseCommonResponse(QByteArray byteArray);
    void on_btn_connect_clicked();
    void on_pushButton_clicked();
    void showDetailForm();
    void on_btn_order_clicked();
    void showLoadingView();
    void hideLoadingView();

private:
    // The product call of a catalogue load.
    void sendCatalogueRequest(CatalogueRetry::Ticket load);
    void applyStyles();
    void setupBackground();
    void adjustBackground();
    void setupKeyboardAndNames();
    void reloadCatalogue();
    // The catalogue loader's signals: the version calls, the chooser and its placeholder.
    void connectCatalogue();
    // What the empty chooser says.
    void showCatalogueState(CatalogueRetry::Shown shown);

    void handleProductList(const Replies::ProductList &list, CatalogueRetry::Ticket load);
    void handleNewOrder(const Replies::NewOrder &created);
    void handleOrderList(const Replies::OrderList &list);

    // The purchase driver's signals, to the widgets that show what they say.
    void connectPurchase();
    // The payment page's buttons and the poll timer, handed to the driver.
    void switchToAlipay();
    void returnToStorefront();
    void pollPayStatus();
    void markAlipay();
    void showQrCode(const QString &qrText);
    void showView(PurchaseFlow::View view);
    void confirmPayment(const PurchaseFlow::Paid &paid);
    void fillPaymentPage(const PurchaseFlow::Held &order);
    void showPaymentPage(const PurchaseFlow::Held &order);
    void searchOrders();

    // The last product entry received.
    Replies::Product appInfo;
    Ui::MainWindow *ui = nullptr;
    HttpClient *httpClient = nullptr;
    QTimer payStatusTimer;
    QString mobile;
    QLabel *bgLabel = nullptr;
    QPixmap bgPixmap;
    QVector<VersionInfo> versions;
    VersionInfo selectedVersion;
    OrderForm *orderForm = nullptr;
    detailform *detailForm = nullptr;
    QLabel *loadingLabel = nullptr;
    QMovie *loadingMovie = nullptr;
    StorefrontSettings settings;
    // The purchase: the current order, the coupon flags and the overlay's time are its.
    PurchaseDriver *purchase = nullptr;
    // Asks for the catalogue again while it is missing, one load at a time.
    CatalogueLoader *catalogue = nullptr;
    // The note under the phone field, which says for a while that an order failed.
    PassingNote *orderNotice = nullptr;
    // The window's pictures, made beside the GUI thread while the window is built; gone once the
    // background has been fitted.
    std::unique_ptr<PicturePreparer> pictures;
};
