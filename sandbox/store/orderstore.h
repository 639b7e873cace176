#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <mutex>
#include <random>

struct sqlite3;
struct CatalogueVersion;

struct OrderRecord
{
    QString orderNo;
    QString mobile;
    qint64 versionId = 0;
    // Name and link as sold, so that a later catalogue change does not rewrite old orders.
    QString version;
    QString downloadLink;
    qint64 priceCents = 0;
    int status = 0;
    QString createdAt;
    QString updatedAt;
    QString paidAt;
};

// Orders in one SQLite database, shared by the server threads: every call takes the lock.
class OrderStore
{
public:
    enum Status { Unpaid = 0, InPayment = 1, Paid = 2 };
    enum class Outcome { Done, NotFound, Failed };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        OrderRecord order;
        QString error;
        // Whether the call changed the order (a second payment changes nothing).
        bool changed = false;
    };

    OrderStore();
    ~OrderStore();
    OrderStore(const OrderStore &) = delete;
    OrderStore &operator=(const OrderStore &) = delete;

    // path is a file name or ":memory:"; the schema is created when missing.
    bool open(const QString &path, QString *error);
    void close();

    // The price is the one already checked against the catalogue; the number is made here.
    Result create(const QString &mobile, const CatalogueVersion &version, qint64 priceCents);
    Result find(const QString &orderNo);
    // Unpaid -> in payment; any other status is left alone.
    Result markInPayment(const QString &orderNo);
    // Unpaid or in payment -> paid, stamped now; a paid order keeps its first payment time.
    Result markPaid(const QString &orderNo);
    static constexpr int maxListedOrders = 500;
    // The newest maxListedOrders, newest first.
    bool ordersOf(const QString &mobile, QVector<OrderRecord> *orders, QString *error);

private:
    Result changeStatus(const QString &orderNo, const char *sql);
    Result findLocked(const QString &orderNo);
    bool exec(const char *sql, QString *error);
    QString lastError() const;

    std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    std::mt19937 m_random;
};

// Date-time text of the wire format: "2024-05-01T13:45:00", local time.
QString wireDateTime(const QDateTime &when);
// 17 digits of local time to the millisecond, then 5 digits from random.
QString makeOrderNumber(const QDateTime &now, quint32 random);
