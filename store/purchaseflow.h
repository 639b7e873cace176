#pragma once

#include "net/replies.h"
#include "net/storefrontsettings.h"
#include "store/placedorder.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <optional>

// The purchase decisions of the storefront, without widgets: which orders are watched, what an
// answer means for them, when the loading overlay goes and what a coupon answer starts.
//
// It is fed with events and the time each happens (milliseconds on any steady clock), and every
// event returns the steps to take, in the order given by `Steps`; PurchaseDriver carries them out.
// Each request it asks for carries a ticket; its outcome is handed back with that ticket, so an
// answer is about the request it answers, whatever its fields say.
class PurchaseFlow
{
public:
    using Ticket = quint64; // 0 names no request of the flow

    // PaymentNotice goes to the payment event endpoint; its outcome is not handed back.
    enum class Call { NewOrder, AlipayCode, PayStatus, PaymentNotice };
    enum class View { Home, Payment };
    // How the coupon box ended: answered, closed itself, or its loop ended otherwise.
    enum class CouponAnswer { Yes, No, BoxClosed, Neither };
    struct Request
    {
        Call call = Call::PayStatus;
        Ticket ticket = 0;
        QString orderNo; // AlipayCode and PayStatus
        PlacedOrder purchase; // NewOrder
        // The client ends the request after this long; 0 leaves it to the client's own deadline.
        // A purchase's requests end with its overlay, so that no answer outlives the purchase.
        int deadlineMs = 0;
    };

    // An order the service answered paid, with the details it was placed with.
    struct Paid
    {
        QString orderNo;
        PlacedOrder details;
        QString updateTime;
        bool wasHeld = false; // it was the order on screen
    };

    // The order being paid for: accepted by the service and neither paid nor dropped.
    struct Held
    {
        QString orderNo;
        PlacedOrder details;
        QString aliQrCode; // its prefix dropped; empty: not fetched, or left
    };

    // What is done after an event, in this order: the overlay comes down, a paid order is
    // confirmed, the payment page is filled with one order (its texts and its code together) or
    // refreshed where it is, a view is shown, requests are sent, the overlay goes up, and a purchase is
    // started again from the form.
    struct Steps
    {
        bool overlayDown = false;
        // ... and with it the purchase, without its page or a payment: the customer is told.
        bool orderFailed = false;
        std::optional<View> view;
        std::optional<Paid> paid;
        std::optional<Held> showPage; // the payment view comes up with this order
        std::optional<Held> showCode; // the page, already up, shows this order again
        QVector<Request> send;
        bool overlayUp = false;
        // The coupon answer buys again, as the buy button does, in place of this order (may be empty).
        std::optional<QString> buyAgainFor;
        // Closing the window: the coupon box is offered; or the close goes through (true) or not.
        bool offerCoupon = false;
        std::optional<bool> closeWindow;
        // The coupon box ended without an answer: the window says so before it closes.
        bool noAnswerNotice = false;
    };

    // Takes the times of `settings`.
    explicit PurchaseFlow(const StorefrontSettings &settings);

    // The buy button with a valid phone and a chosen version. `replacing`: the order a coupon answer
    // dropped for this purchase. Nothing happens while another new order is on its way.
    Steps buy(const PlacedOrder &purchase, qint64 now, const QString &replacing = QString());
    Steps newOrderAnswered(Ticket ticket, const Replies::NewOrder &created, qint64 now);
    Steps alipayAnswered(Ticket ticket, const Replies::AlipayCode &code, qint64 now);
    Steps payStatusAnswered(Ticket ticket, const Replies::PayStatus &answer, qint64 now);
    // A transport failure of any request.
    Steps failed(Ticket ticket, qint64 now);
    // The poll timer: asks about the held order and, now and then, a replaced one; also ends an
    // overlay that has been up too long.
    Steps tick(qint64 now);
    // Ends an overlay that has been up for the transfer timeout.
    Steps expire(qint64 now);
    Steps alipayClicked(qint64 now);
    // The payment page's return button: the code is fetched again next time.
    Steps returned();
    // The held code could not be shown; the Alipay button asks for it again.
    Steps codeUnusable();
    // The window is being closed: the first time in a run the coupon is offered, later the window
    // closes.
    Steps closeRequested();
    // The coupon box's answer. Any answer gives the coupon; if the payment page was on screen when the
    // box opened and the order on offer has not been paid meanwhile, that order is dropped from the
    // screen (and still watched) and the purchase is started again. The window stays open unless the
    // box itself was closed, or it ended without an answer.
    Steps couponAnswered(CouponAnswer answer, qint64 now);
    // The view on screen, as the steps have left it.
    View view() const { return m_view; }
    bool couponOffered() const { return m_couponOffered; }
    bool couponAccepted() const { return m_couponAccepted; }

    const Held *held() const { return m_held ? &*m_held : nullptr; }
    bool overlayUp() const { return m_creation.has_value(); }
    // When the overlay comes down at the latest; meaningless while it is down.
    qint64 overlayDeadline() const
    {
        return m_creation ? m_creation->startedAt + m_settings.transferTimeoutMs : 0;
    }
    // The request the overlay waits on; 0 when it is down.
    Ticket overlayTicket() const { return m_creation ? m_creation->ticket : 0; }
    bool isConfirmed(const QString &orderNo) const { return m_confirmed.contains(orderNo); }
    // The orders asked about: the held one and the replaced ones still watched.
    QStringList watched() const;
    // Questions about this order still counted as out at `now`.
    int questionsOut(const QString &orderNo, qint64 now) const;
    const StorefrontSettings &settings() const { return m_settings; }

private:
    // A purchase from its click until its page is shown or given up; the overlay is up meanwhile.
    struct Creation
    {
        Ticket ticket = 0; // the new order, then its follow-up
        qint64 startedAt = 0;
        PlacedOrder purchase;
        QString replacing;
        bool superseded = false; // the order it replaced was paid after all
    };
    struct Replaced
    {
        PlacedOrder details;
        qint64 replacedAt = 0;
        qint64 lastAskedAt = -1;
    };
    struct Sent
    {
        Call call = Call::PayStatus;
        QString orderNo;
        PlacedOrder details;
        qint64 sentAt = 0;
        bool ofPurchase = false; // sent for the purchase then under way, which waits on it
    };

    Request send(Call call, const QString &orderNo, const PlacedOrder &details, qint64 now,
                 int deadlineMs = 0);
    // A request of the purchase under way, which waits on it.
    Request sendForPurchase(Call call, const QString &orderNo, const PlacedOrder &details, qint64 now);
    std::optional<Sent> take(Ticket ticket, Call call);
    bool isQuestionOut(const Sent &sent, qint64 now) const;
    bool asking(const QString &orderNo, qint64 now) const;
    bool askingReplaced(qint64 now) const;
    void endCreation(Steps *steps);
    void failCreation(Steps *steps);
    void show(View view, Steps *steps);
    void hold(const QString &orderNo, const PlacedOrder &details, qint64 now);
    void watchReplaced(const QString &orderNo, const PlacedOrder &details, qint64 now);
    void askForCode(const QString &orderNo, Steps *steps, qint64 now);
    void goOnUnpaid(const Sent &check, Steps *steps, qint64 now);
    std::optional<Paid> confirm(const QString &orderNo, const PlacedOrder &details,
                                const QString &updateTime);

    StorefrontSettings m_settings;
    Ticket m_lastTicket = 0;
    QHash<Ticket, Sent> m_sent;
    std::optional<Creation> m_creation;
    std::optional<Held> m_held;
    QHash<QString, Replaced> m_replaced;
    QSet<QString> m_confirmed;
    View m_view = View::Home;
    bool m_couponOffered = false;
    bool m_couponAccepted = false;
    // Set while the coupon box is open: what the close found.
    struct Offer
    {
        bool onPaymentPage = false;
        QString orderNo;
    };
    std::optional<Offer> m_offer;
};
