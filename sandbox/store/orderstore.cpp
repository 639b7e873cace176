/*
 * Keeps orders in SQLite over a single connection opened without SQLite's own locking, so m_mutex
 * is what keeps the threads apart. open must succeed first; until then the other calls report that
 * the database is not open. create inserts an order under a fresh number, and the two mark
 * functions share changeStatus, which updates and reads back inside one transaction. A Result
 * starts out as Failed, so an early return needs only an error text.
 */
#include "store/orderstore.h"

#include "store/catalogue.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// Runs at each open, so each statement must tolerate what already exists. The status values are
// those of OrderStore::Status, and the UNIQUE on order_no is what tells create that a number is
// taken.
const char *const schemaSql = R"(
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no TEXT NOT NULL UNIQUE,
    mobile TEXT NOT NULL CHECK (length(mobile) BETWEEN 4 AND 11),
    version_id INTEGER NOT NULL,
    version TEXT NOT NULL,
    download_link TEXT NOT NULL,
    price_cents INTEGER NOT NULL CHECK (price_cents > 0),
    status INTEGER NOT NULL DEFAULT 0 CHECK (status IN (0, 1, 2)),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    paid_at TEXT
);
CREATE INDEX IF NOT EXISTS orders_by_mobile ON orders (mobile);
)";

const int schemaVersion = 1;

// readOrder picks the columns by position, so this list and its indexes must change together. The
// trailing space separates the WHERE that callers append.
const char *const columnsSql = "SELECT order_no, mobile, version_id, version, download_link, price_cents, "
                               "status, created_at, updated_at, "
                               "paid_at FROM orders ";

// Owns one prepared statement; values are always bound, never spliced into SQL.
struct Statement
{
    // If the SQL cannot be prepared, handle stays null; callers test it before binding. Finalizing
    // a null handle does nothing.
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is gone
        // when this function returns.
        sqlite3_bind_text(handle, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(handle, index, value); }
    QString text(int column) const
    {
        // The text is fetched before its byte count, since fetching may convert the value. A NULL
        // column, such as paid_at of an unpaid order, gives an empty string.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(handle, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(handle, column); }

    sqlite3_stmt *handle = nullptr;
};

OrderRecord readOrder(const Statement &statement)
{
    OrderRecord order;
    order.orderNo = statement.text(0);
    order.mobile = statement.text(1);
    order.versionId = statement.integer(2);
    order.version = statement.text(3);
    order.downloadLink = statement.text(4);
    order.priceCents = statement.integer(5);
    order.status = static_cast<int>(statement.integer(6));
    order.createdAt = statement.text(7);
    order.updatedAt = statement.text(8);
    order.paidAt = statement.text(9);
    return order;
}

} // namespace

QString wireDateTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// At 13:45:00.123 on 2024-05-01 with random 4200042, the remainder 42 is padded to "00042" and the
// number is "2024050113450012300042". The padding keeps the random part at five digits.
QString makeOrderNumber(const QDateTime &now, quint32 random)
{
    return now.toString(QStringLiteral("yyyyMMddHHmmsszzz"))
        + QStringLiteral("%1").arg(random % 100000u, 5, 10, QLatin1Char('0'));
}

OrderStore::OrderStore()
    : m_random(std::random_device {}())
{
}

OrderStore::~OrderStore()
{
    close();
}

bool OrderStore::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db) {
        *error = QStringLiteral("the order database is already open");
        return false;
    }
    const QByteArray name = path == QLatin1String(":memory:") ? path.toUtf8() : QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        *error = QStringLiteral("%1: %2").arg(path, lastError());
        // SQLite usually hands back a connection even when opening fails. It has to be closed, but
        // only after lastError has read the reason from it.
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Another process may hold the write lock for one short transaction; waiting up to 5 s still answers
    // well inside the client's timeout and the request deadline.
    sqlite3_busy_timeout(m_db, 5000);
    // create needs the extended codes to tell a repeated order number from other constraint
    // failures; with the plain ones its retry would never happen.
    sqlite3_extended_result_codes(m_db, 1);

    QString problem;
    // Write-ahead logging: readers of one process never wait for the writer of another, and writers only
    // for each other.
    if (path != QLatin1String(":memory:"))
        exec("PRAGMA journal_mode = WAL", &problem);
    int version = -1;
    {
        // The block finalizes the statement before the code below may close the connection,
        // because sqlite3_close refuses while a statement is still open.
        Statement statement(m_db, "PRAGMA user_version");
        if (statement.handle && sqlite3_step(statement.handle) == SQLITE_ROW)
            version = static_cast<int>(statement.integer(0));
        else
            problem = lastError();
    }
    // A new database reports version 0 and passes. From here on each step runs only if nothing has
    // failed so far, so a file with a higher version is refused before its tables are touched.
    if (problem.isEmpty() && version > schemaVersion)
        problem = QStringLiteral("written by a newer storefront-sandbox (schema %1)").arg(version);
    if (problem.isEmpty())
        exec(schemaSql, &problem);
    if (problem.isEmpty())
        exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion).toUtf8().constData(), &problem);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(path, problem);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

// May be called repeatedly, and the destructor does so as well; a null m_db marks the store as
// closed, and open may then be used again.
void OrderStore::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

OrderStore::Result OrderStore::create(const QString &mobile, const CatalogueVersion &version,
                                      qint64 priceCents)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Result result;
    if (!m_db) {
        result.error = QStringLiteral("the order database is not open");
        return result;
    }
    // A clash of numbers is all but impossible; a few fresh draws settle it if it happens.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QDateTime now = QDateTime::currentDateTime();
        OrderRecord order;
        // The generator is not thread-safe in itself; it is used under the lock taken above.
        order.orderNo = makeOrderNumber(now, m_random());
        order.mobile = mobile;
        order.versionId = version.id;
        order.version = version.version;
        order.downloadLink = version.downloadLink;
        order.priceCents = priceCents;
        order.status = Unpaid;
        order.createdAt = wireDateTime(now);
        order.updatedAt = order.createdAt;

        // ?7 fills both created_at and updated_at, and paid_at stays NULL. The record built above
        // therefore matches the row and can be returned without reading it back.
        Statement statement(
            m_db,
            "INSERT INTO orders (order_no, mobile, version_id, version, download_link, price_cents, "
            "status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?7)");
        if (!statement.handle)
            break;
        statement.bind(1, order.orderNo);
        statement.bind(2, order.mobile);
        statement.bind(3, order.versionId);
        statement.bind(4, order.version);
        statement.bind(5, order.downloadLink);
        statement.bind(6, order.priceCents);
        statement.bind(7, order.createdAt);
        const int rc = sqlite3_step(statement.handle);
        if (rc == SQLITE_DONE) {
            result.outcome = Outcome::Done;
            result.order = order;
            result.changed = true;
            return result;
        }
        // Only a number that is already taken is worth another draw; other errors would just
        // repeat.
        if (rc != SQLITE_CONSTRAINT_UNIQUE)
            break;
    }
    result.error = lastError();
    return result;
}

OrderStore::Result OrderStore::find(const QString &orderNo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return findLocked(orderNo);
}

// The status test sits in the UPDATE itself. An order that is already in payment or paid matches
// no row, and the call still returns Done with the order as it stands and changed false.
OrderStore::Result OrderStore::markInPayment(const QString &orderNo)
{
    return changeStatus(orderNo,
                        "UPDATE orders SET status = 1, updated_at = ?2 WHERE order_no = ?1 AND status = 0");
}

OrderStore::Result OrderStore::markPaid(const QString &orderNo)
{
    return changeStatus(orderNo,
                        "UPDATE orders SET status = 2, updated_at = ?2, paid_at = ?2 WHERE order_no = ?1 AND "
                        "status <> 2");
}

// A mobile without orders gives true and an empty list. If reading breaks off midway the list is
// emptied again, so false never comes with a partial one.
bool OrderStore::ordersOf(const QString &mobile, QVector<OrderRecord> *orders, QString *error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    orders->clear();
    if (!m_db) {
        *error = QStringLiteral("the order database is not open");
        return false;
    }
    // Sorting by id gives the order of insertion, which created_at cannot do for orders made
    // within the same second.
    Statement statement(m_db,
                        (QByteArray(columnsSql) + "WHERE mobile = ?1 ORDER BY id DESC LIMIT ?2").constData());
    if (!statement.handle) {
        *error = lastError();
        return false;
    }
    statement.bind(1, mobile);
    statement.bind(2, qint64(maxListedOrders));
    int rc;
    while ((rc = sqlite3_step(statement.handle)) == SQLITE_ROW)
        orders->append(readOrder(statement));
    if (rc != SQLITE_DONE) {
        *error = lastError();
        orders->clear();
        return false;
    }
    return true;
}

// The SQL passed in must take the order number as ?1 and the time as ?2.
OrderStore::Result OrderStore::changeStatus(const QString &orderNo, const char *sql)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Result result;
    if (!m_db) {
        result.error = QStringLiteral("the order database is not open");
        return result;
    }
    // Another process may share the file: change and read back in one write transaction.
    if (!exec("BEGIN IMMEDIATE", &result.error))
        return result;
    bool changed = false;
    {
        Statement statement(m_db, sql);
        if (statement.handle) {
            statement.bind(1, orderNo);
            statement.bind(2, wireDateTime(QDateTime::currentDateTime()));
            if (sqlite3_step(statement.handle) == SQLITE_DONE)
                changed = sqlite3_changes(m_db) > 0;
            else
                result.error = lastError();
        } else {
            result.error = lastError();
        }
    }
    if (result.error.isEmpty()) {
        // findLocked is used because m_mutex is already held and cannot be locked twice. It
        // replaces the whole result, so changed has to be set afterwards; it also tells an unknown
        // order from one whose status did not match, as both update 0 rows.
        result = findLocked(orderNo);
        result.changed = changed;
    }
    QString commitError;
    // An unknown order is committed too, with nothing changed. If the commit fails, the result is
    // reset so that the caller does not get an order state that was not saved.
    if (!exec(result.outcome == Outcome::Failed ? "ROLLBACK" : "COMMIT", &commitError)) {
        exec("ROLLBACK", &commitError);
        result = Result();
        result.error = commitError;
    }
    return result;
}

// The caller must hold m_mutex. Order numbers are unique, so one step is enough: a row is the
// order, and finishing without a row means NotFound.
OrderStore::Result OrderStore::findLocked(const QString &orderNo)
{
    Result result;
    if (!m_db) {
        result.error = QStringLiteral("the order database is not open");
        return result;
    }
    Statement statement(m_db, (QByteArray(columnsSql) + "WHERE order_no = ?1").constData());
    if (!statement.handle) {
        result.error = lastError();
        return result;
    }
    statement.bind(1, orderNo);
    const int rc = sqlite3_step(statement.handle);
    if (rc == SQLITE_ROW) {
        result.outcome = Outcome::Done;
        result.order = readOrder(statement);
    } else if (rc == SQLITE_DONE) {
        result.outcome = Outcome::NotFound;
    } else {
        result.error = lastError();
    }
    return result;
}

// Leaves error untouched on success, so in changeStatus the message of a failed commit survives
// the rollback that follows.
bool OrderStore::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = message ? QString::fromUtf8(message) : lastError();
    // The message was allocated by SQLite and must be released by it; null is accepted.
    sqlite3_free(message);
    return false;
}

QString OrderStore::lastError() const
{
    // A null connection after an open attempt means SQLite could not allocate one, so there is
    // nothing to ask for a message.
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
}
