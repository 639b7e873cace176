// Requests and bytes on the wire for one full purchase: catalogue, new order, Alipay code, polls
// until the sandbox marks the order paid (--auto-pay), and the payment notice. The storefront's
// own MainWindow does the purchase; counting proxies sit in front of the sandbox's two ports.
//   bench-purchase [--auto-pay SECONDS] [--markdown]

#include "benchstats.h"
#include "boundedwait.h"
#include "countingproxy.h"
#include "net/storefrontsettings.h"
#include "sandboxlauncher.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>

namespace {

// Only a visible lookup window counts, as one may exist while hidden. The null result means "not
// open yet" to the wait in main(), which calls this again and again.
QTableWidget *visibleOrderTable()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("detailform") && widget->isVisible())
            return widget->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    }
    return nullptr;
}

// Turns a path seen by a proxy into the label of its row. A path missing from the map is shown as
// it is, so an unexpected call still appears in the table.
QString callName(const QString &path)
{
    static const QMap<QString, QString> names {
        {QStringLiteral("/api/soft/app/info/"), QStringLiteral("catalogue: product")},
        {QStringLiteral("/api/soft/version/info/"), QStringLiteral("catalogue: versions")},
        {QStringLiteral("/api/soft/order/wxchat_url/"), QStringLiteral("new order")},
        {QStringLiteral("/api/soft/order/ali_url/"), QStringLiteral("Alipay code")},
        {QStringLiteral("/api/soft/order/pay_status/"), QStringLiteral("pay-status poll")},
        {QStringLiteral("/hc"), QStringLiteral("payment notice")},
    };
    return names.value(path, path);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool markdown = arguments.contains(QStringLiteral("--markdown"));
    // Kept as text, since it is only handed on to the sandbox and printed. If --auto-pay is the
    // last argument, with no value after it, the 5 stays.
    QString autoPay = QStringLiteral("5");
    const int autoPayAt = arguments.indexOf(QStringLiteral("--auto-pay"));
    if (autoPayAt > 0 && autoPayAt + 1 < arguments.size())
        autoPay = arguments.at(autoPayAt + 1);
    QTextStream out(stdout);

    SandboxLauncher sandbox;
    if (!sandbox.start({QStringLiteral("--auto-pay"), autoPay})) {
        out << "bench-purchase: " << sandbox.failure() << "\n";
        return 1;
    }
    // One proxy per port keeps the service's traffic apart from that of the payment event
    // endpoint. Port 0 means that a proxy is not listening.
    CountingProxy api(sandbox.apiPort());
    CountingProxy events(sandbox.eventsPort());
    if (!api.port() || !events.port()) {
        out << "bench-purchase: the counting proxies could not listen\n";
        return 1;
    }

    // Both addresses name the proxies, not the sandbox's own ports; a call going straight to the
    // sandbox would be missing from the counts. They are set before the window is built, as it
    // takes them in its constructor.
    StorefrontSettings settings = StorefrontSettings::builtIn();
    settings.baseUrl = StorefrontSettings::baseUrlFor(QStringLiteral("127.0.0.1"), api.port());
    settings.paymentEventUrl = QStringLiteral("http://127.0.0.1:%1/hc").arg(events.port());
    MainWindow window(nullptr, settings);
    window.setFixedSize(1000, 650);
    window.show();

    auto *chooser = window.findChild<QComboBox *>(QStringLiteral("comboBox"));
    // The purchase waits until the chooser has a version to buy, for at most 15 s.
    if (!waitUntil([chooser] { return chooser->count() > 0; }, 15000)) {
        out << "bench-purchase: the catalogue did not arrive\n";
        return 1;
    }
    window.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QStringLiteral("13800138000"));
    // The clock starts after the catalogue has arrived, so the reported time covers only the
    // purchase, though the table counts the catalogue's calls too.
    QElapsedTimer purchase;
    purchase.start();
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();

    // Both signs are needed: the single order listed in the visible table, and the payment notice
    // answered through its proxy. Either may come first. The null check also covers the time
    // before the lookup window opens.
    const bool paid = waitUntil(
        [&] {
            QTableWidget *table = visibleOrderTable();
            return table && table->rowCount() == 1 && events.stats(QStringLiteral("/hc")).responses == 1;
        },
        60000);
    // Read before the wait for late polls below, which would otherwise add up to 5 s to the
    // purchase.
    const double purchaseMs = purchase.nsecsElapsed() / 1e6;
    if (!paid) {
        out << "bench-purchase: the order was not paid within 60 s\n";
        return 1;
    }
    // Polls already on their way when the payment was seen are answered too; count them in.
    waitUntil([&] { return api.pending() == 0 && events.pending() == 0; }, 5000);

    using namespace BenchStats;
    // Seven columns; the rows per path and the total row must keep this order.
    QList<QStringList> rows {{QStringLiteral("call"), QStringLiteral("path"), QStringLiteral("requests"),
                              QStringLiteral("request bytes"), QStringLiteral("of which body"),
                              QStringLiteral("response bytes"), QStringLiteral("of which body")}};
    // Nothing here clears the sums, so CallStats has to start at zero by itself.
    CountingProxy::CallStats total;
    // The service's paths come first, then those of the event endpoint; the totals run over both.
    for (const CountingProxy *proxy : {&api, &events}) {
        for (const QString &path : proxy->paths()) {
            const CountingProxy::CallStats stats = proxy->stats(path);
            rows << QStringList {callName(path),
                                 path,
                                 QString::number(stats.requests),
                                 QString::number(stats.requestBytes),
                                 QString::number(stats.requestBodyBytes),
                                 QString::number(stats.responseBytes),
                                 QString::number(stats.responseBodyBytes)};
            total.requests += stats.requests;
            total.requestBytes += stats.requestBytes;
            total.requestBodyBytes += stats.requestBodyBytes;
            total.responseBytes += stats.responseBytes;
            total.responseBodyBytes += stats.responseBodyBytes;
        }
    }
    // The total belongs to no single path, so that cell stays empty.
    rows << QStringList {QStringLiteral("total"),
                         QString(),
                         QString::number(total.requests),
                         QString::number(total.requestBytes),
                         QString::number(total.requestBodyBytes),
                         QString::number(total.responseBytes),
                         QString::number(total.responseBodyBytes)};
    // Connections are reported beside the requests because one connection kept open can carry
    // several. The time is turned from milliseconds into seconds: 7350 ms prints as 7.35 s.
    out << "One purchase against storefront-sandbox --auto-pay " << autoPay
        << " (bytes are HTTP messages, headers included)\n\n"
        << (markdown ? markdownTable(rows) : table(rows)) << "\n"
        << "TCP connections: " << api.connections() << " to the service, " << events.connections()
        << " to the payment event endpoint; buy button to paid order listed: "
        << number(purchaseMs / 1000.0, 2) << " s\n";
    return 0;
}
