#pragma once

#include "testserver.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The storefront service's order calls on a TestServer, keeping the truth a test checks the window
// against: which orders exist, what they were placed with, and which are paid. Answers can be
// delayed, refused or failed per call. Thread-safe: the server answers on its own threads.
class FakeStorefront
{
public:
    struct Order
    {
        QString orderNo;
        QString mobile;
        int versionId = 0;
        double price = 0;
        bool paid = false;
        // Which new-order request placed it, counted from 0 in the order they reached the service.
        int request = 0;
    };
    enum class Outcome { Answer, Refuse, Fail };
    // Decides, per request, how long the answer waits and what it is; `orderNo` is the order the
    // request names, if any. Runs on a server thread.
    using Plan
        = std::function<void(const QString &call, const QString &orderNo, int *delayMs, Outcome *outcome)>;

    // Serves "/order/wxchat_url/", "/order/ali_url/" and "/order/pay_status/" below "/api/soft".
    // A pay-status answer names in its headers the order asked about ("X-Order-No") and whether it
    // says that order is paid ("X-Paid": "1" or "0"), for a test that watches which answers reach the
    // window; the window reads neither.
    explicit FakeStorefront(TestServer &server);
    ~FakeStorefront();
    FakeStorefront(const FakeStorefront &) = delete;
    FakeStorefront &operator=(const FakeStorefront &) = delete;

    // The colour of the code the service gives for an order, so that a test can tell which order's
    // code is on screen.
    static QColor codeColor(const QString &orderNo);

    void setPlan(Plan plan);
    // Pay-status answers carry this "order_no" too (a trade number of the service's own, say); by
    // default they carry only "status" and "update_time".
    void setOrderNumberInAnswers(const QString &orderNo);
    // New orders are answered with "is_pay" true, whatever their status says.
    void setClaimPaid(bool claim);
    // New orders are answered with this existing order's number instead of a new one.
    void setReuseOrder(const QString &orderNo);

    // Pay-status answers about this order wait until released (or the fake stops).
    void hold(const QString &orderNo);
    void release(const QString &orderNo);

    // Marks an order paid, as a buyer scanning its code would; false when there is no such order.
    bool pay(const QString &orderNo);
    QList<Order> orders() const;
    Order order(const QString &orderNo) const;
    bool isPaid(const QString &orderNo) const;
    // The orders some pay-status answer has reported paid.
    QSet<QString> answeredPaid() const;
    // Ends pending delays early, so that the server can stop.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
