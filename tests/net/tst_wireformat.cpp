#include "logcapture.h"
#include "net/wireformat.h"

#include <QJsonDocument>
#include <QLocale>
#include <QtTest>

#include <limits>

namespace {

// {"v": <value>}, or {} when value is empty.
QJsonObject holding(const QByteArray &value)
{
    if (value.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson("{\"v\": " + value + "}").object();
}

const QString key = QStringLiteral("v");

} // namespace

class TestWireFormat : public QObject
{
    Q_OBJECT

private slots:
    void integer_data();
    void integer();
    void text_data();
    void text();
    void boolean_data();
    void boolean();
    void decimalText_data();
    void decimalText();
    void decimalTextIgnoresTheUserLocale();
    void list_data();
    void list();
    void envelope_data();
    void envelope();
};

void TestWireFormat::integer_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("number") << QByteArray("7") << 7;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("integral with point") << QByteArray("20000.0") << 20000;
    QTest::newRow("largest int") << QByteArray("2147483647") << std::numeric_limits<int>::max();
    QTest::newRow("smallest int") << QByteArray("-2147483648") << std::numeric_limits<int>::min();
    QTest::newRow("above int") << QByteArray("2147483648") << 0;
    QTest::newRow("far above int") << QByteArray("1e300") << 0;
    QTest::newRow("fraction") << QByteArray("7.5") << 0;
    QTest::newRow("string") << QByteArray("\"20000\"") << 0;
    QTest::newRow("true") << QByteArray("true") << 0;
    QTest::newRow("null") << QByteArray("null") << 0;
    QTest::newRow("array") << QByteArray("[7]") << 0;
    QTest::newRow("object") << QByteArray("{\"v\": 7}") << 0;
    QTest::newRow("missing") << QByteArray() << 0;
}

void TestWireFormat::integer()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    QCOMPARE(Wire::readInt(holding(value), key), expected);
}

void TestWireFormat::text_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("string") << QByteArray("\"N2024\"") << QStringLiteral("N2024");
    QTest::newRow("empty string") << QByteArray("\"\"") << QString();
    QTest::newRow("chinese") << QByteArray("\"\xe4\xb8\x93\xe4\xb8\x9a\xe7\x89\x88\"")
                             << QStringLiteral("专业版");
    QTest::newRow("number") << QByteArray("5") << QString();
    QTest::newRow("false") << QByteArray("false") << QString();
    QTest::newRow("null") << QByteArray("null") << QString();
    QTest::newRow("array") << QByteArray("[\"a\"]") << QString();
    QTest::newRow("missing") << QByteArray() << QString();
}

void TestWireFormat::text()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QCOMPARE(Wire::readText(holding(value), key), expected);
}

void TestWireFormat::boolean_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("expected");

    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("one") << QByteArray("1") << false;
    QTest::newRow("string true") << QByteArray("\"true\"") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestWireFormat::boolean()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, expected);
    QCOMPARE(Wire::readBool(holding(value), key), expected);
}

void TestWireFormat::decimalText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<double>("expected");

    QTest::newRow("two decimals") << QByteArray("\"99.00\"") << 99.0;
    QTest::newRow("half") << QByteArray("\"99.5\"") << 99.5;
    QTest::newRow("cents") << QByteArray("\"0.01\"") << 0.01;
    QTest::newRow("whole") << QByteArray("\"1280\"") << 1280.0;
    QTest::newRow("negative") << QByteArray("\"-5.25\"") << -5.25;
    QTest::newRow("surrounding blanks") << QByteArray("\" 99 \"") << 99.0;
    QTest::newRow("number instead of text") << QByteArray("99") << 0.0;
    QTest::newRow("comma separator") << QByteArray("\"99,50\"") << 0.0;
    QTest::newRow("grouped thousands") << QByteArray("\"1,280.00\"") << 0.0;
    QTest::newRow("not a number") << QByteArray("\"abc\"") << 0.0;
    QTest::newRow("trailing junk") << QByteArray("\"99yuan\"") << 0.0;
    QTest::newRow("empty") << QByteArray("\"\"") << 0.0;
    QTest::newRow("overflow") << QByteArray("\"1e999\"") << 0.0;
    QTest::newRow("nan") << QByteArray("\"nan\"") << 0.0;
    QTest::newRow("inf") << QByteArray("\"inf\"") << 0.0;
    QTest::newRow("null") << QByteArray("null") << 0.0;
    QTest::newRow("missing") << QByteArray() << 0.0;
}

void TestWireFormat::decimalText()
{
    QFETCH(QByteArray, value);
    QFETCH(double, expected);
    QCOMPARE(Wire::readDecimalText(holding(value), key), expected);
}

void TestWireFormat::decimalTextIgnoresTheUserLocale()
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const double withPoint = Wire::readDecimalText(holding("\"1234.50\""), key);
    const double withComma = Wire::readDecimalText(holding("\"1234,50\""), key);
    QLocale::setDefault(previous);
    QCOMPARE(withPoint, 1234.5);
    QCOMPARE(withComma, 0.0);
}

void TestWireFormat::list_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("expected"); // each element in compact JSON

    QTest::newRow("objects") << QByteArray(R"([{"id": 1}, {"id": 2}])")
                             << QStringList {R"({"id":1})", R"({"id":2})"};
    QTest::newRow("empty array") << QByteArray("[]") << QStringList();
    QTest::newRow("non-objects read as empty objects") << QByteArray(R"([1, "x", null, [], {"id": 3}])")
                                                       << QStringList {"{}", "{}", "{}", "{}", R"({"id":3})"};
    QTest::newRow("object") << QByteArray(R"({"id": 1})") << QStringList();
    QTest::newRow("string") << QByteArray("\"[]\"") << QStringList();
    QTest::newRow("null") << QByteArray("null") << QStringList();
    QTest::newRow("missing") << QByteArray() << QStringList();
}

void TestWireFormat::list()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, expected);

    QStringList read;
    for (const QJsonObject &element : Wire::readList(holding(value), key))
        read.append(QString::fromUtf8(QJsonDocument(element).toJson(QJsonDocument::Compact)));
    QCOMPARE(read, expected);
    QCOMPARE(Wire::listLength(holding(value), key), expected.size());

    // Read with a bound: the same elements, only the first ones.
    for (int maxCount : {0, 1, 2, 100}) {
        QStringList first;
        for (const QJsonObject &element : Wire::readList(holding(value), key, maxCount))
            first.append(QString::fromUtf8(QJsonDocument(element).toJson(QJsonDocument::Compact)));
        QCOMPARE(first, expected.mid(0, maxCount));
    }
}

void TestWireFormat::envelope_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("payload"); // compact JSON of the result
    QTest::addColumn<QStringList>("log");

    const QStringList quiet;
    const QStringList invalid {QStringLiteral("[ERROR] Invalid JSON document.")};

    QTest::newRow("success") << QByteArray(R"({"code": 20000, "msg": "ok", "data": {"list": [1]}})")
                             << QByteArray(R"({"list":[1]})") << quiet;
    QTest::newRow("success without data") << QByteArray(R"({"code": 20000})") << QByteArray("{}") << quiet;
    QTest::newRow("success with array data")
        << QByteArray(R"({"code": 20000, "data": [1, 2]})") << QByteArray("{}") << quiet;
    QTest::newRow("success with point")
        << QByteArray(R"({"code": 20000.0, "data": {"a": 1}})") << QByteArray(R"({"a":1})") << quiet;
    QTest::newRow("code as string") << QByteArray(R"({"code": "20000", "msg": "bad", "data": {"a": 1}})")
                                    << QByteArray(R"({"code":"20000","data":{"a":1},"msg":"bad"})")
                                    << QStringList {QStringLiteral("[ERROR] 错误信息: \"bad\"")};
    QTest::newRow("failure code") << QByteArray(R"({"code": 40001, "msg": "no such order"})")
                                  << QByteArray(R"({"code":40001,"msg":"no such order"})")
                                  << QStringList {QStringLiteral("[ERROR] 错误信息: \"no such order\"")};
    QTest::newRow("failure without msg")
        << QByteArray(R"({"code": 50000})") << QByteArray(R"({"code":50000})")
        << QStringList {QStringLiteral("[ERROR] 错误信息: \"\"")};
    QTest::newRow("no code") << QByteArray(R"({"data": {"a": 1}})") << QByteArray(R"({"data":{"a":1}})")
                             << QStringList {QStringLiteral("[ERROR] 错误信息: \"\"")};
    QTest::newRow("top-level array") << QByteArray(R"([{"code": 20000}])") << QByteArray("{}") << quiet;
    QTest::newRow("empty body") << QByteArray() << QByteArray("{}") << invalid;
    QTest::newRow("html error page") << QByteArray("<html><body>502</body></html>") << QByteArray("{}")
                                     << invalid;
    QTest::newRow("truncated") << QByteArray(R"({"code": 20000, "data": {)") << QByteArray("{}") << invalid;
}

void TestWireFormat::envelope()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, log);

    LogCapture capture;
    const QJsonObject result = Wire::unwrapEnvelope(body);
    QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), payload);
    QCOMPARE(capture.lines(), log);
}

QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
