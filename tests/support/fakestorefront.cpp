#include "fakestorefront.h"

#include "testimages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>

// Shared by the fake and the handlers it registers, so it lives until the last of them is gone.
// Every field below the condition variable is read and written with the mutex held.
struct FakeStorefront::State
{
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Set by stop() and not reset: from then on, delays and holds end at once.
    bool stopping = false;
    Plan plan;
    QString orderNumberInAnswers;
    bool claimPaid = false;
    QString reuseOrder;
    QSet<QString> answeredPaid;
    QList<Order> orders;
    QSet<QString> held;
    int nextOrder = 1;
    // Counts every new-order request, while nextOrder advances just when an order is created. If
    // the first request is refused, the second creates SO-1 with request 1.
    int newOrderRequests = 0;

    // Waits out the planned delay and says what to answer.
    Outcome prepare(const QString &call, const QString &orderNo = QString())
    {
        int delayMs = 0;
        Outcome outcome = Outcome::Answer;
        Plan current;
        {
            // The plan is copied under the lock but called without it. A plan may therefore call
            // pay() or orders() itself; with the lock held, that would deadlock on the
            // non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex);
            current = plan;
        }
        // Without a plan the defaults stand: no delay and a normal answer.
        if (current)
            current(call, orderNo, &delayMs, &outcome);
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting gives up the lock, so other requests and the test's own calls go on meanwhile.
        wake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping; });
        // Comes after the delay and concerns pay-status calls alone. Each wake-up looks at the
        // held set again, so releasing another order does not let this one through.
        if (call == QLatin1String("/order/pay_status/"))
            wake.wait(lock, [&] { return stopping || !held.contains(orderNo); });
        return outcome;
    }

    // The caller must hold the mutex, and must not use the pointer after releasing it: an append
    // may move the orders.
    Order *find(const QString &orderNo)
    {
        for (Order &order : orders) {
            if (order.orderNo == orderNo)
                return &order;
        }
        return nullptr;
    }
};

namespace {

QByteArray envelope(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("code"), 20000},
                                      {QStringLiteral("msg"), QStringLiteral("ok")},
                                      {QStringLiteral("data"), data}})
        .toJson();
}

QByteArray refusal()
{
    return QJsonDocument(QJsonObject {{QStringLiteral("code"), 40001},
                                      {QStringLiteral("msg"), QStringLiteral("refused")}})
        .toJson();
}

// A body that is not a JSON object gives an empty object, so missing fields read as empty strings
// or zero.
QJsonObject requestBody(const httplib::Request &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Fail sends status 500 without a body. Refuse replaces the given body with the refusal, so
// callers may build theirs regardless of the outcome.
void answer(httplib::Response &response, FakeStorefront::Outcome outcome, const QByteArray &body)
{
    if (outcome == FakeStorefront::Outcome::Fail) {
        response.status = 500;
        return;
    }
    response.set_content((outcome == FakeStorefront::Outcome::Refuse ? refusal() : body).toStdString(),
                         "application/json");
}

} // namespace

FakeStorefront::FakeStorefront(TestServer &server)
    : m_state(std::make_shared<State>())
{
    const std::shared_ptr<State> state = m_state;
    server.setHandler(QStringLiteral("/api/soft/order/wxchat_url/"),
                      [state](const httplib::Request &request, httplib::Response &response) {
                          int arrival = 0;
                          {
                              std::lock_guard<std::mutex> lock(state->mutex);
                              arrival = state->newOrderRequests++;
                          }
                          const Outcome outcome = state->prepare(QStringLiteral("/order/wxchat_url/"));
                          QByteArray body;
                          if (outcome == Outcome::Answer) {
                              const QJsonObject asked = requestBody(request);
                              std::lock_guard<std::mutex> lock(state->mutex);
                              QString orderNo = state->reuseOrder;
                              if (orderNo.isEmpty()) {
                                  Order order;
                                  order.orderNo = QStringLiteral("SO-%1").arg(state->nextOrder++);
                                  order.mobile = asked.value(QStringLiteral("mobile")).toString();
                                  order.versionId = asked.value(QStringLiteral("version_id")).toInt();
                                  order.price = asked.value(QStringLiteral("price")).toDouble();
                                  order.request = arrival;
                                  state->orders.append(order);
                                  orderNo = order.orderNo;
                              }
                              const Order *order = state->find(orderNo);
                              body = envelope(
                                  {{QStringLiteral("order_no"), orderNo},
                                   {QStringLiteral("is_pay"), state->claimPaid || (order && order->paid)}});
                          }
                          answer(response, outcome, body);
                      });
    server.setHandler(QStringLiteral("/api/soft/order/ali_url/"),
                      [state](const httplib::Request &request, httplib::Response &response) {
                          const QString orderNo
                              = requestBody(request).value(QStringLiteral("order_no")).toString();
                          const Outcome outcome = state->prepare(QStringLiteral("/order/ali_url/"), orderNo);
                          answer(response, outcome,
                                 envelope({{QStringLiteral("qrcode"),
                                            pngQrText(solidPng(QSize(60, 60), codeColor(orderNo)))}}));
                      });
    server.setHandler(
        QStringLiteral("/api/soft/order/pay_status/"),
        [state](const httplib::Request &request, httplib::Response &response) {
            const QString orderNo = requestBody(request).value(QStringLiteral("order_no")).toString();
            // The truth is read when the question arrives; the answer may then
            // take its time, as a slow service's would.
            bool paid = false;
            QString numberInAnswer;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                const Order *order = state->find(orderNo);
                paid = order && order->paid;
                numberInAnswer = state->orderNumberInAnswers;
            }
            const Outcome outcome = state->prepare(QStringLiteral("/order/pay_status/"), orderNo);
            QJsonObject data {{QStringLiteral("status"), paid ? 2 : 0},
                              {QStringLiteral("update_time"), QStringLiteral("2026-12-16T10:11:12")}};
            if (!numberInAnswer.isEmpty())
                data.insert(QStringLiteral("order_no"), numberInAnswer);
            if (paid && outcome == Outcome::Answer) {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->answeredPaid.insert(orderNo);
            }
            answer(response, outcome, envelope(data));
            if (outcome != Outcome::Fail) {
                response.set_header("X-Order-No", orderNo.toStdString());
                response.set_header("X-Paid", paid && outcome == Outcome::Answer ? "1" : "0");
            }
        });
}

FakeStorefront::~FakeStorefront()
{
    stop();
}

QColor FakeStorefront::codeColor(const QString &orderNo)
{
    // Orders are numbered "SO-N"; every N below 4096 gets a colour of its own, far from its neighbours.
    const int n = orderNo.mid(3).toInt();
    // Each base-16 digit of the number drives one channel in steps of 16. SO-18 has the digits 2,
    // 1 and 0, giving the colour (32, 16, 0).
    return QColor((n % 16) * 16, (n / 16 % 16) * 16, (n / 256 % 16) * 16);
}

// Requests that have already copied the previous plan finish under it.
void FakeStorefront::setPlan(Plan plan)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->plan = std::move(plan);
}

void FakeStorefront::setOrderNumberInAnswers(const QString &orderNo)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->orderNumberInAnswers = orderNo;
}

void FakeStorefront::setClaimPaid(bool claim)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->claimPaid = claim;
}

void FakeStorefront::setReuseOrder(const QString &orderNo)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->reuseOrder = orderNo;
}

// The number need not belong to an order yet, so a hold can be set before the order is placed.
void FakeStorefront::hold(const QString &orderNo)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->held.insert(orderNo);
}

void FakeStorefront::release(const QString &orderNo)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->held.remove(orderNo);
    }
    // Wakes all waiters, since they may wait for different orders and each checks its own
    // condition.
    m_state->wake.notify_all();
}

bool FakeStorefront::pay(const QString &orderNo)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Order *order = m_state->find(orderNo);
    if (!order)
        return false;
    order->paid = true;
    return true;
}

QList<FakeStorefront::Order> FakeStorefront::orders() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->orders;
}

// Returns a copy made under the lock. An unknown number gives a default Order, with an empty
// orderNo and unpaid.
FakeStorefront::Order FakeStorefront::order(const QString &orderNo) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const Order *found = m_state->find(orderNo);
    return found ? *found : Order();
}

// Takes no lock here, because order() locks the same non-recursive mutex.
bool FakeStorefront::isPaid(const QString &orderNo) const
{
    return order(orderNo).paid;
}

QSet<QString> FakeStorefront::answeredPaid() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->answeredPaid;
}

void FakeStorefront::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
}
