#include "store/purchasedriver.h"

#include "net/httpclient.h"
#include "net/requestbodies.h"
#include "store/pricing.h"

#include <QDebug>
#include <QVariant>

PurchaseDriver::PurchaseDriver(HttpClient *client, const StorefrontSettings &settings, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_flow(settings)
{
    m_clock.start();
    m_overlayTimer.setSingleShot(true);
    m_overlayTimer.setTimerType(Qt::PreciseTimer);
    m_overlayTimer.setInterval(settings.transferTimeoutMs);
    connect(&m_overlayTimer, &QTimer::timeout, this, [this] {
        apply(m_flow.expire(now()));
        // A timer may come a little early; the overlay still goes on time.
        if (m_flow.overlayUp())
            m_overlayTimer.start(int(qMax<qint64>(1, m_flow.overlayDeadline() - now())));
    });
}

PurchaseFlow::Ticket PurchaseDriver::ticket() const
{
    // The request an outcome answers; its fields never say which.
    return m_client->replyContext().value<PurchaseFlow::Ticket>();
}

void PurchaseDriver::buy(const QString &mobile, const VersionInfo &version)
{
    // Its overlay is up until the order under way has come through or been given up.
    if (m_flow.overlayUp())
        return;
    PlacedOrder purchase;
    purchase.mobile = mobile;
    purchase.version = version;
    purchase.price = Pricing::orderPrice(version, m_flow.couponAccepted());
    // The held order and its details change only when the service accepts this one.
    const PurchaseFlow::Steps steps = m_flow.buy(purchase, now(), m_buyingInstead.value_or(QString()));
    emit orderRequested(purchase);
    apply(steps);
}

void PurchaseDriver::newOrderAnswered(const Replies::NewOrder &created)
{
    apply(m_flow.newOrderAnswered(ticket(), created, now()));
}

void PurchaseDriver::alipayAnswered(const Replies::AlipayCode &code)
{
    apply(m_flow.alipayAnswered(ticket(), code, now()));
}

void PurchaseDriver::payStatusAnswered(const Replies::PayStatus &answer)
{
    apply(m_flow.payStatusAnswered(ticket(), answer, now()));
}

void PurchaseDriver::failed()
{
    // Only the failure of the request the overlay waits on takes it down.
    apply(m_flow.failed(ticket(), now()));
}

void PurchaseDriver::poll()
{
    apply(m_flow.tick(now()));
}

void PurchaseDriver::alipayClicked()
{
    apply(m_flow.alipayClicked(now()));
}

void PurchaseDriver::returned()
{
    apply(m_flow.returned());
}

void PurchaseDriver::codeUnusable()
{
    apply(m_flow.codeUnusable());
}

bool PurchaseDriver::closeRequested()
{
    return m_flow.closeRequested().offerCoupon;
}

bool PurchaseDriver::couponAnswered(PurchaseFlow::CouponAnswer answer)
{
    // The dropped order stays watched, so a payment still on its way is confirmed when it arrives.
    const PurchaseFlow::Steps steps = m_flow.couponAnswered(answer, now());
    apply(steps);
    return steps.closeWindow.value_or(false);
}

void PurchaseDriver::apply(const PurchaseFlow::Steps &steps)
{
    if (steps.overlayDown) {
        m_overlayTimer.stop();
        emit lowerOverlay();
    }
    if (steps.orderFailed)
        emit orderFailed();
    if (steps.paid)
        emit orderPaid(*steps.paid);
    // The payment view comes up only with its page, filled first: a page made just now shows with it.
    if (steps.showPage)
        emit showPaymentPage(*steps.showPage);
    if (steps.showCode)
        emit refreshPaymentPage(*steps.showCode);
    if (steps.view == PurchaseFlow::View::Home)
        emit showHome();
    for (const PurchaseFlow::Request &request : steps.send)
        send(request);
    if (steps.overlayUp) {
        emit raiseOverlay();
        m_overlayTimer.start(m_flow.settings().transferTimeoutMs);
    }
    if (steps.noAnswerNotice)
        emit offerUnanswered();
    if (steps.buyAgainFor) {
        m_buyingInstead = *steps.buyAgainFor;
        emit buyAgain();
        m_buyingInstead.reset();
    }
}

void PurchaseDriver::send(const PurchaseFlow::Request &request)
{
    // The client ends each request when the flow counts it over, so that an order or a question is
    // never out twice and no answer outlives its purchase.
    const QVariant context = QVariant::fromValue(request.ticket);
    const int deadlineMs = request.deadlineMs;
    switch (request.call) {
    case PurchaseFlow::Call::NewOrder: {
        const PlacedOrder &purchase = request.purchase;
        m_client->sendRequest(ApiPath::newOrder,
                              RequestBodies::newOrder(purchase.mobile, purchase.version.id, purchase.price),
                              context, deadlineMs);
        break;
    }
    case PurchaseFlow::Call::AlipayCode:
        m_client->sendRequest(ApiPath::aliUrl, RequestBodies::aliUrl(request.orderNo), context, deadlineMs);
        break;
    case PurchaseFlow::Call::PayStatus:
        qDebug() << "[INFO]获取订单号:" << request.orderNo << "接口："
                 << "/order/pay_status/";
        m_client->sendRequest(ApiPath::payStatus, RequestBodies::payStatus(request.orderNo), context,
                              deadlineMs);
        break;
    case PurchaseFlow::Call::PaymentNotice:
        m_client->sendRequest(m_flow.settings().paymentEventUrl, RequestBodies::paymentNotice());
        break;
    }
}
