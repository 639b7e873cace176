#include "store/purchaseflow.h"

#include "store/qrtext.h"

#include <algorithm>

PurchaseFlow::PurchaseFlow(const StorefrontSettings &settings)
    : m_settings(settings)
{
}

PurchaseFlow::Request PurchaseFlow::send(Call call, const QString &orderNo, const PlacedOrder &details,
                                         qint64 now, int deadlineMs)
{
    const Ticket ticket = ++m_lastTicket;
    m_sent.insert(ticket, Sent {call, orderNo, details, now, false});
    return Request {call, ticket, orderNo, details, deadlineMs};
}

PurchaseFlow::Request PurchaseFlow::sendForPurchase(Call call, const QString &orderNo,
                                                    const PlacedOrder &details, qint64 now)
{
    // Each ends when the overlay does, so that the purchase and its requests are over together and
    // no answer outlives the purchase it was for.
    const int deadlineMs = int(qMax<qint64>(1, overlayDeadline() - now));
    const Request request = send(call, orderNo, details, now, deadlineMs);
    m_sent[request.ticket].ofPurchase = true;
    m_creation->ticket = request.ticket;
    return request;
}

std::optional<PurchaseFlow::Sent> PurchaseFlow::take(Ticket ticket, Call call)
{
    const auto found = m_sent.constFind(ticket);
    if (found == m_sent.cend() || found->call != call)
        return std::nullopt;
    const Sent sent = *found;
    m_sent.erase(found);
    return sent;
}

bool PurchaseFlow::asking(const QString &orderNo, qint64 now) const
{
    return questionsOut(orderNo, now) > 0;
}

bool PurchaseFlow::isQuestionOut(const Sent &sent, qint64 now) const
{
    // The client gives a question up after the transfer timeout; one older than that is no longer out.
    return sent.call == Call::PayStatus && now - sent.sentAt < m_settings.transferTimeoutMs;
}

int PurchaseFlow::questionsOut(const QString &orderNo, qint64 now) const
{
    return int(std::count_if(m_sent.cbegin(), m_sent.cend(), [&](const Sent &sent) {
        return isQuestionOut(sent, now) && sent.orderNo == orderNo;
    }));
}

bool PurchaseFlow::askingReplaced(qint64 now) const
{
    return std::any_of(m_sent.cbegin(), m_sent.cend(), [&](const Sent &sent) {
        return isQuestionOut(sent, now) && m_replaced.contains(sent.orderNo);
    });
}

QStringList PurchaseFlow::watched() const
{
    QStringList orders = m_replaced.keys();
    if (m_held)
        orders.prepend(m_held->orderNo);
    return orders;
}

void PurchaseFlow::endCreation(Steps *steps)
{
    m_creation.reset();
    steps->overlayDown = true;
}

void PurchaseFlow::failCreation(Steps *steps)
{
    // A purchase no longer wanted (the order it replaced was paid meanwhile) ends unseen.
    steps->orderFailed = !m_creation->superseded;
    endCreation(steps);
}

void PurchaseFlow::show(View view, Steps *steps)
{
    m_view = view;
    steps->view = view;
}

void PurchaseFlow::hold(const QString &orderNo, const PlacedOrder &details, qint64 now)
{
    if (m_held && m_held->orderNo != orderNo)
        watchReplaced(m_held->orderNo, m_held->details, now);
    m_replaced.remove(orderNo);
    m_held = Held {orderNo, details, QString()};
}

void PurchaseFlow::watchReplaced(const QString &orderNo, const PlacedOrder &details, qint64 now)
{
    if (m_confirmed.contains(orderNo))
        return;
    m_replaced.insert(orderNo, Replaced {details, now, -1});
    while (m_replaced.size() > std::max(0, m_settings.maxReplaced)) {
        const auto oldest = std::min_element(
            m_replaced.begin(), m_replaced.end(),
            [](const Replaced &a, const Replaced &b) { return a.replacedAt < b.replacedAt; });
        m_replaced.erase(oldest);
    }
}

void PurchaseFlow::askForCode(const QString &orderNo, Steps *steps, qint64 now)
{
    steps->send << sendForPurchase(Call::AlipayCode, orderNo, m_held ? m_held->details : PlacedOrder(), now);
}

std::optional<PurchaseFlow::Paid> PurchaseFlow::confirm(const QString &orderNo, const PlacedOrder &details,
                                                        const QString &updateTime)
{
    if (orderNo.isEmpty() || m_confirmed.contains(orderNo))
        return std::nullopt;
    m_confirmed.insert(orderNo);
    const bool wasHeld = m_held && m_held->orderNo == orderNo;
    if (wasHeld)
        m_held.reset();
    m_replaced.remove(orderNo);
    // A purchase the coupon answer started in place of this order is no longer wanted.
    if (m_creation && m_creation->replacing == orderNo)
        m_creation->superseded = true;
    return Paid {orderNo, details, updateTime, wasHeld};
}

PurchaseFlow::Steps PurchaseFlow::buy(const PlacedOrder &purchase, qint64 now, const QString &replacing)
{
    Steps steps;
    if (m_creation)
        return steps;
    m_creation = Creation {0, now, purchase, replacing, false};
    steps.send << sendForPurchase(Call::NewOrder, QString(), purchase, now);
    steps.overlayUp = true;
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::newOrderAnswered(Ticket ticket, const Replies::NewOrder &created,
                                                   qint64 now)
{
    // An answer that comes as the overlay's time runs out belongs to a purchase already over.
    Steps steps = expire(now);
    const std::optional<Sent> sent = take(ticket, Call::NewOrder);
    if (!sent)
        return steps;
    const bool ours = m_creation && m_creation->ticket == ticket;
    if (created.orderNo.isEmpty()) {
        // Refused: there is no order to pay.
        if (ours)
            failCreation(&steps);
        return steps;
    }
    if (m_confirmed.contains(created.orderNo)) {
        // The service names an order already paid and confirmed in this run.
        if (ours)
            endCreation(&steps);
        return steps;
    }
    if (!ours || m_creation->superseded) {
        // Given up, or no longer wanted: nobody sees its code, but it exists and is watched.
        if (ours)
            endCreation(&steps);
        if (!m_held || m_held->orderNo != created.orderNo)
            watchReplaced(created.orderNo, sent->details, now);
        return steps;
    }

    hold(created.orderNo, sent->details, now);
    if (created.isPay) {
        // Said to be paid already: the status answer decides, and no page shows meanwhile. A repeat
        // purchase may name an order already asked about; that question's answer decides then.
        const auto out = std::find_if(m_sent.cbegin(), m_sent.cend(), [&](const Sent &question) {
            return isQuestionOut(question, now) && question.orderNo == created.orderNo;
        });
        if (out != m_sent.cend()) {
            m_creation->ticket = out.key();
            return steps;
        }
        steps.send << sendForPurchase(Call::PayStatus, created.orderNo, sent->details, now);
        return steps;
    }
    askForCode(created.orderNo, &steps, now);
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::alipayAnswered(Ticket ticket, const Replies::AlipayCode &code, qint64 now)
{
    Steps steps = expire(now);
    const std::optional<Sent> sent = take(ticket, Call::AlipayCode);
    if (!sent)
        return steps;
    bool wanted = true;
    if (m_creation && m_creation->ticket == ticket) {
        wanted = !m_creation->superseded;
        endCreation(&steps);
    } else if (m_creation || sent->ofPurchase) {
        // Another purchase is under way, or the one it was for is over: nothing brings a page up.
        return steps;
    }
    // A code that comes back after its order was paid, dropped or replaced belongs to no order on screen.
    if (!m_held || m_held->orderNo != sent->orderNo)
        return steps;
    m_held->aliQrCode = QrText::dropPrefix(code.qrText);
    if (wanted) {
        steps.showPage = *m_held;
        show(View::Payment, &steps);
    }
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::payStatusAnswered(Ticket ticket, const Replies::PayStatus &answer,
                                                    qint64 now)
{
    Steps steps = expire(now);
    const std::optional<Sent> sent = take(ticket, Call::PayStatus);
    if (!sent)
        return steps;
    const bool check = m_creation && m_creation->ticket == ticket;
    if (answer.isPaid()) {
        if (check)
            endCreation(&steps);
        steps.paid = confirm(sent->orderNo, sent->details, answer.updateTime);
        if (steps.paid) {
            // Back to the versions, and the payment event endpoint hears of it.
            show(View::Home, &steps);
            steps.send << Request {Call::PaymentNotice, 0, sent->orderNo, sent->details, 0};
        }
        return steps;
    }
    if (check)
        goOnUnpaid(*sent, &steps, now);
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::failed(Ticket ticket, qint64 now)
{
    Steps steps = expire(now);
    const auto found = m_sent.constFind(ticket);
    if (found == m_sent.cend())
        return steps;
    const Sent sent = *found;
    m_sent.erase(found);
    if (!m_creation || m_creation->ticket != ticket)
        return steps;
    if (sent.call == Call::PayStatus)
        goOnUnpaid(sent, &steps, now);
    else
        failCreation(&steps);
    return steps;
}

void PurchaseFlow::goOnUnpaid(const Sent &check, Steps *steps, qint64 now)
{
    // An order said to be paid whose status does not say so is paid for like any other.
    if (m_creation->superseded || !m_held || m_held->orderNo != check.orderNo) {
        endCreation(steps);
        return;
    }
    askForCode(check.orderNo, steps, now);
}

PurchaseFlow::Steps PurchaseFlow::expire(qint64 now)
{
    Steps steps;
    if (m_creation && now - m_creation->startedAt >= m_settings.transferTimeoutMs)
        failCreation(&steps);
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::tick(qint64 now)
{
    Steps steps = expire(now);

    // Outcomes arrive within the transfer timeout; a ticket far older than that will not come back.
    for (auto it = m_sent.begin(); it != m_sent.end();) {
        if (now - it->sentAt > 2 * qint64(m_settings.transferTimeoutMs))
            it = m_sent.erase(it);
        else
            ++it;
    }

    if (m_held && !asking(m_held->orderNo, now))
        steps.send << send(Call::PayStatus, m_held->orderNo, m_held->details, now,
                           m_settings.transferTimeoutMs);

    for (auto it = m_replaced.begin(); it != m_replaced.end();) {
        if (now - it->replacedAt > m_settings.replacedWatchMs)
            it = m_replaced.erase(it);
        else
            ++it;
    }
    // One replaced order at a time, the one asked least lately, so that they never crowd the
    // connections the held order and the lookup need.
    if (askingReplaced(now))
        return steps;
    auto due = m_replaced.end();
    for (auto it = m_replaced.begin(); it != m_replaced.end(); ++it) {
        if (it->lastAskedAt >= 0 && now - it->lastAskedAt < m_settings.replacedAskIntervalMs)
            continue;
        if (due == m_replaced.end() || it->lastAskedAt < due->lastAskedAt)
            due = it;
    }
    if (due != m_replaced.end()) {
        due->lastAskedAt = now;
        steps.send << send(Call::PayStatus, due.key(), due->details, now, m_settings.transferTimeoutMs);
    }
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::alipayClicked(qint64 now)
{
    Steps steps;
    if (!m_held)
        return steps;
    if (!m_held->aliQrCode.isEmpty()) {
        steps.showCode = *m_held;
        return steps;
    }
    steps.send << send(Call::AlipayCode, m_held->orderNo, m_held->details, now);
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::returned()
{
    Steps steps;
    if (m_held)
        m_held->aliQrCode.clear();
    show(View::Home, &steps);
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::codeUnusable()
{
    if (m_held)
        m_held->aliQrCode.clear();
    return Steps();
}

PurchaseFlow::Steps PurchaseFlow::closeRequested()
{
    Steps steps;
    if (m_couponOffered) {
        steps.closeWindow = true;
        return steps;
    }
    // Decided once, before the box opens: answers may change the view while it is up.
    m_offer = Offer {m_view == View::Payment, m_held ? m_held->orderNo : QString()};
    steps.offerCoupon = true;
    return steps;
}

PurchaseFlow::Steps PurchaseFlow::couponAnswered(CouponAnswer answer, qint64 now)
{
    Steps steps;
    const Offer offer = m_offer.value_or(Offer());
    m_offer.reset();
    if (answer == CouponAnswer::Neither) {
        steps.noAnswerNotice = true;
        steps.closeWindow = true;
        return steps;
    }
    m_couponOffered = true;
    m_couponAccepted = true;
    steps.closeWindow = answer == CouponAnswer::BoxClosed;
    // The box runs its own event loop: a customer who paid meanwhile must not be sent to pay again.
    if (!offer.onPaymentPage || (!offer.orderNo.isEmpty() && m_confirmed.contains(offer.orderNo)))
        return steps;
    if (m_held) {
        watchReplaced(m_held->orderNo, m_held->details, now);
        m_held.reset();
    }
    show(View::Home, &steps);
    steps.buyAgainFor = offer.orderNo;
    return steps;
}
