#include "logcapture.h"
#include "net/replies.h"
#include "net/wireformat.h"

#include <QJsonDocument>
#include <QLocale>
#include <QtTest>

#include <limits>

namespace {

// {"v": <value>}, or {} when value is empty.
QJsonObject holding(const QByteArray &value)
{
    // An empty value means that the field is absent. This differs from the text null, which leaves
    // the key in place with a null value.
    if (value.isEmpty())
        return QJsonObject();
    // The value is pasted in as raw JSON, so a text value must bring its own quotes. A malformed
    // value would make the whole parse fail and give the same empty object as an absent field.
    return QJsonDocument::fromJson("{\"v\": " + value + "}").object();
}

// Must match the name that holding writes, otherwise every row would read as missing.
const QString key = QStringLiteral("v");

// A successful reply carrying `data`.
QByteArray ok(const QByteArray &data)
{
    // The data is inserted without quotes and must be valid JSON by itself. 20000 is the code that
    // unwrapEnvelope accepts as success.
    return R"({"code": 20000, "msg": "", "data": )" + data + "}";
}

// On a failure code unwrapEnvelope returns the whole object, so the readers get code and msg but
// none of the fields they look for.
const QByteArray failure = R"({"code": 40001, "msg": "no such order"})";
// This unwraps to an empty object, so the readers see a payload without fields.
const QByteArray notJson = "<html><body>502</body></html>";

// The payload the window hands to a reader; the envelope's own log lines are tested above.
QJsonObject payloadOf(const QByteArray &body)
{
    // This capture ends when the function returns, before the calling test makes its own, so the
    // two do not overlap.
    LogCapture envelopeLines;
    return Wire::unwrapEnvelope(body);
}

// Joins the fields into one line, so a row can state a whole version as text and a mismatch shows
// all fields at once. An untouched VersionInfo reads "0||0|||-|0".
QString describe(const VersionInfo &v)
{
    // arg() writes a double with six significant digits and no trailing zeros, so 99.90 appears as
    // 99.9 and 0.0 as 0. A longer price such as 12345.67 would be rounded in the text. Sample
    // texts must not contain markers such as %5, since a later arg() would fill them in.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(v.id)
        .arg(v.version)
        .arg(v.price)
        .arg(v.installDesc, v.downloadLink, v.isCoupon ? QStringLiteral("coupon") : QStringLiteral("-"))
        .arg(v.discountCoupon);
}

// Here the four leading texts come first and the numbers after them. An order with only its number
// set reads "A||||0|0|".
QString describe(const Replies::Order &o)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(o.orderNo, o.mobile, o.version, o.updatedAt)
        .arg(o.orderPrice)
        .arg(o.status)
        .arg(o.downloadLink);
}

} // namespace

// Qt Test runs the slots in the order declared here. decimalTextIgnoresTheUserLocale has no _data
// partner and therefore runs once, without rows.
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
    void productList_data();
    void productList();
    void versionList_data();
    void versionList();
    void newOrder_data();
    void newOrder();
    void alipayCode_data();
    void alipayCode();
    void payStatus_data();
    void payStatus();
    void orderList_data();
    void orderList();
};

void TestWireFormat::integer_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("number") << QByteArray("7") << 7;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    // The written form does not matter as long as the value is whole: 20000.0 reads as 20000.
    QTest::newRow("integral with point") << QByteArray("20000.0") << 20000;
    QTest::newRow("largest int") << QByteArray("2147483647") << std::numeric_limits<int>::max();
    QTest::newRow("smallest int") << QByteArray("-2147483648") << std::numeric_limits<int>::min();
    // One more than the largest int gives 0. It neither wraps round to -2147483648 nor stops at
    // 2147483647.
    QTest::newRow("above int") << QByteArray("2147483648") << 0;
    QTest::newRow("far above int") << QByteArray("1e300") << 0;
    // A fraction makes the value unusable, so 7.5 gives 0 and not 7.
    QTest::newRow("fraction") << QByteArray("7.5") << 0;
    // Digits in quotes are not converted, which also decides how a status or code sent as text is
    // treated further down.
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
    // QCOMPARE finds a null QString equal to an empty one, so this row does not tell the two
    // apart.
    QTest::newRow("empty string") << QByteArray("\"\"") << QString();
    // The input is spelled out as UTF-8 bytes, three for each of the three expected characters, so
    // it also checks the decoding.
    QTest::newRow("chinese") << QByteArray("\"\xe4\xb8\x93\xe4\xb8\x9a\xe7\x89\x88\"")
                             << QStringLiteral("专业版");
    // A number is not turned into text: 5 gives an empty string, not "5".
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
    // Only the JSON literal true counts. Neither 1 nor the text "true" is accepted, and the result
    // does not tell a refused value from a real false.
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
    // Blanks around the number are ignored, but anything else left over spoils the whole text, as
    // "99yuan" shows below.
    QTest::newRow("surrounding blanks") << QByteArray("\" 99 \"") << 99.0;
    // The reader takes text only, so an unquoted 99 gives 0.0 even though it is a valid number.
    QTest::newRow("number instead of text") << QByteArray("99") << 0.0;
    QTest::newRow("comma separator") << QByteArray("\"99,50\"") << 0.0;
    // Group separators are refused outright: "1,280.00" gives 0.0, neither 1280 nor 1.
    QTest::newRow("grouped thousands") << QByteArray("\"1,280.00\"") << 0.0;
    QTest::newRow("not a number") << QByteArray("\"abc\"") << 0.0;
    QTest::newRow("trailing junk") << QByteArray("\"99yuan\"") << 0.0;
    QTest::newRow("empty") << QByteArray("\"\"") << 0.0;
    // A value too large for a double gives 0.0 instead of infinity. The nan and inf rows ask the
    // same of texts that name a non-finite value, so such a price cannot spread through later
    // sums.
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
    // A default-constructed QLocale is a copy of the current default, kept here so that it can be
    // put back.
    const QLocale previous;
    // German swaps the roles of point and comma. A reader that followed the default locale would
    // take "1234,50" as 1234.5 and would not read "1234.50" as intended.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const double withPoint = Wire::readDecimalText(holding("\"1234.50\""), key);
    const double withComma = Wire::readDecimalText(holding("\"1234,50\""), key);
    // The default locale is shared by the whole process. It is restored before the comparisons
    // because a failing QCOMPARE returns at once and would leave German set for the slots that
    // follow.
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
    // Elements of the wrong type are kept as empty objects and not dropped, so positions and
    // length stay true: five elements in, five out, with id 3 still last.
    QTest::newRow("non-objects read as empty objects") << QByteArray(R"([1, "x", null, [], {"id": 3}])")
                                                       << QStringList {"{}", "{}", "{}", "{}", R"({"id":3})"};
    // A lone object is not treated as a list of one.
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
    // Compact JSON gives each element one fixed spelling without spaces, which is why the expected
    // texts are written as {"id":1}.
    for (const QJsonObject &element : Wire::readList(holding(value), key))
        read.append(QString::fromUtf8(QJsonDocument(element).toJson(QJsonDocument::Compact)));
    QCOMPARE(read, expected);
    // The length must agree with the full read, including elements that are not objects, and be 0
    // when the field is no array.
    QCOMPARE(Wire::listLength(holding(value), key), expected.size());

    // Read with a bound: the same elements, only the first ones.
    for (int maxCount : {0, 1, 2, 100}) {
        QStringList first;
        for (const QJsonObject &element : Wire::readList(holding(value), key, maxCount))
            first.append(QString::fromUtf8(QJsonDocument(element).toJson(QJsonDocument::Compact)));
        // mid() stops at the end of the list, so a bound beyond the length expects all elements.
        // For the row with two objects, the bounds 0, 1, 2 and 100 expect 0, 1, 2 and 2 elements.
        QCOMPARE(first, expected.mid(0, maxCount));
    }
}

// Three outcomes are told apart. With code 20000 the payload is the data object and nothing is
// logged. With another code or none it is the whole reply, and msg is logged. Text that does not
// parse gives an empty object and the invalid JSON line.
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
    // The payload must be an object, so an array under data is replaced by {} without a log line.
    QTest::newRow("success with array data")
        << QByteArray(R"({"code": 20000, "data": [1, 2]})") << QByteArray("{}") << quiet;
    QTest::newRow("success with point")
        << QByteArray(R"({"code": 20000.0, "data": {"a": 1}})") << QByteArray(R"({"a":1})") << quiet;
    // The code is read strictly, so "20000" in quotes is no success. The whole reply comes back
    // with its keys sorted, hence data before msg.
    QTest::newRow("code as string") << QByteArray(R"({"code": "20000", "msg": "bad", "data": {"a": 1}})")
                                    << QByteArray(R"({"code":"20000","data":{"a":1},"msg":"bad"})")
                                    << QStringList {QStringLiteral("[ERROR] 错误信息: \"bad\"")};
    QTest::newRow("failure code") << QByteArray(R"({"code": 40001, "msg": "no such order"})")
                                  << QByteArray(R"({"code":40001,"msg":"no such order"})")
                                  << QStringList {QStringLiteral("[ERROR] 错误信息: \"no such order\"")};
    // An absent msg is still logged, as a pair of empty quotes.
    QTest::newRow("failure without msg")
        << QByteArray(R"({"code": 50000})") << QByteArray(R"({"code":50000})")
        << QStringList {QStringLiteral("[ERROR] 错误信息: \"\"")};
    // Without a code the reply counts as a failure. The data stays nested one level down, where a
    // reader looking for its fields at the top does not find it.
    QTest::newRow("no code") << QByteArray(R"({"data": {"a": 1}})") << QByteArray(R"({"data":{"a":1}})")
                             << QStringList {QStringLiteral("[ERROR] 错误信息: \"\"")};
    // This parses, so it is not reported as invalid JSON, but it holds no top-level object and
    // gives {} silently.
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

    // The capture has to exist before the call, since it collects what is logged during
    // unwrapping.
    LogCapture capture;
    const QJsonObject result = Wire::unwrapEnvelope(body);
    QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), payload);
    QCOMPARE(capture.lines(), log);
}

void TestWireFormat::productList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("maxProducts");
    QTest::addColumn<QStringList>("products"); // "appId:appName"
    QTest::addColumn<int>("leftOut");

    // All three names are the same, so only the ids can reveal a wrong order or a wrong cut.
    const QByteArray three = ok(R"({"list": [{"id": 1, "app_name": "CAD"}, {"id": 2, "app_name": "CAD"},
                                              {"id": 3, "app_name": "CAD"}]})");
    QTest::newRow("entries in order") << three << 20 << QStringList {"1:CAD", "2:CAD", "3:CAD"} << 0;
    QTest::newRow("exactly the limit") << three << 3 << QStringList {"1:CAD", "2:CAD", "3:CAD"} << 0;
    // The limit keeps the first entries and counts the rest: three entries with a limit of 2 leave
    // 1 out.
    QTest::newRow("past the limit") << three << 2 << QStringList {"1:CAD", "2:CAD"} << 1;
    QTest::newRow("no room at all") << three << 0 << QStringList() << 3;
    // An entry with unusable fields still counts as a product. The id "7" and the id 7.5 both
    // become 0, and the name 5 becomes empty.
    QTest::newRow("mistyped fields") << ok(R"({"list": [{"id": "7", "app_name": 5}, {"id": 7.5}]})") << 20
                                     << QStringList {"0:", "0:"} << 0;
    QTest::newRow("element not an object")
        << ok(R"({"list": [3, {"id": 4, "app_name": "CAD"}]})") << 20 << QStringList {"0:", "4:CAD"} << 0;
    QTest::newRow("list is an object") << ok(R"({"list": {"id": 1}})") << 20 << QStringList() << 0;
    QTest::newRow("no list") << ok("{}") << 20 << QStringList() << 0;
    QTest::newRow("failure envelope") << failure << 20 << QStringList() << 0;
    QTest::newRow("not JSON") << notJson << 20 << QStringList() << 0;
}

void TestWireFormat::productList()
{
    QFETCH(QByteArray, body);
    QFETCH(int, maxProducts);
    QFETCH(QStringList, products);
    QFETCH(int, leftOut);

    // Unwrapping comes before the capture below, because the failure and non-JSON rows make the
    // envelope log lines that would break the last check.
    const QJsonObject payload = payloadOf(body);
    LogCapture capture;
    const Replies::ProductList read = Replies::readProductList(payload, maxProducts);
    QStringList described;
    for (const Replies::Product &product : read.products)
        described << QStringLiteral("%1:%2").arg(product.appId).arg(product.appName);
    QCOMPARE(described, products);
    QCOMPARE(read.leftOut, leftOut);
    QCOMPARE(capture.lines(), QStringList());
}

void TestWireFormat::versionList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("versions"); // id|version|price|installDesc|downloadLink|coupon|discount

    QTest::newRow("every field")
        << ok(R"({"list": [{"id": 7, "version": "Plandrix Pro", "price": "99.90",
        "install_desc": "解压后运行", "download_link": "https://example.com/pro.zip",
        "is_coupon": true, "discount_coupon": "10.50"}]})")
        << QStringList {
               QStringLiteral("7|Plandrix Pro|99.9|解压后运行|https://example.com/pro.zip|coupon|10.5")};
    // Entries are neither sorted nor merged: id 2 comes before id 1, and its repeat is kept.
    QTest::newRow("in list order") << ok(
        R"({"list": [{"id": 2, "version": "B"}, {"id": 1, "version": "A"}, {"id": 2, "version": "B"}]})")
                                   << QStringList {"2|B|0|||-|0", "1|A|0|||-|0", "2|B|0|||-|0"};
    QTest::newRow("prices as numbers")
        << ok(R"({"list": [{"id": 1, "version": "A", "price": 99, "discount_coupon": 10}]})")
        << QStringList {"1|A|0|||-|0"};
    // Every field has the wrong type or form here, yet the entry survives with each field at its
    // default.
    QTest::newRow("mistyped fields") << ok(
        R"({"list": [{"id": "1", "version": 2, "price": "99yuan", "install_desc": null,
                             "download_link": [], "is_coupon": "true", "discount_coupon": "1,5"}]})")
                                     << QStringList {"0||0|||-|0"};
    QTest::newRow("element not an object") << ok(R"({"list": [null]})") << QStringList {"0||0|||-|0"};
    QTest::newRow("empty list") << ok(R"({"list": []})") << QStringList();
    // The count field is not consulted. Without a list there are no versions, whatever number the
    // reply gives.
    QTest::newRow("no list") << ok(R"({"count": 3})") << QStringList();
    QTest::newRow("failure envelope") << failure << QStringList();
    QTest::newRow("not JSON") << notJson << QStringList();
}

void TestWireFormat::versionList()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, versions);

    const QJsonObject payload = payloadOf(body);
    LogCapture capture;
    QStringList described;
    for (const VersionInfo &version : Replies::readVersionList(payload))
        described << describe(version);
    QCOMPARE(described, versions);
    QCOMPARE(capture.lines(), QStringList());
}

void TestWireFormat::newOrder_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("orderNo");
    QTest::addColumn<bool>("isPay");
    QTest::addColumn<QString>("refused"); // an "order_no" that is no order number

    QTest::newRow("to pay") << ok(R"({"order_no": "SO-1", "is_pay": false, "qrcode": "x,AAAA"})")
                            << QStringLiteral("SO-1") << false << QString();
    // Every control and format character and every line and paragraph separator, one at a time.
    const QList<QPair<const char *, QString>> controls = {
        {"CR LF", QStringLiteral("\r\n")},
        {"a lone LF", QStringLiteral("\n")},
        {"a tab", QStringLiteral("\t")},
        {"NUL", QString(QChar(0))},
        {"ESC", QStringLiteral("\x1b")},
        {"DEL", QStringLiteral("\x7f")},
        {"NEL", QStringLiteral("\u0085")},
        {"line separator", QStringLiteral("\u2028")},
        {"paragraph separator", QStringLiteral("\u2029")},
        {"right-to-left override", QStringLiteral("\u202e")},
        {"zero-width space", QStringLiteral("\u200b")},
        {"a format character past the first plane", QString::fromUcs4(U"\U000E0001")},
    };
    for (const auto &control : controls) {
        const QString number = QStringLiteral("SO-") + control.second + QStringLiteral("1");
        const QByteArray data = QJsonDocument(QJsonObject {{"order_no", number}, {"is_pay", false}}).toJson();
        QTest::addRow("order_no with %s", control.first) << ok(data) << QString() << false << number;
    }
    QTest::newRow("order_no with letters, digits, signs and Chinese")
        << ok(R"({"order_no": "SO-2026_12/17.订单 #1", "is_pay": false})")
        << QStringLiteral("SO-2026_12/17.订单 #1") << false << QString();
    QTest::newRow("already paid") << ok(R"({"order_no": "SO-2", "is_pay": true})") << QStringLiteral("SO-2")
                                  << true << QString();
    QTest::newRow("is_pay as number")
        << ok(R"({"order_no": "SO-3", "is_pay": 1})") << QStringLiteral("SO-3") << false << QString();
    QTest::newRow("order_no as number")
        << ok(R"({"order_no": 42, "is_pay": true})") << QString() << true << QString();
    QTest::newRow("empty payload") << ok("{}") << QString() << false << QString();
    QTest::newRow("failure envelope") << failure << QString() << false << QString();
    QTest::newRow("not JSON") << notJson << QString() << false << QString();
}

void TestWireFormat::newOrder()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, orderNo);
    QFETCH(bool, isPay);
    QFETCH(QString, refused);

    const QJsonObject payload = payloadOf(body);
    LogCapture capture;
    const Replies::NewOrder read = Replies::readNewOrder(payload);
    QCOMPARE(read.orderNo, orderNo);
    QCOMPARE(read.isPay, isPay);
    QCOMPARE(read.refusedOrderNo, refused);
    QCOMPARE(capture.lines(), QStringList());
}

void TestWireFormat::alipayCode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("qrText");

    // The field as sent: its prefix is the payment page's business (tst_qrtext).
    QTest::newRow("data URL") << ok(R"({"qrcode": "data:image/png;base64,iVBORw0K"})")
                              << QStringLiteral("data:image/png;base64,iVBORw0K");
    // The text passes through whether or not it has a prefix, and nothing checks here that it is
    // an image.
    QTest::newRow("no comma") << ok(R"({"qrcode": "iVBORw0K"})") << QStringLiteral("iVBORw0K");
    QTest::newRow("only a prefix") << ok(R"({"qrcode": "data:image/png;base64,"})")
                                   << QStringLiteral("data:image/png;base64,");
    QTest::newRow("number") << ok(R"({"qrcode": 5})") << QString();
    QTest::newRow("missing") << ok("{}") << QString();
    QTest::newRow("failure envelope") << failure << QString();
    QTest::newRow("not JSON") << notJson << QString();
}

void TestWireFormat::alipayCode()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, qrText);

    const QJsonObject payload = payloadOf(body);
    LogCapture capture;
    // The reader runs inside the comparison, so the capture above is already in place when it is
    // called.
    QCOMPARE(Replies::readAlipayCode(payload).qrText, qrText);
    QCOMPARE(capture.lines(), QStringList());
}

// isPaid() must be true for status 2 and false for the other values tried, 0, 1 and 3. The
// order_no in some rows is not compared.
void TestWireFormat::payStatus_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isPaid");
    QTest::addColumn<QString>("updateTime");

    QTest::newRow("paid") << ok(R"({"status": 2, "order_no": "SO-1", "update_time": "2024-05-01T10:00:00"})")
                          << 2 << true << QStringLiteral("2024-05-01T10:00:00");
    QTest::newRow("paid, integral with point") << ok(R"({"status": 2.0})") << 2 << true << QString();
    QTest::newRow("waiting") << ok(R"({"status": 0, "update_time": "2024-05-01T10:00:00"})") << 0 << false
                             << QStringLiteral("2024-05-01T10:00:00");
    QTest::newRow("in payment") << ok(R"({"status": 1})") << 1 << false << QString();
    // An unfamiliar status is passed on as it is. Since 3 is not paid, the test rules out a check
    // for 2 or more.
    QTest::newRow("other status") << ok(R"({"status": 3})") << 3 << false << QString();
    // A status in quotes reads as 0, so the text "2" does not count as paid.
    QTest::newRow("status as text") << ok(R"({"status": "2", "order_no": "SO-1"})") << 0 << false
                                    << QString();
    // Truncating 2.5 to 2 would report a payment, so the fraction has to give 0.
    QTest::newRow("fractional status") << ok(R"({"status": 2.5})") << 0 << false << QString();
    QTest::newRow("mistyped texts") << ok(R"({"status": 2, "order_no": 1, "update_time": null})") << 2 << true
                                    << QString();
    // A failed reply gives status 0, the same as a waiting order, so the result alone does not
    // tell them apart.
    QTest::newRow("failure envelope") << failure << 0 << false << QString();
    QTest::newRow("not JSON") << notJson << 0 << false << QString();
}

void TestWireFormat::payStatus()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, isPaid);
    QFETCH(QString, updateTime);

    const QJsonObject payload = payloadOf(body);
    LogCapture capture;
    const Replies::PayStatus read = Replies::readPayStatus(payload);
    QCOMPARE(read.status, status);
    QCOMPARE(read.isPaid(), isPaid);
    QCOMPARE(read.updateTime, updateTime);
    QCOMPARE(capture.lines(), QStringList());
}

void TestWireFormat::orderList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("maxOrders");
    QTest::addColumn<QStringList>("orders"); // orderNo|mobile|version|updatedAt|price|status|downloadLink
    QTest::addColumn<int>("leftOut");

    QTest::newRow("every field")
        << ok(R"({"list": [{"order_no": "A", "mobile": "13800138000", "version": "Pro",
                             "updated_at": "2024-05-01T10:00:00", "order_price": "99.00", "status": 2,
                             "download_link": "https://example.com/pro.zip"}]})")
        << 500 << QStringList {"A|13800138000|Pro|2024-05-01T10:00:00|99|2|https://example.com/pro.zip"} << 0;
    // Orders with status 1 are skipped. D has no status, which reads as 0, so it is kept along
    // with A and C.
    QTest::newRow("in payment is not read")
        << ok(R"({"list": [{"order_no": "A", "status": 0}, {"order_no": "B", "status": 1},
                             {"order_no": "C", "status": 3}, {"order_no": "D"}]})")
        << 500 << QStringList {"A||||0|0|", "C||||0|3|", "D||||0|0|"} << 0;
    // Skipped orders use up no room and are not counted as left out. With a limit of 1, A is read,
    // B and D are skipped for status 1, and C and E make leftOut 2.
    QTest::newRow("past the limit, in payment not counted")
        << ok(R"({"list": [{"order_no": "A", "status": 2}, {"order_no": "B", "status": 1},
                             {"order_no": "C", "status": 2}, {"order_no": "D", "status": 1},
                             {"order_no": "E", "status": 0}]})")
        << 1 << QStringList {"A||||0|2|"} << 2;
    // With no room, A is counted as left out and B is still skipped, so the count is 1 and not 2.
    QTest::newRow("no room at all") << ok(R"({"list": [{"order_no": "A"}, {"order_no": "B", "status": 1}]})")
                                    << 0 << QStringList() << 1;
    // The status "2" reads as 0 and not as 1, so the order is not skipped and appears with all its
    // fields at their defaults.
    QTest::newRow("mistyped fields") << ok(
        R"({"list": [{"order_no": 1, "mobile": 13800138000, "version": null, "updated_at": [],
                             "order_price": 99, "status": "2", "download_link": false}]})")
                                     << 500 << QStringList {"||||0|0|"} << 0;
    // The text element is read as an empty object. Its status is then 0, so it is kept as a blank
    // order and takes up room like any other.
    QTest::newRow("element not an object") << ok(R"({"list": ["A", {"order_no": "B", "status": 2}]})") << 500
                                           << QStringList {"||||0|0|", "B||||0|2|"} << 0;
    QTest::newRow("list is text") << ok(R"({"list": "A"})") << 500 << QStringList() << 0;
    QTest::newRow("no list") << ok("{}") << 500 << QStringList() << 0;
    QTest::newRow("failure envelope") << failure << 500 << QStringList() << 0;
    QTest::newRow("not JSON") << notJson << 500 << QStringList() << 0;
}

void TestWireFormat::orderList()
{
    QFETCH(QByteArray, body);
    QFETCH(int, maxOrders);
    QFETCH(QStringList, orders);
    QFETCH(int, leftOut);

    const QJsonObject payload = payloadOf(body);
    LogCapture capture;
    // The bound and the count belong together: the orders returned plus leftOut make up all
    // entries that are not in payment.
    const Replies::OrderList read = Replies::readOrderList(payload, maxOrders);
    QStringList described;
    for (const Replies::Order &order : read.orders)
        described << describe(order);
    QCOMPARE(described, orders);
    QCOMPARE(read.leftOut, leftOut);
    QCOMPARE(capture.lines(), QStringList());
}

// Runs the slots under a QCoreApplication, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
