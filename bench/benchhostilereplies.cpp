// The client's peak memory and time against replies meant to exhaust it. Each case runs in a child
// process of its own (this program with --case), against servers on 127.0.0.1 run by the driver,
// so the figure is the client's alone: getrusage's peak resident set size of the child.
//   bench-hostile-replies [--markdown] [--limit-s N] [--cases NAME,NAME...]
// Cases: a plain catalogue (for reference), an endless chunked body, a 1 MB gzip body that inflates
// to 1 GiB, a body that drips one byte every 2 s, header lines without end (at the built-in times and at
// a seller's 60 s, each followed by a call that must go through), 100,000 products, 20,000 orders.

#include "benchstats.h"
#include "headerfloodserver.h"
#include "hostilereplies.h"
#include "net/httpclient.h"
#include "net/serviceendpoints.h"
#include "orders/detailform.h"
#include "shell/mainwindow.h"
#include "testserver.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>

#include <httplib.h>
#include <sys/resource.h>

namespace {

// Shared by the server's handlers, the client's base URL and the driver's request count, so the
// three agree on which calls belong to the service. The payment event address "/hc" lies outside
// it.
const QString api = QStringLiteral("/api/soft");

// Wraps data in the reply form that the cases with a catalogue or an order list serve. Compact
// output keeps indentation out of the body, which would otherwise swell the large lists.
QByteArray compactEnvelope(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("code"), 20000},
                                      {QStringLiteral("msg"), QStringLiteral("ok")},
                                      {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject version(int id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("version"), QStringLiteral("Plandrix %1").arg(id)},
            {QStringLiteral("price"), QStringLiteral("99.00")},
            {QStringLiteral("install_desc"), QStringLiteral("run setup.exe")},
            {QStringLiteral("download_link"), QStringLiteral("https://downloads.test/p.zip")},
            {QStringLiteral("is_coupon"), true},
            {QStringLiteral("discount_coupon"), QStringLiteral("10.00")}};
}

// The catalogue: `products` entries, each product with one version.
void serveCatalogue(TestServer &server, int products)
{
    // The product list is built once and served as a fixed reply. The versions are made per
    // request instead, so 100,000 products need no 100,000 prepared replies.
    QJsonArray list;
    for (int id = 1; id <= products; ++id)
        list.append(
            QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("app_name"), QStringLiteral("CAD")}});
    server.setReply(api + QStringLiteral("/app/info/"), compactEnvelope({{QStringLiteral("list"), list}}));
    // The handler captures nothing, so it touches no state of the driver however the server calls
    // it.
    server.setHandler(
        api + QStringLiteral("/version/info/"),
        [](const httplib::Request &request, httplib::Response &response) {
            // The version takes its id from the product asked for: {"app_id": 7} gets "Plandrix
            // 7". A body without a numeric app_id reads as 0.
            const int id = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                               .object()
                               .value(QStringLiteral("app_id"))
                               .toInt();
            response.set_content(
                compactEnvelope({{QStringLiteral("list"), QJsonArray {version(id)}}}).toStdString(),
                "application/json");
        });
}

void serveOrders(TestServer &server, int orders)
{
    QJsonArray list;
    // The number is padded to eight digits, which keeps the order numbers distinct and equally
    // long: n = 7 gives SF00000007. Even n get status 2 and odd n status 0, so the rows are not
    // all of one kind.
    for (int n = 0; n < orders; ++n) {
        list.append(
            QJsonObject {{QStringLiteral("order_no"), QStringLiteral("SF%1").arg(n, 8, 10, QLatin1Char('0'))},
                         {QStringLiteral("mobile"), QStringLiteral("13800138000")},
                         {QStringLiteral("version"), QStringLiteral("Plandrix 2024")},
                         {QStringLiteral("updated_at"), QStringLiteral("2024-05-01T10:21:05")},
                         {QStringLiteral("order_price"), QStringLiteral("1299.00")},
                         {QStringLiteral("status"), n % 2 ? 0 : 2},
                         {QStringLiteral("download_link"), QStringLiteral("https://downloads.test/p.zip")}});
    }
    server.setReply(api + QStringLiteral("/order/mobile/"),
                    compactEnvelope({{QStringLiteral("list"), list}}));
}

// The name is the key passed to the child with --case and picked with --cases; the other text is
// only the row's label in the printed table.
struct Case
{
    QString name;
    QString what;
};

// The rows are printed in this order. A new name needs its replies in serve() and its client side
// in runClient(), where a name that no earlier branch takes opens the main window. A name starting
// with "headers" also gets the flood server.
const QList<Case> cases = {
    {QStringLiteral("plain"), QStringLiteral("plain catalogue (1 product)")},
    {QStringLiteral("endless"), QStringLiteral("endless chunked body (up to 1 GiB)")},
    {QStringLiteral("bomb"), QStringLiteral("1 MB gzip body inflating to 1 GiB")},
    {QStringLiteral("drip"), QStringLiteral("one byte every 2 s")},
    {QStringLiteral("headers"), QStringLiteral("endless header lines, built-in times")},
    {QStringLiteral("headers60"), QStringLiteral("endless header lines, 60 s times")},
    {QStringLiteral("products"), QStringLiteral("100,000 products")},
    {QStringLiteral("orders"), QStringLiteral("20,000 orders")},
};

// ---- the client side, in the child ----

int runningReplies(const MainWindow &window)
{
    // Counts the replies not yet finished, found as children of the window's network manager,
    // where Qt puts them. Finished replies that still await deletion are left out, and a window
    // without a manager counts as 0.
    int running = 0;
    if (auto *manager = window.findChild<QNetworkAccessManager *>()) {
        for (const QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            running += reply->isFinished() ? 0 : 1;
    }
    return running;
}

// Plays one case against the given port, prints one result line for the driver and ends the
// process itself, so control does not go back to main().
int runClient(const QString &name, int port, int limitSeconds)
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // Only the addresses are replaced; the timeouts stay the built-in ones, which are part of what
    // is measured.
    ServiceEndpoints endpoints = ServiceEndpoints::builtIn();
    endpoints.baseUrl = base + api;
    endpoints.paymentEventUrl = base + QStringLiteral("/hc");

    // Started before the client or window is built, so the seconds include that construction.
    QElapsedTimer clock;
    clock.start();
    QString outcome = QStringLiteral("not over");
    QTimer check;
    check.setInterval(20);
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<HttpClient> client;
    // Ends the event loop with the given outcome and replaces what was recorded before. The
    // lambdas hold it by reference, which works because this function's locals live until the
    // process exits.
    const auto stop = [&](const QString &how) {
        outcome = how;
        QCoreApplication::quit();
    };

    // The prefix matches both "headers" and "headers60"; they differ only in the two times handed
    // to the client.
    if (name.startsWith(QLatin1String("headers"))) {
        // The flood, then one more call on a new connection, which must be answered.
        const bool seller = name == QLatin1String("headers60");
        client = std::make_unique<HttpClient>(nullptr, endpoints.baseUrl,
                                              seller ? 60000 : endpoints.transferTimeoutMs,
                                              seller ? 60000 : endpoints.requestDeadlineMs);
        const QString order = QStringLiteral("/order/mobile/");
        const QByteArray body = "{\"mobile\": \"13800138000\"}";
        // The outcome text doubles as the state. The first error is recorded and sends the second
        // call; a further error finds the "errorOccurred" prefix and stops. A run that recovers
        // ends as "errorOccurred: ...; next call answered".
        QObject::connect(client.get(), &HttpClient::errorOccurred, [&](const QString &error, QString) {
            if (!outcome.startsWith(QLatin1String("errorOccurred"))) {
                outcome = QStringLiteral("errorOccurred: ") + error;
                client->sendRequest(order, body);
            } else {
                stop(outcome + QStringLiteral("; next call failed: ") + error);
            }
        });
        QObject::connect(client.get(), &HttpClient::responseReceived, [&](const QByteArray &, QString) {
            stop(outcome + QStringLiteral("; next call answered"));
        });
        client->sendRequest(order, body);
    } else if (name == QLatin1String("endless") || name == QLatin1String("bomb")
               || name == QLatin1String("drip")) {
        // No request deadline is passed here, unlike in the header cases, so the one HttpClient
        // sets by itself applies.
        client = std::make_unique<HttpClient>(nullptr, endpoints.baseUrl, endpoints.transferTimeoutMs);
        QObject::connect(client.get(), &HttpClient::responseReceived, [&](const QByteArray &body, QString) {
            stop(QStringLiteral("responseReceived, %1 bytes").arg(body.size()));
        });
        QObject::connect(client.get(), &HttpClient::errorOccurred, [&](const QString &error, QString) {
            stop(QStringLiteral("errorOccurred: ") + error);
        });
        // This path must stay the one to which serve() attaches the endless, gzip and dripping
        // bodies.
        client->sendRequest(QStringLiteral("/order/ali_url/"), "{\"order_no\": \"N1\"}");
    } else {
        window = std::make_unique<MainWindow>(nullptr, endpoints);
        window->show();
        auto *chooser = window->findChild<QComboBox *>(QStringLiteral("comboBox"));
        if (name == QLatin1String("orders")) {
            // A direct call has run the slot by the time it returns, so the lookup window can be
            // found among the top-level widgets right below.
            QMetaObject::invokeMethod(window.get(), "on_btn_order_clicked", Qt::DirectConnection);
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *page = qobject_cast<detailform *>(widget)) {
                    page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))
                        ->setText(QStringLiteral("13800138000"));
                    page->searchButton()->click();
                    // The page pointer is copied, because the loop variable is gone by the time
                    // the timer fires.
                    QObject::connect(&check, &QTimer::timeout, [&stop, page] {
                        auto *table = page->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
                        if (table->rowCount() > 0)
                            stop(QStringLiteral("%1 rows").arg(table->rowCount()));
                    });
                }
            }
        } else {
            QObject::connect(&check, &QTimer::timeout, [&] {
                if (chooser->count() > 0 && runningReplies(*window) == 0)
                    stop(QStringLiteral("%1 versions").arg(chooser->count()));
            });
        }
    }
    check.start();
    // The limit overrides an outcome recorded so far: a header case whose second call is still out
    // reports "not over", not the first error.
    QTimer::singleShot(limitSeconds * 1000, [&] { stop(QStringLiteral("not over")); });
    QCoreApplication::exec();
    const double seconds = clock.elapsed() / 1000.0;

    // The peak covers the whole life of the process, so memory already freed by now still counts.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Four fields separated by tabs, as the driver expects. The temporary stream flushes when the
    // statement ends, which matters because _exit() writes out no buffers and runs no destructors.
    QTextStream(stdout) << "result\t" << usage.ru_maxrss << '\t' << seconds << '\t' << outcome << '\n';
    // Not waiting for the requests still out when the limit struck.
    _exit(0);
}

// ---- the driver ----

void serve(TestServer &server, const QString &name)
{
    // The three hostile bodies share this path. The header cases match no branch below, since
    // their child talks to the flood server instead. 1 << 30 is 1,073,741,824 bytes, or 1 GiB.
    const QString aliUrl = api + QStringLiteral("/order/ali_url/");
    if (name == QLatin1String("plain"))
        serveCatalogue(server, 1);
    else if (name == QLatin1String("endless"))
        server.setHandler(aliUrl, HostileReplies::endlessBody(qint64(1) << 30));
    else if (name == QLatin1String("bomb"))
        server.setHandler(aliUrl, HostileReplies::gzipBomb(qint64(1) << 30));
    else if (name == QLatin1String("drip"))
        server.setHandler(aliUrl, HostileReplies::drippingBody(2000, 100));
    else if (name == QLatin1String("products"))
        serveCatalogue(server, 100000);
    else if (name == QLatin1String("orders"))
        serveOrders(server, 20000);
}

} // namespace

// One program in two roles: with --case it is the client of a single case, otherwise the driver
// that starts itself once per case and gathers the figures.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Position 0 is the program's name and -1 means absent, so only an index above 0 counts as
    // given. Without the option the limit is 60 s; a value that is no number reads as 0.
    const int limitAt = args.indexOf(QStringLiteral("--limit-s"));
    const int limitSeconds = limitAt > 0 ? args.value(limitAt + 1).toInt() : 60;
    const int caseAt = args.indexOf(QStringLiteral("--case"));
    // The search compares whole arguments, so the driver's own "--cases" is not mistaken for
    // "--case".
    if (caseAt > 0)
        return runClient(args.value(caseAt + 1),
                         args.value(args.indexOf(QStringLiteral("--port")) + 1).toInt(), limitSeconds);

    QList<QStringList> rows {{QStringLiteral("reply"), QStringLiteral("peak RSS MB"), QStringLiteral("s"),
                              QStringLiteral("requests"), QStringLiteral("outcome")}};
    const int onlyAt = args.indexOf(QStringLiteral("--cases"));
    // An empty list means every case; "plain,bomb" runs those two. A name not in the table simply
    // matches nothing.
    const QStringList only = onlyAt > 0 ? args.value(onlyAt + 1).split(QLatin1Char(',')) : QStringList();
    for (const Case &c : cases) {
        if (!only.isEmpty() && !only.contains(c.name))
            continue;
        // A new server per case, so the requests counted below are those of this child alone. Its
        // replies are set before the child starts.
        TestServer server;
        serve(server, c.name);
        // Raw lines on a thread of its own: the driver's thread waits for the child below.
        std::unique_ptr<HeaderFloodServer> flood;
        if (c.name.startsWith(QLatin1String("headers")))
            flood = std::make_unique<HeaderFloodServer>();
        QProcess child;
        // Standard output stays captured for the result line, while the child's warnings go
        // straight to the driver's error stream.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(),
                    {QStringLiteral("--case"), c.name, QStringLiteral("--port"),
                     QString::number(flood ? flood->port() : server.port()), QStringLiteral("--limit-s"),
                     QString::number(limitSeconds)});
        // The child stops itself at the limit; the extra 60 s cover its start and a handler that
        // keeps the event loop from seeing the limit. With the default that makes 120 s.
        child.waitForFinished((limitSeconds + 60) * 1000);
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QStringList result;
        // Other output of the child is skipped, and the last result line wins. A child that
        // crashed or never started leaves the list empty.
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("result\t")))
                result = line.split(QLatin1Char('\t'));
        }
        // The flood server counts connections, not requests. On the ordinary server only paths
        // under the service's prefix count, so a payment notice would not.
        int requests = flood ? flood->connections() : 0;
        for (const TestServer::Recorded &request : server.requests())
            requests += request.path.startsWith(api) ? 1 : 0;
        // Linux gives the peak in kilobytes, hence the division: 204800 becomes 200 MB. Without
        // exactly four fields both figures show "?".
        rows << QStringList {c.what,
                             result.size() == 4 ? BenchStats::number(result.at(1).toDouble() / 1024.0, 0)
                                                : QStringLiteral("?"),
                             result.size() == 4 ? BenchStats::number(result.at(2).toDouble(), 1)
                                                : QStringLiteral("?"),
                             QString::number(requests), result.value(3, QStringLiteral("no result"))};
        // Still running after the grace time: its row is already added, and it must not live on
        // beside the next case's measurement.
        if (child.state() != QProcess::NotRunning)
            child.kill();
    }
    QTextStream(stdout) << (args.contains(QStringLiteral("--markdown")) ? BenchStats::markdownTable(rows)
                                                                        : BenchStats::table(rows));
    // Zero even when a case gave no result; the outcome column is where that shows.
    return 0;
}
