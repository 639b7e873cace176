// The order table filled from "/order/mobile/" replies of 10 to 10,000 orders, driven the way the
// program does it: the lookup window opened with btn_order, then the reply handed to
// MainWindow::handleHttpResponse with the tag "/order/mobile/".
//   bench-order-table [--max N] [--markdown]
// "handler" is the reply handler itself; "settle" is the event processing that follows it (layout
// of the rows and their button cells, painting); both per order, medians over the repetitions.
// The table holds at most ReplyLimits::maxOrders rows: larger replies show that many, so the time
// grows up to the cap and then stays flat but for reading the longer reply.

#include "benchstats.h"
#include "net/replylimits.h"
#include "net/storefrontsettings.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>

namespace {

QByteArray orderListReply(int count)
{
    QJsonArray list;
    for (int index = 0; index < count; ++index) {
        // Paid and unpaid orders alternate, so both kinds of action cell are built.
        const int status = index % 2 ? 0 : 2;
        list.append(QJsonObject {
            {QStringLiteral("order_no"), QStringLiteral("SF20240501%1").arg(index, 6, 10, QLatin1Char('0'))},
            {QStringLiteral("mobile"), QStringLiteral("13800138000")},
            {QStringLiteral("version_id"), 2},
            {QStringLiteral("version"), QStringLiteral("Plandrix 2024 专业版")},
            {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:20:30")},
            {QStringLiteral("updated_at"), QStringLiteral("2024-05-01T10:21:05")},
            {QStringLiteral("order_price"), QStringLiteral("1299.00")},
            {QStringLiteral("status"), status},
            {QStringLiteral("download_link"), QStringLiteral("http://127.0.0.1:8000/sandbox/download/2")},
        });
    }
    const QJsonObject envelope {{QStringLiteral("code"), 20000},
                                {QStringLiteral("msg"), QStringLiteral("success")},
                                {QStringLiteral("data"), QJsonObject {{QStringLiteral("list"), list}}}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void deliver(MainWindow &window, const QByteArray &body)
{
    QMetaObject::invokeMethod(&window, "handleHttpResponse", Qt::DirectConnection, Q_ARG(QByteArray, body),
                              Q_ARG(QString, QStringLiteral("/order/mobile/")));
}

void settle()
{
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QTableWidget *orderTable()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("detailform"))
            return widget->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool markdown = arguments.contains(QStringLiteral("--markdown"));
    int maxSize = 10000;
    const int maxAt = arguments.indexOf(QStringLiteral("--max"));
    if (maxAt > 0 && maxAt + 1 < arguments.size())
        maxSize = arguments.at(maxAt + 1).toInt();
    QTextStream out(stdout);

    // Nothing listens on the discard port: the catalogue request fails at once and is ignored.
    StorefrontSettings settings = StorefrontSettings::builtIn();
    settings.baseUrl = StorefrontSettings::baseUrlFor(QStringLiteral("127.0.0.1"), 9);
    MainWindow window(nullptr, settings);
    window.setFixedSize(1000, 650);
    window.show();
    window.findChild<QPushButton *>(QStringLiteral("btn_order"))->click();
    settle();
    QTableWidget *table = orderTable();
    if (!table) {
        out << "bench-order-table: the lookup window did not open\n";
        return 1;
    }
    const QByteArray empty = orderListReply(0);

    QList<QStringList> rows {{QStringLiteral("orders in reply"), QStringLiteral("rows shown"),
                              QStringLiteral("reps"), QStringLiteral("handler ms"),
                              QStringLiteral("settle ms"), QStringLiteral("total ms"),
                              QStringLiteral("µs per row"), QStringLiteral("total vs. 100")}};
    double totalAt100 = 0;
    for (int size : {10, 100, 250, ReplyLimits::maxOrders, 1000, 10000}) {
        if (size > maxSize)
            break;
        const QByteArray body = orderListReply(size);
        const int shown = qMin(size, ReplyLimits::maxOrders);
        const int reps = size <= 10 ? 30 : size <= 100 ? 10 : size <= 1000 ? 5 : 3;
        QVector<double> handler, after, total;
        for (int rep = 0; rep < reps; ++rep) {
            // Start every repetition from an empty table; emptying is not measured.
            deliver(window, empty);
            settle();
            QElapsedTimer clock;
            clock.start();
            deliver(window, body);
            const double handled = clock.nsecsElapsed() / 1e6;
            settle();
            const double settled = clock.nsecsElapsed() / 1e6;
            if (table->rowCount() != shown || !table->cellWidget(shown - 1, 6)) {
                out << "bench-order-table: a reply of " << size << " orders left " << table->rowCount()
                    << " rows, not " << shown << "\n";
                return 1;
            }
            handler << handled;
            after << settled - handled;
            total << settled;
        }
        using namespace BenchStats;
        const double perRow = median(total) * 1000.0 / shown;
        if (size == 100)
            totalAt100 = median(total);
        rows << QStringList {QString::number(size),
                             QString::number(shown),
                             QString::number(reps),
                             number(median(handler)),
                             number(median(after)),
                             number(median(total)),
                             number(perRow),
                             totalAt100 > 0 ? number(median(total) / totalAt100, 2) + QLatin1Char('x')
                                            : QStringLiteral("-")};
        out << "." << Qt::flush;
    }
    out << "\nOrder table: one lookup reply handled into the table (medians)\n\n"
        << (markdown ? BenchStats::markdownTable(rows) : BenchStats::table(rows));
    return 0;
}
