/*
 * Runs the sandbox server as a process of its own and checks it from outside: over HTTP on its API
 * and events ports, through its command line, and by its log output. One server, started in
 * initTestCase on a database file in a temporary directory, is shared by the tests, so orders and
 * event counts add up from one test to the next. Tests therefore use phone numbers of their own or
 * compare counts before and after. Qt Test runs the slots in the order of their declaration, and
 * some rely on what earlier ones left behind. Tests that need other start options launch a second
 * server.
 */
#include "net/storefrontsettings.h"
#include "patience.h"
#include "qrdecoder.h"
#include "sandboxundertest.h"
#include "trywait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <thread>

namespace {

// Matches amounts with exactly two decimals: "99.00" passes, "99" and "99.5" do not.
const QRegularExpression decimalText(QStringLiteral("^\\d+\\.\\d\\d$"));
// Checks the shape only, to the second, with no zone or fraction: "2024-01-01T00:00:00" passes,
// the same text with ".000" after it does not.
const QRegularExpression dateTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));

// JSON has a single number type, so being integral has to be tested by value: 1.5 cut down to 1 no
// longer equals itself, while 1.0 passes. A number sent as text, such as "1", already fails
// isDouble().
bool isInteger(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == qint64(value.toDouble());
}

// A missing or non-numeric code comes out as 0. Tests of failures therefore rule out 0 as well as
// 20000, or a reply without any code would pass as a refusal.
int codeOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("code")).toInt();
}

// A missing "data" gives an empty object, so chained lookups end in an empty string, list or 0
// instead of stopping. Callers have to check the code or the final value themselves.
QJsonObject dataOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("data")).toObject();
}

// Text of another JSON type reads as empty here; catalogueReplies checks separately that "msg" is
// a string.
QString msgOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("msg")).toString();
}

} // namespace

// Qt Test calls the private slots by itself, and one with a "_data" partner once for every row of
// that partner. The helpers in the plain private section are no slots, so they are not run as
// tests.
class TestSandboxService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void catalogueReplies();
    void downloadLinksAreServed();
    void chatPage_data();
    void chatPage();
    void builtInChatLinksAreServed();
    void wholeOrderLife();
    void publicUrlNamesEveryLink();
    void priceCheck_data();
    void priceCheck();
    void badInput_data();
    void badInput();
    void unknownPathsAndMethods();
    void paymentNotices();
    void eventTableIsBounded();
    void logLinesCannotBeForged();
    void concurrentOrders();
    void autoPay();
    void ordersSurviveRestart();
    void commandLine_data();
    void commandLine();
    void busyPortIsReported();

private:
    // Returns the whole envelope, not just the order, so that priceCheck can also look at the code
    // and message of a refusal.
    QJsonObject createOrder(const QString &mobile, int versionId, double price);
    QJsonArray ordersOf(const QString &mobile);
    // The token in the pay form of an order's page.
    QString payToken(const QString &orderNo);
    // The running total, not the notices of one test: callers take it before and after and compare
    // the difference.
    qint64 noticeCount(const QString &eventId);
    // The catalogue entry of a version: price and coupon in yuan.
    QJsonObject version(int index);

    // Declared before m_sandbox: members are destroyed in reverse order, so the directory with the
    // database is removed after the server object is gone.
    QTemporaryDir m_dir;
    // Kept so that ordersSurviveRestart can start the server again on the same file.
    QString m_database;
    // Its ports may differ after a restart, so tests ask for apiPort() and eventsPort() at each
    // request and do not store them.
    SandboxUnderTest m_sandbox;
};

// When a check fails here, Qt Test runs none of the test functions, so they may take a running
// server for granted.
void TestSandboxService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_database = m_dir.filePath(QStringLiteral("orders.sqlite"));
    QVERIFY2(m_sandbox.start({QStringLiteral("--db"), m_database}), qPrintable(m_sandbox.failure()));
    // The two ports serve different paths, and the tests address them separately; equal numbers
    // would make the checks on what each port refuses meaningless.
    QVERIFY(m_sandbox.apiPort() > 0 && m_sandbox.eventsPort() > 0);
    QVERIFY(m_sandbox.apiPort() != m_sandbox.eventsPort());
}

// The result is checked, so a server that cannot be stopped properly fails the run even if each
// test passed.
void TestSandboxService::cleanupTestCase()
{
    QVERIFY(m_sandbox.stop());
}

// Walks the catalogue as a client does: a product is found by name, and its id then leads to the
// versions. It also proves what other tests assume about the catalogue, namely enough versions,
// distinct prices and coupons above zero.
void TestSandboxService::catalogueReplies()
{
    const QJsonObject app = m_sandbox.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}});
    QCOMPARE(codeOf(app), 20000);
    QVERIFY(app.value(QStringLiteral("msg")).isString());
    const QJsonArray products = dataOf(app).value(QStringLiteral("list")).toArray();
    QCOMPARE(products.size(), 1);
    const QJsonObject product = products.first().toObject();
    QVERIFY(isInteger(product.value(QStringLiteral("id"))));
    QCOMPARE(product.value(QStringLiteral("app_name")).toString(), QStringLiteral("CAD"));

    // A name search: an unknown name finds nothing, which is no failure.
    const QJsonObject none = m_sandbox.call(QStringLiteral("/app/info/"), {{"app_name", "Paint"}});
    QCOMPARE(codeOf(none), 20000);
    QVERIFY(dataOf(none).value(QStringLiteral("list")).isArray());
    QVERIFY(dataOf(none).value(QStringLiteral("list")).toArray().isEmpty());

    const QJsonObject versions
        = m_sandbox.call(QStringLiteral("/version/info/"), {{"app_id", product.value(QStringLiteral("id"))}});
    QCOMPARE(codeOf(versions), 20000);
    const QJsonArray list = dataOf(versions).value(QStringLiteral("list")).toArray();
    // Other tests use the versions at index 0, 1 and 2. With fewer entries version() would wrap
    // around and quietly hand out the same one twice.
    QVERIFY(list.size() >= 3);
    // Gathers the price texts; equal ones collapse in the set, so its size falls below that of the
    // list if two versions cost the same. The row "another version's price" in priceCheck_data
    // needs them to differ.
    QSet<QString> prices;
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        QVERIFY(isInteger(entry.value(QStringLiteral("id"))));
        QVERIFY(!entry.value(QStringLiteral("version")).toString().isEmpty());
        QVERIFY(decimalText.match(entry.value(QStringLiteral("price")).toString()).hasMatch());
        QVERIFY(decimalText.match(entry.value(QStringLiteral("discount_coupon")).toString()).hasMatch());
        // With a coupon of zero the coupon price would equal the list price, and the coupon rows
        // of priceCheck would test nothing new.
        QVERIFY(entry.value(QStringLiteral("discount_coupon")).toString().toDouble() > 0);
        QVERIFY(entry.value(QStringLiteral("is_coupon")).isBool());
        QVERIFY(!entry.value(QStringLiteral("install_desc")).toString().isEmpty());
        QVERIFY(entry.value(QStringLiteral("download_link"))
                    .toString()
                    .startsWith(m_sandbox.apiBase() + QStringLiteral("/sandbox/download/")));
        prices.insert(entry.value(QStringLiteral("price")).toString());
    }
    QCOMPARE(prices.size(), list.size());
}

// Follows a catalogue link to its page and checks that the page belongs to that version, by the
// version's name in the body.
void TestSandboxService::downloadLinksAreServed()
{
    // The link is absolute, but get() takes a port and a path, so the base is cut off by its
    // length. mid() does not check that the link really starts with it; catalogueReplies does.
    const QString link = version(0).value(QStringLiteral("download_link")).toString();
    const SandboxUnderTest::Reply download
        = m_sandbox.get(m_sandbox.apiPort(), link.mid(m_sandbox.apiBase().size()));
    QCOMPARE(download.status, 200);
    QVERIFY(
        QString::fromUtf8(download.body).contains(version(0).value(QStringLiteral("version")).toString()));
    // An unknown id is a plain HTTP 404 here. The API calls instead report unknown ids in an
    // envelope under status 200.
    QCOMPARE(m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/download/999999")).status, 404);
}

// Each row gives a raw query, the texts that have to appear in the page and those that must not.
// The queries stay percent-encoded, as a browser would send them.
void TestSandboxService::chatPage_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("absent");
    // Without an order_no in the query the page must not show the order number label, hence "订单号"
    // among the absent texts.
    QTest::newRow("main window") << "arg=morvane&kf_sign=local-sandbox&style=1"
                                 << QStringList {"主窗口的在线客服", "morvane", "local-sandbox"}
                                 << QStringList {"订单号"};
    QTest::newRow("order table") << "arg=morvane-orders&kf_sign=s2&style=1"
                                 << QStringList {"订单查询的在线客服", "morvane-orders"} << QStringList {};
    // The query decodes to <script>alert(1)</script>& and has to appear with its markup escaped.
    // The trailing %26 checks the ampersand too: it becomes "&" on decoding and "&amp;" in the
    // page.
    QTest::newRow("order number, escaped")
        << "arg=morvane-orders&kf_sign=s&style=1&order_no=%3Cscript%3Ealert(1)%3C%2Fscript%3E%26"
        << QStringList {"订单号", "&lt;script&gt;alert(1)&lt;/script&gt;&amp;"} << QStringList {"<script>"};
    // Puts markup into all three values. The kf_sign value decodes to "><i>, which would close a
    // quoted attribute, so its quote has to come back as &quot;. An arg that is no known name
    // still gets a page with the general heading.
    QTest::newRow("markup in every value")
        << "arg=%3Cb%3E&kf_sign=%22%3E%3Ci%3E&style=%3Cu%3E"
        << QStringList {"&lt;b&gt;", "&quot;&gt;&lt;i&gt;", "&lt;u&gt;", "在线客服"}
        << QStringList {"<b>", "<i>", "<u>"};
}

void TestSandboxService::chatPage()
{
    QFETCH(QString, query);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    const SandboxUnderTest::Reply page
        = m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/webCompany.php?") + query);
    QCOMPARE(page.status, 200);
    // The charset is part of the comparison: the body is read as UTF-8 below, and a browser not
    // told so could garble the Chinese text.
    QCOMPARE(page.contentType, QStringLiteral("text/html; charset=utf-8"));
    const QString html = QString::fromUtf8(page.body);
    QVERIFY(html.contains(QStringLiteral("客服")));
    // The text is passed as the failure message, so a failing row names the piece that is missing
    // or should not be there.
    for (const QString &text : shown)
        QVERIFY2(html.contains(text), qPrintable(text));
    for (const QString &text : absent)
        QVERIFY2(!html.contains(text), qPrintable(text));
}

// The default build's two chat buttons open pages that the sandbox serves.
void TestSandboxService::builtInChatLinksAreServed()
{
    // These addresses are built into the client and need not name the port of the server under
    // test. So only path and query are taken from them and requested from m_sandbox.
    const StorefrontSettings builtIn = StorefrontSettings::builtIn();
    for (const QString &link : {builtIn.customerServiceUrl, builtIn.orderCustomerServiceUrl}) {
        const QUrl url(link);
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.path(), QStringLiteral("/webCompany.php"));
        const QUrlQuery query(url);
        QVERIFY(query.hasQueryItem(QStringLiteral("arg")) && query.hasQueryItem(QStringLiteral("kf_sign")));
        QCOMPARE(query.queryItemValue(QStringLiteral("style")), QStringLiteral("1"));
        // FullyEncoded keeps the escapes of the query as they travel in a request; a decoded "&"
        // or space inside a value would change its meaning.
        const SandboxUnderTest::Reply page = m_sandbox.get(
            m_sandbox.apiPort(), url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded));
        QCOMPARE(page.status, 200);
        QVERIFY(QString::fromUtf8(page.body).contains(query.queryItemValue(QStringLiteral("arg"))));
    }
    // If both buttons had the same link, the loop above would check one page twice and still pass.
    QVERIFY(builtIn.customerServiceUrl != builtIn.orderCustomerServiceUrl);
}

// Takes one order from creation to its payment notice. The order of the steps matters: each status
// check shows that the step just before it did, or did not, pay the order, and the token is read
// while the page still has a form.
void TestSandboxService::wholeOrderLife()
{
    const QJsonObject entry = version(1);
    const int versionId = entry.value(QStringLiteral("id")).toInt();
    const double price = entry.value(QStringLiteral("price")).toString().toDouble();
    // No other test orders with this number, so the lookups below may expect exactly one order.
    const QString mobile = QStringLiteral("13900001111");
    // The count is read before anything else because the server is shared and may have counted
    // "10" already.
    const qint64 noticesBefore = noticeCount(QStringLiteral("10"));

    const QJsonObject created = createOrder(mobile, versionId, price);
    QCOMPARE(codeOf(created), 20000);
    const QString orderNo = dataOf(created).value(QStringLiteral("order_no")).toString();
    QVERIFY(!orderNo.isEmpty());
    // Compared as a QJsonValue so that the field has to be there as a real boolean. toBool() would
    // read a missing field as false and pass.
    QCOMPARE(dataOf(created).value(QStringLiteral("is_pay")), QJsonValue(false));
    // The address that both QR codes have to hold, built from the server's own base.
    const QString payPage = m_sandbox.apiBase() + QStringLiteral("/sandbox/pay/") + orderNo;
    bool isPng = false;
    // The expected list has one entry, so the image must hold exactly one code, and with exactly
    // this text.
    QCOMPARE(QrDecoder::decodeDataUrl(dataOf(created).value(QStringLiteral("qrcode")).toString(), &isPng),
             QStringList {payPage});
    QVERIFY(isPng);

    // The Alipay code: a PNG holding a QR code of the order's pay page.
    const QJsonObject alipay = m_sandbox.call(QStringLiteral("/order/ali_url/"), {{"order_no", orderNo}});
    QCOMPARE(codeOf(alipay), 20000);
    QCOMPARE(QrDecoder::decodeDataUrl(dataOf(alipay).value(QStringLiteral("qrcode")).toString(), &isPng),
             QStringList {payPage});
    QVERIFY(isPng);

    QJsonObject status = m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", orderNo}});
    QCOMPARE(codeOf(status), 20000);
    QCOMPARE(dataOf(status).value(QStringLiteral("order_no")).toString(), orderNo);
    // Status 0 is an unpaid order and 2 a paid one. As with is_pay, a missing status must not pass
    // as 0, so the JSON values are compared.
    QCOMPARE(dataOf(status).value(QStringLiteral("status")), QJsonValue(0));

    // The buyer opens the page from the code. Showing it changes nothing: link previews and prefetches
    // open pages too.
    const SandboxUnderTest::Reply page
        = m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo);
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith(QStringLiteral("text/html")));
    const QString html = QString::fromUtf8(page.body);
    QVERIFY(html.contains(orderNo));
    QVERIFY(html.contains(entry.value(QStringLiteral("version")).toString().toHtmlEscaped()));
    QVERIFY(html.contains(QStringLiteral("¥") + entry.value(QStringLiteral("price")).toString()));
    QVERIFY(html.contains(QStringLiteral("确认支付")));
    // Asked again after the page was fetched, to show that a GET leaves the order unpaid.
    status = m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", orderNo}});
    QCOMPARE(dataOf(status).value(QStringLiteral("status")), QJsonValue(0));
    QCOMPARE(ordersOf(mobile).size(), 1);

    // A form posted from elsewhere, without the page's token or with another order's, pays nothing.
    const QString token = payToken(orderNo);
    // payToken() gives an empty string when it finds no form. Caught here, that is clearer than a
    // refused payment further down.
    QVERIFY(!token.isEmpty());
    // The second order uses another phone number so that the first number keeps a single order.
    const QString otherNo
        = dataOf(createOrder(QStringLiteral("13900001112"), versionId, price)).value("order_no").toString();
    // No form data at all, an empty token, a wrong one, and a genuine token of another order. The
    // last shows that a token is tied to its order and not just known to the server.
    for (const QByteArray &form : {QByteArray(), QByteArray("token="), QByteArray("token=00"),
                                   "token=" + payToken(otherNo).toLatin1()}) {
        const SandboxUnderTest::Reply refused
            = m_sandbox.post(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo, form,
                             QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(refused.status, 403);
        // The 403 alone does not prove that nothing was paid, so the status is read after each
        // attempt.
        status = m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", orderNo}});
        QCOMPARE(dataOf(status).value(QStringLiteral("status")), QJsonValue(0));
    }

    // Pressing "确认支付" posts the form with its token.
    const SandboxUnderTest::Reply confirmed
        = m_sandbox.post(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo,
                         "token=" + token.toLatin1(), QStringLiteral("application/x-www-form-urlencoded"));
    // A 303 makes the browser fetch the next page with GET, so reloading it does not post the
    // payment again.
    QCOMPARE(confirmed.status, 303);
    // Back to the page itself, as a browser resolves the address against the one it posted to.
    QCOMPARE(QUrl(payPage).resolved(QUrl(confirmed.location)).toString(), payPage);
    // The paid page has no form any more, so payToken() would find nothing from here on. The
    // repeated payment below uses the token saved earlier.
    const QString paidPage = QString::fromUtf8(
        m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo).body);
    QVERIFY(paidPage.contains(QStringLiteral("支付完成")));
    QVERIFY(!paidPage.contains(QStringLiteral("<form")));

    status = m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", orderNo}});
    QCOMPARE(dataOf(status).value(QStringLiteral("status")), QJsonValue(2));
    const QString paidAt = dataOf(status).value(QStringLiteral("update_time")).toString();
    // The time is kept as text and compared twice more: after the second payment and with the
    // order in the lookup.
    QVERIFY2(dateTime.match(paidAt).hasMatch(), qPrintable(paidAt));

    // Paying again changes nothing.
    m_sandbox.post(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo,
                   "token=" + token.toLatin1(), QStringLiteral("application/x-www-form-urlencoded"));
    status = m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", orderNo}});
    QCOMPARE(dataOf(status).value(QStringLiteral("update_time")).toString(), paidAt);

    const QJsonArray orders = ordersOf(mobile);
    QCOMPARE(orders.size(), 1);
    const QJsonObject order = orders.first().toObject();
    QCOMPARE(order.value(QStringLiteral("order_no")).toString(), orderNo);
    QCOMPARE(order.value(QStringLiteral("mobile")).toString(), mobile);
    QCOMPARE(order.value(QStringLiteral("version")).toString(),
             entry.value(QStringLiteral("version")).toString());
    // The lookup calls this time updated_at and the status call update_time; both must give the
    // same text.
    QCOMPARE(order.value(QStringLiteral("updated_at")).toString(), paidAt);
    // The order was placed with a number, yet the price has to come back in the catalogue's text
    // form with two decimals.
    QCOMPARE(order.value(QStringLiteral("order_price")).toString(),
             entry.value(QStringLiteral("price")).toString());
    QCOMPARE(order.value(QStringLiteral("status")), QJsonValue(2));
    QCOMPARE(order.value(QStringLiteral("download_link")).toString(),
             entry.value(QStringLiteral("download_link")).toString());

    // What the client sends once it has seen status 2.
    const QJsonObject notice = m_sandbox
                                   .post(m_sandbox.eventsPort(), QStringLiteral("/hc"),
                                         QJsonDocument(QJsonObject {{"eid", "10"}}).toJson())
                                   .json();
    QCOMPARE(codeOf(notice), 20000);
    // The notice carries an event id but no order number, so the total for that id is what can be
    // checked.
    QCOMPARE(noticeCount(QStringLiteral("10")), noticesBefore + 1);
}

void TestSandboxService::publicUrlNamesEveryLink()
{
    // Behind a TLS reverse proxy that serves the sandbox below /shop: the proxy hands this process the
    // paths without the prefix, and the buyer's phone must be given the proxy's https address.
    const QString base = QStringLiteral("https://shop.example.com:8443/shop");
    // A server of its own, because the public address is set at start. With ":memory:" it leaves
    // the shared database file alone.
    SandboxUnderTest proxied;
    // The address is passed with a slash at its end while the expected links are built from base
    // without one, so a server that simply joined the parts would give "/shop//sandbox" and fail.
    QVERIFY2(proxied.start({QStringLiteral("--db"), QStringLiteral(":memory:"),
                            QStringLiteral("--public-url"), base + QLatin1Char('/')}),
             qPrintable(proxied.failure()));
    // Returns a const object so that ["list"] on the result picks the reading operator; on a
    // non-const object it would yield a reference meant for assignment.
    const auto call = [&proxied](const char *path, const QJsonObject &body) -> const QJsonObject {
        return dataOf(proxied.call(QLatin1String(path), body));
    };
    const QJsonValue appId = call("/app/info/", {{"app_name", "CAD"}})["list"].toArray().first()["id"];
    const QJsonObject entry
        = call("/version/info/", {{"app_id", appId}})["list"].toArray().first().toObject();
    // Links in the replies must start with the public address although this request came in
    // directly on the local port.
    QVERIFY2(entry["download_link"].toString().startsWith(base + QStringLiteral("/sandbox/download/")),
             qPrintable(entry["download_link"].toString()));

    const QString mobile = QStringLiteral("13900005555");
    const QJsonObject created = call(
        "/order/wxchat_url/",
        {{"mobile", mobile}, {"version_id", entry["id"]}, {"price", entry["price"].toString().toDouble()}});
    const QString orderNo = created["order_no"].toString();
    QVERIFY(!orderNo.isEmpty());
    const QString payPage = base + QStringLiteral("/sandbox/pay/") + orderNo;
    bool isPng = false;
    QCOMPARE(QrDecoder::decodeDataUrl(created["qrcode"].toString(), &isPng), QStringList {payPage});
    const QJsonObject alipay = call("/order/ali_url/", {{"order_no", orderNo}});
    QCOMPARE(QrDecoder::decodeDataUrl(alipay["qrcode"].toString(), &isPng), QStringList {payPage});
    const QJsonArray orders = call("/order/mobile/", {{"mobile", mobile}})["list"].toArray();
    QCOMPARE(orders.size(), 1);
    // The order's download link has to match the catalogue's, so it too carries the public
    // address.
    QCOMPARE(orders.first()["download_link"].toString(), entry["download_link"].toString());

    // The page, as the proxy fetches it: its form posts back to the proxy's address of the page, and
    // paying leads there again, prefix and all.
    const SandboxUnderTest::Reply page
        = proxied.get(proxied.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo);
    QCOMPARE(page.status, 200);
    // Captures the form's action as 1 and its token as 2. The \s* between the two tags leaves the
    // page free to break the line there.
    const QRegularExpressionMatch form
        = QRegularExpression(QStringLiteral("<form method=\"post\" action=\"([^\"]*)\">\\s*"
                                            "<input type=\"hidden\" name=\"token\" value=\"([0-9a-f]+)\">"))
              .match(QString::fromUtf8(page.body));
    QVERIFY2(form.hasMatch(), page.body.constData());
    // Resolved as a browser would, against the public page address. An action of "/sandbox/pay/"
    // plus the number would start at the host's root and lose "/shop"; the same goes for the
    // redirect below.
    QCOMPARE(QUrl(payPage).resolved(QUrl(form.captured(1))).toString(), payPage);
    const SandboxUnderTest::Reply paid = proxied.post(
        proxied.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo, "token=" + form.captured(2).toLatin1(),
        QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(paid.status, 303);
    QCOMPARE(QUrl(payPage).resolved(QUrl(paid.location)).toString(), payPage);
    QCOMPARE(call("/order/pay_status/", {{"order_no", orderNo}})["status"], QJsonValue(2));
    QVERIFY(proxied.stop());
}

// Rows name a kind of price and an adjustment in yuan, and priceCheck works out the amount from
// the live catalogue, so the rows hold whatever the versions cost.
void TestSandboxService::priceCheck_data()
{
    QTest::addColumn<int>("versionIndex");
    QTest::addColumn<QString>("priceKind");
    QTest::addColumn<double>("adjustment");
    QTest::addColumn<bool>("accepted");
    // A phone number of its own per row, so that the lookup shows only this row's order.
    QTest::addColumn<QString>("mobile");

    QTest::newRow("list price") << 0 << "list" << 0.0 << true << "17700000001";
    QTest::newRow("coupon price") << 0 << "coupon" << 0.0 << true << "17700000002";
    QTest::newRow("coupon price of another version") << 2 << "coupon" << 0.0 << true << "17700000003";
    // This row and the next go one cent outside the two valid prices, below the lower and above
    // the higher.
    QTest::newRow("a cent under the coupon price") << 0 << "coupon" << -0.01 << false << "17700000004";
    QTest::newRow("a cent over the list price") << 0 << "list" << 0.01 << false << "17700000005";
    // Half a cent must not be rounded away. If the list price were 99.00, the client would send
    // 99.005, and a check that first rounded to cents could take it for a valid price.
    QTest::newRow("half a cent off") << 1 << "list" << 0.005 << false << "17700000006";
    // Sends the list price of version 1 for version 0. It must also differ from the coupon price
    // of version 0, or the server would rightly accept it.
    QTest::newRow("another version's price") << 0 << "other" << 0.0 << false << "17700000007";
    // "zero" matches none of the branches in priceCheck, so the price stays at 0.
    QTest::newRow("nothing") << 1 << "zero" << 0.0 << false << "17700000008";
}

// Orders one version at the row's price and compares the lookup before and after. An accepted
// price must add one order, a refused one none.
void TestSandboxService::priceCheck()
{
    QFETCH(int, versionIndex);
    QFETCH(QString, priceKind);
    QFETCH(double, adjustment);
    QFETCH(bool, accepted);
    QFETCH(QString, mobile);

    const QJsonObject entry = version(versionIndex);
    const double list = entry.value(QStringLiteral("price")).toString().toDouble();
    const double coupon = entry.value(QStringLiteral("discount_coupon")).toString().toDouble();
    double price = 0;
    // The difference is sent as it comes out of binary floating point, where for instance 0.3 -
    // 0.1 gives 0.19999999999999998. The server has to accept such a tiny error and still refuse
    // the half cent of another row.
    if (priceKind == QLatin1String("list"))
        price = list;
    else if (priceKind == QLatin1String("coupon"))
        price = list - coupon;
    else if (priceKind == QLatin1String("other"))
        price = version(versionIndex + 1).value(QStringLiteral("price")).toString().toDouble();
    price += adjustment;

    const int before = ordersOf(mobile).size();
    const QJsonObject reply = createOrder(mobile, entry.value(QStringLiteral("id")).toInt(), price);
    if (accepted) {
        QCOMPARE(codeOf(reply), 20000);
        // first() is the order just placed because the row's phone number is used by no other row
        // or test.
        const QJsonArray orders = ordersOf(mobile);
        QCOMPARE(orders.size(), before + 1);
        // The stored price is the server's, in cents, whatever digits the client sent.
        QCOMPARE(orders.first().toObject().value(QStringLiteral("order_price")).toString(),
                 QString::number(price, 'f', 2));
    } else {
        // A refusal has to say that the price does not match and name the list price, so the log
        // shows what was expected.
        QVERIFY(codeOf(reply) != 20000);
        QVERIFY2(msgOf(reply).contains(QStringLiteral("does not match")), qPrintable(msgOf(reply)));
        QVERIFY(msgOf(reply).contains(entry.value(QStringLiteral("price")).toString()));
        QCOMPARE(ordersOf(mobile).size(), before);
    }
}

// Each row is a path, a raw body and a piece of the message expected in the failure envelope. The
// loop gives the six calls the same four faults, 24 rows in all; the rows after it deal with
// single fields.
void TestSandboxService::badInput_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    const QString known = QStringLiteral("0000");
    for (const QString &path : {QStringLiteral("/app/info/"), QStringLiteral("/version/info/"),
                                QStringLiteral("/order/wxchat_url/"), QStringLiteral("/order/ali_url/"),
                                QStringLiteral("/order/pay_status/"), QStringLiteral("/order/mobile/")}) {
        QTest::addRow("%s not JSON", qPrintable(path))
            << path << QByteArray("{\"mobile\": 1380") << "not valid JSON";
        QTest::addRow("%s empty", qPrintable(path)) << path << QByteArray() << "not valid JSON";
        // Valid JSON of the wrong kind gets a message of its own, apart from text that cannot be
        // parsed.
        QTest::addRow("%s array", qPrintable(path)) << path << QByteArray("[]") << "must be a JSON object";
        // An absent field is reported as missing and not as having the wrong type, which the later
        // rows expect for fields that are there.
        QTest::addRow("%s no fields", qPrintable(path)) << path << QByteArray("{}") << "is missing";
    }
    QTest::newRow("app_name a number")
        << "/app/info/" << QByteArray(R"({"app_name":1})") << "\"app_name\" must be a JSON string";
    // Text is not converted: "1" is refused although it reads as a number.
    QTest::newRow("app_id a string") << "/version/info/" << QByteArray(R"({"app_id":"1"})")
                                     << "\"app_id\" must be an integral JSON number";
    QTest::newRow("unknown app_id") << "/version/info/" << QByteArray(R"({"app_id":424242})")
                                    << "no product with app_id 424242";
    // In this and the following order rows one field is wrong or absent and the others have the
    // right type, so the message has to be about that field.
    QTest::newRow("order: mobile a number")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":13800138000,"version_id":101,"price":99})")
        << "\"mobile\" must be a JSON string";
    // Lengths 3 and 12 lie just outside the range of 4 to 11 digits. The ends are covered
    // elsewhere: autoPay orders with "1234" and other tests with 11 digits.
    QTest::newRow("order: 3-digit mobile")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"138","version_id":101,"price":99})")
        << "4 to 11 digits";
    QTest::newRow("order: 12-digit mobile")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"138001380001","version_id":101,"price":99})")
        << "4 to 11 digits";
    QTest::newRow("order: mobile with letters")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"1380013800a","version_id":101,"price":99})")
        << "4 to 11 digits";
    QTest::newRow("order: version_id a string")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"13800138000","version_id":"101","price":99})")
        << "\"version_id\" must be an integral JSON number";
    // The catalogue's own text form of a price is refused in an order; the client has to convert
    // it to a number.
    QTest::newRow("order: price a string")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"13800138000","version_id":101,"price":"99.00"})")
        << "\"price\" must be a JSON number";
    QTest::newRow("order: price missing")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"13800138000","version_id":101})")
        << "\"price\" is missing";
    QTest::newRow("order: unknown version")
        << "/order/wxchat_url/" << QByteArray(R"({"mobile":"13800138000","version_id":9999,"price":99})")
        << "no version with version_id 9999";
    QTest::newRow("alipay: unknown order")
        << "/order/ali_url/" << QByteArray(R"({"order_no":"20240101000000000"})")
        << "no order with order_no \"20240101000000000\"";
    QTest::newRow("alipay: order number a number")
        << "/order/ali_url/" << QByteArray(R"({"order_no":20240101})")
        << "\"order_no\" must be a JSON string";
    // The quote and the SQL text have to be treated as an ordinary order number, found in no order
    // and repeated unchanged in the message.
    QTest::newRow("status: unknown order")
        << "/order/pay_status/" << QByteArray(R"({"order_no":"x'; DROP TABLE orders; --"})")
        << "no order with order_no \"x'; DROP TABLE orders; --\"";
    // The number is not trimmed: surrounding spaces count as characters that are not digits.
    QTest::newRow("lookup: spaces around the number")
        << "/order/mobile/" << QByteArray(R"({"mobile":" 13800138000 "})") << "4 to 11 digits";
    QTest::newRow("lookup: 3 digits")
        << "/order/mobile/" << QByteArray(R"({"mobile":"138"})") << "4 to 11 digits";
    QTest::newRow("lookup: mobile a number")
        << "/order/mobile/" << QByteArray(R"({"mobile":1380})") << "\"mobile\" must be a JSON string";
}

// No test may place a valid order for 13800138000. The bad orders with a well-formed number use
// it, and each row ends by checking that it has no orders.
void TestSandboxService::badInput()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    // Posted as raw bytes, since call() takes a JSON object and could not send a body that is
    // broken or empty.
    const SandboxUnderTest::Reply reply
        = m_sandbox.post(m_sandbox.apiPort(), QStringLiteral("/api/soft") + path, body);
    // A failure envelope, not an HTTP error: the client logs the message.
    QCOMPARE(reply.status, 200);
    const QJsonObject envelope = reply.json();
    // codeOf() gives 0 when there is no code, so this also demands that a code is present.
    QVERIFY(codeOf(envelope) != 20000 && codeOf(envelope) != 0);
    QVERIFY2(msgOf(envelope).contains(message), qPrintable(msgOf(envelope)));
    // A failure still carries an object as "data", so a client can read it the same way in both
    // cases.
    QVERIFY(envelope.value(QStringLiteral("data")).isObject());

    // Nothing was stored and the service goes on answering.
    QVERIFY(ordersOf(QStringLiteral("13800138000")).isEmpty());
}

// Separates errors of the HTTP level, which have a status of their own, from the failures in
// badInput, which arrive with status 200.
void TestSandboxService::unknownPathsAndMethods()
{
    const SandboxUnderTest::Reply unknown
        = m_sandbox.post(m_sandbox.apiPort(), QStringLiteral("/api/soft/order/refund/"), QByteArray("{}"));
    QCOMPARE(unknown.status, 404);
    QVERIFY(msgOf(unknown.json()).contains(QStringLiteral("no such call")));

    // The path exists, so a GET is answered with 405 and not with 404; the body is an envelope all
    // the same.
    const SandboxUnderTest::Reply get
        = m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/api/soft/app/info/"));
    QCOMPARE(get.status, 405);
    QVERIFY(codeOf(get.json()) != 20000);
    // As the Limits table of sandbox/README.md has it for a method not allowed.
    QCOMPARE(codeOf(get.json()), 40005);

    QCOMPARE(m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/20240101000000000")).status,
             404);
    // The body holds no token, yet the reply is 404 and not the 403 of a bad token: an unknown
    // order is reported before the token counts.
    QCOMPARE(
        m_sandbox.post(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/20240101000000000"), QByteArray())
            .status,
        404);
    // The encoded slash belongs to the order number and must not turn the request into another
    // path.
    QCOMPARE(m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/..%2Fetc")).status, 404);
}

// Counts are per event id, and equal notices are not merged: sending "10" twice raises its count
// by two and leaves that of "11" alone.
void TestSandboxService::paymentNotices()
{
    const qint64 tens = noticeCount(QStringLiteral("10"));
    const qint64 elevens = noticeCount(QStringLiteral("11"));
    const QByteArray notice = QJsonDocument(QJsonObject {{"eid", "10"}}).toJson();
    QCOMPARE(codeOf(m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), notice).json()), 20000);
    QCOMPARE(codeOf(m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), notice).json()), 20000);
    QCOMPARE(codeOf(m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), R"({"eid":"11"})").json()),
             20000);
    QCOMPARE(noticeCount(QStringLiteral("10")), tens + 2);
    QCOMPARE(noticeCount(QStringLiteral("11")), elevens + 1);

    // An id that is a number, a missing one, a body in form encoding and an empty id. Each is
    // refused in an envelope with a message, under HTTP status 200.
    for (const QByteArray &bad :
         {QByteArray(R"({"eid":10})"), QByteArray("{}"), QByteArray("eid=10"), QByteArray(R"({"eid":""})")}) {
        const SandboxUnderTest::Reply reply
            = m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), bad);
        QCOMPARE(reply.status, 200);
        QVERIFY2(codeOf(reply.json()) != 20000 && !msgOf(reply.json()).isEmpty(), bad.constData());
    }
    // None of the bad bodies was counted; in particular the number 10 was not taken for the text
    // "10".
    QCOMPARE(noticeCount(QStringLiteral("10")), tens + 2);
    // The events port serves notices only.
    QCOMPARE(m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/api/soft/app/info/"), "{}").status, 404);
}

// Fills the table of event ids up to its limit of 256. It stays full for later tests on the same
// server process, which can then count only ids that are already known.
void TestSandboxService::eventTableIsBounded()
{
    // One id of 60 * 1024 = 61440 characters, refused with a code of its own before the table is
    // filled.
    const QByteArray huge
        = QJsonDocument(QJsonObject {{"eid", QString(60 * 1024, QLatin1Char('e'))}}).toJson();
    const QJsonObject refused = m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), huge).json();
    QCOMPARE(codeOf(refused), 40029);
    // Relies on earlier tests having put "10" and "11" into the table: at most 254 of the 300 new
    // ids then fit, so the number accepted stays below 256.
    int accepted = 0;
    for (int i = 0; i < 300; ++i) {
        const QByteArray notice
            = QJsonDocument(QJsonObject {{"eid", QStringLiteral("bulk-%1").arg(i)}}).toJson();
        accepted
            += codeOf(m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), notice).json()) == 20000;
    }
    QVERIFY(accepted < 256);
    // The size must be exactly 256: a smaller table would have refused ids too early, a larger one
    // would have ignored the limit.
    const QJsonObject reply = m_sandbox.get(m_sandbox.eventsPort(), QStringLiteral("/sandbox/events")).json();
    QCOMPARE(dataOf(reply).value(QStringLiteral("counts")).toObject().size(), 256);
    // Ids already known go on counting.
    const qint64 tens = noticeCount(QStringLiteral("10"));
    QCOMPARE(codeOf(m_sandbox.post(m_sandbox.eventsPort(), QStringLiteral("/hc"), R"({"eid":"10"})").json()),
             20000);
    QCOMPARE(noticeCount(QStringLiteral("10")), tens + 1);
}

// Requests paths with encoded line breaks followed by text that looks like a log record, then
// checks that the server's output has no line beginning with that text.
void TestSandboxService::logLinesCannotBeForged()
{
    const QByteArray forged
        = "2024-01-01T00:00:00.000 api 6.6.6.6 POST /api/soft/order/pay_status/ 200 code=20000";
    // %0D%0A decodes to a carriage return and line feed. If the log wrote the decoded path, the
    // rest would stand on a line of its own and read like a genuine request.
    const QString path = QStringLiteral("/sandbox/pay/x%0D%0A")
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(forged)));
    QCOMPARE(m_sandbox.get(m_sandbox.apiPort(), path).status, 404);
    // The same through the API path, this time with a line feed alone.
    QCOMPARE(m_sandbox
                 .post(m_sandbox.apiPort(),
                       QStringLiteral("/api/soft/x%0A")
                           + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(forged))),
                       "{}")
                 .status,
             404);
    // The output comes from another process and may arrive after the reply, hence the wait. The
    // expected text shows the form the log uses: the colons are plain again, while the line break
    // and the space stay encoded.
    TRY_VERIFY_WITH_TIMEOUT(m_sandbox.output().contains("/sandbox/pay/x%0D%0A2024-01-01T00:00:00.000%20api"),
                            patienceMs);
    // The first 30 characters, "2024-01-01T00:00:00.000 api 6.", are enough to recognise the
    // forged record. The loop goes through all output so far, and no line may hold a carriage
    // return either.
    for (const QByteArray &line : m_sandbox.output().split('\n'))
        QVERIFY2(!line.startsWith(forged.left(30)) && !line.contains('\r'), line.constData());
}

// Places 6 * 8 = 48 orders for one phone number from several threads at once and checks that none
// is lost and no order number is given out twice.
void TestSandboxService::concurrentOrders()
{
    const QJsonObject entry = version(0);
    const int versionId = entry.value(QStringLiteral("id")).toInt();
    const double price = entry.value(QStringLiteral("price")).toString().toDouble();
    const QString mobile = QStringLiteral("15500002222");
    // Built once before the threads start; they only read it, so it needs no lock.
    const QByteArray body
        = QJsonDocument(QJsonObject {{"mobile", mobile}, {"version_id", versionId}, {"price", price}})
              .toJson();

    const int threads = 6;
    const int each = 8;
    // Sized in advance, so that each thread appends to the list at its own index and the vector
    // does not move its elements while they run. That makes a lock unnecessary.
    std::vector<QStringList> numbers(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The workers
        // only collect: QVERIFY would return from the lambda and not from the test, so the checks
        // wait until after the join.
        workers.emplace_back([this, &numbers, &body, t] {
            for (int i = 0; i < each; ++i) {
                const QJsonObject reply = m_sandbox.callRaw(QStringLiteral("/order/wxchat_url/"), body);
                numbers[t].append(dataOf(reply).value(QStringLiteral("order_no")).toString());
            }
        });
    }
    // All threads are joined before the first check. A failing QVERIFY leaves the function at
    // once, and destroying a std::thread that is still joinable ends the whole program.
    for (std::thread &worker : workers)
        worker.join();

    QSet<QString> unique;
    for (const QStringList &list : numbers) {
        for (const QString &number : list) {
            QVERIFY(!number.isEmpty());
            unique.insert(number);
        }
    }
    // A repeated number would shrink the set below 48. The lookup after it shows that each order
    // was also stored.
    QCOMPARE(unique.size(), threads * each);
    QCOMPARE(ordersOf(mobile).size(), threads * each);
}

// With --auto-pay the order becomes paid without its page being opened or a token posted. The
// shared server runs without the option, so this needs a second one.
void TestSandboxService::autoPay()
{
    SandboxUnderTest demo;
    QVERIFY2(demo.start({QStringLiteral("--db"), QStringLiteral(":memory:"), QStringLiteral("--auto-pay"),
                         QStringLiteral("0.2")}),
             qPrintable(demo.failure()));
    const QJsonObject app = demo.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}});
    const int appId
        = dataOf(app).value(QStringLiteral("list")).toArray().first().toObject().value("id").toInt();
    const QJsonObject entry = dataOf(demo.call(QStringLiteral("/version/info/"), {{"app_id", appId}}))
                                  .value(QStringLiteral("list"))
                                  .toArray()
                                  .first()
                                  .toObject();
    // A four-digit number is the shortest that an order accepts.
    const QJsonObject created
        = demo.call(QStringLiteral("/order/wxchat_url/"),
                    {{"mobile", "1234"},
                     {"version_id", entry.value(QStringLiteral("id"))},
                     {"price", entry.value(QStringLiteral("price")).toString().toDouble()}});
    const QString orderNo = dataOf(created).value(QStringLiteral("order_no")).toString();
    QVERIFY(!orderNo.isEmpty());
    // The macro evaluates its expression again on each try, so every round sends a new status
    // request until the order is paid or patienceMs has passed.
    TRY_COMPARE_WITH_TIMEOUT(dataOf(demo.call(QStringLiteral("/order/pay_status/"), {{"order_no", orderNo}}))
                                 .value("status")
                                 .toInt(),
                             2, patienceMs);
    QVERIFY(demo.stop());
    // Read after the process has stopped, when no more output can follow.
    QVERIFY(demo.output().contains("auto-pay " + orderNo.toLatin1()));
}

// Places a paid and an unpaid order, stops the server and starts it again on the same file, then
// compares the lookup from before with the one after. Later tests go on with the restarted server.
void TestSandboxService::ordersSurviveRestart()
{
    const QString mobile = QStringLiteral("18600003333");
    const QJsonObject entry = version(2);
    // Ordering at the coupon price shows that the price actually charged is kept, since the list
    // price could be taken from the catalogue again.
    const double couponPrice = entry.value(QStringLiteral("price")).toString().toDouble()
        - entry.value(QStringLiteral("discount_coupon")).toString().toDouble();
    const QString paidNo = dataOf(createOrder(mobile, entry.value(QStringLiteral("id")).toInt(), couponPrice))
                               .value("order_no")
                               .toString();
    const QString unpaidNo
        = dataOf(createOrder(mobile, entry.value(QStringLiteral("id")).toInt(), couponPrice))
              .value("order_no")
              .toString();
    QCOMPARE(m_sandbox
                 .post(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + paidNo,
                       "token=" + payToken(paidNo).toLatin1(),
                       QStringLiteral("application/x-www-form-urlencoded"))
                 .status,
             303);
    // Taken after the payment, so that it holds one order with status 2 and one with status 0.
    const QJsonArray before = ordersOf(mobile);
    QCOMPARE(before.size(), 2);

    // Stops cleanly on SIGTERM, with a last line, and comes back on the same file.
    QVERIFY(m_sandbox.stop());
    QVERIFY(m_sandbox.output().contains("storefront-sandbox stopped (SIGTERM)"));
    QVERIFY2(m_sandbox.start({QStringLiteral("--db"), m_database}), qPrintable(m_sandbox.failure()));

    const QJsonArray after = ordersOf(mobile);
    QCOMPARE(after.size(), 2);
    // Compared position by position, so the order of the list has to survive as well. Number,
    // price, status and time are all part of the comparison.
    for (int i = 0; i < 2; ++i) {
        QJsonObject was = before.at(i).toObject();
        QJsonObject is = after.at(i).toObject();
        // The only thing allowed to move is the port inside the download link.
        was.remove(QStringLiteral("download_link"));
        is.remove(QStringLiteral("download_link"));
        QCOMPARE(is, was);
    }
    QCOMPARE(
        dataOf(m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", paidNo}})).value("status"),
        QJsonValue(2));
    QCOMPARE(dataOf(m_sandbox.call(QStringLiteral("/order/pay_status/"), {{"order_no", unpaidNo}}))
                 .value("status"),
             QJsonValue(0));
    QCOMPARE(after.at(0).toObject().value(QStringLiteral("download_link")).toString(),
             entry.value(QStringLiteral("download_link"))
                 .toString()
                 .replace(QRegularExpression(QStringLiteral(":\\d+/")),
                          QStringLiteral(":%1/").arg(m_sandbox.apiPort())));
}

// The exit codes tell the cases apart: 0 for the help text, 2 for arguments that cannot be used,
// and 1 when the arguments are fine but the catalogue is not.
void TestSandboxService::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text"); // in standard output or standard error

    // Written to the shared temporary directory, because the rows are run only after this function
    // has returned.
    const QString badCatalogue = m_dir.filePath(QStringLiteral("bad-catalogue.json"));
    QFile file(badCatalogue);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The price is the number 99 where the catalogue needs text. The error has to name the exact
    // place, products[0].versions[0].price.
    file.write(R"({"products":[{"id":1,"app_name":"CAD","versions":[{"id":1,"version":"A","price":99}]}]})");
    // Closing writes the buffered text to the disk before the server process reads the file.
    file.close();

    QTest::newRow("help") << QStringList {"--help"} << 0 << "--auto-pay <seconds>";
    QTest::newRow("bad option") << QStringList {"--port", "http"} << 2 << "--port";
    QTest::newRow("bad public URL")
        << QStringList {"--public-url", "shop.example.com/sandbox"} << 2
        << "--public-url: \"shop.example.com/sandbox\" is not an http or https URL";
    QTest::newRow("bad catalogue") << QStringList {"--catalogue", badCatalogue, "--db", ":memory:"} << 1
                                   << "products[0].versions[0].price";
    QTest::newRow("missing catalogue")
        << QStringList {"--catalogue", m_dir.filePath("none.json"), "--db", ":memory:"} << 1 << "none.json";
}

// Uses QProcess directly because these runs are expected to end by themselves, without the stop
// that the other servers need.
void TestSandboxService::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QProcess process;
    process.start(SandboxLauncher::executable(), arguments);
    // A server that accepted the arguments by mistake would keep running, and the test would fail
    // here after ten seconds.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    // Help and errors may go to different channels, so both are read, after the process has ended
    // and its output is complete.
    const QString output = QString::fromUtf8(process.readAllStandardOutput())
        + QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(output.contains(text), qPrintable(output));
    // The row for help checks one option by its text; here the other options have to be listed
    // too.
    if (arguments == QStringList {"--help"}) {
        for (const char *option : {"--listen", "--port", "--events-port", "--public-host", "--public-url",
                                   "--db", "--catalogue", "--auto-pay", "--tls-cert", "--tls-key"})
            QVERIFY(output.contains(QLatin1String(option)));
    }
}

// Starts a second server on the API port that the first one holds. It has to give up with exit
// code 1 and say why.
void TestSandboxService::busyPortIsReported()
{
    QProcess second;
    // Events port 0 lets the system pick a free one, so the API port is the only one that can
    // clash.
    second.start(SandboxLauncher::executable(),
                 {QStringLiteral("--port"), QString::number(m_sandbox.apiPort()),
                  QStringLiteral("--events-port"), QStringLiteral("0"), QStringLiteral("--db"),
                  QStringLiteral(":memory:")});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("cannot listen")));
    // The first one is unharmed.
    QCOMPARE(codeOf(m_sandbox.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}})), 20000);
}

// The price travels as a JSON number, as the call demands; priceCheck uses this to send amounts
// that are slightly off.
QJsonObject TestSandboxService::createOrder(const QString &mobile, int versionId, double price)
{
    return m_sandbox.call(QStringLiteral("/order/wxchat_url/"),
                          {{"mobile", mobile}, {"version_id", versionId}, {"price", price}});
}

// A refused lookup comes out as an empty list, just like a number without orders.
QJsonArray TestSandboxService::ordersOf(const QString &mobile)
{
    return dataOf(m_sandbox.call(QStringLiteral("/order/mobile/"), {{"mobile", mobile}}))
        .value(QStringLiteral("list"))
        .toArray();
}

// Reads the token from the hidden field of the page, which does not pay the order. The result is
// empty if the page has no such field, as for a paid order.
QString TestSandboxService::payToken(const QString &orderNo)
{
    static const QRegularExpression token(QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""));
    const SandboxUnderTest::Reply page
        = m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + orderNo);
    return token.match(QString::fromUtf8(page.body)).captured(1);
}

// An id not yet counted gives 0, so the difference is right for its first notice too. JSON numbers
// are doubles, which hold whole counts exactly up to 2^53.
qint64 TestSandboxService::noticeCount(const QString &eventId)
{
    const QJsonObject reply = m_sandbox.get(m_sandbox.eventsPort(), QStringLiteral("/sandbox/events")).json();
    return qint64(dataOf(reply).value(QStringLiteral("counts")).toObject().value(eventId).toDouble());
}

// Asks the server anew each time, so the download link has the current port even after a restart.
// The index wraps around: with three versions, index 3 gives the first. The list must not be
// empty, as its size is the divisor.
QJsonObject TestSandboxService::version(int index)
{
    const QJsonObject app = m_sandbox.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}});
    const int appId
        = dataOf(app).value(QStringLiteral("list")).toArray().first().toObject().value("id").toInt();
    const QJsonArray list = dataOf(m_sandbox.call(QStringLiteral("/version/info/"), {{"app_id", appId}}))
                                .value(QStringLiteral("list"))
                                .toArray();
    return list.at(index % list.size()).toObject();
}

// Needs no display: the main function creates a QCoreApplication, which is enough for processes
// and timed waits. The .moc file has to be included because the class with Q_OBJECT is defined in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestSandboxService)
#include "tst_sandboxservice.moc"
