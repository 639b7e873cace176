// The purchase decisions on a virtual clock: focused cases, then thousands of random sequences of
// customer actions against a model service that keeps the truth.
//
//   PURCHASE_FLOW_SEQUENCES=N  how many seeded sequences to run (default 20000)
//   PURCHASE_FLOW_SEED=S       run seed S only, to replay a failure
#include "net/wireformat.h"
#include "store/purchaseflow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

using Flow = PurchaseFlow;

// The client's transfer timeout, which the flow is given as the window gives it; the flow keeps its
// own built-in times otherwise.
constexpr int transferTimeoutMs = 15000;
// The rules the model holds the flow to, stated here and checked against what the flow does, so
// that a change to one of the flow's times shows. The window asks on every tick of its poll.
constexpr int pollMs = 2000;
// The held order is asked about on every tick while no question about it is out. A replaced order is
// asked about at most once in this long, one replaced order at a time, the one asked least lately ...
constexpr int replacedAskMs = 10000;
// ... for this long after it was replaced, and only the newest of them: an older one is let go.
constexpr qint64 replacedWatchMs = 30 * 60 * 1000;
constexpr int maxReplaced = 16;

PlacedOrder purchase(const QString &mobile, int versionId, double price)
{
    PlacedOrder order;
    order.mobile = mobile;
    order.version.id = versionId;
    order.version.version = QStringLiteral("Plandrix %1").arg(versionId);
    order.version.price = price;
    order.version.downloadLink = QStringLiteral("https://downloads.test/%1.zip").arg(versionId);
    order.price = price;
    return order;
}

bool sameDetails(const PlacedOrder &a, const PlacedOrder &b)
{
    return a.mobile == b.mobile && a.version.id == b.version.id && a.price == b.price;
}

StorefrontSettings settings()
{
    StorefrontSettings settings;
    settings.transferTimeoutMs = transferTimeoutMs;
    return settings;
}

const Flow::Request *requestOf(const Flow::Steps &steps, Flow::Call call)
{
    for (const Flow::Request &request : steps.send) {
        if (request.call == call)
            return &request;
    }
    return nullptr;
}

Replies::NewOrder created(const QString &orderNo, bool isPay = false)
{
    return Replies::NewOrder {orderNo, isPay, QString()};
}

Replies::PayStatus status(int value)
{
    Replies::PayStatus answer;
    answer.status = value;
    answer.updateTime = QStringLiteral("2026-12-17T10:00:00");
    return answer;
}

// Buys at `at`; the service accepts the order 100 ms later. The steps of the acceptance.
Flow::Steps acceptOrder(Flow &flow, const QString &orderNo, qint64 at, bool isPay = false,
                        const PlacedOrder &bought = purchase(QStringLiteral("13800138000"), 7, 99))
{
    const Flow::Ticket order = requestOf(flow.buy(bought, at), Flow::Call::NewOrder)->ticket;
    return flow.newOrderAnswered(order, created(orderNo, isPay), at + 100);
}

// ... and its code comes 100 ms after that: the steps of the code.
Flow::Steps showOrder(Flow &flow, const QString &orderNo, qint64 at,
                      const PlacedOrder &bought = purchase(QStringLiteral("13800138000"), 7, 99))
{
    const Flow::Ticket code
        = requestOf(acceptOrder(flow, orderNo, at, false, bought), Flow::Call::AlipayCode)->ticket;
    return flow.alipayAnswered(code, Replies::AlipayCode {QStringLiteral("abc")}, at + 200);
}

// ---- the model: a service, a network and a customer on one virtual clock ----

struct Action
{
    enum Kind { Buy, BuyAgain, BadPhone, Return, Alipay, Close, Pay, Wait } kind = Wait;
    int gapMs = 0; // virtual time before the action
    quint32 a = 0; // what to buy, which order to pay, how long the coupon box stays open
    quint32 b = 0; // the coupon answer, and whether the order on offer is paid meanwhile
};

QString describe(const Action &action)
{
    switch (action.kind) {
    case Action::Buy:
        return QStringLiteral("buy (choice %1)").arg(action.a);
    case Action::BuyAgain:
        return QStringLiteral("return button if the page is up, then buy (choice %1)").arg(action.a);
    case Action::BadPhone:
        return QStringLiteral("buy with a bad phone number");
    case Action::Return:
        return QStringLiteral("return button");
    case Action::Alipay:
        return QStringLiteral("Alipay button");
    case Action::Close:
        return QStringLiteral("close; the coupon box is answered %1 after %2 ms%3")
            .arg(action.b % 3 == 0       ? QStringLiteral("确定")
                     : action.b % 3 == 1 ? QStringLiteral("取消")
                                         : QStringLiteral("by closing it"))
            .arg(action.a % 20000)
            .arg(action.b / 3 % 2 ? QStringLiteral(", paying the order on offer meanwhile") : QString());
    case Action::Pay:
        return QStringLiteral("the buyer pays (pick %1)").arg(action.a);
    case Action::Wait:
        return action.gapMs > replacedWatchMs / 2 ? QStringLiteral("back after %1 s").arg(action.gapMs / 1000)
                                                  : QStringLiteral("wait");
    }
    return QString();
}

// Most customers buy now and then. One in ten buys again and again, back from each payment page,
// so that more orders are replaced than the flow keeps; one in twenty walks away for 20 to 40
// minutes, past the time it watches a replaced order.
std::vector<Action> script(quint32 seed)
{
    QRandomGenerator random(seed);
    const bool busy = seed % 10 == 0;
    const int length = busy ? 150 : 40;
    const int walksAwayAfter = seed % 20 == 5 ? random.bounded(length) : -1;
    std::vector<Action> actions;
    for (int i = 0; i < length; ++i) {
        Action action;
        const int roll = random.bounded(100);
        if (busy) {
            action.kind = roll < 60 ? Action::BuyAgain
                : roll < 63         ? Action::BadPhone
                : roll < 68         ? Action::Alipay
                : roll < 70         ? Action::Close
                : roll < 75         ? Action::Pay
                                    : Action::Wait;
            action.gapMs = random.bounded(3000);
        } else {
            action.kind = roll < 25 ? Action::Buy
                : roll < 30         ? Action::BadPhone
                : roll < 40         ? Action::Return
                : roll < 48         ? Action::Alipay
                : roll < 53         ? Action::Close
                : roll < 80         ? Action::Pay
                                    : Action::Wait;
            action.gapMs = random.bounded(roll < 80 && random.bounded(4) == 0 ? 20000 : 4000);
        }
        if (i == walksAwayAfter) {
            action.kind = Action::Wait;
            action.gapMs = int(replacedWatchMs * 2 / 3) + random.bounded(int(replacedWatchMs * 2 / 3));
        }
        action.a = random.generate();
        action.b = random.generate();
        actions.push_back(action);
    }
    return actions;
}

struct Totals
{
    int purchases = 0;
    int orders = 0;
    int confirmed = 0;
    int confirmedReplaced = 0;
    int restarts = 0;
    int expired = 0;
    // The bounds reached: the most replaced orders at once, and how many sequences pushed one out past
    // the cap, let one go after its watch, or had an answer say paid after its order was asked again.
    int mostReplaced = 0;
    int pastCap = 0;
    int pastWatch = 0;
    int paidAfterAskedAgain = 0;
};

class Model
{
public:
    Model(quint32 serviceSeed, const std::vector<Action> &actions, Totals *totals)
        : m_random(serviceSeed)
        , m_actions(actions)
        , m_flow(settings())
        , m_totals(totals ? totals : &m_ownTotals)
    {
    }

    // The first broken invariant, or nothing.
    std::optional<QString> run();
    QStringList trace;

private:
    struct Order
    {
        PlacedOrder details;
        bool paid = false;
    };
    enum class Fate { Answer, Refuse, Fail, CutShort };
    struct Flight
    {
        Flow::Request request;
        qint64 sentAt = 0;
        Fate fate = Fate::Answer;
        bool duplicate = false;
        bool foreignOrderNo = false; // a paid answer that names some other order
        bool claimsPaid = false; // a new order said to be paid already
        bool reuse = false; // a new order answered with the number of a paid one
        // A repeat purchase answered with the number of the same purchase's earlier order, paid or not.
        bool repeat = false;
        QByteArray body; // set when the service handles the request
        bool handled = false;
        int giveUpMs = transferTimeoutMs; // when the client ends it, after it was sent
        bool ofPurchase = false; // the purchase under way when it left waits on it
    };
    struct Event
    {
        enum Kind { Handle, Deliver, Action, Tick, Expire, Answer } kind;
        quint64 flight = 0;
    };

    void schedule(qint64 at, int priority, Event event);
    // `learned`: the order a new-order answer just named, if any.
    void apply(const Flow::Steps &steps, const QString &learned = QString());
    void replace(const QString &orderNo);
    void tick();
    // Why the rules no longer watch this order.
    QString notWatched(const QString &orderNo) const;
    // A moment no other event that may replace an order has, so that the oldest replaced order is
    // always one order: the rule names no winner between two replaced at the same moment.
    qint64 replacingMoment(qint64 at);
    void handle(Flight &flight);
    void deliver(quint64 id);
    void act(const Action &action);
    void answerCoupon();
    void check();
    void checkPage(const Flow::Held &page, bool cameUp);
    void fail(const QString &what);
    // The orders that must still be watched until then: the held one, and the replaced ones the
    // rules keep.
    QStringList mustBeWatched(qint64 until) const;
    QString note(const QString &what);
    QString pickOrder(quint32 pick) const;
    int inFlight(Flow::Call call, const QString &orderNo = QString()) const;

    QRandomGenerator m_random;
    std::vector<Action> m_actions;
    Flow m_flow;
    qint64 m_now = 0;
    // Events by time, then priority (the network before the clock at the same moment), then order.
    std::map<std::tuple<qint64, int, quint64>, Event> m_events;
    quint64 m_nextEvent = 0;
    std::map<quint64, Flight> m_flights;
    quint64 m_nextFlight = 0;
    std::map<QString, Order> m_orders;
    // The replaced orders the rules keep, as the model saw them replaced: an order is replaced when
    // it stops being the held one without being confirmed, or when the client learns of it and it
    // is not held. Each with when it was replaced and when a tick last asked about it (-1: not since).
    struct Replaced
    {
        qint64 at = 0;
        qint64 lastAsked = -1;
    };
    std::map<QString, Replaced> m_replaced;
    Totals m_reached; // its bounds, in this sequence
    QSet<QString> m_pushedOut;
    QSet<QString> m_watchEnded;
    QString m_heldSeen; // the held order after the last event
    std::set<qint64> m_replacingMoments;
    // When each order was last asked about.
    std::map<QString, qint64> m_lastAsked;
    int m_nextOrder = 0;
    QSet<QString> m_confirmed;
    bool m_overlayUp = false;
    qint64 m_overlayUpAt = 0;
    bool m_pageShown = false;
    bool m_faults = true;
    bool m_offered = false;
    bool m_boxOpen = false;
    bool m_onPageAtOffer = false;
    QString m_orderOnOffer;
    Flow::CouponAnswer m_couponAnswer = Flow::CouponAnswer::No;
    std::optional<QString> m_violation;
    Totals m_ownTotals;
    Totals *m_totals;
};

void Model::schedule(qint64 at, int priority, Event event)
{
    m_events.emplace(std::make_tuple(at, priority, m_nextEvent++), event);
}

QString Model::note(const QString &what)
{
    trace << QStringLiteral("%1 ms: %2").arg(m_now, 8).arg(what);
    return what;
}

void Model::fail(const QString &what)
{
    if (!m_violation)
        m_violation = QStringLiteral("%1 ms: %2").arg(m_now).arg(what);
}

int Model::inFlight(Flow::Call call, const QString &orderNo) const
{
    int count = 0;
    for (const auto &[id, flight] : m_flights) {
        // The program gives a request up after the transfer timeout, whatever its client still does.
        if (flight.request.call == call && (orderNo.isEmpty() || flight.request.orderNo == orderNo)
            && m_now - flight.sentAt < transferTimeoutMs)
            ++count;
    }
    return count;
}

QString Model::pickOrder(quint32 pick) const
{
    if (m_orders.empty())
        return QString();
    // Mostly the order on screen; now and then any order the service has, paid ones included.
    if (m_flow.held() && pick % 3 != 0)
        return m_flow.held()->orderNo;
    auto it = m_orders.begin();
    std::advance(it, int(pick / 3 % m_orders.size()));
    return it->first;
}

void Model::apply(const Flow::Steps &steps, const QString &learned)
{
    if (steps.overlayDown)
        m_overlayUp = false;
    if (steps.view)
        m_pageShown = *steps.view == Flow::View::Payment;
    if (steps.paid && steps.view != Flow::View::Home)
        fail(QStringLiteral("%1 confirmed without going back to the versions").arg(steps.paid->orderNo));
    if (steps.showPage && steps.view != Flow::View::Payment)
        fail(QStringLiteral("the page of %1 was filled but not shown").arg(steps.showPage->orderNo));
    if (steps.orderFailed && (!steps.overlayDown || steps.showPage))
        fail(QStringLiteral("a failed purchase was told while its overlay stayed or its page came"));
    // One payment notice for each confirmation, and none without.
    const auto notices
        = std::count_if(steps.send.cbegin(), steps.send.cend(), [](const Flow::Request &request) {
              return request.call == Flow::Call::PaymentNotice;
          });
    if (notices != (steps.paid ? 1 : 0))
        fail(QStringLiteral("%1 payment notices for %2 confirmations").arg(notices).arg(steps.paid ? 1 : 0));
    if (steps.paid) {
        const Flow::Paid &paid = *steps.paid;
        note(QStringLiteral("confirmed %1%2").arg(paid.orderNo, paid.wasHeld ? "" : " (not on screen)"));
        const auto truth = m_orders.find(paid.orderNo);
        if (m_confirmed.contains(paid.orderNo))
            fail(QStringLiteral("%1 confirmed twice").arg(paid.orderNo));
        if (truth == m_orders.end() || !truth->second.paid)
            fail(QStringLiteral("%1 confirmed but not paid").arg(paid.orderNo));
        else if (!sameDetails(paid.details, truth->second.details))
            fail(QStringLiteral("%1 confirmed with another order's details").arg(paid.orderNo));
        m_confirmed.insert(paid.orderNo);
        m_replaced.erase(paid.orderNo);
        ++m_totals->confirmed;
        m_totals->confirmedReplaced += paid.wasHeld ? 0 : 1;
    }
    const QString held = m_flow.held() ? m_flow.held()->orderNo : QString();
    if (!m_heldSeen.isEmpty() && m_heldSeen != held && !m_confirmed.contains(m_heldSeen))
        replace(m_heldSeen);
    if (!learned.isEmpty() && learned != held && !m_confirmed.contains(learned))
        replace(learned);
    m_replaced.erase(held);
    m_heldSeen = held;
    // Only the held order and the replaced ones the rules keep are asked about.
    for (const Flow::Request &request : steps.send) {
        if (request.call != Flow::Call::PayStatus)
            continue;
        m_lastAsked[request.orderNo] = m_now;
        if (const auto replaced = m_replaced.find(request.orderNo); replaced != m_replaced.end())
            replaced->second.lastAsked = m_now;
        else if (request.orderNo != held)
            fail(QStringLiteral("asked about %1, %2").arg(request.orderNo, notWatched(request.orderNo)));
    }
    if (steps.showPage)
        checkPage(*steps.showPage, true);
    if (steps.showCode)
        checkPage(*steps.showCode, false);
    for (const Flow::Request &request : steps.send) {
        if (request.call == Flow::Call::PaymentNotice)
            continue; // its answer means nothing to the flow
        const quint64 id = m_nextFlight++;
        Flight flight;
        flight.request = request;
        flight.sentAt = m_now;
        flight.ofPurchase = m_flow.overlayUp() && m_flow.overlayTicket() == request.ticket;
        const int roll = m_random.bounded(100);
        if (m_faults) {
            flight.fate = roll < 8                                  ? Fate::Fail
                : roll < 13                                         ? Fate::CutShort
                : roll < 23 && request.call == Flow::Call::NewOrder ? Fate::Refuse
                                                                    : Fate::Answer;
            flight.duplicate = m_random.bounded(100) < 5;
            flight.foreignOrderNo = m_random.bounded(100) < 20;
            flight.claimsPaid = m_random.bounded(100) < 12;
            flight.reuse = !m_confirmed.isEmpty() && m_random.bounded(100) < 8;
            flight.repeat = m_random.bounded(100) < 15;
        }
        // Latency 0-30 s in all, split between the way there and the way back.
        const int total
            = m_faults ? m_random.bounded(m_random.bounded(4) == 0 ? 30001 : 3000) : m_random.bounded(1500);
        const int there = m_random.bounded(total + 1);
        // The client ends a request at its deadline (its own one, twice the transfer timeout, when the
        // flow names none), but its end reaches the flow when the event loop gets to it, and an answer
        // taken in just before may be handled just after. Taken widely, within 5% of the transfer
        // timeout either way, and now and then up to a fifth of it late, the loop busy meanwhile: a
        // late answer may come in after the flow has counted its request over, and asked again.
        const int deadlineMs = request.deadlineMs > 0 ? request.deadlineMs : 2 * transferTimeoutMs;
        flight.giveUpMs = deadlineMs;
        if (m_faults) {
            const int lateMs = m_random.bounded(10) == 0
                ? int(m_random.bounded(transferTimeoutMs / 5 + 1))
                : int(m_random.bounded(transferTimeoutMs / 10 + 1)) - transferTimeoutMs / 20;
            flight.giveUpMs = qMax(0, deadlineMs + lateMs);
        }
        m_flights.emplace(id, flight);
        schedule(m_now + there, 0, Event {Event::Handle, id});
        // The client gives up on a request at its deadline, whatever the service does.
        qint64 end = m_now + qMin(total, flight.giveUpMs);
        if (request.call == Flow::Call::NewOrder)
            end = replacingMoment(end);
        schedule(end, 0, Event {Event::Deliver, id});
    }
    if (steps.overlayUp) {
        m_overlayUp = true;
        m_overlayUpAt = m_now;
        schedule(m_now + transferTimeoutMs, 1, Event {Event::Expire, 0});
    }
}

void Model::handle(Flight &flight)
{
    flight.handled = true;
    const auto envelope = [](const QJsonObject &data) {
        return QJsonDocument(QJsonObject {{"code", 20000}, {"msg", "ok"}, {"data", data}}).toJson();
    };
    const Flow::Request &request = flight.request;
    if (flight.fate == Fate::Refuse) {
        flight.body = QJsonDocument(QJsonObject {{"code", 50000}, {"msg", "refused"}}).toJson();
        return;
    }
    switch (request.call) {
    case Flow::Call::NewOrder: {
        QString orderNo;
        bool paid = false;
        QStringList earlier;
        for (const auto &[number, order] : m_orders) {
            if (sameDetails(order.details, request.purchase))
                earlier << number;
        }
        if (flight.reuse) {
            orderNo = *std::next(m_confirmed.cbegin(), int(m_random.bounded(int(m_confirmed.size()))));
        } else if (flight.repeat && !earlier.isEmpty()) {
            orderNo = earlier.at(int(m_random.bounded(int(earlier.size()))));
            paid = m_orders[orderNo].paid;
        } else {
            orderNo = QStringLiteral("SO-%1").arg(++m_nextOrder);
            ++m_totals->orders;
            m_orders[orderNo] = Order {request.purchase, false};
        }
        flight.body
            = envelope({{"order_no", orderNo}, {"is_pay", flight.claimsPaid || flight.reuse || paid}});
        break;
    }
    case Flow::Call::AlipayCode:
        flight.body = envelope({{"qrcode", QStringLiteral("data:image/png;base64,%1").arg(request.orderNo)}});
        break;
    case Flow::Call::PayStatus: {
        const auto order = m_orders.find(request.orderNo);
        const bool paid = order != m_orders.end() && order->second.paid;
        QJsonObject data {{"status", paid ? 2 : 0}, {"update_time", "2026-12-17T10:00:00"}};
        if (flight.foreignOrderNo)
            data.insert("order_no", QStringLiteral("TRADE-%1").arg(m_random.bounded(1000)));
        flight.body = envelope(data);
        break;
    }
    case Flow::Call::PaymentNotice:
        break; // never sent as a flight
    }
    if (flight.fate == Fate::CutShort)
        flight.body.truncate(int(m_random.bounded(qMax(1, flight.body.size() - 1))));
}

void Model::deliver(quint64 id)
{
    const auto found = m_flights.find(id);
    if (found == m_flights.end())
        return;
    const Flight flight = found->second;
    m_flights.erase(found);
    const Flow::Ticket ticket = flight.request.ticket;
    const bool inTime = flight.handled && m_now - flight.sentAt < flight.giveUpMs;
    if (!inTime || flight.fate == Fate::Fail) {
        note(QStringLiteral("request %1 failed").arg(ticket));
        apply(m_flow.failed(ticket, m_now));
        return;
    }
    // A reply cut short is read as the client reads any body: what does not parse reads as empty.
    const QJsonObject payload = Wire::unwrapEnvelope(flight.body);
    const int copies = flight.duplicate ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        switch (flight.request.call) {
        case Flow::Call::NewOrder: {
            const Replies::NewOrder answer = Replies::readNewOrder(payload);
            note(QStringLiteral("new order %1 answered %2%3")
                     .arg(ticket)
                     .arg(answer.orderNo.isEmpty() ? QStringLiteral("refused") : answer.orderNo)
                     .arg(answer.isPay ? " (is_pay)" : ""));
            // A second copy answers a request already answered: the client learns nothing new.
            const bool learns = copy == 0 && m_orders.count(answer.orderNo);
            apply(m_flow.newOrderAnswered(ticket, answer, m_now), learns ? answer.orderNo : QString());
            break;
        }
        case Flow::Call::AlipayCode: {
            note(QStringLiteral("code of %1 answered").arg(flight.request.orderNo));
            const bool overlayWasUp = m_overlayUp;
            const Flow::Steps steps = m_flow.alipayAnswered(ticket, Replies::readAlipayCode(payload), m_now);
            if (steps.showPage && flight.ofPurchase && !(overlayWasUp && steps.overlayDown))
                fail(QStringLiteral("the code of %1 came up after its purchase was over")
                         .arg(flight.request.orderNo));
            apply(steps);
            break;
        }
        case Flow::Call::PayStatus: {
            const Replies::PayStatus answer = Replies::readPayStatus(payload);
            note(QStringLiteral("status of %1 answered %2").arg(flight.request.orderNo).arg(answer.status));
            if (answer.isPaid() && copy == 0 && m_lastAsked[flight.request.orderNo] > flight.sentAt) {
                note(QStringLiteral("  (asked again since)"));
                m_reached.paidAfterAskedAgain = 1;
            }
            apply(m_flow.payStatusAnswered(ticket, answer, m_now));
            // An order the service answered paid is confirmed by that answer, or was already.
            if (answer.isPaid() && !m_confirmed.contains(flight.request.orderNo))
                fail(QStringLiteral("%1 answered paid, not confirmed").arg(flight.request.orderNo));
            break;
        }
        case Flow::Call::PaymentNotice:
            break;
        }
        check();
    }
}

void Model::act(const Action &action)
{
    note(describe(action));
    switch (action.kind) {
    case Action::BuyAgain:
        if (m_pageShown && !m_boxOpen) {
            apply(m_flow.returned());
            if (m_pageShown)
                fail(QStringLiteral("the return button left the payment page up"));
        }
        [[fallthrough]];
    case Action::Buy: {
        if (m_overlayUp || m_pageShown || m_boxOpen)
            break; // the button is covered, disabled or out of sight
        static const QStringList phones = {QStringLiteral("13800138000"), QStringLiteral("13911112222")};
        const int version = int(action.a % 3);
        ++m_totals->purchases;
        apply(
            m_flow.buy(purchase(phones.at(int(action.a / 3 % 2)), 7 + version, 99.0 + 100 * version), m_now));
        break;
    }
    case Action::BadPhone:
        break; // the window stops it with a warning; the flow hears nothing
    case Action::Return:
        if (m_pageShown) {
            apply(m_flow.returned());
            if (m_pageShown)
                fail(QStringLiteral("the return button left the payment page up"));
        }
        break;
    case Action::Alipay:
        if (m_pageShown)
            apply(m_flow.alipayClicked(m_now));
        break;
    case Action::Close:
        if (m_offered)
            break;
        m_offered = true;
        m_boxOpen = true;
        m_onPageAtOffer = m_pageShown;
        m_orderOnOffer = m_flow.held() ? m_flow.held()->orderNo : QString();
        m_couponAnswer = action.b % 3 == 0 ? Flow::CouponAnswer::Yes
            : action.b % 3 == 1            ? Flow::CouponAnswer::No
                                           : Flow::CouponAnswer::BoxClosed;
        if (!m_flow.closeRequested().offerCoupon)
            fail(QStringLiteral("the first close offered no coupon"));
        if (action.b / 3 % 2 && m_orders.count(m_orderOnOffer))
            m_orders[m_orderOnOffer].paid = true;
        schedule(replacingMoment(m_now + action.a % 20000), 1, Event {Event::Answer, 0});
        break;
    case Action::Pay: {
        const QString order = pickOrder(action.a);
        if (!order.isEmpty()) {
            note(QStringLiteral("  paid: %1").arg(order));
            m_orders[order].paid = true;
        }
        break;
    }
    case Action::Wait:
        break;
    }
}

void Model::answerCoupon()
{
    m_boxOpen = false;
    const bool paidMeanwhile = !m_orderOnOffer.isEmpty() && m_confirmed.contains(m_orderOnOffer);
    const Flow::Steps answered = m_flow.couponAnswered(m_couponAnswer, m_now);
    const bool restarts = answered.buyAgainFor.has_value();
    if (restarts && *answered.buyAgainFor != m_orderOnOffer)
        fail(QStringLiteral("the coupon answer bought again for %1, not %2")
                 .arg(*answered.buyAgainFor, m_orderOnOffer));
    if (restarts != (m_onPageAtOffer && !paidMeanwhile))
        fail(QStringLiteral("the coupon answer %1 again").arg(restarts ? "bought" : "did not buy"));
    if (answered.closeWindow != (m_couponAnswer == Flow::CouponAnswer::BoxClosed))
        fail(QStringLiteral("the window %1 after the coupon answer")
                 .arg(answered.closeWindow.value_or(false) ? "closed" : "stayed open"));
    if (!m_flow.closeRequested().closeWindow.value_or(false))
        fail(QStringLiteral("a second close was held up"));
    note(QStringLiteral("coupon answered; %1").arg(restarts ? "buys again" : "no new purchase"));
    if (restarts && paidMeanwhile)
        fail(QStringLiteral("the coupon answer bought again after %1 was paid").arg(m_orderOnOffer));
    apply(answered);
    if (restarts) {
        ++m_totals->restarts;
        apply(m_flow.buy(purchase(QStringLiteral("13800138000"), 7, 89.0), m_now, m_orderOnOffer));
    }
}

void Model::checkPage(const Flow::Held &page, bool cameUp)
{
    // The service's code carries its order's number, so the page says whose code it holds. A code cut
    // short reads as none: the page then says that it has no code.
    const QString codeOf = page.aliQrCode.isEmpty() ? page.orderNo : page.aliQrCode;
    note(QStringLiteral("page: %1's texts, %2")
             .arg(page.orderNo,
                  page.aliQrCode.isEmpty() ? QStringLiteral("no code") : codeOf + QStringLiteral("'s code")));
    if (codeOf != page.orderNo)
        fail(QStringLiteral("the page shows %1's texts beside %2's code").arg(page.orderNo, codeOf));
    const auto truth = m_orders.find(page.orderNo);
    if (truth == m_orders.end() || !sameDetails(page.details, truth->second.details))
        fail(QStringLiteral("the page shows %1 with another purchase's details").arg(page.orderNo));
    if (!m_flow.held() || m_flow.held()->orderNo != codeOf)
        fail(QStringLiteral("the page shows %1's code, which is not the held order's").arg(codeOf));
    if (m_confirmed.contains(codeOf))
        fail(QStringLiteral("the page asks to pay %1, confirmed already").arg(codeOf));
    if (cameUp && m_overlayUp)
        fail(QStringLiteral("the page of %1 came up under a purchase's overlay").arg(page.orderNo));
}

QStringList Model::mustBeWatched(qint64 until) const
{
    QStringList orders;
    if (!m_heldSeen.isEmpty())
        orders << m_heldSeen;
    for (const auto &[orderNo, replaced] : m_replaced) {
        if (until - replaced.at <= replacedWatchMs)
            orders << orderNo;
    }
    return orders;
}

void Model::replace(const QString &orderNo)
{
    // Replaced again, it is watched afresh.
    m_replaced[orderNo] = Replaced {m_now, -1};
    m_pushedOut.remove(orderNo);
    m_watchEnded.remove(orderNo);
    while (int(m_replaced.size()) > maxReplaced) {
        const auto oldest
            = std::min_element(m_replaced.begin(), m_replaced.end(),
                               [](const auto &a, const auto &b) { return a.second.at < b.second.at; });
        note(QStringLiteral("  %1 is pushed out by %2 newer replaced orders")
                 .arg(oldest->first)
                 .arg(maxReplaced));
        m_pushedOut.insert(oldest->first);
        m_replaced.erase(oldest);
        m_reached.pastCap = 1;
    }
    m_reached.mostReplaced = qMax(m_reached.mostReplaced, int(m_replaced.size()));
}

QString Model::notWatched(const QString &orderNo) const
{
    if (m_pushedOut.contains(orderNo))
        return QStringLiteral("pushed out by %1 newer replaced orders").arg(maxReplaced);
    if (m_watchEnded.contains(orderNo))
        return QStringLiteral("replaced more than %1 minutes ago").arg(replacedWatchMs / 60000);
    if (m_confirmed.contains(orderNo))
        return QStringLiteral("confirmed already");
    return QStringLiteral("neither held nor replaced");
}

qint64 Model::replacingMoment(qint64 at)
{
    while (!m_replacingMoments.insert(at).second)
        ++at;
    return at;
}

// The poll's tick, held to the rules of asking.
void Model::tick()
{
    for (auto it = m_replaced.begin(); it != m_replaced.end();) {
        if (m_now - it->second.at > replacedWatchMs) {
            note(QStringLiteral("  %1's watch has ended").arg(it->first));
            m_watchEnded.insert(it->first);
            it = m_replaced.erase(it);
            m_reached.pastWatch = 1;
        } else {
            ++it;
        }
    }
    const QString held = m_heldSeen;
    const bool heldAsked = !held.isEmpty() && inFlight(Flow::Call::PayStatus, held) > 0;
    QString replacedAsked;
    for (const auto &[id, flight] : m_flights) {
        if (flight.request.call == Flow::Call::PayStatus && m_now - flight.sentAt < transferTimeoutMs
            && m_replaced.count(flight.request.orderNo))
            replacedAsked = flight.request.orderNo;
    }
    const auto due = [&](const Replaced &replaced) {
        return replaced.lastAsked < 0 || m_now - replaced.lastAsked >= replacedAskMs;
    };
    std::optional<qint64> leastLately;
    for (const auto &[orderNo, replaced] : m_replaced) {
        if (due(replaced))
            leastLately = qMin(leastLately.value_or(replaced.lastAsked), replaced.lastAsked);
    }
    const std::map<QString, Replaced> before = m_replaced;

    const Flow::Steps steps = m_flow.tick(m_now);
    apply(steps);

    bool heldQuestion = false;
    QStringList replacedQuestions;
    for (const Flow::Request &request : steps.send) {
        if (request.call != Flow::Call::PayStatus)
            continue;
        if (request.orderNo == held)
            heldQuestion = true;
        else if (before.count(request.orderNo))
            replacedQuestions << request.orderNo;
    }
    if (!held.isEmpty() && !heldAsked && !heldQuestion)
        fail(QStringLiteral("the tick did not ask about the held order %1, with no question about it out")
                 .arg(held));
    if (replacedQuestions.size() > 1)
        fail(QStringLiteral("one tick asked about %1 replaced orders").arg(replacedQuestions.join(", ")));
    for (const QString &orderNo : replacedQuestions) {
        const Replaced &replaced = before.at(orderNo);
        if (!replacedAsked.isEmpty())
            fail(QStringLiteral("replaced %1 asked about while the question about replaced %2 is out")
                     .arg(orderNo, replacedAsked));
        else if (!due(replaced))
            fail(QStringLiteral("replaced %1 asked about again %2 ms after the last question; once in %3 ms")
                     .arg(orderNo)
                     .arg(m_now - replaced.lastAsked)
                     .arg(replacedAskMs));
        else if (leastLately && replaced.lastAsked > *leastLately)
            fail(QStringLiteral("replaced %1 asked about before an order asked about less lately")
                     .arg(orderNo));
    }
    if (replacedAsked.isEmpty() && leastLately && replacedQuestions.isEmpty())
        fail(QStringLiteral("the tick asked about no replaced order, with %1 due").arg([&] {
            QStringList dueOrders;
            for (const auto &[orderNo, replaced] : before) {
                if (due(replaced))
                    dueOrders << orderNo;
            }
            return dueOrders.join(", ");
        }()));
}

void Model::check()
{
    if (m_pageShown != (m_flow.view() == Flow::View::Payment))
        fail(QStringLiteral("the flow says the %1 view is on screen").arg(m_pageShown ? "home" : "payment"));
    if (m_overlayUp != m_flow.overlayUp())
        fail(QStringLiteral("the overlay is %1, the flow says otherwise").arg(m_overlayUp ? "up" : "down"));
    if (m_overlayUp) {
        bool waiting = false;
        for (const auto &[id, flight] : m_flights)
            waiting = waiting || flight.request.ticket == m_flow.overlayTicket();
        if (!waiting)
            fail(QStringLiteral("the overlay is up with no request of its own out"));
        if (m_now - m_overlayUpAt > transferTimeoutMs)
            fail(QStringLiteral("the overlay has been up for %1 ms").arg(m_now - m_overlayUpAt));
    }
    if (inFlight(Flow::Call::NewOrder) > 0 && !m_overlayUp)
        fail(QStringLiteral("the buy button is free while a new order is on its way"));
    if (inFlight(Flow::Call::NewOrder) > 1)
        fail(QStringLiteral("%1 new orders on their way at once").arg(inFlight(Flow::Call::NewOrder)));
    for (const auto &[orderNo, order] : m_orders) {
        if (inFlight(Flow::Call::PayStatus, orderNo) > 1)
            fail(QStringLiteral("%1 questions about %2 out at once")
                     .arg(inFlight(Flow::Call::PayStatus, orderNo))
                     .arg(orderNo));
    }
    // The flow watches exactly the held order and the replaced orders the rules keep.
    QStringList watched = m_flow.watched();
    QStringList expected;
    if (!m_heldSeen.isEmpty())
        expected << m_heldSeen;
    for (const auto &[orderNo, replaced] : m_replaced)
        expected << orderNo;
    watched.sort();
    expected.sort();
    if (watched != expected) {
        for (const QString &orderNo : watched) {
            if (!expected.contains(orderNo))
                fail(QStringLiteral("the flow still watches %1, %2").arg(orderNo, notWatched(orderNo)));
        }
        for (const QString &orderNo : expected) {
            if (!watched.contains(orderNo)) {
                const auto replaced = m_replaced.find(orderNo);
                fail(replaced == m_replaced.end()
                         ? QStringLiteral("the flow does not watch the held order %1").arg(orderNo)
                         : QStringLiteral(
                               "the flow no longer watches %1, replaced %2 ms ago, %3 replaced since")
                               .arg(orderNo)
                               .arg(m_now - replaced->second.at)
                               .arg(std::count_if(m_replaced.cbegin(), m_replaced.cend(),
                                                  [&](const auto &other) {
                                                      return other.second.at > replaced->second.at;
                                                  })));
            }
        }
    }
    if (const Flow::Held *held = m_flow.held()) {
        const auto truth = m_orders.find(held->orderNo);
        if (truth == m_orders.end() || !sameDetails(held->details, truth->second.details))
            fail(QStringLiteral("held order %1 carries another purchase's details").arg(held->orderNo));
        if (m_confirmed.contains(held->orderNo))
            fail(QStringLiteral("held order %1 was confirmed already").arg(held->orderNo));
    }
}

std::optional<QString> Model::run()
{
    qint64 at = 0;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        at += m_actions[i].gapMs;
        schedule(at, 2, Event {Event::Action, quint64(i)});
    }
    const qint64 end = at + 5000;
    for (qint64 tick = pollMs; tick <= end; tick += pollMs)
        schedule(tick, 1, Event {Event::Tick, 0});

    const auto runUntil = [&](qint64 until, const std::function<bool()> &done) {
        while (!m_events.empty() && !m_violation && !done()) {
            const auto first = m_events.begin();
            if (std::get<0>(first->first) > until)
                break;
            m_now = std::get<0>(first->first);
            const Event event = first->second;
            m_events.erase(first);
            switch (event.kind) {
            case Event::Handle:
                if (const auto flight = m_flights.find(event.flight); flight != m_flights.end())
                    handle(flight->second);
                break;
            case Event::Deliver:
                deliver(event.flight);
                break;
            case Event::Action:
                act(m_actions[std::size_t(event.flight)]);
                break;
            case Event::Tick:
                tick();
                if (m_now + pollMs > end)
                    schedule(m_now + pollMs, 1, Event {Event::Tick, 0});
                break;
            case Event::Expire: {
                const Flow::Steps steps = m_flow.expire(m_now);
                m_totals->expired += steps.overlayDown ? 1 : 0;
                apply(steps);
                break;
            }
            case Event::Answer:
                answerCoupon();
                break;
            }
            check();
        }
    };
    runUntil(end, [] { return false; });

    // Settle: a plain service; the buyer pays every order that must still be watched, held or
    // replaced, and each is confirmed in time.
    m_faults = false;
    const qint64 bound = m_now + qint64(maxReplaced + 2) * (replacedAskMs + transferTimeoutMs);
    const QStringList toPay = mustBeWatched(bound);
    if (!toPay.isEmpty() && !m_violation) {
        note(QStringLiteral("no more faults; the buyer pays %1").arg(toPay.join(QStringLiteral(", "))));
        for (const QString &orderNo : toPay)
            m_orders[orderNo].paid = true;
        // An order still on its way may push one out meanwhile, which the rules then let go.
        const auto settled = [&](const QString &orderNo) {
            return m_confirmed.contains(orderNo) || m_pushedOut.contains(orderNo);
        };
        runUntil(bound, [&] { return std::all_of(toPay.cbegin(), toPay.cend(), settled); });
        for (const QString &orderNo : toPay) {
            if (!settled(orderNo))
                fail(QStringLiteral("%1 was paid while it must be watched and never confirmed").arg(orderNo));
        }
    }
    note(QStringLiteral("end: %1 orders, %2 confirmed").arg(m_orders.size()).arg(m_confirmed.size()));
    m_totals->mostReplaced = qMax(m_totals->mostReplaced, m_reached.mostReplaced);
    m_totals->pastCap += m_reached.pastCap;
    m_totals->pastWatch += m_reached.pastWatch;
    m_totals->paidAfterAskedAgain += m_reached.paidAfterAskedAgain;
    return m_violation;
}

struct Failure
{
    QString violation;
    QStringList trace;
};

std::optional<Failure> runScript(quint32 seed, const std::vector<Action> &actions, Totals *totals = nullptr)
{
    Model model(seed ^ 0x5eed5eedu, actions, totals);
    if (const std::optional<QString> violation = model.run())
        return Failure {*violation, model.trace};
    return std::nullopt;
}

// The fewest actions, found by leaving one out at a time, that still break an invariant.
std::vector<Action> shrink(quint32 seed, std::vector<Action> actions)
{
    int runs = 0;
    for (bool smaller = true; smaller && runs < 2000;) {
        smaller = false;
        for (std::size_t i = 0; i < actions.size() && runs < 2000; ++i) {
            std::vector<Action> fewer = actions;
            fewer.erase(fewer.begin() + std::ptrdiff_t(i));
            ++runs;
            if (runScript(seed, fewer)) {
                actions = fewer;
                smaller = true;
                --i;
            }
        }
    }
    return actions;
}

} // namespace

class PurchaseFlowTest : public QObject
{
    Q_OBJECT

private slots:
    // Hash order decides between equal choices, in the flow and in the model; a fixed hash seed
    // makes a printed seed replay the same run in another process.
    void initTestCase() { qSetGlobalQHashSeed(0); }
    void paymentWhileCouponBoxIsOpenIsConfirmed();
    void failureOfAnotherRequestLeavesTheOverlay_data();
    void failureOfAnotherRequestLeavesTheOverlay();
    void overlayNeverOutlivesTheTransferTimeout();
    void purchaseThatFailsIsTold_data();
    void purchaseThatFailsIsTold();
    void purchaseRequestsEndWithTheOverlay();
    void codeOfNoOrderInProgressNeverShows_data();
    void codeOfNoOrderInProgressNeverShows();
    void saidPaidButUnpaidGoesOnToTheCode_data();
    void saidPaidButUnpaidGoesOnToTheCode();
    void repeatedPaidOrderIsConfirmedOnce();
    void lateAnswerAfterAskingAgainIsConfirmedOnce();
    void repeatPurchaseOfAnOrderAskedAboutAsksOnce();
    void oneQuestionPerOrderAtATime();
    void replacedOrdersAreWatchedWithinBounds();
    void randomSequences_data();
    void randomSequences();
};

void PurchaseFlowTest::paymentWhileCouponBoxIsOpenIsConfirmed()
{
    Flow flow(settings());
    const PlacedOrder first = purchase(QStringLiteral("13800138000"), 7, 99);
    QVERIFY(showOrder(flow, QStringLiteral("SO-1"), 0, first).showPage);

    // A question is out when the customer answers the coupon box, and the buyer has paid.
    const Flow::Ticket question = requestOf(flow.tick(2000), Flow::Call::PayStatus)->ticket;
    QVERIFY(flow.closeRequested().offerCoupon);
    const Flow::Steps answered = flow.couponAnswered(Flow::CouponAnswer::Yes, 2500);
    QCOMPARE(answered.buyAgainFor, std::optional<QString>(QStringLiteral("SO-1")));
    QCOMPARE(answered.view, std::optional<Flow::View>(Flow::View::Home));
    QVERIFY(!answered.closeWindow.value_or(true));
    const Flow::Steps restart
        = flow.buy(purchase(QStringLiteral("13800138000"), 7, 89), 2500, QStringLiteral("SO-1"));
    const Flow::Ticket second = requestOf(restart, Flow::Call::NewOrder)->ticket;
    QCOMPARE(flow.held(), nullptr);

    const Flow::Steps paid = flow.payStatusAnswered(question, status(2), 3500);
    QVERIFY(paid.paid);
    QCOMPARE(paid.paid->orderNo, QStringLiteral("SO-1"));
    QVERIFY(sameDetails(paid.paid->details, first));
    QVERIFY(!paid.paid->wasHeld);
    QVERIFY(!paid.overlayDown); // the restart's order is still on its way

    // The purchase that replaced the paid order is not wanted any more: no second code to pay.
    const Flow::Steps late = flow.newOrderAnswered(second, created("SO-2"), 4000);
    QVERIFY(late.overlayDown);
    QVERIFY(!late.showPage);
    QVERIFY(late.send.isEmpty());
    QCOMPARE(flow.held(), nullptr);
    QVERIFY(flow.watched().contains(QStringLiteral("SO-2")));
}

void PurchaseFlowTest::failureOfAnotherRequestLeavesTheOverlay_data()
{
    QTest::addColumn<bool>("viaFailure");
    QTest::newRow("failed status question") << true;
    QTest::newRow("late code of the held order") << false;
}

void PurchaseFlowTest::failureOfAnotherRequestLeavesTheOverlay()
{
    QFETCH(bool, viaFailure);
    Flow flow(settings());
    showOrder(flow, QStringLiteral("SO-1"), 0);
    flow.returned();
    const Flow::Ticket question = requestOf(flow.tick(2000), Flow::Call::PayStatus)->ticket;
    const Flow::Ticket lateCode = requestOf(flow.alipayClicked(2100), Flow::Call::AlipayCode)->ticket;
    flow.returned();

    const Flow::Steps second = flow.buy(purchase("13911112222", 8, 199), 2200);
    QVERIFY(second.overlayUp);
    const Flow::Steps other = viaFailure ? flow.failed(question, 2300)
                                         : flow.alipayAnswered(lateCode, Replies::AlipayCode {"abc"}, 2300);
    QVERIFY(!other.overlayDown);
    QVERIFY(flow.overlayUp());
    // The buy button stays disabled: a further click places nothing.
    QVERIFY(flow.buy(purchase("13911112222", 8, 199), 2400).send.isEmpty());
    // Its own failure does take it down.
    QVERIFY(flow.failed(requestOf(second, Flow::Call::NewOrder)->ticket, 2500).overlayDown);
}

enum class Ending {
    OrderFails,
    OrderRefused,
    OrderNumberRefused,
    CodeFails,
    OverlayRunsOut,
    CodeComes,
    SaidPaidAndPaid,
    SaidPaidCheckFailsThenCodeFails,
    SaidPaidCheckFailsThenCodeComes,
    OtherOrdersQuestionFails,
};

void PurchaseFlowTest::purchaseThatFailsIsTold_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<bool>("told");
    QTest::newRow("the new order fails") << int(Ending::OrderFails) << true;
    QTest::newRow("the new order is refused") << int(Ending::OrderRefused) << true;
    QTest::newRow("its number is refused") << int(Ending::OrderNumberRefused) << true;
    QTest::newRow("its code fails") << int(Ending::CodeFails) << true;
    QTest::newRow("the overlay's time runs out") << int(Ending::OverlayRunsOut) << true;
    QTest::newRow("its code comes") << int(Ending::CodeComes) << false;
    QTest::newRow("said paid, and paid") << int(Ending::SaidPaidAndPaid) << false;
    QTest::newRow("said paid, the check fails, then the code")
        << int(Ending::SaidPaidCheckFailsThenCodeFails) << true;
    QTest::newRow("said paid, the check fails, the code comes")
        << int(Ending::SaidPaidCheckFailsThenCodeComes) << false;
    QTest::newRow("a question about the order before fails")
        << int(Ending::OtherOrdersQuestionFails) << false;
}

// The customer is told once when a purchase ends without its page or a payment, and never otherwise.
void PurchaseFlowTest::purchaseThatFailsIsTold()
{
    QFETCH(int, ending);
    QFETCH(bool, told);
    Flow flow(settings());
    QList<Flow::Steps> steps;
    Flow::Ticket question = 0;
    if (Ending(ending) == Ending::OtherOrdersQuestionFails) {
        showOrder(flow, QStringLiteral("SO-0"), 0);
        flow.returned();
        question = requestOf(flow.tick(2000), Flow::Call::PayStatus)->ticket;
    }
    const bool saidPaid = Ending(ending) == Ending::SaidPaidAndPaid
        || Ending(ending) == Ending::SaidPaidCheckFailsThenCodeFails
        || Ending(ending) == Ending::SaidPaidCheckFailsThenCodeComes;
    steps << flow.buy(purchase("13800138000", 7, 99), 3000);
    const Flow::Ticket order = requestOf(steps.last(), Flow::Call::NewOrder)->ticket;
    switch (Ending(ending)) {
    case Ending::OrderFails:
        steps << flow.failed(order, 3100);
        break;
    case Ending::OrderRefused:
        steps << flow.newOrderAnswered(order, created(QString()), 3100);
        break;
    case Ending::OrderNumberRefused:
        steps << flow.newOrderAnswered(order, Replies::NewOrder {QString(), false, QStringLiteral("SO\n1")},
                                       3100);
        break;
    case Ending::OverlayRunsOut:
        steps << flow.expire(3000 + transferTimeoutMs);
        break;
    case Ending::OtherOrdersQuestionFails:
        steps << flow.failed(question, 3100);
        break;
    default:
        steps << flow.newOrderAnswered(order, created(QStringLiteral("SO-1"), saidPaid), 3100);
        break;
    }
    const Flow::Request *check = requestOf(steps.last(), Flow::Call::PayStatus);
    if (Ending(ending) == Ending::SaidPaidAndPaid)
        steps << flow.payStatusAnswered(check->ticket, status(2), 3200);
    if (Ending(ending) == Ending::SaidPaidCheckFailsThenCodeFails
        || Ending(ending) == Ending::SaidPaidCheckFailsThenCodeComes)
        steps << flow.failed(check->ticket, 3200);
    const Flow::Request *code = requestOf(steps.last(), Flow::Call::AlipayCode);
    if (Ending(ending) == Ending::CodeFails || Ending(ending) == Ending::SaidPaidCheckFailsThenCodeFails)
        steps << flow.failed(code->ticket, 3300);
    if (Ending(ending) == Ending::CodeComes || Ending(ending) == Ending::SaidPaidCheckFailsThenCodeComes)
        steps << flow.alipayAnswered(code->ticket, Replies::AlipayCode {QStringLiteral("abc")}, 3300);

    const int toldTimes = int(std::count_if(steps.cbegin(), steps.cend(),
                                            [](const Flow::Steps &step) { return step.orderFailed; }));
    QCOMPARE(toldTimes, told ? 1 : 0);
    // Told as the purchase ends: with the overlay, in the last step.
    QCOMPARE(steps.last().orderFailed, told);
    if (told)
        QVERIFY(steps.last().overlayDown && !steps.last().showPage);
    QCOMPARE(flow.overlayUp(), Ending(ending) == Ending::OtherOrdersQuestionFails);
}

void PurchaseFlowTest::overlayNeverOutlivesTheTransferTimeout()
{
    Flow flow(settings());
    const Flow::Ticket order
        = requestOf(flow.buy(purchase("13800138000", 7, 99), 0), Flow::Call::NewOrder)->ticket;
    QVERIFY(!flow.expire(transferTimeoutMs - 1).overlayDown);
    QVERIFY(flow.expire(transferTimeoutMs).overlayDown);
    QVERIFY(!flow.overlayUp());
    // The order that comes through after all is watched, not put on screen.
    const Flow::Steps late = flow.newOrderAnswered(order, created("SO-1"), transferTimeoutMs + 10);
    QVERIFY(!late.showPage && late.send.isEmpty());
    QVERIFY(flow.watched().contains(QStringLiteral("SO-1")));
}

// The new order, its code and an "is_pay" check are all ended by the client when the overlay goes.
void PurchaseFlowTest::purchaseRequestsEndWithTheOverlay()
{
    for (const bool isPay : {false, true}) {
        Flow flow(settings());
        const Flow::Steps bought = flow.buy(purchase("13800138000", 7, 99), 1000);
        QCOMPARE(requestOf(bought, Flow::Call::NewOrder)->deadlineMs, transferTimeoutMs);
        const Flow::Steps accepted = flow.newOrderAnswered(requestOf(bought, Flow::Call::NewOrder)->ticket,
                                                           created("SO-1", isPay), 9000);
        QCOMPARE(accepted.send.size(), 1);
        QCOMPARE(accepted.send.first().deadlineMs, 1000 + transferTimeoutMs - 9000);
        QCOMPARE(flow.overlayDeadline(), qint64(1000 + transferTimeoutMs));
    }
    // An answer that comes in as the overlay's time runs out is over with it.
    Flow flow(settings());
    const Flow::Ticket order
        = requestOf(flow.buy(purchase("13800138000", 7, 99), 0), Flow::Call::NewOrder)->ticket;
    const Flow::Steps late = flow.newOrderAnswered(order, created("SO-1"), transferTimeoutMs);
    QVERIFY(late.overlayDown);
    QVERIFY(late.send.isEmpty() && !late.showPage);
    QVERIFY(flow.watched().contains(QStringLiteral("SO-1")));
}

void PurchaseFlowTest::codeOfNoOrderInProgressNeverShows_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("its purchase's overlay has gone") << "expired";
    QTest::newRow("its purchase's overlay has gone, another purchase on its way") << "another purchase";
    QTest::newRow("another purchase has been answered") << "another order";
    QTest::newRow("asked for on the page, another purchase on its way") << "clicked, another purchase";
}

void PurchaseFlowTest::codeOfNoOrderInProgressNeverShows()
{
    QFETCH(QString, when);
    Flow flow(settings());
    Flow::Ticket code = 0;
    qint64 t = 0;
    if (when.startsWith(QLatin1String("clicked"))) {
        showOrder(flow, QStringLiteral("SO-1"), 0);
        flow.codeUnusable();
        code = requestOf(flow.alipayClicked(1000), Flow::Call::AlipayCode)->ticket;
        flow.returned();
        t = 1100;
    } else {
        code = requestOf(acceptOrder(flow, QStringLiteral("SO-1"), 0), Flow::Call::AlipayCode)->ticket;
        QVERIFY(flow.expire(transferTimeoutMs).overlayDown);
        t = transferTimeoutMs + 100;
    }
    Flow::Ticket second = 0;
    if (when != QLatin1String("expired")) {
        second = requestOf(flow.buy(purchase("13911112222", 8, 199), t), Flow::Call::NewOrder)->ticket;
        t += 100;
    }
    if (when == QLatin1String("another order")) {
        flow.newOrderAnswered(second, created("SO-2"), t);
        t += 100;
    }
    const Flow::Steps late = flow.alipayAnswered(code, Replies::AlipayCode {QStringLiteral("SO-1")}, t);
    QVERIFY(!late.showPage && !late.showCode);
    QVERIFY(!late.overlayDown || !second);
    // The order stays watched, and the Alipay button of a later page still asks for its own code.
    QVERIFY(flow.watched().contains(QStringLiteral("SO-1")));
    if (const Flow::Held *held = flow.held())
        QVERIFY(held->aliQrCode.isEmpty());
}

void PurchaseFlowTest::saidPaidButUnpaidGoesOnToTheCode_data()
{
    QTest::addColumn<bool>("checkFails");
    QTest::newRow("status 0") << false;
    QTest::newRow("status question failed") << true;
}

void PurchaseFlowTest::saidPaidButUnpaidGoesOnToTheCode()
{
    QFETCH(bool, checkFails);
    Flow flow(settings());
    const Flow::Steps check = acceptOrder(flow, QStringLiteral("SO-1"), 0, true);
    QVERIFY(!requestOf(check, Flow::Call::AlipayCode));
    const Flow::Ticket question = requestOf(check, Flow::Call::PayStatus)->ticket;
    const Flow::Steps unpaid
        = checkFails ? flow.failed(question, 200) : flow.payStatusAnswered(question, status(0), 200);
    QVERIFY(!unpaid.overlayDown);
    const Flow::Request *code = requestOf(unpaid, Flow::Call::AlipayCode);
    QVERIFY(code);
    QCOMPARE(code->orderNo, QStringLiteral("SO-1"));
    const Flow::Steps shown = flow.alipayAnswered(code->ticket, Replies::AlipayCode {"abc"}, 300);
    QVERIFY(shown.overlayDown);
    QVERIFY(shown.showPage);
    QCOMPARE(shown.showPage->orderNo, QStringLiteral("SO-1"));
}

void PurchaseFlowTest::repeatedPaidOrderIsConfirmedOnce()
{
    Flow flow(settings());
    int confirmations = 0;
    for (int round = 0; round < 2; ++round) {
        const qint64 t = round * 10000;
        const Flow::Steps check = acceptOrder(flow, QStringLiteral("SO-1"), t, true);
        if (const Flow::Request *question = requestOf(check, Flow::Call::PayStatus)) {
            const Flow::Steps paid = flow.payStatusAnswered(question->ticket, status(2), t + 200);
            QVERIFY(paid.overlayDown);
            confirmations += paid.paid ? 1 : 0;
        } else {
            QVERIFY(check.overlayDown);
        }
        QVERIFY(!flow.overlayUp());
    }
    QCOMPARE(confirmations, 1);
}

void PurchaseFlowTest::lateAnswerAfterAskingAgainIsConfirmedOnce()
{
    Flow flow(settings());
    acceptOrder(flow, QStringLiteral("SO-1"), 0);
    const Flow::Ticket first = requestOf(flow.tick(2000), Flow::Call::PayStatus)->ticket;
    // The flow counts the first question as given up at the transfer timeout and asks again; the
    // client's deadline falls on the same moment, and the answer may still come in.
    const Flow::Steps askedAgain = flow.tick(2000 + transferTimeoutMs);
    const Flow::Request *again = requestOf(askedAgain, Flow::Call::PayStatus);
    QVERIFY(again);
    const Flow::Ticket second = again->ticket;
    const Flow::Steps late = flow.payStatusAnswered(first, status(2), 2000 + transferTimeoutMs + 300);
    QVERIFY(late.paid);
    QCOMPARE(late.paid->orderNo, QStringLiteral("SO-1"));
    QVERIFY(!flow.payStatusAnswered(second, status(2), 2000 + transferTimeoutMs + 400).paid);
    QVERIFY(flow.isConfirmed(QStringLiteral("SO-1")));
}

// A repeat purchase answered with the number of the order on hold, said to be paid, while the poll's
// question about that order is out: that question decides, and no second one goes out.
void PurchaseFlowTest::repeatPurchaseOfAnOrderAskedAboutAsksOnce()
{
    Flow flow(settings());
    showOrder(flow, QStringLiteral("SO-1"), 0);
    flow.returned();
    const Flow::Ticket poll = requestOf(flow.tick(2000), Flow::Call::PayStatus)->ticket;
    const Flow::Ticket order
        = requestOf(flow.buy(purchase(QStringLiteral("13800138000"), 7, 99), 2100), Flow::Call::NewOrder)
              ->ticket;
    const Flow::Steps accepted = flow.newOrderAnswered(order, created(QStringLiteral("SO-1"), true), 2200);
    QVERIFY(!requestOf(accepted, Flow::Call::PayStatus));
    QCOMPARE(flow.questionsOut(QStringLiteral("SO-1"), 2200), 1);
    QVERIFY(flow.overlayUp());

    const Flow::Steps answered = flow.payStatusAnswered(poll, status(2), 2300);
    QVERIFY(answered.overlayDown);
    QVERIFY(answered.paid);
    QCOMPARE(answered.paid->orderNo, QStringLiteral("SO-1"));
    QVERIFY(!flow.overlayUp());
}

void PurchaseFlowTest::oneQuestionPerOrderAtATime()
{
    Flow flow(settings());
    acceptOrder(flow, QStringLiteral("SO-1"), 0);
    QVERIFY(requestOf(flow.tick(2000), Flow::Call::PayStatus));
    // Hanging answers: no new question while one is out, another once the client has given it up.
    for (qint64 t = 4000; t < 2000 + transferTimeoutMs; t += 2000)
        QVERIFY2(!requestOf(flow.tick(t), Flow::Call::PayStatus), qPrintable(QString::number(t)));
    QVERIFY(requestOf(flow.tick(2000 + transferTimeoutMs), Flow::Call::PayStatus));
}

void PurchaseFlowTest::replacedOrdersAreWatchedWithinBounds()
{
    StorefrontSettings s = settings();
    s.maxReplaced = 3;
    Flow flow(s);
    qint64 t = 0;
    for (int i = 1; i <= 5; ++i) {
        const Flow::Steps accepted = acceptOrder(flow, QStringLiteral("SO-%1").arg(i), t);
        flow.failed(requestOf(accepted, Flow::Call::AlipayCode)->ticket, t + 150);
        t += 200;
    }
    // The held order and the three replaced last; the oldest is let go.
    QCOMPARE(flow.watched().size(), 4);
    QVERIFY(!flow.watched().contains(QStringLiteral("SO-1")));

    // Each tick asks about the held order and at most one replaced order; each replaced order is asked
    // about again only after its interval.
    QMap<QString, QList<qint64>> asked;
    for (; t < 120000; t += pollMs) {
        const Flow::Steps steps = flow.tick(t);
        int replacedAsked = 0;
        for (const Flow::Request &request : steps.send) {
            asked[request.orderNo] << t;
            if (request.orderNo != QLatin1String("SO-5"))
                ++replacedAsked;
            flow.payStatusAnswered(request.ticket, status(0), t + 50);
        }
        QVERIFY(replacedAsked <= 1);
    }
    for (const QString &orderNo : {QStringLiteral("SO-2"), QStringLiteral("SO-3"), QStringLiteral("SO-4")}) {
        const QList<qint64> times = asked.value(orderNo);
        // Three orders, one a tick, each at most every ten seconds: about every ten seconds each.
        QVERIFY2(times.size() >= 9,
                 qPrintable(QStringLiteral("%1 asked %2 times").arg(orderNo).arg(times.size())));
        for (int i = 1; i < times.size(); ++i)
            QVERIFY(times[i] - times[i - 1] >= replacedAskMs);
    }
    // Past the watch time a replaced order is let go.
    flow.tick(replacedWatchMs + 1000);
    QCOMPARE(flow.watched(), QStringList {QStringLiteral("SO-5")});
}

void PurchaseFlowTest::randomSequences_data()
{
    QTest::addColumn<quint32>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("replay");
    bool replay = false;
    const quint32 only = qEnvironmentVariable("PURCHASE_FLOW_SEED").toUInt(&replay);
    if (replay) {
        QTest::addRow("seed %u", only) << only << 1 << true;
        return;
    }
    bool set = false;
    int count = qEnvironmentVariableIntValue("PURCHASE_FLOW_SEQUENCES", &set);
    if (!set || count <= 0)
        count = 20000;
    QTest::addRow("%d sequences", count) << quint32(1) << count << false;
}

void PurchaseFlowTest::randomSequences()
{
    QFETCH(quint32, first);
    QFETCH(int, count);
    QFETCH(bool, replay);
    // The reply readers explain every refused or broken body; thousands of those say nothing here.
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    Totals totals;
    for (quint32 seed = first; seed < first + quint32(count); ++seed) {
        const std::vector<Action> actions = script(seed);
        const std::optional<Failure> failure = runScript(seed, actions, &totals);
        if (!failure)
            continue;
        const std::vector<Action> fewest = shrink(seed, actions);
        const std::optional<Failure> shortest = runScript(seed, fewest);
        const Failure &shown = shortest ? *shortest : *failure;
        qInstallMessageHandler(previous);
        QFAIL(qPrintable(QStringLiteral("seed %1 (replay with PURCHASE_FLOW_SEED=%1): %2\n"
                                        "shortest failing run, %3 of %4 actions:\n%5")
                             .arg(seed)
                             .arg(shown.violation)
                             .arg(shortest ? fewest.size() : actions.size())
                             .arg(actions.size())
                             .arg(shown.trace.join(QLatin1Char('\n')))));
    }
    qInstallMessageHandler(previous);
    // What the sequences went through, so that a change that makes them trivial shows.
    qInfo("%d sequences: %d purchases, %d orders, %d confirmed (%d not on screen), %d coupon restarts, "
          "%d expired overlays; up to %d replaced orders at once; %d sequences past the cap of replaced "
          "orders, "
          "%d past their watch, %d with an answer paid after asking again",
          count, totals.purchases, totals.orders, totals.confirmed, totals.confirmedReplaced, totals.restarts,
          totals.expired, totals.mostReplaced, totals.pastCap, totals.pastWatch, totals.paidAfterAskedAgain);
    // One replayed seed need not go through all of them; it passes when it breaks nothing.
    if (!replay) {
        QVERIFY(totals.confirmedReplaced > 0 && totals.restarts > 0 && totals.expired > 0);
        QVERIFY(totals.pastCap > 0 && totals.pastWatch > 0 && totals.paidAfterAskedAgain > 0);
    }
}

QTEST_GUILESS_MAIN(PurchaseFlowTest)
#include "tst_purchaseflow.moc"
