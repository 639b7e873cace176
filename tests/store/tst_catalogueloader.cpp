// The catalogue's loads on a clock the test drives: which calls go out with which ticket, what the
// chooser is told, and when the pause ends. No window, no network.
#include "store/catalogueloader.h"

#include <QtTest>

namespace {

using Shown = CatalogueRetry::Shown;
using Ticket = CatalogueRetry::Ticket;

constexpr int firstPauseMs = 2000;
constexpr int longestPauseMs = 60000;

QString said(Shown shown)
{
    switch (shown) {
    case Shown::Loading:
        return QStringLiteral("Loading");
    case Shown::Retrying:
        return QStringLiteral("Retrying");
    case Shown::Loaded:
        return QStringLiteral("Loaded");
    }
    return QStringLiteral("?");
}

// A loader on a clock that moves only when a row says so, and everything it asks of the window, in
// order: "products T" (send the product call of load T), "versions A T" (send the version call of
// product A for load T), the placeholder's state, "arrived N" (N versions join the chooser).
struct Rig
{
    qint64 now = 0;
    QStringList log;
    Ticket lastLoad = 0;
    CatalogueLoader loader;
    QTimer *timer = nullptr;

    Rig()
        : loader(settings(), [this] { return now; })
    {
        timer = loader.findChild<QTimer *>(QStringLiteral("catalogueTimer"));
        QObject::connect(&loader, &CatalogueLoader::productsWanted, [this](Ticket load) {
            lastLoad = load;
            log << QStringLiteral("products %1").arg(load);
        });
        QObject::connect(&loader, &CatalogueLoader::versionsWanted,
                         [this](const Replies::Product &product, Ticket load) {
                             log << QStringLiteral("versions %1 %2").arg(product.appId).arg(load);
                         });
        QObject::connect(&loader, &CatalogueLoader::showPlaceholder,
                         [this](Shown shown) { log << said(shown); });
        QObject::connect(&loader, &CatalogueLoader::versionsArrived,
                         [this](const QList<VersionInfo> &versions) {
                             log << QStringLiteral("arrived %1").arg(versions.size());
                         });
    }

    static StorefrontSettings settings()
    {
        StorefrontSettings settings;
        settings.catalogueFirstPauseMs = firstPauseMs;
        settings.catalogueLongestPauseMs = longestPauseMs;
        return settings;
    }

    // The pause the timer runs for, or -1 when it is stopped.
    int waitMs() const { return timer->isActive() ? timer->interval() : -1; }

    // One event of a row: "load", "at T" (the clock reads T), "products N", "versions N", "fails"
    // (outcomes of the last load sent, or of load K with " @K"), "timer" (the pause's timer fires),
    // "waits M" (the timer runs for M ms; -1: it is stopped).
    void run(const QString &event)
    {
        QStringList parts = event.split(QLatin1Char(' '));
        Ticket load = lastLoad;
        if (parts.last().startsWith(QLatin1Char('@')))
            load = parts.takeLast().mid(1).toULongLong();
        const QString what = parts.value(0);
        const int count = parts.value(1).toInt();
        if (what == QLatin1String("load")) {
            loader.load();
        } else if (what == QLatin1String("at")) {
            QVERIFY2(count >= now, qPrintable(event + QStringLiteral(": the clock goes back")));
            now = count;
        } else if (what == QLatin1String("products")) {
            QList<Replies::Product> products;
            for (int index = 0; index < count; ++index)
                products << Replies::Product {11 + index, QStringLiteral("CAD")};
            loader.productsAnswered(products, load);
        } else if (what == QLatin1String("versions")) {
            QList<VersionInfo> versions;
            for (int index = 0; index < count; ++index) {
                VersionInfo version;
                version.version = QStringLiteral("v%1").arg(index);
                versions << version;
            }
            loader.versionsAnswered(versions, load);
        } else if (what == QLatin1String("fails")) {
            loader.failed(load);
        } else if (what == QLatin1String("timer")) {
            // As the event loop would: a single shot is over when it fires.
            QVERIFY2(timer->isActive(), qPrintable(event + QStringLiteral(": no pause is running")));
            timer->stop();
            QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        } else if (what == QLatin1String("waits")) {
            QCOMPARE(waitMs(), count);
        } else {
            QFAIL(qPrintable(QStringLiteral("no such event: ") + event));
        }
    }
};

} // namespace

class CatalogueLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loads_data();
    void loads();
};

void CatalogueLoaderTest::initTestCase()
{
    Rig rig;
    QVERIFY2(rig.timer, "the loader has no timer named catalogueTimer");
    QVERIFY(!rig.timer->isActive());
    QCOMPARE(said(rig.loader.shown()), QStringLiteral("Loading"));
}

void CatalogueLoaderTest::loads_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("asked"); // what the loader asked of the window, in order
    QTest::addColumn<QString>("shown"); // in the end
    QTest::addColumn<int>("waitMs"); // the pause's timer in the end; -1: stopped

    QTest::newRow("the first load") << QStringList {"load"} << QStringList {"products 1", "Loading"}
                                    << "Loading" << -1;
    // The placeholder goes before the versions that end it; the count keeps the catalogue whole.
    QTest::newRow("two products, one version call each, in order")
        << QStringList {"load", "products 2", "versions 3", "versions 0"}
        << QStringList {"products 1", "Loading",   "versions 11 1", "versions 12 1", "Loading",
                        "Loaded",     "arrived 3", "Loaded",        "arrived 0"}
        << "Loaded" << -1;
    // A timer that comes early waits again for the rest; the next load carries a ticket of its own.
    QTest::newRow("a failed product call is asked again when the pause is over")
        << QStringList {"load",      "at 100",  "fails", "waits 2000", "at 1900",   "timer",
                        "waits 200", "at 2100", "timer", "products 1", "versions 1"}
        << QStringList {"products 1", "Loading",       "Retrying", "Retrying", "products 2",
                        "Retrying",   "versions 11 2", "Retrying", "Loaded",   "arrived 1"}
        << "Loaded" << -1;
    QTest::newRow("answers without versions: each pause twice the one before")
        << QStringList {"load",       "products 0", "waits 2000", "at 2000",   "timer",
                        "products 1", "at 2500",    "versions 0", "waits 4000"}
        << QStringList {"products 1",    "Loading",  "Retrying", "products 2", "Retrying",
                        "versions 11 2", "Retrying", "Retrying", "arrived 0"}
        << "Retrying" << 4000;
    QTest::newRow("one of two version calls still out: no pause yet")
        << QStringList {"load", "products 2", "fails", "waits -1", "at 300", "versions 0", "waits 2000"}
        << QStringList {"products 1", "Loading", "versions 11 1", "versions 12 1",
                        "Loading",    "Loading", "Retrying",      "arrived 0"}
        << "Retrying" << 2000;
    // The buy button during a pause loads at once, and the pause is over.
    QTest::newRow("the buy button in a pause")
        << QStringList {"load", "fails", "at 500", "load", "waits -1", "at 700", "fails", "waits 4000"}
        << QStringList {"products 1", "Loading", "Retrying", "products 2", "Retrying", "Retrying"}
        << "Retrying" << 4000;
    QTest::newRow("the buy button while a load is out sends nothing")
        << QStringList {"load", "load", "products 1", "load"}
        << QStringList {"products 1", "Loading", "Loading", "versions 11 1", "Loading", "Loading"}
        << "Loading" << -1;
    QTest::newRow("once versions are there nothing more is asked")
        << QStringList {"load", "products 1", "versions 2", "load", "fails", "at 90000", "load"}
        << QStringList {"products 1", "Loading", "versions 11 1", "Loading", "Loaded",
                        "arrived 2",  "Loaded",  "Loaded",        "Loaded"}
        << "Loaded" << -1;
    // Outcomes of an earlier load neither end the load that is out nor start a pause; versions are
    // the catalogue whichever load they answer, and the load still out then ends unseen.
    QTest::newRow("another load's outcomes")
        << QStringList {"load",     "fails",    "at 2000",       "timer",    "fails @1", "products 0 @1",
                        "fails @0", "waits -1", "versions 2 @1", "fails @2", "waits -1"}
        << QStringList {"products 1", "Loading",  "Retrying", "products 2", "Retrying", "Retrying",
                        "Retrying",   "Retrying", "Loaded",   "arrived 2",  "Loaded"}
        << "Loaded" << -1;
}

void CatalogueLoaderTest::loads()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, asked);
    QFETCH(QString, shown);
    QFETCH(int, waitMs);
    Rig rig;
    for (const QString &event : events) {
        rig.run(event);
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << "at" << event << "after" << rig.log.join(QStringLiteral(", "));
            return;
        }
    }
    QCOMPARE(rig.log, asked);
    QCOMPARE(said(rig.loader.shown()), shown);
    QCOMPARE(rig.waitMs(), waitMs);
}

QTEST_GUILESS_MAIN(CatalogueLoaderTest)
#include "tst_catalogueloader.moc"
