#pragma once

#include "net/replies.h"
#include "net/storefrontsettings.h"
#include "store/placedorder.h"
#include "store/purchaseflow.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class HttpClient;

// Carries out the purchase: feeds PurchaseFlow with what the customer does, the service's replies and
// the time on its own clock, sends the requests the flow asks for through the client it is given, and
// says through its signals what the view must do. It keeps the overlay's timer; the window keeps the
// payment-status timer and hands each tick to poll().
//
// Replies and failures are handed over while the client reports them: the request each answers is
// read from the client's reply context, which this driver set when it sent it.
class PurchaseDriver : public QObject
{
    Q_OBJECT

public:
    PurchaseDriver(HttpClient *client, const StorefrontSettings &settings, QObject *parent = nullptr);

    // The buy button, with a valid phone number and the chosen version: the order goes out at the
    // version's price, less the coupon once it applies; nothing happens while another is on its way.
    void buy(const QString &mobile, const VersionInfo &version);

    void newOrderAnswered(const Replies::NewOrder &created);
    void alipayAnswered(const Replies::AlipayCode &code);
    void payStatusAnswered(const Replies::PayStatus &answer);
    // A transport failure of any request but the catalogue's.
    void failed();

    // The payment-status timer's tick.
    void poll();
    // The payment page's Alipay button and its return button.
    void alipayClicked();
    void returned();
    // The held code could not be shown; the Alipay button asks for it again.
    void codeUnusable();

    // The window is being closed: true when the coupon is to be offered, false when the window closes.
    bool closeRequested();
    // How the coupon box ended: true when the window then closes.
    bool couponAnswered(PurchaseFlow::CouponAnswer answer);

signals:
    // A new order goes out now, as the customer chose it.
    void orderRequested(const PlacedOrder &purchase);
    void raiseOverlay();
    void lowerOverlay();
    // The purchase under the overlay is over without a page or a payment: the customer is told.
    void orderFailed();
    // An order the service answered paid, once.
    void orderPaid(const PurchaseFlow::Paid &paid);
    // The payment view comes up with this order's page: its texts and its code together.
    void showPaymentPage(const PurchaseFlow::Held &order);
    // The page, already up, shows this order again.
    void refreshPaymentPage(const PurchaseFlow::Held &order);
    void showHome();
    // The coupon box ended without an answer: the window says so before it closes.
    void offerUnanswered();
    // The coupon answer buys again, as the buy button does; buy() then replaces the order dropped.
    void buyAgain();

private:
    void apply(const PurchaseFlow::Steps &steps);
    void send(const PurchaseFlow::Request &request);
    PurchaseFlow::Ticket ticket() const;
    qint64 now() const { return m_clock.elapsed(); }

    HttpClient *const m_client;
    // Which orders are watched, what their answers mean and what the coupon offer does.
    PurchaseFlow m_flow;
    QElapsedTimer m_clock;
    // Takes the overlay down when its order has not come through in time.
    QTimer m_overlayTimer;
    // Set while buyAgain is emitted: the order the purchase it starts goes in place of.
    std::optional<QString> m_buyingInstead;
};
