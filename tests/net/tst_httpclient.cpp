#include "hostilereplies.h"
#include "logcapture.h"
#include "net/httpclient.h"
#include "net/replylimits.h"
#include "net/requestbodies.h"
#include "net/storefrontsettings.h"
#include "patience.h"
#include "rawhttpserver.h"
#include "testserver.h"
#include "trywait.h"

#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>

namespace {

// An upper bound, not a delay: the waits that use it end as soon as the expected state is there,
// so a generous value costs time only when a test is failing.
constexpr int replyWaitMs = patienceMs;
// Given as the client's transfer timeout where something else is expected to end the call. It must
// stay well above the 500 ms deadlines used below, or the timeout could end those calls first and
// change the failure text.
constexpr int normalTimeoutMs = 5000;

// Lets one server handler hold its answer until another handler has run.
class Gate
{
public:
    // Opening is permanent: m_open is never set back, so a waitOpen() that begins after this call
    // returns at once and no wake-up can be missed.
    void open()
    {
        {
            // The lock covers only the write to the flag. It is released before the notification,
            // so a woken waiter does not run straight into a mutex that is still held.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Returns true once the gate is open and false if replyWaitMs passes first. The handlers below
    // ignore the result and answer either way, so a test that never opens the gate delays the
    // server thread for a limited time instead of blocking it for good.
    bool waitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before sleeping and after each wake-up, so a gate that is
        // already open and a spurious wake-up are both handled.
        return m_changed.wait_for(lock, std::chrono::milliseconds(replyWaitMs), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// For a wait that failed: what the client said instead.
QByteArray arrivedInstead(const QSignalSpy &responses, const QSignalSpy &errors)
{
    // Both signals carry the payload first and the tag second, which is why at(0) and at(1) fit
    // either spy. A reply is described by its size only, because some bodies here are hundreds of
    // kilobytes long.
    QStringList seen;
    for (const QList<QVariant> &response : responses)
        seen << QStringLiteral("a reply of %1 bytes for %2")
                    .arg(response.at(0).toByteArray().size())
                    .arg(response.at(1).toString());
    for (const QList<QVariant> &error : errors)
        seen << QStringLiteral("error \"%1\" for %2").arg(error.at(0).toString(), error.at(1).toString());
    // The returned array is a temporary. Callers take constData() from it inside the QVERIFY2
    // expression, where it lives until the check is done; a pointer kept for longer would dangle.
    return (seen.isEmpty() ? QStringLiteral("neither a reply nor an error") : seen.join(QStringLiteral("; ")))
        .toUtf8();
}

// Selects the server handler in hostileReplyIsATransportFailure(). The data table stores this
// value instead of a handler, since the handlers need a counter that is created for each run.
enum class Hostile { Endless, GzipBomb, Dripping };

// Each way of cutting a reply short is tried this often in a row: which of Qt's paths a cut takes
// depends on how the bytes and the end of the connection fall into the client's reads.
constexpr int cutRepeats = 20;

} // namespace

// Needed so that these types can be stored in a QVariant, which is how addColumn() and QFETCH pass
// them. The macro specialises a Qt template and so has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Hostile)
Q_DECLARE_METATYPE(RawHttpServer::Cut)

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void signalsKeepTheirSignatures();
    void postsToBaseUrlOrFullUrl_data();
    void postsToBaseUrlOrFullUrl();
    void tagIsThePathBelowTheBase_data();
    void tagIsThePathBelowTheBase();
    void baseSpelledInCapitalsStillTagsByPath();
    void eachOutcomeCarriesItsRequestsContext();
    void httpErrorStatusIsAFailure_data();
    void httpErrorStatusIsAFailure();
    void redirectIsRefusedAndSaysSo_data();
    void redirectIsRefusedAndSaysSo();
    void refusedConnectionIsAFailure();
    void emptyBodyIsAnEmptySuccess();
    void overlappingRequestsReportOnceEach();
    void everyReplyIsDestroyedOnceAfterItsSignal();
    void serverThatNeverAnswersTimesOut();
    void hostileReplyIsATransportFailure_data();
    void hostileReplyIsATransportFailure();
    void cutShortReplyIsATransportFailure_data();
    void cutShortReplyIsATransportFailure();
    void chunkedDocumentWithoutItsLastChunk_data();
    void chunkedDocumentWithoutItsLastChunk();
    void wholeChunkedReplyArrives();
    void headerSectionsAreBounded_data();
    void headerSectionsAreBounded();
    void endlessHeadersAreCutAndTheirConnectionClosed_data();
    void endlessHeadersAreCutAndTheirConnectionClosed();
    void largestAllowedReplyArrivesWhole();
    void repliesAreAskedForUnencoded();
    void defaultConstructionUsesTheBuiltInService();
    void serviceUrlsFollowTheScheme_data();
    void serviceUrlsFollowTheScheme();
    void requestLeavesWithoutTheEventLoop();
};

void TestHttpClient::signalsKeepTheirSignatures()
{
    // The main window connects by signature text, so these must not drift.
    const QMetaObject &meta = HttpClient::staticMetaObject;
    QCOMPARE(meta.className(), "HttpClient");
    // indexOfSignal() compares normalised text, in which "const QByteArray&" becomes "QByteArray".
    // Without the normalising step the lookup would give -1 even for a signal that exists.
    const int response = meta.indexOfSignal(
        QMetaObject::normalizedSignature("responseReceived(const QByteArray&,QString)").constData());
    const int error = meta.indexOfSignal(
        QMetaObject::normalizedSignature("errorOccurred(const QString&,QString)").constData());
    QVERIFY(response >= 0);
    // The meta-object numbers signals in the order of their declaration, so this pins
    // responseReceived before errorOccurred as well as the existence of both.
    QVERIFY(error > response);
    QCOMPARE(meta.method(response).parameterNames(), QList<QByteArray>({"response", "url"}));
    QCOMPARE(meta.method(error).parameterNames(), QList<QByteArray>({"error", "url"}));
    // The slot lookup ignores access, so a private slot is found too; its access is then checked
    // separately.
    const int slot = meta.indexOfSlot("replyFinished(QNetworkReply*)");
    QVERIFY(slot >= 0);
    QCOMPARE(meta.method(slot).access(), QMetaMethod::Private);

    HttpClient client;
    // The manager is reached as a child object because the tests have no other handle on it. Other
    // tests below depend on this lookup, so the client has to remain the manager's parent.
    QNetworkAccessManager *manager = client.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    QCOMPARE(manager->parent(), &client);

    // Connections by signature text resolve.
    QSignalSpy byTextResponse(&client, SIGNAL(responseReceived(const QByteArray &, QString)));
    QSignalSpy byTextError(&client, SIGNAL(errorOccurred(const QString &, QString)));
    // A spy whose signature text matches no signal is still constructed but reports itself
    // invalid, so these checks are what proves that the text resolves.
    QVERIFY(byTextResponse.isValid());
    QVERIFY(byTextError.isValid());
}

void TestHttpClient::postsToBaseUrlOrFullUrl_data()
{
    QTest::addColumn<QString>("sent"); // argument of sendRequest; "@" stands for the server's root
    QTest::addColumn<QString>("serverPath"); // path the server sees
    QTest::addColumn<QString>("tag"); // expected reply tag; "@" as above

    QTest::newRow("path") << "/app/info/"
                          << "/api/soft/app/info/"
                          << "/app/info/";
    // Base and path are joined as plain text, with no slash put between them: "/api/soft" and
    // "app/info/" give "/api/softapp/info/". Taking the base off again leaves the tag exactly as
    // it was sent.
    QTest::newRow("path without leading slash") << "app/info/"
                                                << "/api/softapp/info/"
                                                << "app/info/";
    // A full URL outside the base has nothing to be shortened by, so its tag is the whole URL.
    QTest::newRow("full URL") << "@/hc"
                              << "/hc"
                              << "@/hc";
    // A full URL that lies below the base is tagged like a path, so here the tag differs from the
    // text passed to sendRequest().
    QTest::newRow("full URL below the base") << "@/api/soft/order/mobile/"
                                             << "/api/soft/order/mobile/"
                                             << "/order/mobile/";
}

void TestHttpClient::postsToBaseUrlOrFullUrl()
{
    QFETCH(QString, sent);
    QFETCH(QString, serverPath);
    QFETCH(QString, tag);

    TestServer server;
    // The server's address is known only once it runs, so the table holds "@" and the real root is
    // put in here: "@/hc" becomes the server's URL followed by "/hc".
    sent.replace(QLatin1String("@"), server.url());
    tag.replace(QLatin1String("@"), server.url());
    const QByteArray answer = R"({"code": 20000, "data": {"ok": true}})";
    server.setReply(serverPath, answer);

    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);

    const QByteArray body = RequestBodies::newOrder(QStringLiteral("13800138000"), 7, 99.5);
    client.sendRequest(sent, body);
    // wait() turns the event loop and counts only signals emitted after it starts. It works here
    // because sendRequest() returns before the outcome is reported.
    QVERIFY2(responses.wait(replyWaitMs), arrivedInstead(responses, errors).constData());

    QCOMPARE(responses.size(), 1);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(responses.at(0).at(0).toByteArray(), answer);
    QCOMPARE(responses.at(0).at(1).toString(), tag);

    const QList<TestServer::Recorded> seen = server.requests();
    // One recorded request shows that nothing was sent twice, and it makes the at(0) accesses
    // below valid.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).method, QStringLiteral("POST"));
    QCOMPARE(seen.at(0).path, serverPath);
    QCOMPARE(seen.at(0).contentType, QStringLiteral("application/json"));
    QCOMPARE(seen.at(0).body, body);
    // Pins the exact bytes on the wire, not just equivalent JSON: keys in alphabetical order, an
    // indent of four spaces, 99.5 without padding zeros, and a newline at the end.
    QCOMPARE(seen.at(0).body,
             QByteArray("{\n"
                        "    \"mobile\": \"13800138000\",\n"
                        "    \"price\": 99.5,\n"
                        "    \"version_id\": 7\n"
                        "}\n"));
}

void TestHttpClient::httpErrorStatusIsAFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("phrase"); // what the reason line says
    QTest::newRow("404") << 404 << "Not Found";
    QTest::newRow("500") << 500 << "Internal Server Error";
}

void TestHttpClient::httpErrorStatusIsAFailure()
{
    QFETCH(int, status);
    QFETCH(QString, phrase);

    TestServer server;
    server.setReply(QStringLiteral("/api/soft/order/pay_status/"), R"({"code": 20000})", status);
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    LogCapture log;

    client.sendRequest(ApiPath::payStatus, RequestBodies::payStatus(QStringLiteral("N1")));
    QVERIFY2(errors.wait(replyWaitMs), arrivedInstead(responses, errors).constData());

    QCOMPARE(errors.size(), 1);
    QCOMPARE(responses.size(), 0);
    const QString why = errors.at(0).at(0).toString();
    QVERIFY2(why.contains(phrase), qPrintable(why));
    QCOMPARE(errors.at(0).at(1).toString(), ApiPath::payStatus);
    // The line that says where stays as it was; the reason follows on a line of its own.
    QCOMPARE(
        log.linesStartingWith(QStringLiteral("[WARNING]")),
        QStringList(
            {QStringLiteral("[WARNING]urlerror: QUrl(\"%1/api/soft/order/pay_status/\")").arg(server.url()),
             QStringLiteral("[WARNING]urlerror reason: \"%1\"").arg(why)}));
}

void TestHttpClient::redirectIsRefusedAndSaysSo_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("call"); // a path below the base, or "@" + a path on the server
    for (const int status : {307, 308}) {
        QTest::addRow("%d, new order", status) << status << ApiPath::newOrder;
        QTest::addRow("%d, payment notice", status) << status << QStringLiteral("@/hc");
        QTest::addRow("%d, pay status", status) << status << ApiPath::payStatus;
    }
}

// A redirect that keeps the method is not followed, whether the call may repeat or not, and the log
// says so; nothing was lost on the way.
void TestHttpClient::redirectIsRefusedAndSaysSo()
{
    QFETCH(int, status);
    QFETCH(QString, call);

    TestServer server;
    const bool full = call.startsWith(QLatin1Char('@'));
    const QString serverPath = full ? call.mid(1) : QStringLiteral("/api/soft") + call;
    const QString target = server.url(QStringLiteral("/elsewhere/"));
    server.setHandler(serverPath, [status, target](const httplib::Request &, httplib::Response &response) {
        response.status = status;
        response.set_header("Location", target.toStdString());
        response.set_content(R"({"code": 20000, "msg": "ok", "data": {"status": 2}})", "application/json");
    });
    server.setReply(QStringLiteral("/elsewhere/"), R"({"code": 20000})");
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs, 0);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    LogCapture log;

    client.sendRequest(full ? server.url(serverPath) : call, RequestBodies::paymentNotice());
    QVERIFY2(errors.wait(replyWaitMs), arrivedInstead(responses, errors).constData());

    QCOMPARE(responses.size(), 0);
    const QString why = QStringLiteral("Redirect refused: HTTP %1 to %2").arg(status).arg(target);
    QCOMPARE(errors.at(0).at(0).toString(), why);
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]")),
             QStringList({QStringLiteral("[WARNING]urlerror: QUrl(\"%1\")").arg(server.url(serverPath)),
                          QStringLiteral("[WARNING]urlerror reason: \"%1\"").arg(why)}));
    QCOMPARE(server.requestCount(serverPath), 1);
    QCOMPARE(server.requestCount(QStringLiteral("/elsewhere/")), 0);
}

void TestHttpClient::refusedConnectionIsAFailure()
{
    // The server is destroyed at the end of the inner block and only its address is kept. The
    // client then connects to a port that was in use a moment ago and where the server no longer
    // accepts connections.
    QString deadBase;
    {
        TestServer gone;
        deadBase = gone.baseUrl();
    }
    HttpClient client(nullptr, deadBase, normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);

    client.sendRequest(ApiPath::appInfo, RequestBodies::appInfo(QStringLiteral("CAD")));
    QVERIFY2(errors.wait(replyWaitMs), arrivedInstead(responses, errors).constData());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(responses.size(), 0);
    QCOMPARE(errors.at(0).at(1).toString(), ApiPath::appInfo);
}

void TestHttpClient::emptyBodyIsAnEmptySuccess()
{
    TestServer server;
    // A successful status with no content has to come through as responseReceived with an empty
    // array. Whoever receives it must therefore be ready for a body that is not JSON.
    server.setReply(QStringLiteral("/api/soft/order/ali_url/"), QByteArray());
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);

    client.sendRequest(ApiPath::aliUrl, RequestBodies::aliUrl(QStringLiteral("N1")));
    QVERIFY2(responses.wait(replyWaitMs), arrivedInstead(responses, errors).constData());
    QCOMPARE(errors.size(), 0);
    QVERIFY(responses.at(0).at(0).toByteArray().isEmpty());
    QCOMPARE(responses.at(0).at(1).toString(), ApiPath::aliUrl);
}

void TestHttpClient::overlappingRequestsReportOnceEach()
{
    TestServer server;
    Gate gate;
    // The request sent first is held until the client has the answers to the later ones.
    server.setHandler(QStringLiteral("/api/soft/first/"),
                      [&gate](const httplib::Request &, httplib::Response &response) {
                          gate.waitOpen();
                          response.set_content("first", "application/json");
                      });
    server.setReply(QStringLiteral("/api/soft/second/"), "second");

    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);

    // Three calls overlap here, two of them to the same path, so the client cannot tell replies
    // apart by URL alone or allow only one request at a time.
    client.sendRequest(QStringLiteral("/first/"), "{}");
    client.sendRequest(QStringLiteral("/second/"), "{}");
    client.sendRequest(QStringLiteral("/second/"), "{}");
    // Two replies can arrive only if the held first request does not block the later ones. Opening
    // the gate before this point would leave the order of arrival to chance and make the tag list
    // below unreliable.
    TRY_COMPARE_WITH_TIMEOUT(responses.size(), 2, replyWaitMs);
    gate.open();
    TRY_COMPARE_WITH_TIMEOUT(responses.size(), 3, replyWaitMs);

    QCOMPARE(errors.size(), 0);
    QStringList tags;
    for (const QList<QVariant> &response : responses) {
        // The server's bodies are the bare path names, so wrapping one in slashes has to give its
        // tag: "second" becomes "/second/". A body delivered with another request's tag fails
        // here.
        const QString tag = response.at(1).toString();
        // Each body arrives with the tag of its own request.
        QCOMPARE(QStringLiteral("/%1/").arg(QString::fromUtf8(response.at(0).toByteArray())), tag);
        tags.append(tag);
    }
    QCOMPARE(
        tags,
        QStringList({QStringLiteral("/second/"), QStringLiteral("/second/"), QStringLiteral("/first/")}));
}

void TestHttpClient::everyReplyIsDestroyedOnceAfterItsSignal()
{
    TestServer server;
    server.setReply(QStringLiteral("/api/soft/ok/"), R"({"code": 20000})");
    server.setReply(QStringLiteral("/api/soft/broken/"), "oops", 500);

    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);

    // The test connects to the manager itself because the client's signals do not show when a
    // reply object is finished or destroyed.
    QNetworkAccessManager *manager = client.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    int finished = 0;
    int destroyed = 0;
    int reportedBeforeManagerReturned = 0;
    // Runs after the client's own slot, since that connection was made first.
    connect(manager, &QNetworkAccessManager::finished, this, [&](QNetworkReply *reply) {
        ++finished;
        // Holds only if the client has already emitted its own signal during the same finished()
        // emission. At the third finished reply, for example, the two spies together must hold
        // three entries; a client that put off its report would be one behind.
        if (responses.size() + errors.size() == finished)
            ++reportedBeforeManagerReturned;
        // The reply must still exist and belong to the manager at this point, since it is being
        // passed to the remaining slots of finished(). Deleting it directly in the client's slot
        // would leave them with a dangling pointer.
        QVERIFY(reply->parent() == manager);
        connect(reply, &QObject::destroyed, this, [&destroyed] { ++destroyed; });
    });

    client.sendRequest(QStringLiteral("/ok/"), "{}");
    client.sendRequest(QStringLiteral("/broken/"), "{}");
    // No reply is set up for this path, so the server refuses it. Together with "/broken/" it
    // makes the two errors expected below, next to the two successes from "/ok/".
    client.sendRequest(QStringLiteral("/missing/"), "{}");
    client.sendRequest(QStringLiteral("/ok/"), "{}");
    TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), 4, replyWaitMs);
    QCOMPARE(responses.size(), 2);
    QCOMPARE(errors.size(), 2);
    QCOMPARE(finished, 4);
    QCOMPARE(reportedBeforeManagerReturned, 4);

    // Destruction comes later than the signal and needs further turns of the event loop, so it is
    // waited for instead of being compared at once. Exactly four means one destruction for each of
    // the four replies.
    TRY_COMPARE_WITH_TIMEOUT(destroyed, 4, replyWaitMs);
    QCOMPARE(manager->findChildren<QNetworkReply *>().size(), 0);
}

void TestHttpClient::serverThatNeverAnswersTimesOut()
{
    TestServer server;
    server.setNeverAnswer(QStringLiteral("/api/soft/order/mobile/"));
    server.setReply(QStringLiteral("/api/soft/app/info/"), R"({"code": 20000})");

    // The transfer timeout is short so that the silent path fails quickly. It also applies to the
    // request that is answered, whose reply has to arrive within the same 300 ms.
    HttpClient client(nullptr, server.baseUrl(), 300);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);

    client.sendRequest(ApiPath::ordersByMobile, RequestBodies::ordersByMobile(QStringLiteral("13800138000")));
    client.sendRequest(ApiPath::appInfo, RequestBodies::appInfo(QStringLiteral("CAD")));
    // Waits for the error, which is expected last: the other reply should have been recorded while
    // the timeout was still running, so it can be checked without a wait of its own.
    QVERIFY2(errors.wait(replyWaitMs), arrivedInstead(responses, errors).constData());

    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(1).toString(), ApiPath::ordersByMobile);
    // The request that was answered is not disturbed by the one that timed out.
    QCOMPARE(responses.size(), 1);
    QCOMPARE(responses.at(0).at(1).toString(), ApiPath::appInfo);
}

void TestHttpClient::tagIsThePathBelowTheBase_data()
{
    QTest::addColumn<QString>("replyUrl");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("tag");
    const QString base = QStringLiteral("http://shop.example.com:8000/api/soft");
    QTest::newRow("path") << "http://shop.example.com:8000/api/soft/order/pay_status/" << base
                          << "/order/pay_status/";
    // QUrl turns the host into lower case, as it does the scheme in the next row. The base
    // therefore has to be normalised in the same way before the two are compared, since a plain
    // text prefix would not match.
    QTest::newRow("host in capitals") << "http://shop.example.com:8000/api/soft/app/info/"
                                      << "http://Shop.Example.COM:8000/api/soft"
                                      << "/app/info/";
    QTest::newRow("scheme in capitals") << "http://shop.example.com:8000/api/soft/app/info/"
                                        << "HTTP://shop.example.com:8000/api/soft"
                                        << "/app/info/";
    // Port 80 is the default for http, so a base that spells it out has to match a reply URL that
    // leaves it out.
    QTest::newRow("default port written out") << "http://shop.example.com/api/soft/app/info/"
                                              << "http://shop.example.com:80/api/soft"
                                              << "/app/info/";
    // "/api/x/../soft" resolves to "/api/soft", so the base must have its dot segments removed
    // before it is taken off the reply's path.
    QTest::newRow("dot segments") << "http://shop.example.com:8000/api/soft/order/mobile/"
                                  << "http://shop.example.com:8000/api/x/../soft"
                                  << "/order/mobile/";
    // The base is matched as a text prefix of the path and need not end at a slash:
    // "/api/softapp/info/" without "/api/soft" leaves "app/info/". This is the counterpart of
    // sending a path without its leading slash.
    QTest::newRow("glued path") << "http://shop.example.com:8000/api/softapp/info/" << base << "app/info/";
    QTest::newRow("payment events elsewhere")
        << "http://shop.example.com:9901/hc" << base << "http://shop.example.com:9901/hc";
    // The path alone is not enough. With another host here, or another scheme in the next row, the
    // URL does not belong to the base and stays whole, even though its path begins with
    // "/api/soft".
    QTest::newRow("other host") << "http://other.example.com:8000/api/soft/app/info/" << base
                                << "http://other.example.com:8000/api/soft/app/info/";
    QTest::newRow("other scheme") << "https://shop.example.com:8000/api/soft/app/info/" << base
                                  << "https://shop.example.com:8000/api/soft/app/info/";
    QTest::newRow("no base") << "http://shop.example.com:8000/api/soft/app/info/" << QString()
                             << "http://shop.example.com:8000/api/soft/app/info/";
}

void TestHttpClient::tagIsThePathBelowTheBase()
{
    QFETCH(QString, replyUrl);
    QFETCH(QString, baseUrl);
    QFETCH(QString, tag);
    QCOMPARE(replyTagFor(QUrl(replyUrl), baseUrl), tag);
}

// A seller's host setting in capitals: Qt reports the reply URL in lower case.
void TestHttpClient::baseSpelledInCapitalsStillTagsByPath()
{
    TestServer server;
    server.setReply(QStringLiteral("/api/soft/app/info/"), R"({"code": 20000, "data": {}})");
    HttpClient client(nullptr, QStringLiteral("HTTP://LOCALHOST:%1/api/soft").arg(server.port()),
                      normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    client.sendRequest(ApiPath::appInfo, "{}");
    // Waiting on the sum of both spies ends the wait on either outcome, so an unexpected error
    // shows up at once in the next check instead of as a timeout.
    TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), 1, replyWaitMs);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(responses.at(0).at(1).toString(), ApiPath::appInfo);
}

void TestHttpClient::eachOutcomeCarriesItsRequestsContext()
{
    TestServer server;
    Gate firstMayAnswer;
    server.setHandler(QStringLiteral("/api/soft/order/pay_status/"),
                      [&](const httplib::Request &request, httplib::Response &response) {
                          // Only the request whose body names order A is held back. Both
                          // pay_status calls share one path and one tag, so the body is the only
                          // thing the server can tell them apart by.
                          if (request.body.find("\"A\"") != std::string::npos)
                              firstMayAnswer.waitOpen();
                          // Echoing the request makes each reply name the order it belongs to,
                          // which the check at the end compares with the context the client
                          // reports.
                          response.set_content(request.body, "application/json");
                      });
    server.setReply(QStringLiteral("/api/soft/order/ali_url/"), QByteArray(), 500);
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QList<QPair<QByteArray, QVariant>> seen;
    connect(&client, &HttpClient::responseReceived, &client, [&](const QByteArray &body, const QString &) {
        // replyContext() has to be read inside the slot: it describes the outcome being reported
        // and is invalid again once the signal has been handled, as the check after the wait
        // confirms.
        seen.append({body, client.replyContext()});
        // Order A is let go only after B's reply has been delivered, which forces the replies into
        // the reverse order of sending.
        if (client.replyContext() == QVariant(QStringLiteral("B")))
            firstMayAnswer.open();
    });
    connect(&client, &HttpClient::errorOccurred, &client, [&](const QString &, const QString &tag) {
        seen.append({tag.toUtf8(), client.replyContext()});
    });

    client.sendRequest(ApiPath::payStatus, R"({"order_no": "A"})", QStringLiteral("A"));
    client.sendRequest(ApiPath::payStatus, R"({"order_no": "B"})", QStringLiteral("B"));
    // This call fails with status 500 and carries a number instead of a string, so the context is
    // shown to reach the error signal too and to keep its type.
    client.sendRequest(ApiPath::aliUrl, "{}", 42);
    TRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, replyWaitMs);
    QVERIFY(!client.replyContext().isValid());

    // B answers before A; each answer still names the order it was asked about.
    QStringList answeredOrder;
    for (const auto &[body, context] : seen) {
        // Echoed bodies begin with a brace, while the failed call was recorded under its tag, a
        // path. This tells successes from errors without storing a separate flag.
        if (body.startsWith('{')) {
            // For context B the body must contain "B" including its quotes, so a letter that
            // merely occurs somewhere else in the text does not count as a match.
            QVERIFY2(body.contains("\"" + context.toString().toUtf8() + "\""), body.constData());
            answeredOrder << context.toString();
        } else {
            QCOMPARE(context, QVariant(42));
        }
    }
    QCOMPARE(answeredOrder, (QStringList {"B", "A"}));
}

void TestHttpClient::hostileReplyIsATransportFailure_data()
{
    QTest::addColumn<Hostile>("kind");
    // In the rows with 0 the failure has to come from the client's checks on the reply and not
    // from a deadline, as the expected text shows.
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("why"); // start of the failure text

    QTest::newRow("endless chunked body") << Hostile::Endless << 0 << "Reply larger than";
    // Never asked for, never inflated: refused as soon as its headers say what it is.
    QTest::newRow("gzip bomb") << Hostile::GzipBomb << 0 << "Reply encoded as gzip, which was not asked for";
    // A byte every 100 ms never trips the 5 s idle timeout; only the whole-request deadline ends it.
    QTest::newRow("one byte at a time") << Hostile::Dripping << 500 << "No reply within 500 ms";
}

void TestHttpClient::hostileReplyIsATransportFailure()
{
    QFETCH(Hostile, kind);
    QFETCH(int, deadlineMs);
    QFETCH(QString, why);

    TestServer server;
    const QString path = QStringLiteral("/api/soft/order/ali_url/");
    // Far more than the cap: without it the client would take all of it.
    constexpr qint64 flood = 32 * ReplyLimits::maxReplyBytes;
    auto sent = std::make_shared<std::atomic<qint64>>(0);
    if (kind == Hostile::Endless)
        server.setHandler(path, HostileReplies::endlessBody(flood, sent));
    else if (kind == Hostile::GzipBomb)
        server.setHandler(path, HostileReplies::gzipBomb(flood));
    else
        server.setHandler(path, HostileReplies::drippingBody(100, 200));

    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs, deadlineMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    LogCapture log;

    client.sendRequest(ApiPath::aliUrl, RequestBodies::aliUrl(QStringLiteral("N1")));
    QVERIFY2(errors.wait(10000), arrivedInstead(responses, errors).constData());

    QCOMPARE(errors.size(), 1);
    QCOMPARE(responses.size(), 0);
    const QString reason = errors.at(0).at(0).toString();
    QVERIFY2(reason.startsWith(why), qPrintable(reason));
    QCOMPARE(errors.at(0).at(1).toString(), ApiPath::aliUrl);
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]")),
             QStringList(
                 {QStringLiteral("[WARNING]urlerror: QUrl(\"%1/api/soft/order/ali_url/\")").arg(server.url()),
                  QStringLiteral("[WARNING]urlerror reason: \"%1\"").arg(reason)}));
    // The client stopped reading near the cap; it did not take the flood in and then judge it.
    QVERIFY2(*sent < 4 * ReplyLimits::maxReplyBytes, qPrintable(QString::number(*sent)));
}

void TestHttpClient::cutShortReplyIsATransportFailure_data()
{
    QTest::addColumn<RawHttpServer::Cut>("cut");
    QTest::addColumn<QString>("call"); // a path below the base, or "@" + a path on the server
    QTest::addColumn<bool>("sentOnce"); // the call must reach the service once, whatever happens

    using Sent = RawHttpServer::Sent;
    // The name is a plain C string because addRow() formats its arguments in the manner of printf,
    // which cannot take a QString.
    struct Shape
    {
        const char *name;
        RawHttpServer::Cut cut;
    };
    // {chunked, sent, reset}
    const QList<Shape> shapes = {
        {"length, closed after the body", {false, Sent::Body, false}},
        {"length, reset after the body", {false, Sent::Body, true}},
        {"length, closed after the headers", {false, Sent::Headers, false}},
        {"length, reset after the headers", {false, Sent::Headers, true}},
        {"chunked, closed after a chunk", {true, Sent::Body, false}},
        {"chunked, reset after a chunk", {true, Sent::Body, true}},
        {"chunked, closed within a chunk", {true, Sent::HalfChunk, false}},
        {"chunked, reset within a chunk", {true, Sent::HalfChunk, true}},
        {"chunked, closed after the headers", {true, Sent::Headers, false}},
        {"chunked, reset after the headers", {true, Sent::Headers, true}},
        // The cases in which Qt would send the request again by itself.
        {"closed before any reply", {false, Sent::Nothing, false}},
        {"reset before any reply", {false, Sent::Nothing, true}},
    };
    struct Call
    {
        const char *name;
        QString call;
        bool sentOnce;
    };
    // Creating an order and giving notice of a payment change something at the service, so a
    // repeat by the network layer would matter. Asking for the pay status can be repeated, and the
    // test allows for that.
    const QList<Call> calls = {
        {"new order", ApiPath::newOrder, true},
        {"payment notice", QStringLiteral("@/hc"), true},
        {"pay status", ApiPath::payStatus, false},
    };
    // Each of the 3 calls is combined with each of the 12 shapes, which gives 36 rows. With
    // cutRepeats at 20, that is 720 calls in all.
    for (const Call &call : calls) {
        for (const Shape &shape : shapes)
            QTest::addRow("%s, %s", call.name, shape.name) << shape.cut << call.call << call.sentOnce;
    }
}

// A reply that breaks off before its end is a failure, even when the part that came is whole JSON;
// a call that must not repeat is not sent again by Qt on its own. Each cut comes with a body that
// would be read as "paid".
void TestHttpClient::cutShortReplyIsATransportFailure()
{
    QFETCH(RawHttpServer::Cut, cut);
    QFETCH(QString, call);
    QFETCH(bool, sentOnce);

    RawHttpServer server;
    QVERIFY(server.isListening());
    const QString base = server.url(QStringLiteral("/api/soft"));
    // For "@/hc" the client is given the server's full URL and the server is set up for "/hc". For
    // a plain path the client gets the path itself and the server is set up for "/api/soft"
    // followed by it.
    const QString sent = call.startsWith(QLatin1Char('@')) ? server.url(call.mid(1)) : call;
    const QString serverPath
        = call.startsWith(QLatin1Char('@')) ? call.mid(1) : QStringLiteral("/api/soft") + call;
    RawHttpServer::Behaviour behaviour;
    behaviour.kind = RawHttpServer::Kind::CutShort;
    behaviour.body = R"({"code": 20000, "msg": "ok", "data": {"order_no": "SO-1", "status": 2}})";
    behaviour.cut = cut;
    server.setBehaviour(serverPath, behaviour);

    HttpClient client(nullptr, base, normalTimeoutMs, 0);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    LogCapture log;

    for (int n = 1; n <= cutRepeats; ++n) {
        // The same body serves for all calls, because the server's behaviour is chosen by path.
        // One call is finished before the next is sent, so the nth outcome belongs to the nth try.
        client.sendRequest(sent, RequestBodies::paymentNotice());
        TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), n, replyWaitMs);
        // Stops at the first reply delivered as a success and prints what was accepted. Later
        // tries would add nothing, and errors.last() below needs at least one error to exist.
        if (!responses.isEmpty())
            QFAIL(qPrintable(QStringLiteral("try %1 taken as whole: %2")
                                 .arg(n)
                                 .arg(QString::fromUtf8(responses.first().at(0).toByteArray()))));
        QVERIFY(!errors.last().at(0).toString().isEmpty());
        // The expected tag comes from the same function the client's tags follow: the whole URL
        // for "@/hc", which lies outside the base, and the path itself for the others.
        QCOMPARE(errors.last().at(1).toString(), replyTagFor(QUrl(sent), base));
        // Compared after each try, so a repeated request is noticed on the try that caused it.
        // After the third try, for example, the server must have counted exactly 3 requests.
        if (sentOnce)
            QCOMPARE(server.requestCount(serverPath), n);
    }
    // One log line for each failed call, however many times Qt sent the request underneath.
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]urlerror:")).size(), cutRepeats);
    // Qt may ask again on its own for a call that may repeat (at most three times more); each try
    // is cut short again.
    QVERIFY(server.requestCount(serverPath) >= cutRepeats);
    // One sending plus at most three repeats makes 4 for each call, so 20 tries may reach the
    // server at most 80 times.
    QVERIFY(server.requestCount(serverPath) <= 4 * cutRepeats);
}

void TestHttpClient::chunkedDocumentWithoutItsLastChunk_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

// The whole document in whole chunks, and the connection ends where the last (empty) chunk should
// come. Qt 5.15 may finish such a reply as if it were whole and gives no sign that the last chunk
// never came, so the client cannot tell it from a whole reply: it hands over the whole document or
// a failure, never a part of it, and the new order still goes out once.
void TestHttpClient::chunkedDocumentWithoutItsLastChunk()
{
    QFETCH(bool, reset);
    // More tries than for the other cuts, because both outcomes are acceptable here and may vary
    // from one try to the next.
    constexpr int tries = 50;
    RawHttpServer server;
    QVERIFY(server.isListening());
    const QString serverPath = QStringLiteral("/api/soft") + ApiPath::newOrder;
    RawHttpServer::Behaviour behaviour;
    behaviour.kind = RawHttpServer::Kind::CutShort;
    behaviour.body = R"({"code": 20000, "msg": "ok", "data": {"order_no": "SO-1", "is_pay": 0}})";
    behaviour.cut = {true, RawHttpServer::Sent::AllChunks, reset};
    server.setBehaviour(serverPath, behaviour);

    HttpClient client(nullptr, server.url(QStringLiteral("/api/soft")), normalTimeoutMs, 0);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    for (int n = 1; n <= tries; ++n) {
        client.sendRequest(ApiPath::newOrder, RequestBodies::paymentNotice());
        TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), n, replyWaitMs);
        // Holds whichever way the try ended: creating an order must reach the server once for each
        // call, even if the reply counts as failed.
        QCOMPARE(server.requestCount(serverPath), n);
    }
    // These loops accept any mix of outcomes, but a delivered body must be complete and an error
    // must carry a text. A shortened document is the one result that is ruled out.
    for (const QList<QVariant> &response : responses)
        QCOMPARE(response.at(0).toByteArray(), behaviour.body);
    for (const QList<QVariant> &error : errors)
        QVERIFY(!error.at(0).toString().isEmpty());
    // Only reports how the tries were divided. It checks nothing, since the split depends on
    // timing.
    qInfo("%d of %d taken as whole, %d failed", int(responses.size()), tries, int(errors.size()));
}

// The control for the chunked cuts: a chunked reply with its last chunk is whole, in however many
// chunks it comes.
void TestHttpClient::wholeChunkedReplyArrives()
{
    // Declared before the server and so destroyed after it, because the handler and its content
    // provider refer to this string instead of copying it.
    const std::string body = R"({"code": 20000, "msg": "ok", "data": {"order_no": "SO-1", "padding": ")"
        + std::string(200 * 1024, 'x') + R"("}})";
    TestServer server;
    server.setHandler(QStringLiteral("/api/soft/order/pay_status/"),
                      [&body](const httplib::Request &, httplib::Response &response) {
                          response.set_chunked_content_provider(
                              "application/json", [&body](size_t offset, httplib::DataSink &sink) {
                                  // The provider is called repeatedly with the number of body
                                  // bytes written so far. Once that reaches the end, done() sends
                                  // the empty last chunk, which is exactly what the cut replies
                                  // lack.
                                  if (offset >= body.size()) {
                                      sink.done();
                                      return true;
                                  }
                                  // Each call writes one chunk of up to 7000 bytes. The padding
                                  // alone is 204800 bytes, so the reply takes 30 chunks, the last
                                  // of them shorter.
                                  return sink.write(body.data() + offset,
                                                    std::min<size_t>(7000, body.size() - offset));
                              });
                      });
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs, 0);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    for (int n = 1; n <= cutRepeats; ++n) {
        client.sendRequest(ApiPath::payStatus, RequestBodies::payStatus(QStringLiteral("N1")));
        TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), n, replyWaitMs);
    }
    QCOMPARE(errors.size(), 0);
    for (const QList<QVariant> &response : responses)
        QVERIFY(response.at(0).toByteArray() == QByteArray::fromStdString(body));
    // As many requests as calls: a complete reply gives Qt no reason to send anything again.
    QCOMPARE(server.requestCount(QStringLiteral("/api/soft/order/pay_status/")), cutRepeats);
}

namespace {

const QByteArray boundedAnswer = R"({"code": 20000, "msg": "ok", "data": {"status": 1}})";

// A whole reply: `status` as its status line's reason, `lines` after the two header lines every
// reply has; each line is given without its CRLF.
QByteArray replyWith(const QByteArray &reason, const QList<QByteArray> &lines)
{
    QByteArray reply = "HTTP/1.1 200 " + reason + "\r\n";
    reply += "Content-Length: " + QByteArray::number(boundedAnswer.size()) + "\r\nConnection: close\r\n";
    for (const QByteArray &line : lines)
        reply += line + "\r\n";
    return reply + "\r\n" + boundedAnswer;
}

// A field line of exactly `bytes` bytes with its CRLF.
QByteArray fieldOf(int bytes, int number = 0)
{
    const QByteArray name = "X-Pad-" + QByteArray::number(number) + ": ";
    return name + QByteArray(bytes - name.size() - 2, 'p');
}

// Fields that make the header section (from the first field line to the empty line that ends it,
// CRLFs included) exactly `bytes` bytes long, in lines of at most 8 KiB.
QList<QByteArray> fieldsFilling(int bytes)
{
    // The two lines replyWith() always writes, and the empty line.
    bytes -= replyWith("OK", {}).indexOf("\r\n\r\n") - int(qstrlen("HTTP/1.1 200 OK")) + 2;
    QList<QByteArray> lines;
    for (int number = 1; bytes > 0; ++number) {
        const int line = bytes > 8192 + 100 ? 8192 : bytes > 8192 ? bytes - 100 : bytes;
        lines << fieldOf(line, number);
        bytes -= line;
    }
    return lines;
}

QList<QByteArray> fields(int count)
{
    QList<QByteArray> lines;
    for (int number = 1; number <= count; ++number)
        lines << "X-Field-" + QByteArray::number(number) + ": v";
    return lines;
}

} // namespace

// The Qt the client is built with (patches/qtbase-bounded-http-header.diff) takes a header section
// up to 100 fields, 8 KiB a line and 64 KiB in all, and fails a reply past any of these at once.
void TestHttpClient::headerSectionsAreBounded_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error"); // empty: the reply is taken

    QTest::newRow("100 fields") << replyWith("OK", fields(98)) << QString();
    QTest::newRow("101 fields") << replyWith("OK", fields(99)) << "More than 100 HTTP header fields";
    QTest::newRow("a field line of 8 KiB") << replyWith("OK", {fieldOf(8192)}) << QString();
    QTest::newRow("a field line of 8 KiB and a byte")
        << replyWith("OK", {fieldOf(8193)}) << "HTTP header line longer than 8192 bytes";
    QTest::newRow("a header section of 64 KiB") << replyWith("OK", fieldsFilling(65536)) << QString();
    QTest::newRow("a header section of 64 KiB and a byte")
        << replyWith("OK", fieldsFilling(65537)) << "HTTP header section larger than 65536 bytes";
    // "HTTP/1.1 200 " and the reason and its CRLF.
    QTest::newRow("a status line of 8 KiB") << replyWith(QByteArray(8192 - 15, 'K'), {}) << QString();
    QTest::newRow("a status line of 8 KiB and a byte")
        << replyWith(QByteArray(8193 - 15, 'K'), {}) << "HTTP status line longer than 8192 bytes";
}

void TestHttpClient::headerSectionsAreBounded()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
#ifndef STOREFRONT_QT_BOUNDS_HEADERS
    if (!error.isEmpty())
        QSKIP("this Qt reads header sections without bound (scripts/build-qtnetwork-linux.sh builds one "
              "that bounds them)");
#endif

    RawHttpServer server;
    QVERIFY(server.isListening());
    const QString serverPath = QStringLiteral("/api/soft") + ApiPath::payStatus;
    RawHttpServer::Behaviour verbatim;
    verbatim.kind = RawHttpServer::Kind::Verbatim;
    verbatim.body = reply;
    server.setBehaviour(serverPath, verbatim);
    HttpClient client(nullptr, server.url(QStringLiteral("/api/soft")), normalTimeoutMs, 0);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    LogCapture log;

    client.sendRequest(ApiPath::payStatus, RequestBodies::payStatus(QStringLiteral("N1")));
    TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), 1, replyWaitMs);
    if (error.isEmpty()) {
        QVERIFY2(responses.size() == 1, arrivedInstead(responses, errors).constData());
        QCOMPARE(responses.at(0).at(0).toByteArray(), boundedAnswer);
        return;
    }
    QVERIFY2(errors.size() == 1, arrivedInstead(responses, errors).constData());
    QCOMPARE(errors.at(0).at(0).toString(), error);
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]urlerror:")).size(), 1);
}

void TestHttpClient::endlessHeadersAreCutAndTheirConnectionClosed_data()
{
    QTest::addColumn<int>("transferTimeoutMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("why"); // start of the failure text
#ifdef STOREFRONT_QT_BOUNDS_HEADERS
    // The bound is passed long before either time, whichever ends the call otherwise.
    const QString bound = QStringLiteral("HTTP header section larger than 65536 bytes");
    QTest::newRow("with a request deadline") << normalTimeoutMs << 500 << bound;
    QTest::newRow("with a transfer timeout") << 500 << 0 << bound;
    QTest::newRow("with a seller's 60 s") << 60000 << 60000 << bound;
#else
    QTest::newRow("ended by the request deadline") << normalTimeoutMs << 500 << "No reply within 500 ms";
    // Qt's own timeout: headers that keep coming are not progress it counts.
    QTest::newRow("ended by the transfer timeout") << 500 << 0 << "Operation canceled";
#endif
}

// "HTTP/1.1 200 OK" and then 1 KB header lines as fast as the client takes them. The call fails, the
// client hangs up on it, and the calls sent while it streams and after it reach the service and are
// answered.
void TestHttpClient::endlessHeadersAreCutAndTheirConnectionClosed()
{
    QFETCH(int, transferTimeoutMs);
    QFETCH(int, deadlineMs);
    QFETCH(QString, why);

    RawHttpServer server;
    QVERIFY(server.isListening());
    const QString serverPath = QStringLiteral("/api/soft") + ApiPath::payStatus;
    const QByteArray answer = R"({"code": 20000, "msg": "ok", "data": {"order_no": "SO-1", "status": 2}})";
    server.answer(serverPath, answer);
    RawHttpServer::Behaviour endless;
    endless.kind = RawHttpServer::Kind::EndlessHeaders;
    server.enqueue(serverPath, endless);

    HttpClient client(nullptr, server.url(QStringLiteral("/api/soft")), transferTimeoutMs, deadlineMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    LogCapture log;
    const QByteArray body = RequestBodies::payStatus(QStringLiteral("N1"));

    client.sendRequest(ApiPath::payStatus, body);
    TRY_COMPARE_WITH_TIMEOUT(server.requestCount(serverPath), 1, replyWaitMs);
#ifndef STOREFRONT_QT_BOUNDS_HEADERS
    // Left to run, the lines would stream until the call's time is up.
    TRY_VERIFY_WITH_TIMEOUT(server.endlessHeaderBytes() > 1024 * 1024, replyWaitMs);
#endif
    // A poll while the header lines stream.
    client.sendRequest(ApiPath::payStatus, body);
    TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), 2, replyWaitMs);
    QVERIFY2(responses.size() == 1, arrivedInstead(responses, errors).constData());
    QCOMPARE(responses.at(0).at(0).toByteArray(), answer);
    QVERIFY2(errors.at(0).at(0).toString().startsWith(why), qPrintable(errors.at(0).at(0).toString()));
    QCOMPARE(errors.at(0).at(1).toString(), ApiPath::payStatus);
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]urlerror:")).size(), 1);

    // The server never ends that connection itself: only the client's hang-up closes it. (Qt may
    // keep another connection open, idle, for the calls to come.)
    TRY_COMPARE_WITH_TIMEOUT(server.openEndlessConnections(), 0, replyWaitMs);
#ifdef STOREFRONT_QT_BOUNDS_HEADERS
    // Hung up at the bound, not later: what was sent past it is what the sockets' buffers hold.
    QVERIFY2(server.endlessHeaderBytes() < 16 * 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes sent").arg(server.endlessHeaderBytes())));
#endif
    // A poll after it.
    client.sendRequest(ApiPath::payStatus, body);
    TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), 3, replyWaitMs);
    QVERIFY2(responses.size() == 2, arrivedInstead(responses, errors).constData());
    QCOMPARE(responses.at(1).at(0).toByteArray(), answer);
    QCOMPARE(server.requestCount(serverPath), 3);
    qInfo("%lld bytes of header lines sent before the client hung up", server.endlessHeaderBytes());
}

void TestHttpClient::largestAllowedReplyArrivesWhole()
{
    // A QR text in its envelope, padded to exactly the cap.
    const QByteArray head = R"({"code": 20000, "msg": "ok", "data": {"qrcode": "data:image/png;base64,)";
    const QByteArray tail = R"("}})";
    QByteArray body = head + tail;
    // The padding is the cap less the length of the bare envelope. For an envelope of n bytes it
    // adds cap - n characters, so the body ends up at exactly the cap, the largest size that must
    // still be accepted.
    body.insert(head.size(), QByteArray(int(ReplyLimits::maxReplyBytes) - body.size(), 'A'));
    QCOMPARE(body.size(), int(ReplyLimits::maxReplyBytes));

    TestServer server;
    const QString path = QStringLiteral("/api/soft/order/ali_url/");
    server.setReply(path, body);

    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs, 0);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    client.sendRequest(ApiPath::aliUrl, RequestBodies::aliUrl(QStringLiteral("N1")));
    QVERIFY2(responses.wait(10000), arrivedInstead(responses, errors).constData());
    QCOMPARE(errors.size(), 0);
    // Compares the content and not just the size, so a reply of the right length with damaged
    // bytes fails as well.
    QVERIFY(responses.at(0).at(0).toByteArray() == body);
    QCOMPARE(responses.at(0).at(1).toString(), ApiPath::aliUrl);
}

void TestHttpClient::repliesAreAskedForUnencoded()
{
    TestServer server;
    server.setReply(QStringLiteral("/api/soft/app/info/"), R"({"code": 20000})");
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    client.sendRequest(ApiPath::appInfo, RequestBodies::appInfo(QStringLiteral("CAD")));
    TRY_COMPARE_WITH_TIMEOUT(responses.size(), 1, replyWaitMs);
    QCOMPARE(server.requests().size(), 1);
    // Qt asks for compressed replies and inflates them itself unless the request sets this header.
    // With "identity" the bytes received are the bytes of the body, so the size cap measures what
    // is really taken in, and a compressed reply counts as one that was not asked for.
    QCOMPARE(server.requests().at(0).acceptEncoding, QStringLiteral("identity"));
}

void TestHttpClient::defaultConstructionUsesTheBuiltInService()
{
    const StorefrontSettings builtIn = StorefrontSettings::builtIn();
    const QString host = QUrl(builtIn.baseUrl).host();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
        QSKIP("The built-in service is not on this machine.");
    QVERIFY(builtIn.transferTimeoutMs > 0);
    QVERIFY(builtIn.requestDeadlineMs > 0);

    HttpClient client;
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    QSignalSpy errors(&client, &HttpClient::errorOccurred);
    client.sendRequest(QStringLiteral("/net-test-probe/"), "{}");
    // Whether anything listens there or not, the tag is the path only if the built-in base URL was used.
    TRY_COMPARE_WITH_TIMEOUT(responses.size() + errors.size(), 1, replyWaitMs);
    const QList<QVariant> outcome = responses.isEmpty() ? errors.at(0) : responses.at(0);
    QCOMPARE(outcome.at(1).toString(), QStringLiteral("/net-test-probe/"));
}

void TestHttpClient::serviceUrlsFollowTheScheme_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("paymentEventUrl");
    QTest::newRow("http") << "http"
                          << "http://shop.test:8000/api/soft"
                          << "http://shop.test:9901/hc";
    QTest::newRow("https") << "https"
                           << "https://shop.test:8000/api/soft"
                           << "https://shop.test:9901/hc";
}

void TestHttpClient::serviceUrlsFollowTheScheme()
{
    QFETCH(QString, scheme);
    QTEST(StorefrontSettings::baseUrlFor(QStringLiteral("shop.test"), 8000, scheme), "baseUrl");
    QTEST(StorefrontSettings::paymentEventUrlFor(QStringLiteral("shop.test"), scheme), "paymentEventUrl");

    // The built-in service uses the built-in scheme throughout.
    const StorefrontSettings builtIn = StorefrontSettings::builtIn();
    const QString prefix = StorefrontSettings::builtInScheme() + QStringLiteral("://");
    QVERIFY(StorefrontSettings::builtInScheme() == QLatin1String("http")
            || StorefrontSettings::builtInScheme() == QLatin1String("https"));
    QVERIFY(builtIn.baseUrl.startsWith(prefix));
    QVERIFY(StorefrontSettings::baseUrlFor(QStringLiteral("shop.test")).startsWith(prefix));
}

void TestHttpClient::requestLeavesWithoutTheEventLoop()
{
    TestServer server;
    const QString path = QStringLiteral("/api/soft/app/info/");
    server.setReply(path, QByteArray("{\"code\": 20000, \"data\": {}}"));
    HttpClient client(nullptr, server.baseUrl(), normalTimeoutMs);
    QSignalSpy responses(&client, &HttpClient::responseReceived);
    const QByteArray body = RequestBodies::appInfo(QStringLiteral("CAD"));
    // Uses the variant for callers whose thread does not return to the event loop soon; the check
    // that follows waits without turning it.
    client.sendRequestAtOnce(QStringLiteral("/app/info/"), body);

    // This thread runs no event loop meanwhile: the request and its body reach the server anyway,
    // as a window being built cannot turn the loop.
    QVERIFY(server.waitForRequests(path, 1, replyWaitMs));
    QCOMPARE(server.requests(path).first().body, body);
    // The reply may already have reached this machine, but the client's signal needs this thread's
    // event loop. It can arrive only in the wait below.
    QCOMPARE(responses.count(), 0);
    TRY_COMPARE_WITH_TIMEOUT(responses.count(), 1, replyWaitMs);
    // Still one request once the loop has run, so the early sending was not followed by a second
    // one.
    QCOMPARE(server.requestCount(path), 1);
}

// Provides a main() with an event loop but no GUI application, so the test runs without a display.
// The moc output is included after it because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
