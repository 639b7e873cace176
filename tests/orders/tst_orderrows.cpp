/*
 * Checks how an order reply becomes rows of text for the table. The early tests convert single
 * values: time, amount, status and the paid check. The later ones send JSON along the whole path,
 * from payload through Replies::readOrderList, which takes the row limit, to OrderRows::rows,
 * which gives one string list per listed order with its fields in Column order. The tests share no
 * state and can run in any order.
 */
#include "orders/orderrows.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

using OrderRows::Column;

class TestOrderRows : public QObject
{
    Q_OBJECT

private slots:
    void timeText_data();
    void timeText();
    void amountText_data();
    void amountText();
    void statusText_data();
    void statusText();
    void isPaid_data();
    void isPaid();
    void rowsSkipOrdersInPayment();
    void rowsStopAtTheLimit_data();
    void rowsStopAtTheLimit();
    void rowsBuildFullRow();
    void rowsOfMistypedFields_data();
    void rowsOfMistypedFields();
    void rowsWithoutList_data();
    void rowsWithoutList();
};

void TestOrderRows::timeText_data()
{
    QTest::addColumn<QString>("serviceTime");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ISO T") << "2024-05-01T10:20:30"
                           << "2024-05-01 10:20:30";
    QTest::newRow("lower-case t") << "2024-05-01t10:20:30"
                                  << "2024-05-01 10:20:30";
    // Each letter is replaced by one space and nothing is trimmed, so the result is as long as the
    // input.
    QTest::newRow("every T and t") << "TtTt"
                                   << "    ";
    // The replacement is not limited to the date separator: "at" becomes "a " and "UTC" becomes "U
    // C".
    QTest::newRow("t elsewhere") << "2024-05-01T10:20:30 at UTC"
                                 << "2024-05-01 10:20:30 a  U C";
    QTest::newRow("already spaced") << "2024-05-01 10:20:30"
                                    << "2024-05-01 10:20:30";
    QTest::newRow("empty") << ""
                           << "";
}

void TestOrderRows::timeText()
{
    QFETCH(QString, serviceTime);
    QTEST(OrderRows::timeText(serviceTime), "expected");
}

void TestOrderRows::amountText_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("expected");

    QTest::newRow("whole") << 99.0 << "99.00";
    QTest::newRow("one decimal") << 12.5 << "12.50";
    QTest::newRow("zero") << 0.0 << "0.00";
    // Rounded to two decimals, not cut off, which would give 1234.56.
    QTest::newRow("rounded") << 1234.567 << "1234.57";
    // Large amounts stay in plain notation; a general number format could switch to an exponent
    // here.
    QTest::newRow("no exponent") << 12345678.0 << "12345678.00";
    // The subtraction leaves a tiny binary error in the double, which two decimals hide.
    QTest::newRow("residue") << 99.9 - 10 << "89.90";
}

void TestOrderRows::amountText()
{
    QFETCH(double, amount);
    QTEST(OrderRows::amountText(amount), "expected");
}

// Only 2 gives the paid text; any other number, negative ones included, falls back to unpaid.
void TestOrderRows::statusText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");

    QTest::newRow("paid") << 2 << "支付完成";
    QTest::newRow("unpaid") << 0 << "未支付";
    // The conversion has an answer for 1 as well, although rowsSkipOrdersInPayment shows that such
    // orders never become a row.
    QTest::newRow("in payment") << 1 << "未支付";
    QTest::newRow("other") << 3 << "未支付";
    QTest::newRow("negative") << -2 << "未支付";
}

void TestOrderRows::statusText()
{
    QFETCH(int, status);
    QTEST(OrderRows::statusText(status), "expected");
}

// Works on the displayed text, not on the status number. Two texts count as paid, though
// statusText gives only 支付完成 for status 2, and the match is exact, without trimming.
void TestOrderRows::isPaid_data()
{
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<bool>("expected");

    QTest::newRow("payment complete") << "支付完成" << true;
    QTest::newRow("paid just now") << "已支付" << true;
    QTest::newRow("unpaid") << "未支付" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading space") << " 已支付" << false;
    QTest::newRow("trailing space") << "支付完成 " << false;
}

void TestOrderRows::isPaid()
{
    QFETCH(QString, statusText);
    QTEST(OrderRows::isPaid(statusText), "expected");
}

namespace {

QJsonObject payload(const QByteArray &json)
{
    // Invalid JSON gives a null document and so an empty object. A typing error in a test's JSON
    // therefore looks like a reply without orders, not like a parse error.
    return QJsonDocument::fromJson(json).object();
}

// The rows the lookup table gets from an "/order/mobile/" payload.
QList<QStringList> rowsOf(const QJsonObject &payload, int maxRows = std::numeric_limits<int>::max())
{
    return OrderRows::rows(Replies::readOrderList(payload, maxRows));
}

} // namespace

void TestOrderRows::rowsSkipOrdersInPayment()
{
    // B, with status 1, is left out. D has no status and E an unknown one, yet both are listed as
    // unpaid, and the order of the reply is kept.
    const QList<QStringList> rows = rowsOf(payload(R"({"list": [
        {"order_no": "A", "status": 2},
        {"order_no": "B", "status": 1},
        {"order_no": "C", "status": 0},
        {"order_no": "D"},
        {"order_no": "E", "status": 3}]})"));

    QStringList numbers, statuses;
    for (const QStringList &row : rows) {
        // Checked first, because at() below needs a row that has all its columns.
        QCOMPARE(row.size(), int(OrderRows::ColumnCount));
        numbers << row.at(Column::OrderNo);
        statuses << row.at(Column::Status);
    }
    QCOMPARE(numbers, QStringList({"A", "C", "D", "E"}));
    QCOMPARE(statuses, QStringList({"支付完成", "未支付", "未支付", "未支付"}));
}

void TestOrderRows::rowsStopAtTheLimit_data()
{
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("leftOut");
    // The reply holds five orders but only four can be listed, so a limit of 0 leaves out 4.
    QTest::newRow("none") << 0 << QStringList() << 4;
    QTest::newRow("one") << 1 << QStringList {"A"} << 3;
    // B is in payment: never a row, never counted as left out.
    QTest::newRow("two") << 2 << QStringList {"A", "C"} << 2;
    QTest::newRow("all") << 4 << QStringList {"A", "C", "D", "E"} << 0;
    // A limit above the number of orders must not push the left-out count below zero.
    QTest::newRow("more than there are") << 500 << QStringList {"A", "C", "D", "E"} << 0;
}

// An order in payment uses up no place under the limit. With a limit of 2, A is taken, B passed
// over and C taken, which leaves D and E as the 2 left out. Rows taken and rows left out add up to
// 4 in every case.
void TestOrderRows::rowsStopAtTheLimit()
{
    QFETCH(int, maxRows);
    QFETCH(QStringList, numbers);
    QFETCH(int, leftOut);
    const QJsonObject list = payload(R"({"list": [
        {"order_no": "A", "status": 2},
        {"order_no": "B", "status": 1},
        {"order_no": "C", "status": 0},
        {"order_no": "D"},
        {"order_no": "E", "status": 3}]})");

    const Replies::OrderList read = Replies::readOrderList(list, maxRows);
    const QList<QStringList> taken = OrderRows::rows(read);
    QStringList takenNumbers;
    for (const QStringList &row : taken)
        takenNumbers << row.at(Column::OrderNo);
    QCOMPARE(takenNumbers, numbers);
    QCOMPARE(read.leftOut, leftOut);
    // A limited read must equal the start of the unlimited one; mid() simply returns the whole
    // list when maxRows is larger than it.
    QCOMPARE(taken, rowsOf(list).mid(0, maxRows));
}

void TestOrderRows::rowsBuildFullRow()
{
    // The time comes from updated_at, and the price arrives as text: "99.9" is read as a number
    // and written back as 99.90.
    const QList<QStringList> rows = rowsOf(payload(R"({"list": [{
        "order_no": "SF2024050100012", "mobile": "13800138000", "version": "Plandrix Pro",
        "updated_at": "2024-05-01T10:20:30", "order_price": "99.9", "status": 2,
        "download_link": "https://example.com/pro.zip"}]})"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first(),
             QStringList({"SF2024050100012", "13800138000", "Plandrix Pro", "2024-05-01 10:20:30", "99.90",
                          "支付完成", "https://example.com/pro.zip"}));
}

// A field of the wrong type counts as missing: texts become empty, the price 0.00 and the status
// unpaid. The order itself still gets its row.
void TestOrderRows::rowsOfMistypedFields_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QStringList>("expected");

    const QString unpaid = QStringLiteral("未支付");
    // The price is read only from text, so the number 99 gives 0.00 and not 99.00.
    QTest::newRow("price as number") << QByteArray(R"({"order_no": "A", "order_price": 99})")
                                     << QStringList({"A", "", "", "", "0.00", unpaid, ""});
    QTest::newRow("price not a number") << QByteArray(R"({"order_no": "A", "order_price": "abc"})")
                                        << QStringList({"A", "", "", "", "0.00", unpaid, ""});
    QTest::newRow("number fields") << QByteArray(R"({"order_no": 12, "mobile": 138, "updated_at": 5})")
                                   << QStringList({"", "", "", "", "0.00", unpaid, ""});
    QTest::newRow("status as text 2") << QByteArray(R"({"order_no": "A", "status": "2"})")
                                      << QStringList({"A", "", "", "", "0.00", unpaid, ""});
    // The text "1" is not the number 1, so this order does not count as in payment and is listed.
    QTest::newRow("status as text 1 is listed") << QByteArray(R"({"order_no": "A", "status": "1"})")
                                                << QStringList({"A", "", "", "", "0.00", unpaid, ""});
    // 2.5 is not cut down to 2, which would have made the order look paid.
    QTest::newRow("fractional status") << QByteArray(R"({"order_no": "A", "status": 2.5})")
                                       << QStringList({"A", "", "", "", "0.00", unpaid, ""});
    // Even an element that is no object takes up a row, with every field at its default.
    QTest::newRow("element not an object")
        << QByteArray(R"("just text")") << QStringList({"", "", "", "", "0.00", unpaid, ""});
}

void TestOrderRows::rowsOfMistypedFields()
{
    QFETCH(QByteArray, entry);
    // The entry is pasted into the list as it is, so it must be valid JSON; otherwise no row comes
    // back and the size check fails.
    const QList<QStringList> rows = rowsOf(payload("{\"list\": [" + entry + "]}"));
    QCOMPARE(rows.size(), 1);
    QTEST(rows.first(), "expected");
}

void TestOrderRows::rowsWithoutList_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty payload") << QByteArray("{}");
    QTest::newRow("empty list") << QByteArray(R"({"list": []})");
    // An object in place of the array is treated as no list, even if it looks like a single order.
    QTest::newRow("list not an array") << QByteArray(R"({"list": {"order_no": "A"}})");
    // A failure reply has no list at its top level, so it gives no rows, just like an empty
    // result.
    QTest::newRow("failure envelope") << QByteArray(R"({"code": 40001, "msg": "no such phone", "data": {}})");
}

void TestOrderRows::rowsWithoutList()
{
    QFETCH(QByteArray, json);
    QVERIFY(rowsOf(payload(json)).isEmpty());
}

// No application object is created: these tests only convert values and need neither widgets nor
// an event loop.
QTEST_APPLESS_MAIN(TestOrderRows)
#include "tst_orderrows.moc"
