// Load on the sandbox over loopback: the client's whole order flow, and new orders alone, from 1, 8, 64
// and 256 kept-alive connections, each on a thread of its own. Per run: requests per second, median and
// 99th percentile latency, failed requests, and the acknowledged orders found in the database afterwards.
//   bench-load [--seconds S] [--max-requests N] [--markdown]
// Every run is bounded by S seconds (default 3) and N requests (default 200000).

#include "benchstats.h"
#include "sandboxlauncher.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The version every simulated purchase orders. It is filled once before the threads start and only
// read afterwards, so they share it without a lock.
struct Product
{
    qint64 versionId = 0;
    double price = 0;
};

// Each connection's thread writes to a tally of its own, and main reads them only after joining
// the threads, so no lock is needed.
struct Tally
{
    // One entry per call, failed ones included, so its size is also the number of requests made.
    std::vector<double> latenciesMs;
    qint64 errors = 0;
    QStringList orders; // acknowledged order numbers
};

// One call; the envelope, or an empty object on any failure.
QJsonObject call(httplib::Client &client, const char *path, const QByteArray &body, Tally *tally)
{
    // The clock covers the request alone, not the parsing of the reply, and the time is recorded
    // before the outcome is known, so that failures and timeouts count in the percentiles.
    const Clock::time_point start = Clock::now();
    const httplib::Result result
        = client.Post(path, body.constData(), static_cast<size_t>(body.size()), "application/json");
    tally->latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The result is tested first because it holds no response when the connection failed. Any
    // status but 200 is treated the same way, as an empty object.
    const QJsonObject envelope = result && result->status == 200
        ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object()
        : QJsonObject();
    // A missing code reads as 0, so a failed connection, another status, a body that is not JSON
    // and a refusal by the service all end up here and count as one error each.
    if (envelope.value(QStringLiteral("code")).toInt() != 20000) {
        ++tally->errors;
        return QJsonObject();
    }
    // Callers get the inner data object, so they look up "list" or "order_no" in it directly.
    return envelope.value(QStringLiteral("data")).toObject();
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What the client does for one purchase, less the polling wait: catalogue, versions, new order, Alipay
// code, one status question, the order list.
void orderFlow(httplib::Client &client, const Product &product, qint64 appId, const QString &mobile,
               Tally *tally)
{
    // The replies to these two calls are not used: the ids come from main, and the calls are made
    // only for the load they put on the service.
    call(client, "/api/soft/app/info/", R"({"app_name":"CAD"})", tally);
    call(client, "/api/soft/version/info/", json({{"app_id", appId}}), tally);
    const QString orderNo
        = call(client, "/api/soft/order/wxchat_url/",
               json({{"mobile", mobile}, {"version_id", product.versionId}, {"price", product.price}}), tally)
              .value(QStringLiteral("order_no"))
              .toString();
    // The follow-up calls need an order number, so a flow makes six calls when the order was
    // accepted and four when it was not. Only numbers kept here are looked for in the database
    // later.
    if (!orderNo.isEmpty()) {
        tally->orders << orderNo;
        call(client, "/api/soft/order/ali_url/", json({{"order_no", orderNo}}), tally);
        call(client, "/api/soft/order/pay_status/", json({{"order_no", orderNo}}), tally);
    }
    call(client, "/api/soft/order/mobile/", json({{"mobile", mobile}}), tally);
}

// Sends the same order request as the full flow but nothing else, so one turn is exactly one call.
void newOrder(httplib::Client &client, const Product &product, const QString &mobile, Tally *tally)
{
    const QString orderNo
        = call(client, "/api/soft/order/wxchat_url/",
               json({{"mobile", mobile}, {"version_id", product.versionId}, {"price", product.price}}), tally)
              .value(QStringLiteral("order_no"))
              .toString();
    if (!orderNo.isEmpty())
        tally->orders << orderNo;
}

// How many of the order numbers the database holds, read straight from the file.
qint64 ordersInDatabase(const QString &path, const QStringList &orders)
{
    // A separate read-only connection checks what is really stored, independently of what the
    // service answers. If it cannot be opened the result is -1, distinct from 0 for none found.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, and it has to be released;
        // closing a null one does nothing.
        sqlite3_close(db);
        return -1;
    }
    // The sandbox is still running and may hold a lock, so a lookup waits up to 5 s instead of
    // failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM orders WHERE order_no = ?1", -1, &statement, nullptr);
    qint64 found = 0;
    for (const QString &orderNo : orders) {
        const QByteArray utf8 = orderNo.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, since utf8 lasts only for
        // this turn of the loop.
        sqlite3_bind_text(statement, 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        // Adds 1 when a row comes back. A number listed twice is counted twice, which keeps the
        // result comparable with the length of the list. The reset after it is required before the
        // next value can be bound.
        found += sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_reset(statement);
    }
    // The statement goes first, because a connection with an open statement refuses to close.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return found;
}

// Nearest rank, with fraction from 0 to 1: for 10 values the median is 0.5 * 9 + 0.5 = 5, the
// sixth smallest, and 0.99 gives 9.41, cut to 9, the largest. No values give 0.
double percentile(std::vector<double> &values, double fraction)
{
    if (values.empty())
        return 0;
    const size_t index
        = std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    // Puts the right value at index without sorting everything. The caller's vector is reordered
    // but keeps all its values, so it can be asked for another percentile.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool markdown = arguments.contains(QStringLiteral("--markdown"));
    // The fallback applies when the option is absent or is the last argument. Text that is not a
    // number gives 0, which the clamps below raise to the minimum: 0.5 s or 100 requests.
    const auto option = [&arguments](const char *name, double fallback) {
        const int at = arguments.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toDouble() : fallback;
    };
    const double seconds = std::clamp(option("--seconds", 3), 0.5, 60.0);
    const qint64 maxRequests
        = std::clamp<qint64>(static_cast<qint64>(option("--max-requests", 200000)), 100, 10000000);
    QTextStream out(stdout);

    SandboxLauncher sandbox;
    if (!sandbox.start({})) {
        out << "bench-load: " << sandbox.failure() << "\n";
        return 1;
    }
    // The lookups that find something to buy use a client and a tally of their own, so they enter
    // no measured run.
    httplib::Client setup("127.0.0.1", sandbox.apiPort());
    Tally ignored;
    const qint64 appId = call(setup, "/api/soft/app/info/", R"({"app_name":"CAD"})", &ignored)
                             .value(QStringLiteral("list"))
                             .toArray()
                             .first()
                             .toObject()
                             .value(QStringLiteral("id"))
                             .toInt();
    const QJsonObject version = call(setup, "/api/soft/version/info/", json({{"app_id", appId}}), &ignored)
                                    .value(QStringLiteral("list"))
                                    .toArray()
                                    .first()
                                    .toObject();
    Product product;
    product.versionId = version.value(QStringLiteral("id")).toInt();
    // The reply carries the price as text, while the order request sends it as a number.
    product.price = version.value(QStringLiteral("price")).toString().toDouble();
    // A missing list, entry or id comes through the chain above as 0, so this one test covers them
    // all.
    if (product.versionId == 0) {
        out << "bench-load: the sandbox has no version on sale\n";
        return 1;
    }

    QList<QStringList> rows {{QStringLiteral("load"), QStringLiteral("connections"),
                              QStringLiteral("requests"), QStringLiteral("req/s"), QStringLiteral("p50 ms"),
                              QStringLiteral("p99 ms"), QStringLiteral("errors"),
                              QStringLiteral("orders acknowledged"), QStringLiteral("orders in database")}};
    // Two loads by four connection counts make eight runs, all against the same sandbox, so later
    // runs meet a database that already holds the orders of earlier ones.
    for (const bool flow : {true, false}) {
        for (const int connections : {1, 8, 64, 256}) {
            // Sized before the threads start and not changed while they run, so the reference each
            // thread takes to its element stays valid.
            std::vector<Tally> tallies(static_cast<size_t>(connections));
            std::vector<std::thread> threads;
            std::atomic<qint64> sent {0};
            const Clock::time_point end = Clock::now()
                + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            const Clock::time_point start = Clock::now();
            for (int c = 0; c < connections; ++c) {
                threads.emplace_back([&, c] {
                    httplib::Client client("127.0.0.1", sandbox.apiPort());
                    client.set_keep_alive(true);
                    // Without this, small requests could be held back to be merged, and that wait
                    // would show up as latency.
                    client.set_tcp_nodelay(true);
                    client.set_connection_timeout(10);
                    client.set_read_timeout(10);
                    client.set_write_timeout(10);
                    // Each connection orders under a number of its own, padded to eleven digits:
                    // connection 7 uses 13900000007.
                    const QString mobile = QStringLiteral("139%1").arg(c, 8, 10, QLatin1Char('0'));
                    Tally &tally = tallies[static_cast<size_t>(c)];
                    // The limits are checked only between turns, so a flow that has begun is
                    // finished. With 256 connections up to 256 * 6 = 1536 calls can come on top of
                    // the maximum.
                    while (Clock::now() < end && sent < maxRequests) {
                        const size_t before = tally.latenciesMs.size();
                        if (flow)
                            orderFlow(client, product, appId, mobile, &tally);
                        else
                            newOrder(client, product, mobile, &tally);
                        // A flow's number of calls varies, so the growth of the tally is added
                        // rather than a fixed figure.
                        sent += static_cast<qint64>(tally.latenciesMs.size() - before);
                    }
                });
            }
            for (std::thread &thread : threads)
                thread.join();
            // The rate uses the time until the last thread ended, not the configured seconds,
            // because the final turns may run past the deadline.
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

            std::vector<double> latencies;
            qint64 errors = 0;
            QStringList orders;
            for (Tally &tally : tallies) {
                latencies.insert(latencies.end(), tally.latenciesMs.begin(), tally.latenciesMs.end());
                errors += tally.errors;
                orders += tally.orders;
            }
            // Asks only for this run's acknowledged orders, so those of earlier runs do not raise
            // the figure.
            const qint64 stored = ordersInDatabase(sandbox.databasePath(), orders);
            const qint64 requests = static_cast<qint64>(latencies.size());
            rows << QStringList {flow ? QStringLiteral("order flow") : QStringLiteral("new orders"),
                                 QString::number(connections),
                                 QString::number(requests),
                                 BenchStats::number(requests / elapsed, 0),
                                 BenchStats::number(percentile(latencies, 0.5), 1),
                                 BenchStats::number(percentile(latencies, 0.99), 1),
                                 QString::number(errors),
                                 QString::number(orders.size()),
                                 QString::number(stored)};
            if (stored != orders.size())
                out << "bench-load: " << orders.size() - stored << " acknowledged orders are missing\n";
        }
    }
    out << (markdown ? BenchStats::markdownTable(rows) : BenchStats::table(rows));
    out << "Each run: " << seconds << " s or " << maxRequests
        << " requests at most, loopback, client threads on the same machine; order flow = product, "
           "versions, new order, Alipay code, one status question, order list.\n";
    return 0;
}
