// When the catalogue is asked for again, on a virtual clock: no window, no network.
#include "store/catalogueretry.h"

#include <QtTest>

namespace {

using Retry = CatalogueRetry;
using Shown = CatalogueRetry::Shown;

constexpr int firstPauseMs = 2000;
constexpr int longestPauseMs = 60000;

// One load's answers, as a row writes them: "products N" (the product call answered with N entries),
// "versions N" (a version call answered with N versions in all), "fails" (a call failed).
void answer(Retry &retry, Retry::Ticket load, const QString &event, qint64 now)
{
    const QStringList parts = event.split(QLatin1Char(' '));
    const int count = parts.value(1).toInt();
    if (parts.first() == QLatin1String("products"))
        retry.productsAnswered(load, count, now);
    else if (parts.first() == QLatin1String("versions"))
        retry.versionsAnswered(load, count, now);
    else if (parts.first() == QLatin1String("fails"))
        retry.failed(load, now);
    else
        QTest::qFail(qPrintable(QStringLiteral("no such event: ") + event), __FILE__, __LINE__);
}

} // namespace

class CatalogueRetryTest : public QObject
{
    Q_OBJECT

private slots:
    void howALoadEnds_data();
    void howALoadEnds();
    void pausesDoubleUpToTheLongest();
    void oneLoadAtATime();
    void outcomesOfAnotherLoadCountForNothing();
    void pauseCountsFromTheEndOfTheLoad();
};

void CatalogueRetryTest::howALoadEnds_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("waiting"); // after the last event: a pause runs
    QTest::addColumn<int>("shown");
    const auto row = [](const char *name, const QStringList &events, bool waiting, Shown shown) {
        QTest::newRow(name) << events << waiting << int(shown);
    };
    row("on its way", {}, false, Shown::Loading);
    row("the product call fails", {"fails"}, true, Shown::Retrying);
    row("no product", {"products 0"}, true, Shown::Retrying);
    row("a product without versions", {"products 1", "versions 0"}, true, Shown::Retrying);
    row("a product whose version call fails", {"products 1", "fails"}, true, Shown::Retrying);
    row("a product with versions", {"products 1", "versions 3"}, false, Shown::Loaded);
    row("two products, one version call still out", {"products 2", "fails"}, false, Shown::Loading);
    row("two products, both version calls fail", {"products 2", "fails", "fails"}, true, Shown::Retrying);
    row("two products, the first without versions, the second with",
        {"products 2", "versions 0", "versions 2"}, false, Shown::Loaded);
    row("two products, the versions first, then a failure", {"products 2", "versions 2", "fails"}, false,
        Shown::Loaded);
}

void CatalogueRetryTest::howALoadEnds()
{
    QFETCH(QStringList, events);
    QFETCH(bool, waiting);
    QFETCH(int, shown);
    Retry retry(firstPauseMs, longestPauseMs);
    QCOMPARE(int(retry.shown()), int(Shown::Loading));
    const Retry::Ticket load = retry.start(0);
    QVERIFY(load != 0);
    qint64 now = 0;
    for (const QString &event : events)
        answer(retry, load, event, now += 100);
    QCOMPARE(retry.waiting(), waiting);
    QCOMPARE(int(retry.shown()), shown);
    if (waiting)
        QCOMPARE(retry.dueAt(), now + firstPauseMs);
    // A load goes out when none is out and the catalogue is not there.
    QCOMPARE(retry.start(now) != 0, waiting);
}

// Each load that comes back without the catalogue waits twice as long as the one before, up to the
// longest pause; a catalogue that comes ends the tries.
void CatalogueRetryTest::pausesDoubleUpToTheLongest()
{
    Retry retry(firstPauseMs, longestPauseMs);
    qint64 now = 0;
    QList<qint64> pauses;
    for (int load = 0; load < 9; ++load) {
        QCOMPARE(retry.due(now), load > 0);
        const Retry::Ticket ticket = retry.start(now);
        QVERIFY(ticket != 0);
        retry.failed(ticket, now += 300);
        QVERIFY(retry.waiting());
        pauses << retry.dueAt() - now;
        QVERIFY(!retry.due(retry.dueAt() - 1));
        QVERIFY(retry.due(retry.dueAt()));
        now = retry.dueAt();
    }
    QCOMPARE(pauses, (QList<qint64> {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000}));

    const Retry::Ticket last = retry.start(now);
    retry.productsAnswered(last, 1, now + 100);
    retry.versionsAnswered(last, 1, now + 200);
    QCOMPARE(int(retry.shown()), int(Shown::Loaded));
    QVERIFY(!retry.waiting());
    QVERIFY(!retry.due(now + 10 * longestPauseMs));
    QCOMPARE(retry.start(now + 300), Retry::Ticket(0));
}

// The buy button may start a load during a pause; while any load is out, nothing more goes, and the
// pause after it goes on growing.
void CatalogueRetryTest::oneLoadAtATime()
{
    Retry retry(firstPauseMs, longestPauseMs);
    const Retry::Ticket first = retry.start(0);
    QCOMPARE(retry.start(10), Retry::Ticket(0));
    retry.productsAnswered(first, 2, 100);
    QCOMPARE(retry.start(110), Retry::Ticket(0));
    retry.failed(first, 200);
    QCOMPARE(retry.start(210), Retry::Ticket(0));
    retry.failed(first, 300);
    QCOMPARE(retry.dueAt(), qint64(2300));

    // The customer asks before the pause is over: a load goes at once.
    const Retry::Ticket asked = retry.start(1000);
    QVERIFY(asked != 0 && asked != first);
    QVERIFY(!retry.waiting());
    QVERIFY(!retry.due(2300));
    QCOMPARE(retry.start(1100), Retry::Ticket(0));
    retry.failed(asked, 1200);
    QCOMPARE(retry.dueAt(), qint64(1200 + 4000));
}

// An outcome that belongs to no load still out (a load before, or none at all) neither ends the load
// nor starts a pause; versions that come by any way are the catalogue.
void CatalogueRetryTest::outcomesOfAnotherLoadCountForNothing()
{
    Retry retry(firstPauseMs, longestPauseMs);
    const Retry::Ticket first = retry.start(0);
    retry.failed(first, 100);
    const Retry::Ticket second = retry.start(2100);
    for (const Retry::Ticket stray : {Retry::Ticket(0), first, second + 1}) {
        retry.failed(stray, 2200);
        retry.productsAnswered(stray, 0, 2200);
        retry.versionsAnswered(stray, 0, 2200);
    }
    QVERIFY(!retry.waiting());
    QCOMPARE(retry.start(2300), Retry::Ticket(0));
    retry.versionsAnswered(0, 2, 2400);
    QCOMPARE(int(retry.shown()), int(Shown::Loaded));
    // The load that was out ends unseen.
    retry.failed(second, 2500);
    QVERIFY(!retry.waiting());
    QCOMPARE(int(retry.shown()), int(Shown::Loaded));
}

// However long a load takes (a service that never answers takes until the transfer timeout), the
// pause starts when it is over: never two loads at once.
void CatalogueRetryTest::pauseCountsFromTheEndOfTheLoad()
{
    Retry retry(firstPauseMs, longestPauseMs);
    const Retry::Ticket slow = retry.start(0);
    QVERIFY(!retry.due(firstPauseMs * 10));
    retry.failed(slow, 15000);
    QCOMPARE(retry.dueAt(), qint64(15000 + firstPauseMs));
}

QTEST_APPLESS_MAIN(CatalogueRetryTest)
#include "tst_catalogueretry.moc"
