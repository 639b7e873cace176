/*
 * Checks the JSON text that the RequestBodies builders produce, in two independent ways. exactText
 * compares whole bodies byte for byte, which pins the indentation, key order, number format and
 * closing line break. fieldTypes parses bodies back and checks which keys they hold and whether
 * the values are text or numbers. The builders are called in the _data slots, so the test slots
 * only see finished bytes.
 */
#include "net/requestbodies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Qt Test runs the private slots and, before a test slot, calls its namesake with the _data suffix
// to fill the rows. The name pair must therefore stay intact when a slot is renamed.
class TestRequestBodies : public QObject
{
    Q_OBJECT

private slots:
    void exactText_data();
    void exactText();
    void fieldTypes_data();
    void fieldTypes();
};

void TestRequestBodies::exactText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("app info") << RequestBodies::appInfo(QStringLiteral("CAD"))
                              << QByteArray("{\n    \"app_name\": \"CAD\"\n}\n");
    QTest::newRow("version info") << RequestBodies::versionInfo(12)
                                  << QByteArray("{\n    \"app_id\": 12\n}\n");
    // Keys come out in alphabetical order, not in argument order: price stands before version_id
    // although 7 is passed before 99.5.
    QTest::newRow("new order") << RequestBodies::newOrder(QStringLiteral("13800138000"), 7, 99.5)
                               << QByteArray("{\n"
                                             "    \"mobile\": \"13800138000\",\n"
                                             "    \"price\": 99.5,\n"
                                             "    \"version_id\": 7\n"
                                             "}\n");
    // A price without a fraction is written without a point, so 199.0 becomes 199.
    QTest::newRow("new order, whole price") << RequestBodies::newOrder(QStringLiteral("1380"), 3, 199.0)
                                            << QByteArray("{\n"
                                                          "    \"mobile\": \"1380\",\n"
                                                          "    \"price\": 199,\n"
                                                          "    \"version_id\": 3\n"
                                                          "}\n");
    QTest::newRow("ali url") << RequestBodies::aliUrl(QStringLiteral("N20240101"))
                             << QByteArray("{\n    \"order_no\": \"N20240101\"\n}\n");
    QTest::newRow("pay status") << RequestBodies::payStatus(QStringLiteral("N20240101"))
                                << QByteArray("{\n    \"order_no\": \"N20240101\"\n}\n");
    QTest::newRow("orders by mobile") << RequestBodies::ordersByMobile(QStringLiteral("13800138000"))
                                      << QByteArray("{\n    \"mobile\": \"13800138000\"\n}\n");
    // The value of eid is the quoted text "10", not the number 10.
    QTest::newRow("payment notice") << RequestBodies::paymentNotice()
                                    << QByteArray("{\n    \"eid\": \"10\"\n}\n");
    // The C++ literals add their own layer of escaping. The argument is the five characters 1"2\3,
    // and the body must hold 1\"2\\3 between the quotes.
    QTest::newRow("text is escaped") << RequestBodies::ordersByMobile(QStringLiteral("1\"2\\3"))
                                     << QByteArray("{\n    \"mobile\": \"1\\\"2\\\\3\"\n}\n");
}

void TestRequestBodies::exactText()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QCOMPARE(body, expected);
}

void TestRequestBodies::fieldTypes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("types"); // "string" or "number", per key

    QTest::newRow("app info") << RequestBodies::appInfo(QStringLiteral("CAD")) << QStringList {"app_name"}
                              << QStringList {"string"};
    QTest::newRow("version info") << RequestBodies::versionInfo(1) << QStringList {"app_id"}
                                  << QStringList {"number"};
    // A phone number of digits only must stay a string, not become a number.
    QTest::newRow("new order") << RequestBodies::newOrder(QStringLiteral("13800138000"), 7, 99.5)
                               << QStringList {"mobile", "price", "version_id"}
                               << QStringList {"string", "number", "number"};
    // The digits-only order number would show up as "number" here if the builder wrote it without
    // quotes.
    QTest::newRow("ali url") << RequestBodies::aliUrl(QStringLiteral("123")) << QStringList {"order_no"}
                             << QStringList {"string"};
    QTest::newRow("pay status") << RequestBodies::payStatus(QStringLiteral("123")) << QStringList {"order_no"}
                                << QStringList {"string"};
    QTest::newRow("orders by mobile") << RequestBodies::ordersByMobile(QStringLiteral("13800138000"))
                                      << QStringList {"mobile"} << QStringList {"string"};
    QTest::newRow("payment notice") << RequestBodies::paymentNotice() << QStringList {"eid"}
                                    << QStringList {"string"};
}

void TestRequestBodies::fieldTypes()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, types);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A failed QCOMPARE leaves the slot at once, so the lines below run only on a body that
    // parsed.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    const QJsonObject object = document.object();
    // QJsonObject::keys() is sorted, so the keys column must be alphabetical too. Comparing the
    // whole list makes an extra field fail as well as a missing one.
    QCOMPARE(object.keys(), keys);
    for (int i = 0; i < keys.size(); ++i) {
        const QJsonValue value = object.value(keys.at(i));
        // isDouble() holds for whole numbers too, so 7 and 99.5 both give "number". A bool, null,
        // array or object gives "other", which matches no row. The types column needs one entry
        // per key, because at(i) does not allow an index past the end.
        QCOMPARE(value.isString()       ? QStringLiteral("string")
                     : value.isDouble() ? QStringLiteral("number")
                                        : QStringLiteral("other"),
                 types.at(i));
    }
}

QTEST_GUILESS_MAIN(TestRequestBodies)
#include "tst_requestbodies.moc"
