#include "api/qrpng.h"
#include "api/requestbody.h"
#include "api/storefrontapi.h"
#include "app/sandboxoptions.h"
#include "http/envelope.h"
#include "http/logtext.h"
#include "pages/paypage.h"
#include "pages/paytokens.h"
#include "qrdecoder.h"
#include "store/autopayscheduler.h"
#include "store/catalogue.h"
#include "store/eventcounter.h"
#include "store/money.h"
#include "store/orderstore.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// Returns a fresh value on each call, so the worker threads of the concurrency test share no
// version object. With a list price of 9900 cents and a coupon of 1000, the prices 9900 and 8900
// used in the store tests match the list and coupon prices in orderPrice_data.
CatalogueVersion sampleVersion()
{
    CatalogueVersion version;
    version.id = 101;
    // The Chinese characters matter: orderLifeInStore compares this name after reading it back, so
    // the text has to survive the trip through the database.
    version.version = QStringLiteral("Plandrix 2024 标准版");
    version.priceCents = 9900;
    version.couponCents = 1000;
    version.downloadLink = QStringLiteral("/sandbox/download/101");
    return version;
}

// Wraps version text in one otherwise good product, so an error can only come from the version and
// its path starts with products[0].versions[0]. The text is inserted unparsed, which lets a caller
// pass two objects joined by a comma.
QByteArray catalogueWithVersion(const QString &versionJson)
{
    return QStringLiteral(R"({"products":[{"id":1,"app_name":"CAD","versions":[%1]}]})")
        .arg(versionJson)
        .toUtf8();
}

} // namespace

// Qt Test finds the tests through the meta-object, so they have to stay private slots of a
// Q_OBJECT class. A new test needs only its declaration here and a body.
class TestSandboxLogic : public QObject
{
    Q_OBJECT

private slots:
    // A slot ending in _data is not a test itself. Qt Test calls it to fill the table, then runs
    // the slot without the suffix once for each row.
    void decimalText_data();
    void decimalText();
    void formatCents();
    void orderPrice_data();
    void orderPrice();
    void envelopes();
    void requestBody_data();
    void requestBody();
    void mobile_data();
    void mobile();

    void shippedCatalogue();
    void badCatalogue_data();
    void badCatalogue();

    void orderNumberForm();
    void orderLifeInStore();
    void ordersSurviveReopen();
    void concurrentCreationGivesUniqueNumbers();
    void unusableDatabaseIsReported();
    void databaseUsesWriteAheadLog();
    void orderListHoldsTheNewest500();

    void qrCodeReadsBack();
    void payPage();
    void payTokens();

    void logText_data();
    void logText();
    void quotedLogText();
    void eventCounterIsBounded();

    void options_data();
    void options();
    void publicAddress();

    void autoPayRunsInDueOrderAndStops();
};

void TestSandboxLogic::decimalText_data()
{
    // The name and type here must match the QFETCH in decimalText. The link between them is a
    // string, so a mismatch shows up only when the test runs.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("cents"); // -1: refused

    // The streamed type must be exactly that of the column, hence qint64(9900) and not a plain
    // int. A plain string literal is accepted for a QString column because Qt Test converts it.
    QTest::newRow("two decimals") << "99.00" << qint64(9900);
    QTest::newRow("whole") << "99" << qint64(9900);
    // A single decimal digit counts as tenths: the 5 stands for 50 cents, giving 129950 and not
    // 129905.
    QTest::newRow("one decimal") << "1299.5" << qint64(129950);
    QTest::newRow("one cent") << "0.01" << qint64(1);
    QTest::newRow("zero") << "0" << qint64(0);
    // A third decimal is refused outright and not rounded to 9900.
    QTest::newRow("three decimals") << "99.001" << qint64(-1);
    QTest::newRow("trailing point") << "99." << qint64(-1);
    QTest::newRow("leading point") << ".5" << qint64(-1);
    QTest::newRow("negative") << "-1.00" << qint64(-1);
    // A general number parser would read this as 100. Only plain digits with an optional point and
    // one or two decimals count as a price.
    QTest::newRow("exponent") << "1e2" << qint64(-1);
    QTest::newRow("comma") << "99,00" << qint64(-1);
    QTest::newRow("space") << " 99.00" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("words") << "free" << qint64(-1);
}

void TestSandboxLogic::decimalText()
{
    QFETCH(QString, text);
    QFETCH(qint64, cents);
    const std::optional<qint64> parsed = Money::parseDecimalText(text);
    // Zero is a parsed value and not a refusal, so the sign of the expected number decides whether
    // a result must exist. The value is read only after that, since a refused text leaves the
    // optional empty.
    QCOMPARE(parsed.has_value(), cents >= 0);
    if (parsed)
        QCOMPARE(*parsed, cents);
}

void TestSandboxLogic::formatCents()
{
    QCOMPARE(Money::formatCents(9900), QStringLiteral("99.00"));
    // Amounts under one unit need both the leading zero and the padded cents: 5 becomes 0.05, not
    // 0.5.
    QCOMPARE(Money::formatCents(5), QStringLiteral("0.05"));
    // No thousands separator is put in.
    QCOMPARE(Money::formatCents(123456), QStringLiteral("1234.56"));
    QCOMPARE(Money::formatCents(0), QStringLiteral("0.00"));
}

// With a list price of 9900 cents and a coupon of 1000, exactly two offers pass: 99.0 and (9900 -
// 1000) / 100 = 89.0. The offer is a double in whole currency units, while the other two amounts
// are in cents.
void TestSandboxLogic::orderPrice_data()
{
    QTest::addColumn<double>("offered");
    QTest::addColumn<qint64>("listCents");
    QTest::addColumn<qint64>("couponCents");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("list price") << 99.0 << qint64(9900) << qint64(1000) << true;
    QTest::newRow("coupon price") << 89.0 << qint64(9900) << qint64(1000) << true;
    // What the client computes in floating point: 99.9 - 10.1 is 89.80000000000001.
    QTest::newRow("coupon price with float noise") << 99.9 - 10.1 << qint64(9990) << qint64(1010) << true;
    QTest::newRow("one cent under the coupon price") << 88.99 << qint64(9900) << qint64(1000) << false;
    QTest::newRow("one cent over the list price") << 99.01 << qint64(9900) << qint64(1000) << false;
    // The accepted prices are two points and not a range, so a value between them is refused.
    QTest::newRow("between the two") << 94.0 << qint64(9900) << qint64(1000) << false;
    // This is 0.4 of a cent off, and rounding to the nearest cent would turn it into an accepted
    // 8900. The tolerance must therefore be far below a cent, yet wide enough for the
    // floating-point noise in the row above.
    QTest::newRow("fraction of a cent") << 89.004 << qint64(9900) << qint64(1000) << false;
    // The right number in the wrong unit: 9900.0 means 9900 units, or 990000 cents.
    QTest::newRow("price in cents") << 9900.0 << qint64(9900) << qint64(1000) << false;
    QTest::newRow("zero") << 0.0 << qint64(9900) << qint64(1000) << false;
    QTest::newRow("negative coupon price") << -89.0 << qint64(9900) << qint64(1000) << false;
    // NaN makes every ordered comparison false and has no integer value, so a check written as
    // "refuse if the difference is too large" would let it through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(9900) << qint64(1000)
                                  << false;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << qint64(9900) << qint64(1000)
                              << false;
    // A coupon of 0 leaves the list price as the only accepted offer; the next row shows that 89.0
    // then fails.
    QTest::newRow("no coupon: list price") << 99.0 << qint64(9900) << qint64(0) << true;
    QTest::newRow("no coupon: discounted") << 89.0 << qint64(9900) << qint64(0) << false;
}

void TestSandboxLogic::orderPrice()
{
    QFETCH(double, offered);
    QFETCH(qint64, listCents);
    QFETCH(qint64, couponCents);
    QFETCH(bool, accepted);
    QCOMPARE(Money::isAcceptedOrderPrice(offered, listCents, couponCents), accepted);
}

void TestSandboxLogic::envelopes()
{
    // The reply is parsed back from its bytes, so the test covers the JSON a client receives and
    // not the object it was built from.
    const QJsonObject success
        = QJsonDocument::fromJson(Envelope::success({{QStringLiteral("order_no"), QStringLiteral("1")}}))
              .object();
    QCOMPARE(success.value(QStringLiteral("code")).toVariant(), QVariant(20000.0));
    QVERIFY(success.value(QStringLiteral("msg")).isString());
    QCOMPARE(success.value(QStringLiteral("data")).toObject().value(QStringLiteral("order_no")).toString(),
             QStringLiteral("1"));

    // The message contains quotes on purpose. They come back unchanged below only if the text was
    // escaped when the JSON was written.
    const QJsonObject failure
        = QJsonDocument::fromJson(Envelope::failure(Envelope::NotFound, QStringLiteral("no order \"x\"")))
              .object();
    QCOMPARE(failure.value(QStringLiteral("code")).toInt(), int(Envelope::NotFound));
    QVERIFY(failure.value(QStringLiteral("code")).toInt() != 20000);
    QCOMPARE(failure.value(QStringLiteral("msg")).toString(), QStringLiteral("no order \"x\""));
    // A failure still carries an object under "data", not null and not an absent key, so a client
    // can read it the same way in both cases.
    QVERIFY(failure.value(QStringLiteral("data")).isObject());
}

void TestSandboxLogic::requestBody_data()
{
    QTest::addColumn<QByteArray>("body");
    // The expected text is a fragment of the message and not the whole of it, so wording around it
    // can change without touching the table.
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("good") << QByteArray(R"({"mobile":"13800138000","version_id":101,"price":89})")
                          << QString();
    // Unknown keys are ignored, and key order and white space don't matter.
    QTest::newRow("good, indented, extra key") << QByteArray(
        "{\n    \"extra\": [],\n    \"mobile\": \"1380\",\n    \"price\": 99.5,\n    \"version_id\": 7\n}")
                                               << QString();
    QTest::newRow("not JSON") << QByteArray("mobile=1380") << "not valid JSON";
    QTest::newRow("empty") << QByteArray() << "not valid JSON";
    QTest::newRow("array") << QByteArray("[1,2]") << "must be a JSON object";
    QTest::newRow("mobile missing") << QByteArray(R"({"version_id":101,"price":89})")
                                    << "\"mobile\" is missing";
    // The digits would be a valid mobile number, but the JSON type counts: a number is not
    // converted to a string.
    QTest::newRow("mobile a number") << QByteArray(R"({"mobile":13800138000,"version_id":101,"price":89})")
                                     << "\"mobile\" must be a JSON string";
    QTest::newRow("mobile too short")
        << QByteArray(R"({"mobile":"138","version_id":101,"price":89})") << "4 to 11 digits";
    QTest::newRow("version_id a string") << QByteArray(R"({"mobile":"1380","version_id":"101","price":89})")
                                         << "\"version_id\" must be an integral JSON number";
    QTest::newRow("version_id fractional") << QByteArray(R"({"mobile":"1380","version_id":101.5,"price":89})")
                                           << "\"version_id\" must be an integral JSON number";
    // Order prices travel as JSON numbers, the reverse of the catalogue, where badCatalogue_data
    // refuses a price that is a number.
    QTest::newRow("price a string") << QByteArray(R"({"mobile":"1380","version_id":101,"price":"89.00"})")
                                    << "\"price\" must be a JSON number";
    QTest::newRow("price null") << QByteArray(R"({"mobile":"1380","version_id":101,"price":null})")
                                << "\"price\" must be a JSON number";
    // Three things are wrong here: the mobile is too short, version_id is a string and price is
    // absent. The error must name the field that was read first.
    QTest::newRow("first problem wins") << QByteArray(R"({"mobile":"12","version_id":"x"})") << "\"mobile\"";
}

void TestSandboxLogic::requestBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    RequestBody request(body);
    // The returned values are ignored because problems are collected in the request and read
    // through ok() and error(). The order of these three calls decides which problem is reported.
    // They run even when the body is not JSON at all, and must then leave the first message in
    // place.
    request.mobile(QStringLiteral("mobile"));
    request.integer(QStringLiteral("version_id"));
    request.number(QStringLiteral("price"));
    QCOMPARE(request.ok(), error.isEmpty());
    if (!error.isEmpty())
        QVERIFY2(request.error().contains(error), qPrintable(request.error()));
}

void TestSandboxLogic::mobile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The accepted length runs from 4 to 11 digits, both ends included. The rows with 3 and 12
    // digits sit just outside.
    QTest::newRow("4 digits") << "1380" << true;
    QTest::newRow("11 digits") << "13800138000" << true;
    QTest::newRow("3 digits") << "138" << false;
    QTest::newRow("12 digits") << "138001380001" << false;
    QTest::newRow("letter") << "1380a" << false;
    // Surrounding spaces are not trimmed before the check; they make the text invalid.
    QTest::newRow("spaces") << " 1380 " << false;
    QTest::newRow("plus sign") << "+8613800" << false;
    // Unicode classes these characters as digits, so a check built on QChar::isDigit() would
    // accept them. Only 0 to 9 count here.
    QTest::newRow("full-width digits") << QStringLiteral("１３８０") << false;
    QTest::newRow("empty") << "" << false;
}

void TestSandboxLogic::mobile()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidMobile(text), valid);
}

// Holds the real catalogue file to rules the loader alone may not demand, such as coupons on each
// version, install text and distinct prices. An edit to the file that breaks one of them fails
// here.
void TestSandboxLogic::shippedCatalogue()
{
    QString error;
    // SANDBOX_SOURCE_DIR is a string macro that the build has to define. The preprocessor joins it
    // to the file name, so the test works from any current folder.
    const std::optional<Catalogue> catalogue
        = Catalogue::load(QStringLiteral(SANDBOX_SOURCE_DIR "/catalogue.json"), &error);
    QVERIFY2(catalogue, qPrintable(error));
    // The pointers lead into the catalogue, so it has to outlive this list and the references
    // taken from it.
    const QVector<const CatalogueProduct *> products = catalogue->productsNamed(QStringLiteral("CAD"));
    QCOMPARE(products.size(), 1);
    const QVector<CatalogueVersion> &versions = products.first()->versions;
    QVERIFY(versions.size() >= 3);
    QSet<qint64> prices;
    for (const CatalogueVersion &version : versions) {
        QVERIFY(version.version.startsWith(QStringLiteral("Plandrix")));
        // Strictly between 0 and the price: the coupon must take something off and leave more than
        // nothing to pay.
        QVERIFY(version.couponCents > 0 && version.couponCents < version.priceCents);
        QVERIFY(!version.installDesc.isEmpty());
        QCOMPARE(version.downloadLink, QStringLiteral("/sandbox/download/%1").arg(version.id));
        // Compares addresses and not contents: looking up an id must return the very element that
        // the product holds.
        QCOMPARE(catalogue->version(version.id), &version);
        prices.insert(version.priceCents);
    }
    // A set drops duplicates, so equal sizes mean that no two versions share a list price.
    QCOMPARE(prices.size(), versions.size());
    // The product lookup is case-sensitive.
    QVERIFY(catalogue->productsNamed(QStringLiteral("cad")).isEmpty());
}

// Expected errors name the faulty element by its path, such as products[0].versions[1].id, so that
// whoever edits the file can find it. The first row is the control: the same wrapper with a good
// version must load.
void TestSandboxLogic::badCatalogue_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    const QString good = QStringLiteral(
        R"({"id":1,"version":"A","price":"99.00","discount_coupon":"10.00","download_link":"/sandbox/download/1"})");
    QTest::newRow("good") << catalogueWithVersion(good) << QString();
    QTest::newRow("not JSON") << QByteArray("{products:") << "not valid JSON";
    QTest::newRow("no products") << QByteArray("{}") << "products: must be an array";
    // Catalogue prices are decimal text, so even a plain 99 without quotes is refused.
    QTest::newRow("price a number") << catalogueWithVersion(
        R"({"id":1,"version":"A","price":99,"download_link":"x"})")
                                    << "products[0].versions[0].price";
    // Equality is already too much: 9.00 - 9.00 would leave a price of 0.
    QTest::newRow("coupon not below price") << catalogueWithVersion(
        R"({"id":1,"version":"A","price":"9.00","discount_coupon":"9.00","download_link":"x"})")
                                            << "products[0].versions[0].discount_coupon";
    QTest::newRow("free version") << catalogueWithVersion(
        R"({"id":1,"version":"A","price":"0.00","download_link":"x"})")
                                  << "versions[0].price: must be more than 0";
    QTest::newRow("no version name") << catalogueWithVersion(
        R"({"id":1,"version":"","price":"9.00","download_link":"x"})")
                                     << "versions[0].version";
    // The same object twice gives two versions with id 1. The error points to the second, at index
    // 1, since the first was fine when it was read.
    QTest::newRow("version id twice") << catalogueWithVersion(good + QLatin1Char(',') + good)
                                      << "products[0].versions[1].id: 1 is used twice";
    QTest::newRow("fractional id") << catalogueWithVersion(
        R"({"id":1.5,"version":"A","price":"9.00","download_link":"x"})")
                                   << "versions[0].id";
}

void TestSandboxLogic::badCatalogue()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString message;
    const std::optional<Catalogue> catalogue = Catalogue::fromJson(json, &message);
    QCOMPARE(catalogue.has_value(), error.isEmpty());
    if (!error.isEmpty())
        QVERIFY2(message.contains(error), qPrintable(message));
}

// An order number is 22 digits: 17 for the time down to the millisecond, then the last five of the
// counter. For 42 this gives 20240501134507089 followed by 00042.
void TestSandboxLogic::orderNumberForm()
{
    const QDateTime when(QDate(2024, 5, 1), QTime(13, 45, 7, 89));
    QCOMPARE(makeOrderNumber(when, 42), QStringLiteral("2024050113450708900042"));
    // The largest 32-bit counter keeps the length fixed: 4294967295 modulo 100000 is 67295.
    // Numbers within one millisecond would therefore repeat only after 100000 orders.
    QCOMPARE(makeOrderNumber(when, 4294967295u), QStringLiteral("2024050113450708967295"));
    // The wire form drops the 89 milliseconds and carries no time zone suffix.
    QCOMPARE(wireDateTime(when), QStringLiteral("2024-05-01T13:45:07"));
}

// Takes one order from unpaid through in payment to paid, then repeats the steps to show that paid
// is final.
void TestSandboxLogic::orderLifeInStore()
{
    OrderStore store;
    QString error;
    // SQLite keeps a ":memory:" database only as long as its connection, so nothing is left behind
    // for other tests.
    QVERIFY2(store.open(QStringLiteral(":memory:"), &error), qPrintable(error));

    const OrderStore::Result created = store.create(QStringLiteral("13800138000"), sampleVersion(), 8900);
    QCOMPARE(created.outcome, OrderStore::Outcome::Done);
    QCOMPARE(created.order.status, int(OrderStore::Unpaid));
    // The order keeps the price it was created with, here the coupon price, and not the version's
    // list price of 9900.
    QCOMPARE(created.order.priceCents, qint64(8900));
    QVERIFY(created.order.paidAt.isEmpty());
    const QString orderNo = created.order.orderNo;

    const OrderStore::Result found = store.find(orderNo);
    QCOMPARE(found.outcome, OrderStore::Outcome::Done);
    QCOMPARE(found.order.version, QStringLiteral("Plandrix 2024 标准版"));
    QCOMPARE(found.order.mobile, QStringLiteral("13800138000"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                .match(found.order.updatedAt)
                .hasMatch());

    QCOMPARE(store.markInPayment(orderNo).order.status, int(OrderStore::InPayment));
    const OrderStore::Result paid = store.markPaid(orderNo);
    QCOMPARE(paid.order.status, int(OrderStore::Paid));
    // "changed" tells whether this very call altered the order. A caller can thus tell a first
    // payment from a repeated one, although both report the status Paid.
    QVERIFY(paid.changed);
    QVERIFY(!paid.order.paidAt.isEmpty());

    // A paid order stays paid, with its first payment time.
    const OrderStore::Result again = store.markPaid(orderNo);
    QVERIFY(!again.changed);
    QCOMPARE(again.order.paidAt, paid.order.paidAt);
    // A late step back to "in payment" is not an error: the order is returned as it stands, with
    // changed false.
    const OrderStore::Result reopened = store.markInPayment(orderNo);
    QVERIFY(!reopened.changed);
    QCOMPARE(reopened.order.status, int(OrderStore::Paid));

    QCOMPARE(store.find(QStringLiteral("nope")).outcome, OrderStore::Outcome::NotFound);
    QCOMPARE(store.markPaid(QStringLiteral("nope")).outcome, OrderStore::Outcome::NotFound);
    QCOMPARE(store.markInPayment(QStringLiteral("nope")).outcome, OrderStore::Outcome::NotFound);

    // Both orders for this mobile are normally created within the same second, so a time with
    // whole seconds could not put them in order. The list below still has to return the newer one
    // first.
    const QString second = store.create(QStringLiteral("13800138000"), sampleVersion(), 9900).order.orderNo;
    // An order for another mobile, which must not show up in the list of two.
    store.create(QStringLiteral("1390"), sampleVersion(), 9900);
    QVector<OrderRecord> orders;
    QVERIFY(store.ordersOf(QStringLiteral("13800138000"), &orders, &error));
    QCOMPARE(orders.size(), 2);
    QCOMPARE(orders.at(0).orderNo, second); // newest first
    QCOMPARE(orders.at(1).orderNo, orderNo);
    // The vector still holds the two earlier records. It must come back empty, so ordersOf
    // replaces its contents and does not append, and having no orders counts as success.
    QVERIFY(store.ordersOf(QStringLiteral("0000"), &orders, &error));
    QVERIFY(orders.isEmpty());
}

void TestSandboxLogic::ordersSurviveReopen()
{
    // Declared before the stores so that it is destroyed after them: the folder is deleted only
    // once the database file is closed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("orders.sqlite"));
    QString error;
    QString orderNo;
    {
        // The inner block ends this store before the next one opens the same path, so what is
        // found afterwards can only come from the file.
        OrderStore store;
        QVERIFY2(store.open(path, &error), qPrintable(error));
        orderNo = store.create(QStringLiteral("1380"), sampleVersion(), 9900).order.orderNo;
        QCOMPARE(store.markPaid(orderNo).outcome, OrderStore::Outcome::Done);
    }
    OrderStore store;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    const OrderStore::Result found = store.find(orderNo);
    QCOMPARE(found.outcome, OrderStore::Outcome::Done);
    QCOMPARE(found.order.status, int(OrderStore::Paid));
    QCOMPARE(found.order.priceCents, qint64(9900));
}

// Four threads create 50 orders each on one shared store. All 200 must succeed with different
// numbers, though many fall into the same millisecond.
void TestSandboxLogic::concurrentCreationGivesUniqueNumbers()
{
    OrderStore store;
    QString error;
    QVERIFY(store.open(QStringLiteral(":memory:"), &error));
    const int threads = 4;
    const int each = 50;
    // Sized before the threads start and not resized later. Each thread appends only to its own
    // list, so the lists need no lock.
    std::vector<QStringList> numbers(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        workers.emplace_back([&store, &numbers, t] {
            for (int i = 0; i < each; ++i) {
                const OrderStore::Result result = store.create(QStringLiteral("1380"), sampleVersion(), 9900);
                // A failure is recorded as an empty string and checked after the join. A QVERIFY
                // in here would only return from the lambda, and the thread would end early.
                numbers[t].append(result.outcome == OrderStore::Outcome::Done ? result.order.orderNo
                                                                              : QString());
            }
        });
    }
    // The lists may be read only after these joins. No check that can return belongs before them,
    // since destroying a std::thread that is still joinable ends the process.
    for (std::thread &worker : workers)
        worker.join();
    QSet<QString> unique;
    for (const QStringList &list : numbers) {
        for (const QString &number : list) {
            QVERIFY(!number.isEmpty());
            unique.insert(number);
        }
    }
    QCOMPARE(unique.size(), threads * each);
    QVector<OrderRecord> orders;
    QVERIFY(store.ordersOf(QStringLiteral("1380"), &orders, &error));
    QCOMPARE(orders.size(), threads * each);
}

void TestSandboxLogic::unusableDatabaseIsReported()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("not-a-database.sqlite"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The content has to be wrong and not merely absent: SQLite takes an empty file for a new
    // database and would open it.
    file.write(QByteArray(4096, 'x'));
    file.close();
    OrderStore store;
    QString error;
    QVERIFY(!store.open(path, &error));
    // The message leads with the path, so the user sees which file is meant, followed by SQLite's
    // own reason.
    QVERIFY2(error.startsWith(path) && error.contains(QStringLiteral("not a database")), qPrintable(error));
    // A store whose open failed can still be called; it answers Failed.
    QCOMPARE(store.create(QStringLiteral("1380"), sampleVersion(), 9900).outcome,
             OrderStore::Outcome::Failed);

    // SQLite creates a missing file but not missing folders. The same store object is used for
    // this second attempt.
    QVERIFY(!store.open(dir.filePath(QStringLiteral("missing/folder/orders.sqlite")), &error));
    QVERIFY(!error.isEmpty());
}

void TestSandboxLogic::databaseUsesWriteAheadLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("orders.sqlite"));
    OrderStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    QCOMPARE(store.create(QStringLiteral("13800138000"), sampleVersion(), 9900).outcome,
             OrderStore::Outcome::Done);
    // In write-ahead mode SQLite keeps a "-wal" file beside the database and normally removes it
    // when the last connection closes. The check therefore comes after a write and while the store
    // is still open.
    QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
}

void TestSandboxLogic::orderListHoldsTheNewest500()
{
    OrderStore store;
    QString error;
    QVERIFY2(store.open(QStringLiteral(":memory:"), &error), qPrintable(error));
    QStringList numbers;
    // 20 more than the list may hold, so that the limit has something to cut off.
    for (int i = 0; i < OrderStore::maxListedOrders + 20; ++i)
        numbers << store.create(QStringLiteral("13800138000"), sampleVersion(), 9900).order.orderNo;
    // A failed creation would leave an empty number in the list, and the index arithmetic at the
    // end relies on every creation having worked.
    QVERIFY(!numbers.contains(QString()));

    const Catalogue catalogue
        = *Catalogue::load(QStringLiteral(SANDBOX_SOURCE_DIR "/catalogue.json"), &error);
    // The base address is only text here; the request is handed straight to handle().
    StorefrontApi api(catalogue, store, QStringLiteral("http://127.0.0.1:8000"));
    const QJsonObject reply
        = QJsonDocument::fromJson(api.handle(QStringLiteral("/order/mobile/"), R"({"mobile":"13800138000"})"))
              .object();
    QCOMPARE(reply.value(QStringLiteral("code")).toInt(), 20000);
    const QJsonArray list
        = reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("list")).toArray();
    QCOMPARE(list.size(), OrderStore::maxListedOrders);
    QCOMPARE(list.first().toObject().value(QStringLiteral("order_no")).toString(), numbers.last());
    // The oldest listed order is at index size - maxListedOrders = 20. The orders at 0 to 19 are
    // the ones dropped.
    QCOMPARE(list.last().toObject().value(QStringLiteral("order_no")).toString(),
             numbers.at(numbers.size() - OrderStore::maxListedOrders));
}

// Encodes an address and decodes the image again, so the test checks what a scanner would read and
// not how the modules are laid out.
void TestSandboxLogic::qrCodeReadsBack()
{
    const QString url = QStringLiteral("http://192.168.1.20:8000/sandbox/pay/2024050113450708900042");
    const QByteArray png = qrPng(url);
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(png, "PNG");
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), image.height());
    // Comparing with a list of one entry also rules out a second code being found in the image.
    QCOMPARE(QrDecoder::decode(image), QStringList {url});

    bool isPng = false;
    QCOMPARE(QrDecoder::decodeDataUrl(pngDataUrl(png), &isPng), QStringList {url});
    QVERIFY(isPng);
    // "iVBOR" is how the PNG signature begins in base64, so this checks the prefix and the payload
    // together.
    QVERIFY(pngDataUrl(png).startsWith(QStringLiteral("data:image/png;base64,iVBOR")));
}

void TestSandboxLogic::payPage()
{
    OrderRecord order;
    order.orderNo = QStringLiteral("2024050113450708900042");
    order.mobile = QStringLiteral("13800138000");
    // Markup characters in the name show whether the page escapes it: they must appear as text and
    // not as a bold tag.
    order.version = QStringLiteral("Plandrix <b>旗舰版</b> & co");
    order.priceCents = 54900;
    order.status = OrderStore::Unpaid;

    // The token ends in a quote, which would close the value attribute early if it were written as
    // it is. It must come out as &quot; instead.
    const QString unpaid = QString::fromUtf8(
        PayPage::orderPage(order, QStringLiteral("/sandbox/pay/42"), QStringLiteral("t0k\"")));
    QVERIFY(unpaid.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    QVERIFY(unpaid.contains(QStringLiteral("<form method=\"post\" action=\"/sandbox/pay/42\">")));
    QVERIFY(unpaid.contains(QStringLiteral("<input type=\"hidden\" name=\"token\" value=\"t0k&quot;\">")));
    QVERIFY(unpaid.contains(QStringLiteral("确认支付")));
    QVERIFY(unpaid.contains(order.orderNo));
    QVERIFY(unpaid.contains(QStringLiteral("¥549.00")));
    QVERIFY(unpaid.contains(QStringLiteral("Plandrix &lt;b&gt;旗舰版&lt;/b&gt; &amp; co")));
    QVERIFY(!unpaid.contains(QStringLiteral("<b>")));

    order.status = OrderStore::Paid;
    order.paidAt = QStringLiteral("2024-05-01T13:50:00");
    const QString paid = QString::fromUtf8(
        PayPage::orderPage(order, QStringLiteral("/sandbox/pay/42"), QStringLiteral("t0k")));
    // Once an order is paid, the page offers nothing to submit.
    QVERIFY(!paid.contains(QStringLiteral("<form")));
    // The stored time has a T between date and time; the page shows a space there.
    QVERIFY(paid.contains(QStringLiteral("支付完成 2024-05-01 13:50:00")));
}

void TestSandboxLogic::payTokens()
{
    // A fixed key, so the tokens in this test depend only on the order number.
    const PayTokens tokens(QByteArray(32, 'k'));
    const QString token = tokens.tokenFor(QStringLiteral("2024050113450708900042"));
    QCOMPARE(token.size(), 64);
    QVERIFY(tokens.accepts(QStringLiteral("2024050113450708900042"), token));
    // Another order, another key, or a token cut short or changed: refused.
    QVERIFY(!tokens.accepts(QStringLiteral("2024050113450708900043"), token));
    // The order number and token are the ones accepted above; only the key differs, so a token is
    // bound to both order and key.
    QVERIFY(!PayTokens(QByteArray(32, 'j')).accepts(QStringLiteral("2024050113450708900042"), token));
    QVERIFY(!tokens.accepts(QStringLiteral("2024050113450708900042"), token.left(63)));
    // An empty token, as from a form sent without one, is refused like any other wrong one.
    QVERIFY(!tokens.accepts(QStringLiteral("2024050113450708900042"), QString()));
    QString changed = token;
    // The replacement depends on what is there. Writing a fixed '0' would leave a token that
    // already has '0' at this place unchanged, and the check would then fail.
    changed[10] = changed.at(10) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QVERIFY(!tokens.accepts(QStringLiteral("2024050113450708900042"), changed));
    // Keys drawn at start differ.
    QVERIFY(PayTokens().tokenFor(QStringLiteral("1")) != PayTokens().tokenFor(QStringLiteral("1")));
}

void TestSandboxLogic::logText_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("logged");

    QTest::newRow("plain") << QByteArray("/api/soft/app/info/") << "/api/soft/app/info/";
    // Written out raw, this path would begin a second line that reads like a log entry of its own.
    // Spaces are encoded too, so the path stays a single field within its line.
    QTest::newRow("line feed") << QByteArray("/x\n2024-01-01T00:00:00.000 api 1.2.3.4 POST /y 200")
                               << "/x%0A2024-01-01T00:00:00.000%20api%201.2.3.4%20POST%20/y%20200";
    QTest::newRow("carriage return and tab") << QByteArray("/a\r\tb") << "/a%0D%09b";
    // The percent sign itself is encoded. Otherwise a path with the literal text %0A and one with
    // a real line feed would look the same in the log; now they give %250A and %0A.
    QTest::newRow("percent stays readable") << QByteArray("/a%0Ab") << "/a%250Ab";
    // A terminal showing the log would act on a raw escape sequence; this one clears the screen.
    QTest::newRow("escape sequence") << QByteArray("/\x1b[2J") << "/%1B[2J";
    // Non-ASCII text is encoded byte by byte: e2 80 a8 is the UTF-8 form of U+2028, a line
    // separator that some viewers break lines at.
    QTest::newRow("delete and non-ASCII") << QByteArray("/\x7f\xe2\x80\xa8") << "/%7F%E2%80%A8";
    // The length is given because QByteArray would otherwise stop at the NUL and hold only "/a".
    QTest::newRow("nul") << QByteArray("/a\0b", 4) << "/a%00b";
}

void TestSandboxLogic::logText()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, logged);
    QCOMPARE(LogText::path(path), logged);
}

// Messages are escaped differently from paths: they go in quotes, with backslash escapes for
// quotes and line ends, and stay readable.
void TestSandboxLogic::quotedLogText()
{
    QCOMPARE(LogText::quoted(QStringLiteral("no order with order_no \"a\nb\rc\"")),
             QStringLiteral("\"no order with order_no \\\"a\\nb\\rc\\\"\""));
    QCOMPARE(LogText::quoted(QString::fromUtf8("x\x1b\u2028y 中")),
             QString::fromUtf8("\"x\\u001b\\u2028y 中\""));
}

void TestSandboxLogic::eventCounterIsBounded()
{
    EventCounter counter;
    for (int i = 0; i < EventCounter::maxDistinctIds; ++i)
        QVERIFY(counter.add(QString::number(i)));
    // Once full, the counter refuses new ids but goes on counting the ones it knows. "10" was
    // added in the loop, so its count rises to 2 and the number of ids stays the same.
    QVERIFY(!counter.add(QStringLiteral("one too many")));
    QVERIFY(counter.add(QStringLiteral("10")));
    QCOMPARE(counter.counts().size(), EventCounter::maxDistinctIds);
    QCOMPARE(counter.counts().value(QStringLiteral("10")), qint64(2));

    // A new counter, so that a refusal below is due to the length of the id and not to a full
    // table.
    EventCounter fresh;
    QVERIFY(fresh.add(QString(EventCounter::maxIdLength, QLatin1Char('e'))));
    QVERIFY(!fresh.add(QString(EventCounter::maxIdLength + 1, QLatin1Char('e'))));
    QVERIFY(!fresh.add(QString(60 * 1024, QLatin1Char('e'))));
    // Refused ids leave no entry behind: only the one of exactly maxIdLength was stored.
    QCOMPARE(fresh.counts().size(), 1);
}

void TestSandboxLogic::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("check"); // "key=value" of the parsed options, or a part of the message

    using O = SandboxOptions::Outcome;
    QTest::newRow("defaults") << QStringList() << int(O::Run) << "defaults";
    QTest::newRow("everything") << QStringList {"--listen",
                                                "0.0.0.0",
                                                "--allow-remote",
                                                "--port",
                                                "0",
                                                "--events-port",
                                                "0",
                                                "--db",
                                                ":memory:",
                                                "--catalogue",
                                                "/tmp/c.json",
                                                "--auto-pay",
                                                "1.5",
                                                "--request-deadline",
                                                "2.5",
                                                "--public-host",
                                                "192.168.1.20",
                                                "--tls-cert",
                                                "/tmp/s.pem",
                                                "--tls-key",
                                                "/tmp/s.key"}
                                << int(O::Run) << "everything";
    QTest::newRow("help") << QStringList {"--help"} << int(O::Help) << "--auto-pay <seconds>";
    QTest::newRow("port out of range")
        << QStringList {"--port", "70000"} << int(O::Error) << "--port: \"70000\"";
    QTest::newRow("port not a number")
        << QStringList {"--events-port", "http"} << int(O::Error) << "--events-port";
    QTest::newRow("same ports") << QStringList {"--port", "9000", "--events-port", "9000"} << int(O::Error)
                                << "must differ";
    QTest::newRow("negative auto-pay") << QStringList {"--auto-pay", "-1"} << int(O::Error) << "--auto-pay";
    QTest::newRow("auto-pay words") << QStringList {"--auto-pay", "soon"} << int(O::Error) << "--auto-pay";
    QTest::newRow("no request deadline")
        << QStringList {"--request-deadline", "0"} << int(O::Error) << "--request-deadline: \"0\"";
    QTest::newRow("request deadline words")
        << QStringList {"--request-deadline", "long"} << int(O::Error) << "--request-deadline";
    QTest::newRow("listen on a name") << QStringList {"--listen", "localhost"} << int(O::Error) << "--listen";
    // The pay page hands out its token: beyond this machine only when asked for in so many words.
    QTest::newRow("listen on the LAN")
        << QStringList {"--listen", "0.0.0.0"} << int(O::Error) << "--allow-remote";
    QTest::newRow("listen on an interface")
        << QStringList {"--listen", "192.168.1.20"} << int(O::Error) << "--allow-remote";
    QTest::newRow("listen on all IPv6")
        << QStringList {"--listen", "::"} << int(O::Error) << "--allow-remote";
    QTest::newRow("listen on IPv6 loopback")
        << QStringList {"--listen", "::1"} << int(O::Run) << "listen=::1";
    QTest::newRow("listen on another loopback address")
        << QStringList {"--listen", "127.0.0.2"} << int(O::Run) << "listen=127.0.0.2";
    QTest::newRow("listen on the LAN, allowed")
        << QStringList {"--allow-remote", "--listen", "192.168.1.20"} << int(O::Run) << "listen=192.168.1.20";
    QTest::newRow("help says why") << QStringList {"--help"} << int(O::Help) << "For testing only";
    QTest::newRow("unknown option") << QStringList {"--colour"} << int(O::Error) << "colour";
    QTest::newRow("certificate without key")
        << QStringList {"--tls-cert", "s.pem"} << int(O::Error) << "--tls-key";
    QTest::newRow("key without certificate")
        << QStringList {"--tls-key", "s.key"} << int(O::Error) << "--tls-cert";
    QTest::newRow("stray argument") << QStringList {"orders.sqlite"} << int(O::Error) << "orders.sqlite";
    // Behind a reverse proxy: the proxy's address, with a path prefix, as the base of every link.
    QTest::newRow("public URL behind a proxy")
        << QStringList {"--public-url", "HTTPS://Shop.Example.com:8443/sandbox/"} << int(O::Run)
        << "public-url=https://shop.example.com:8443/sandbox";
    QTest::newRow("public URL, host alone") << QStringList {"--public-url", "https://shop.example.com"}
                                            << int(O::Run) << "public-url=https://shop.example.com";
    QTest::newRow("public URL, IPv6 host") << QStringList {"--public-url", "http://[fe80::1]:8080/a/b//"}
                                           << int(O::Run) << "public-url=http://[fe80::1]:8080/a/b";
    QTest::newRow("public URL with public host")
        << QStringList {"--public-url", "https://shop.example.com", "--public-host", "shop.lan"}
        << int(O::Error) << "exclude each other";
    const QString notAUrl = QStringLiteral("is not an http or https URL with a host");
    for (const char *refused : {"shop.example.com", "shop.example.com:8443/sandbox", "ftp://shop.example.com",
                                "javascript:alert(1)", "https://", "https:///sandbox", "https://:8443/",
                                "https://shop example.com/", "https://shop.example.com:http/", ""})
        QTest::addRow("public URL refused: \"%s\"", refused)
            << QStringList {"--public-url", refused} << int(O::Error)
            << QStringLiteral("--public-url: \"%1\" %2").arg(QLatin1String(refused), notAUrl);
    QTest::newRow("public URL with a user")
        << QStringList {"--public-url", "https://me:secret@shop.example.com/"} << int(O::Error)
        << "names a user";
    QTest::newRow("public URL with a query")
        << QStringList {"--public-url", "https://shop.example.com/?via=proxy"} << int(O::Error)
        << "query or fragment";
    QTest::newRow("public URL with a fragment")
        << QStringList {"--public-url", "https://shop.example.com/#pay"} << int(O::Error)
        << "query or fragment";
}

void TestSandboxLogic::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, outcome);
    QFETCH(QString, check);
    SandboxOptions options;
    QString message;
    QCOMPARE(int(SandboxOptions::parse(QStringList {"storefront-sandbox"} + arguments, &options, &message)),
             outcome);
    if (check == QLatin1String("defaults")) {
        QCOMPARE(options.listenAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(options.apiPort, 8000);
        QCOMPARE(options.eventsPort, 9901);
        QVERIFY(options.databasePath.isEmpty());
        QVERIFY(options.cataloguePath.isEmpty());
        QVERIFY(options.autoPayMs < 0);
        QCOMPARE(options.requestDeadlineMs, qint64(10000));
        QVERIFY(!options.usesTls());
        QVERIFY(SandboxOptions::defaultDatabasePath().endsWith(
            QStringLiteral("/storefront-sandbox/orders.sqlite")));
    } else if (check == QLatin1String("everything")) {
        QCOMPARE(options.listenAddress, QStringLiteral("0.0.0.0"));
        QCOMPARE(options.apiPort, 0);
        QCOMPARE(options.eventsPort, 0);
        QCOMPARE(options.databasePath, QStringLiteral(":memory:"));
        QCOMPARE(options.cataloguePath, QStringLiteral("/tmp/c.json"));
        QCOMPARE(options.autoPayMs, qint64(1500));
        QCOMPARE(options.requestDeadlineMs, qint64(2500));
        QCOMPARE(options.effectivePublicHost(), QStringLiteral("192.168.1.20"));
        QVERIFY(options.usesTls());
        QCOMPARE(options.tlsCertificateFile, QStringLiteral("/tmp/s.pem"));
        QCOMPARE(options.tlsKeyFile, QStringLiteral("/tmp/s.key"));
    } else if (check.startsWith(QLatin1String("public-url="))) {
        QCOMPARE(options.publicUrl, check.mid(11));
        // The port the service listens on does not show: the proxy's does.
        QCOMPARE(options.effectivePublicUrl(8000), check.mid(11));
    } else if (check.startsWith(QLatin1String("listen="))) {
        QCOMPARE(options.listenAddress, check.mid(7));
    } else {
        QVERIFY2(message.contains(check), qPrintable(message));
    }
}

void TestSandboxLogic::publicAddress()
{
    SandboxOptions options;
    QCOMPARE(options.effectivePublicHost(), QStringLiteral("127.0.0.1"));
    options.listenAddress = QStringLiteral("192.168.1.20");
    QCOMPARE(options.effectivePublicHost(), QStringLiteral("192.168.1.20"));
    // No phone can reach a wildcard address.
    options.listenAddress = QStringLiteral("0.0.0.0");
    QCOMPARE(options.effectivePublicHost(), QStringLiteral("127.0.0.1"));
    options.publicHost = QStringLiteral("shop.lan");
    QCOMPARE(options.effectivePublicHost(), QStringLiteral("shop.lan"));

    QCOMPARE(publicBaseUrl(QStringLiteral("127.0.0.1"), 8000), QStringLiteral("http://127.0.0.1:8000"));
    QCOMPARE(publicBaseUrl(QStringLiteral("fe80::1"), 8000), QStringLiteral("http://[fe80::1]:8000"));
    QCOMPARE(publicBaseUrl(QStringLiteral("shop.example.com"), 8443, true),
             QStringLiteral("https://shop.example.com:8443"));

    // Without a public URL, links name the host, the bound port and the scheme the service speaks.
    QCOMPARE(options.effectivePublicUrl(8000), QStringLiteral("http://shop.lan:8000"));
    options.tlsCertificateFile = QStringLiteral("/tmp/s.pem");
    QCOMPARE(options.effectivePublicUrl(8443), QStringLiteral("https://shop.lan:8443"));
    options.publicUrl = QStringLiteral("https://shop.example.com/sandbox");
    QCOMPARE(options.effectivePublicUrl(8443), QStringLiteral("https://shop.example.com/sandbox"));
}

void TestSandboxLogic::autoPayRunsInDueOrderAndStops()
{
    // The mutex, the condition variable and the list are declared before the scheduler. They are
    // destroyed after it, so its callback can't outlive what it refers to.
    std::mutex mutex;
    std::condition_variable done;
    QStringList paid;
    AutoPayScheduler scheduler([&](const QString &orderNo) {
        // The test thread is blocked in wait_for while this runs, so the callback comes from
        // another thread and the list needs the lock.
        std::lock_guard<std::mutex> lock(mutex);
        paid.append(orderNo);
        done.notify_all();
    });
    // Scheduled first but due last, so the expected order can only come from the due times and not
    // from the order of the calls.
    scheduler.schedule(QStringLiteral("late"), std::chrono::milliseconds(200));
    scheduler.schedule(QStringLiteral("early"), std::chrono::milliseconds(0));
    {
        // The block releases the lock before stop() is called. A callback waiting for the mutex
        // could otherwise hold up a stop() that waits for it.
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers payments made before the wait began and wake-ups without cause. The
        // ten seconds are only a limit for a failing run; normally this takes about 200 ms.
        QVERIFY(done.wait_for(lock, std::chrono::seconds(10), [&] { return paid.size() == 2; }));
        QCOMPARE(paid, (QStringList {"early", "late"}));
    }
    scheduler.schedule(QStringLiteral("never"), std::chrono::hours(1));
    scheduler.stop(); // returns at once, dropping what is pending
    // After stop() a new order is ignored, even one that is due at once.
    scheduler.schedule(QStringLiteral("after stop"), std::chrono::milliseconds(0));
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(paid.size(), 2);
}

// Sets up a QCoreApplication without a GUI, so the tests run without a display; QImage works
// without one. The moc file has to be included because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(TestSandboxLogic)
#include "tst_sandboxlogic.moc"
