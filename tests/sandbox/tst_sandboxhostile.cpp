#include "app/sandboxoptions.h"
#include "app/sandboxserver.h"
#include "patience.h"
#include "rawhttp.h"
#include "sandboxundertest.h"
#include "store/catalogue.h"
#include "store/orderstore.h"
#include "trywait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <brotli/encode.h>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

const QByteArray appInfoBody = R"({"app_name":"CAD"})";

// Compresses data as one gzip stream in a single call: deflateBound sizes the buffer for the worst
// case, so Z_FINISH can complete at once, and the buffer is then cut to the bytes written.
QByteArray gzipped(const QByteArray &data)
{
    z_stream stream {};
    // 15 selects the largest window, 32 KiB, and the added 16 makes zlib write a gzip header and
    // trailer instead of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray brotlied(const QByteArray &data)
{
    // size is used both ways: it goes in as the capacity of the output buffer and comes back from
    // the encoder as the number of bytes written, to which the buffer is then cut.
    size_t size = BrotliEncoderMaxCompressedSize(static_cast<size_t>(data.size()));
    QByteArray out(static_cast<int>(size), '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, static_cast<size_t>(data.size()),
                          reinterpret_cast<const uint8_t *>(data.constData()), &size,
                          reinterpret_cast<uint8_t *>(out.data()));
    out.resize(static_cast<int>(size));
    return out;
}

// Builds a whole POST as raw bytes. It adds nothing about the body's length, so headers has to
// bring the framing lines, each ended by CRLF; the tests use this to leave them out, double them
// or contradict them. The blank line that ends the head is added here.
QByteArray post(const QByteArray &path, const QByteArray &headers, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers
        + "\r\n" + body;
}

// Counts the bytes as they are sent, so a compressed body has to be passed in its compressed form.
// For appInfoBody the line is "Content-Length: 18".
QByteArray withLength(const QByteArray &body)
{
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
}

int codeOf(const QJsonObject &envelope)
{
    // A reply without a code, or one that was not a JSON object, gives 0, which no test expects.
    return envelope.value(QStringLiteral("code")).toInt();
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends request and reads until the peer closes; empty when it closed without a word.
QByteArray exchangeOn(int fd, const QByteArray &request)
{
    QByteArray received;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would end
    // the test program. The caller then sees the same empty result as for a peer that closed
    // without answering.
    if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size())
        return received;
    const QDeadlineTimer patience(patienceMs);
    // Stops at the blank line that ends a response head, so a kept-alive connection need not close
    // first; the body may be cut off or absent. The wait in steps of 100 ms lets the loop look at
    // the time limit while the peer is silent.
    while (!patience.hasExpired() && !received.contains("\r\n\r\n")) {
        pollfd readable {fd, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<int>(got));
    }
    return received;
}

// Threads of this process, as the kernel counts them.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Gives the port of the socket's own end, or of the far end when peer is set, in host byte order.
// A closed descriptor, a file, a socket of another family or one without a peer gives -1, so a
// caller can try descriptor numbers blindly.
int localPort(int fd, bool peer)
{
    sockaddr_in address {};
    socklen_t length = sizeof(address);
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return rc == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
}

// True when the program ended within 30 s, by itself and with exit code 0; one that could not be
// started gives false. Both output streams land in output, so that a failed check can show the
// tool's own error text.
bool runTool(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool done = process.waitForFinished(30000);
    *output = QString::fromUtf8(process.readAll());
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The sandbox's two servers in this process, with a short request deadline for the tests that wait for
// one to pass; its log lines are kept instead of printed.
class QuickSandbox
{
public:
    static constexpr std::chrono::milliseconds deadline {3000};
    static constexpr std::chrono::milliseconds idleTimeout {250};
    static constexpr std::chrono::milliseconds threadIdleTime {300};

    bool start(QString *error, const QString &database = QStringLiteral(":memory:"))
    {
        m_catalogue = Catalogue::load(QStringLiteral(SANDBOX_SOURCE_DIR "/catalogue.json"), error);
        if (!m_catalogue || !m_store.open(database, error))
            return false;
        SandboxOptions options;
        options.apiPort = 0;
        options.eventsPort = 0;
        RequestLimits limits;
        limits.requestDeadline = deadline;
        limits.idleTimeout = idleTimeout;
        limits.threadIdleTime = threadIdleTime;
        m_server = std::make_unique<SandboxServer>(options, *m_catalogue, m_store, limits);
        m_server->setLogSink([this](const QByteArray &line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += line;
        });
        if (!m_server->bind(error))
            return false;
        m_server->start({});
        return true;
    }
    ~QuickSandbox()
    {
        if (m_server)
            m_server->stop();
    }
    int apiPort() const { return m_server->apiPort(); }
    int eventsPort() const { return m_server->eventsPort(); }
    QByteArray log() const
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

private:
    // The catalogue and the store stand before m_server because the server is built from them:
    // members are destroyed in reverse order, so both outlive it.
    std::optional<Catalogue> m_catalogue;
    OrderStore m_store;
    std::unique_ptr<SandboxServer> m_server;
    // Mutable because log() is const and still has to take the lock.
    mutable std::mutex m_logMutex;
    QByteArray m_log;
};

} // namespace

class TestSandboxHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void bodyLimits_data();
    void bodyLimits();
    void headLimits_data();
    void headLimits();
    void framing_data();
    void framing();
    void targetsAndHosts_data();
    void targetsAndHosts();
    void encodedBody_data();
    void encodedBody();
    void memoryStaysBounded();
    void poolShrinksAfterAPeak();
    void slowClientsDoNotStarveOthers();
    void deadlineIsAnswered();
    void connectionsPerAddressAreBounded();
    void listenBacklogIsWide();
    void stopRightAfterStart();
    void acceptedSocketsHaveNoDelay();
    void twoProcessesShareOneDatabase();
    void tls();

private:
    // Holds the database files of the shared sandbox and of twoProcessesShareOneDatabase. Declared
    // before m_sandbox, so the directory is removed after the sandbox object is gone.
    QTemporaryDir m_dir;
    // Started with a database path and no other option, so the tests that use it meet the
    // program's own limits and deadlines, not the short ones of QuickSandbox.
    SandboxUnderTest m_sandbox;
};

void TestSandboxHostile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The memory bound is the sandbox's own. AddressSanitizer's fake stacks for use after return take
    // several MiB for every thread that runs the server's handlers; in a sanitizer build the sandbox
    // is watched for everything but that.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // This has to come before the start, because a child gets its environment when it is launched.
    // A value that doesn't contain the option set to 1 is passed on unchanged, and without
    // ASAN_OPTIONS nothing is set.
    if (!asan.isEmpty())
        qputenv(
            "ASAN_OPTIONS",
            QByteArray(asan).replace("detect_stack_use_after_return=1", "detect_stack_use_after_return=0"));
    QVERIFY2(m_sandbox.start({QStringLiteral("--db"), m_dir.filePath(QStringLiteral("orders.sqlite"))}),
             qPrintable(m_sandbox.failure()));
}

void TestSandboxHostile::cleanupTestCase()
{
    // After everything it has been sent, the shared process still has to stop when told to.
    QVERIFY(m_sandbox.stop());
}

// Pairs requests with the answer they must get: 413 and 40013 for a body over the limit, 415 and
// 40015 for a compressed one. The rows place the limit between 18 bytes, which pass, and 70000,
// which do not.
void TestSandboxHostile::bodyLimits_data()
{
    QTest::addColumn<bool>("events"); // the payment event port instead of the service port
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    const QByteArray call = "/api/soft/app/info/";
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    const QByteArray big(70000, ' ');
    // 32 MiB of one repeated byte shrink to very little on the wire, but a server that decoded
    // them into memory would add 32 MiB to the peak that memoryStaysBounded reads.
    const QByteArray bomb(32 * 1024 * 1024, ' ');
    const QByteArray gzipBomb = gzipped(bomb);
    const QByteArray brotliBomb = brotlied(bomb);

    // Chunk sizes are written in hex: the 18 bytes of appInfoBody go out under the size line "12",
    // followed by the closing chunk of size 0.
    QTest::newRow("chunked within the limit")
        << false
        << post(call, chunked,
                QByteArray::number(appInfoBody.size(), 16) + "\r\n" + appInfoBody + "\r\n0\r\n\r\n")
        << 200 << 20000;

    QTest::newRow("length over the limit") << false << post(call, withLength(big), big) << 413 << 40013;
    QTest::newRow("chunked over the limit")
        << false << post(call, chunked, chunkedBody(70000, 4096, true)) << 413 << 40013;
    // 4 MiB of chunks without the closing one: the refusal has to come while the body is still
    // arriving, since its end never does.
    QTest::newRow("chunked without end")
        << false << post(call, chunked, chunkedBody(4 << 20, 8192, false)) << 413 << 40013;
    // With one byte to a chunk, each byte of data travels with five bytes of framing: the digit 1
    // and two line breaks. The limit has to hold however thinly the body is spread.
    QTest::newRow("one-byte chunks") << false << post(call, chunked, chunkedBody(70000, 1, true)) << 413
                                     << 40013;
    // No body is decoded: a compressed one is refused on its head, before a byte of it is read.
    QTest::newRow("gzip bomb") << false
                               << post(call, withLength(gzipBomb) + "Content-Encoding: gzip\r\n", gzipBomb)
                               << 415 << 40015;
    QTest::newRow("brotli bomb") << false
                                 << post(call, withLength(brotliBomb) + "Content-Encoding: br\r\n",
                                         brotliBomb)
                                 << 415 << 40015;
    QTest::newRow("chunked gzip bomb")
        << false
        << post(call, chunked + "Content-Encoding: gzip\r\n",
                QByteArray::number(gzipBomb.size(), 16) + "\r\n" + gzipBomb + "\r\n0\r\n\r\n")
        << 415 << 40015;
    // The path names no call, yet 413 is expected rather than 404: an oversized body is refused
    // whatever it was sent to.
    QTest::newRow("unknown call") << false << post("/api/soft/none/", chunked, chunkedBody(70000, 4096, true))
                                  << 413 << 40013;
    QTest::newRow("pay form") << false << post("/sandbox/pay/1", chunked, chunkedBody(70000, 4096, true))
                              << 413 << 40013;
    // Here the method decides: 405, although the body is compressed as well. The request is put
    // together by hand because post writes POST as the method.
    QTest::newRow("brotli bomb to another method")
        << false
        << "PUT /api/soft/app/info/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + withLength(brotliBomb)
            + "Content-Encoding: br\r\n\r\n" + brotliBomb
        << 405 << 40005;
    QTest::newRow("events: chunked") << true << post("/hc", chunked, chunkedBody(70000, 4096, true)) << 413
                                     << 40013;
    QTest::newRow("events: brotli bomb")
        << true << post("/hc", withLength(brotliBomb) + "Content-Encoding: br\r\n", brotliBomb) << 415
        << 40015;
}

void TestSandboxHostile::bodyLimits()
{
    QFETCH(bool, events);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(int, code);

    const RawReply reply = rawExchange(events ? m_sandbox.eventsPort() : m_sandbox.apiPort(), request);
    QCOMPARE(reply.status, status);
    QCOMPARE(codeOf(reply.json()), code);
    // A refusal carries the whole envelope too, with data as an object rather than null or left
    // out.
    QVERIFY(reply.json().value(QStringLiteral("data")).isObject());
    // A refused body may be partly unread, and a further request could not be found reliably
    // behind it, so a refusal has to announce that the connection ends.
    if (status != 200)
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
}

// Three kinds of refusal are kept apart: 431 with 40031 for header lines that are too long or too
// many, 414 with 40014 for the request line, and 400 with 40001 for bytes that don't parse.
void TestSandboxHostile::headLimits_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    // No line here is longer than 15 bytes, so a limit on single lines doesn't catch them. It is
    // their number, or their sum of 14890 bytes, that has to be refused.
    QByteArray manyLines;
    for (int i = 0; i < 1000; ++i)
        manyLines += "X-Line-" + QByteArray::number(i) + ": x\r\n";
    QTest::newRow("many header lines")
        << post("/api/soft/app/info/", manyLines + withLength(appInfoBody), appInfoBody) << 431 << 40031;
    QTest::newRow("huge header line")
        << post("/api/soft/app/info/", "X-Big: " + QByteArray(40000, 'a') + "\r\n" + withLength(appInfoBody),
                appInfoBody)
        << 431 << 40031;
    // 9000 bytes pass 8192 by a little, where the row above goes far beyond it, so this row fails
    // if the limit is loosened even modestly.
    QTest::newRow("header line over 8 KiB")
        << post("/api/soft/app/info/", "X-Big: " + QByteArray(9000, 'a') + "\r\n" + withLength(appInfoBody),
                appInfoBody)
        << 431 << 40031;
    // No line break ever comes, so the server has to give up by counting bytes; one that waited
    // for the end of the line would sit there until the deadline.
    QTest::newRow("endless header") << "GET /sandbox/events HTTP/1.1\r\nX-Big: " + QByteArray(2 << 20, 'a')
                                    << 431 << 40031;
    QTest::newRow("long request line")
        << "GET /sandbox/" + QByteArray(10000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        << 414 << 40014;
    // The same for the first line of a request: it has no end either, and must be reported as too
    // long a target, not as too large a header.
    QTest::newRow("endless request line") << "GET /sandbox/" + QByteArray(2 << 20, 'a') << 414 << 40014;
    QTest::newRow("not HTTP") << QByteArray("HELLO THERE\r\n\r\n") << 400 << 40001;
    QTest::newRow("bad chunk size") << post("/api/soft/app/info/", "Transfer-Encoding: chunked\r\n",
                                            "zz\r\nabc\r\n0\r\n\r\n")
                                    << 400 << 40001;
}

void TestSandboxHostile::headLimits()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(int, code);

    const RawReply reply = rawExchange(m_sandbox.apiPort(), request);
    QCOMPARE(reply.status, status);
    QCOMPARE(codeOf(reply.json()), code);
    QVERIFY(!reply.json().value(QStringLiteral("msg")).toString().isEmpty());
}

// The rows give no expected result, because framing asks the same of them all: 400, code 40001,
// one reply and a closed connection.
void TestSandboxHostile::framing_data()
{
    QTest::addColumn<bool>("events");
    QTest::addColumn<QByteArray>("request");

    const QByteArray call = "/api/soft/app/info/";
    const QByteArray length = withLength(appInfoBody);
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    // The body as one chunk, its size line in hex.
    const QByteArray size = QByteArray::number(appInfoBody.size(), 16);
    // For the 18 bytes of appInfoBody this is the size line "12", the data and the closing chunk,
    // 29 bytes in all. The local name hides the chunkedBody function that bodyLimits_data calls.
    const QByteArray chunkedBody = size + "\r\n" + appInfoBody + "\r\n0\r\n\r\n";

    // Each a body whose end two readers could see in different places (RFC 9112, section 6).
    QTest::newRow("two equal lengths") << false << post(call, length + length, appInfoBody);
    // The lengths say 18 and 5. A reader that believes the second ends the body after the five
    // bytes {"app and takes the rest for the start of another request.
    QTest::newRow("two different lengths")
        << false << post(call, length + "Content-Length: 5\r\n", appInfoBody);
    QTest::newRow("length list") << false
                                 << post(call,
                                         "Content-Length: " + QByteArray::number(appInfoBody.size()) + ", "
                                             + QByteArray::number(appInfoBody.size()) + "\r\n",
                                         appInfoBody);
    QTest::newRow("negative length") << false << post(call, "Content-Length: -1\r\n", appInfoBody);
    // A reader that goes by the length stops after 18 of the 29 bytes of chunked text, one that
    // goes by the chunks reads them all. The next row swaps the two headers, so that it can't
    // matter which comes first.
    QTest::newRow("length, then chunked") << false << post(call, length + chunked, chunkedBody);
    QTest::newRow("chunked, then length") << false << post(call, chunked + length, chunkedBody);
    QTest::newRow("chunked twice") << false << post(call, chunked + chunked, chunkedBody);
    QTest::newRow("chunked after gzip")
        << false << post(call, "Transfer-Encoding: gzip, chunked\r\n", chunkedBody);
    QTest::newRow("unknown transfer coding")
        << false << post(call, "Transfer-Encoding: zstd\r\n", appInfoBody);
    QTest::newRow("chunk size not hex") << false << post(call, chunked, "zz\r\nabc\r\n0\r\n\r\n");
    // Common number parsers such as strtol accept a leading plus and would read 3; a chunk size
    // may consist of hex digits only.
    QTest::newRow("chunk size with a sign") << false << post(call, chunked, "+3\r\nabc\r\n0\r\n\r\n");
    // The size line says 3 and six bytes follow, so "def" stands where the line break after the
    // data has to be.
    QTest::newRow("chunk longer than its size") << false << post(call, chunked, "3\r\nabcdef\r\n0\r\n\r\n");
    QTest::newRow("no line break after chunk data")
        << false << post(call, chunked, size + "\r\n" + appInfoBody + "0\r\n\r\n");
    QTest::newRow("bare LF after chunk data")
        << false << post(call, chunked, size + "\r\n" + appInfoBody + "\n0\r\n\r\n");
    QTest::newRow("bare LF after chunk size")
        << false << post(call, chunked, size + "\n" + appInfoBody + "\r\n0\r\n\r\n");
    // The size has 17 hex digits. In a 64-bit number the leading 1 drops out and 12 remains, which
    // is 18, exactly the length of the body: a parser that overflowed without noticing would
    // accept the request.
    QTest::newRow("chunk size beyond 64 bits")
        << false << post(call, chunked, "10000000000000012\r\n" + appInfoBody + "\r\n0\r\n\r\n");
    QTest::newRow("empty chunk size") << false << post(call, chunked, "\r\n" + appInfoBody + "\r\n0\r\n\r\n");
    // The extension after the semicolon has an equals sign but no name in front of it.
    QTest::newRow("malformed chunk extension")
        << false << post(call, chunked, size + ";=\r\n" + appInfoBody + "\r\n0\r\n\r\n");
    // The x follows the closing chunk, where only trailer fields or the blank line may stand.
    QTest::newRow("trailer line without a colon")
        << false << post(call, chunked, size + "\r\n" + appInfoBody + "\r\n0\r\nx\r\n\r\n");
    QTest::newRow("events: chunk size not hex")
        << true << post("/hc", chunked, "zz\r\n{\"eid\":\"10\"}\r\n0\r\n\r\n");
    QTest::newRow("events: two lengths")
        << true
        << post("/hc", withLength(R"({"eid":"10"})") + withLength(R"({"eid":"10"})"), R"({"eid":"10"})");
    // Both headers describe the same 12 bytes, c in hex, and each would do alone. Sending both is
    // refused even when they agree.
    QTest::newRow("events: length and chunked")
        << true << post("/hc", withLength(R"({"eid":"10"})") + chunked, "c\r\n{\"eid\":\"10\"}\r\n0\r\n\r\n");
}

void TestSandboxHostile::framing()
{
    QFETCH(bool, events);
    QFETCH(QByteArray, request);

    // A second request rides behind each: whatever the server takes for the first body's end, it must not
    // answer that one.
    const QByteArray smuggled = "GET /sandbox/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const RawConversation conversation
        = rawConversation(events ? m_sandbox.eventsPort() : m_sandbox.apiPort(), request + smuggled);
    const RawReply reply = conversation.firstReply();
    QCOMPARE(reply.status, 400);
    QCOMPARE(codeOf(reply.json()), 40001);
    QCOMPARE(reply.header("Connection"), QByteArray("close"));
    // An answer to the second request would make this 2.
    QCOMPARE(conversation.replies(), 1);
    // Announcing the close is not enough: the server has to carry it out, because the bytes left
    // on the connection have no certain meaning any more.
    QVERIFY(conversation.closedByServer);
}

void TestSandboxHostile::targetsAndHosts_data()
{
    QTest::addColumn<bool>("events");
    QTest::addColumn<QByteArray>("request"); // PORT stands for the port it goes to
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    // A call with its body: request line, then the Host lines given, then the rest of the head.
    const auto call = [](const QByteArray &line, const QByteArray &hosts) {
        return line + "\r\n" + hosts + "Content-Type: application/json\r\n" + withLength(appInfoBody) + "\r\n"
            + appInfoBody;
    };
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray appInfo = "POST /api/soft/app/info/ HTTP/1.1";
    const QByteArray absolute = "POST http://127.0.0.1:PORT/api/soft/app/info/ HTTP/1.1";

    // RFC 9112, section 3.2.2: a server takes a target in absolute form as well as its path.
    QTest::newRow("absolute form") << false << call(absolute, "Host: 127.0.0.1:PORT\r\n") << 200 << 20000;
    // A URI scheme is compared without regard to case.
    QTest::newRow("absolute form, scheme in capitals")
        << false << call("POST HTTP://127.0.0.1:PORT/api/soft/app/info/ HTTP/1.1", host) << 200 << 20000;
    // The host in the target is neither the sandbox's own address nor the one in the Host line,
    // and the call is answered all the same: just the path is used to find it.
    QTest::newRow("absolute form, another host")
        << false << call("POST http://storefront.example:8000/api/soft/app/info/ HTTP/1.1", "Host: x\r\n")
        << 200 << 20000;
    // 404 shows that the path was taken out of the absolute target and looked up; a target that
    // failed to parse would give 400.
    QTest::newRow("absolute form of an unknown call")
        << false << call("POST http://127.0.0.1:PORT/api/soft/none/ HTTP/1.1", host) << 404 << 40400;
    QTest::newRow("events: absolute form with a query")
        << true << "GET http://127.0.0.1:PORT/sandbox/events?all=1 HTTP/1.1\r\n" + host + "\r\n"
        << 200 << 20000;
    // RFC 9112, section 3.2: an HTTP/1.1 request without Host, or with two, gets 400.
    QTest::newRow("no Host") << false << call(appInfo, "") << 400 << 40001;
    // The address inside the target doesn't stand in for the missing Host line.
    QTest::newRow("absolute form without Host") << false << call(absolute, "") << 400 << 40001;
    QTest::newRow("two Hosts") << false << call(appInfo, host + "Host: 127.0.0.2\r\n") << 400 << 40001;
    QTest::newRow("Host with a path") << false << call(appInfo, "Host: 127.0.0.1/x\r\n") << 400 << 40001;
    QTest::newRow("events: no Host") << true << QByteArray("GET /sandbox/events HTTP/1.1\r\n\r\n") << 400
                                     << 40001;
    // HTTP/1.0 knows no Host.
    QTest::newRow("HTTP/1.0 without Host")
        << false << call("POST /api/soft/app/info/ HTTP/1.0", "") << 200 << 20000;
    // A Host line with no value counts as present, so this passes where a request without the line
    // gets 400.
    QTest::newRow("empty Host") << false << call(appInfo, "Host:\r\n") << 200 << 20000;
    // A call is a POST: another method gets 405, with the code that follows it.
    QTest::newRow("GET on a call") << false << "GET /api/soft/app/info/ HTTP/1.1\r\n" + host + "\r\n"
                                   << 405 << 40005;
    QTest::newRow("events: GET on /hc") << true << "GET /hc HTTP/1.1\r\n" + host + "\r\n" << 405 << 40005;
    QTest::newRow("PUT on a call") << false << call("PUT /api/soft/app/info/ HTTP/1.1", host) << 405 << 40005;
}

void TestSandboxHostile::targetsAndHosts()
{
    QFETCH(bool, events);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(int, code);

    const int port = events ? m_sandbox.eventsPort() : m_sandbox.apiPort();
    // The ports are known only once the sandbox runs, so the placeholder is filled in here, on a
    // copy of the row's request. It stands in the head and not in the body, so Content-Length
    // stays right.
    const RawReply reply = rawExchange(port, QByteArray(request).replace("PORT", QByteArray::number(port)));
    QCOMPARE(reply.status, status);
    QCOMPARE(codeOf(reply.json()), code);
    // HTTP requires a 405 to list the permitted methods in Allow.
    if (status == 405)
        QVERIFY(!reply.header("Allow").isEmpty());
    if (status == 400) {
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
        // The 400 rows are all about the Host line, so the message has to name it; a 400 given for
        // some other reason would otherwise pass unnoticed.
        QVERIFY2(reply.json().value(QStringLiteral("msg")).toString().contains(QStringLiteral("Host")),
                 reply.body.constData());
    }
}

// Compressed bodies are refused by what Content-Encoding says, however small they are: these hold
// the same short JSON that is accepted without a coding.
void TestSandboxHostile::encodedBody_data()
{
    QTest::addColumn<bool>("events");
    QTest::addColumn<QByteArray>("encodings"); // Content-Encoding lines
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    const QByteArray notice = R"({"eid":"10"})";
    QTest::newRow("gzip") << false << QByteArray("Content-Encoding: gzip\r\n") << gzipped(appInfoBody) << 415
                          << 40015;
    QTest::newRow("brotli") << false << QByteArray("Content-Encoding: br\r\n") << brotlied(appInfoBody) << 415
                            << 40015;
    // The body is plain JSON here, so the refusal must rest on the header alone.
    QTest::newRow("zstd") << false << QByteArray("Content-Encoding: zstd\r\n") << appInfoBody << 415 << 40015;
    QTest::newRow("gzip twice") << false << QByteArray("Content-Encoding: gzip, gzip\r\n")
                                << gzipped(gzipped(appInfoBody)) << 415 << 40015;
    // An identity at the front must not hide the gzip behind it. The next row says the same with
    // two header lines, which HTTP treats as one list joined by a comma.
    QTest::newRow("identity, then gzip") << false << QByteArray("Content-Encoding: identity, gzip\r\n")
                                         << gzipped(appInfoBody) << 415 << 40015;
    QTest::newRow("identity line and gzip line")
        << false << QByteArray("Content-Encoding: identity\r\nContent-Encoding: gzip\r\n")
        << gzipped(appInfoBody) << 415 << 40015;
    QTest::newRow("events: deflate") << true << QByteArray("Content-Encoding: deflate\r\n") << notice << 415
                                     << 40015;
    // Identity is no coding at all.
    QTest::newRow("identity") << false << QByteArray("Content-Encoding: identity\r\n") << appInfoBody << 200
                              << 20000;
    // Names of codings are compared without regard to case.
    QTest::newRow("Identity") << false << QByteArray("Content-Encoding: Identity\r\n") << appInfoBody << 200
                              << 20000;
    QTest::newRow("events: identity")
        << true << QByteArray("Content-Encoding: identity\r\n") << notice << 200 << 20000;
}

void TestSandboxHostile::encodedBody()
{
    QFETCH(bool, events);
    QFETCH(QByteArray, encodings);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, code);

    // The length is that of the body as sent, so the framing is correct and the coding is the one
    // ground left for refusing the request.
    const QByteArray request
        = post(events ? "/hc" : "/api/soft/app/info/", withLength(body) + encodings, body);
    const RawReply reply = rawExchange(events ? m_sandbox.eventsPort() : m_sandbox.apiPort(), request);
    QCOMPARE(reply.status, status);
    QCOMPARE(codeOf(reply.json()), code);
    if (status != 200) {
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
        QVERIFY(reply.json()
                    .value(QStringLiteral("msg"))
                    .toString()
                    .contains(QStringLiteral("Content-Encoding")));
    }
}

void TestSandboxHostile::memoryStaysBounded()
{
    // The bombs and floods above have all been sent to this process.
    const qint64 peak = m_sandbox.memoryMiB("VmHWM");
    // memoryMiB gives -1 when the figure can't be read, and -1 would pass the upper bound below.
    QVERIFY(peak > 0);
    qInfo("peak resident memory of the sandbox: %lld MiB", peak);
    // VmHWM is the highest resident size since the process started, so memory that was taken
    // during a flood and given back afterwards still counts.
    QVERIFY2(peak < 64, qPrintable(QStringLiteral("peak %1 MiB").arg(peak)));
    // A low peak would mean little if the sandbox no longer answered, so an ordinary call has to
    // succeed as well.
    QCOMPARE(codeOf(m_sandbox.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}})), 20000);
}

void TestSandboxHostile::poolShrinksAfterAPeak()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("orders.sqlite"));
    const int before = threadCount();
    QuickSandbox sandbox;
    QString error;
    QVERIFY2(sandbox.start(&error, database), qPrintable(error));
    // At rest: two threads on the service port, one on the event port, and the service port's watcher.
    const int resting = threadCount();
    QCOMPARE(resting - before, 4);

    // The peak: while another connection holds the database's write lock, every new order waits inside
    // its call, each on a thread of its own.
    sqlite3 *holder = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(database).constData(), &holder), SQLITE_OK);
    const auto closeHolder = qScopeGuard([&holder] { sqlite3_close(holder); });
    QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const QJsonObject entry
        = rawExchange(sandbox.apiPort(),
                      post("/api/soft/version/info/", withLength(R"({"app_id":1})"), R"({"app_id":1})"))
              .json()
              .value("data")
              .toObject()
              .value("list")
              .toArray()
              .first()
              .toObject();
    QVERIFY(!entry.isEmpty());
    const QByteArray order
        = QJsonDocument(QJsonObject {{"mobile", "16600007777"},
                                     {"version_id", entry.value("id")},
                                     {"price", entry.value("price").toString().toDouble()}})
              .toJson(QJsonDocument::Compact);
    // Each answer ends its connection, so that it is read whole.
    const QByteArray request
        = post("/api/soft/order/wxchat_url/", "Connection: close\r\n" + withLength(order), order);
    const int calls = 24;
    std::vector<int> clients;
    const auto closeClients = qScopeGuard([&clients] {
        for (const int fd : clients)
            ::close(fd);
    });
    for (int i = 0; i < calls; ++i) {
        const int fd = connectTo(sandbox.apiPort());
        QVERIFY(fd >= 0);
        QCOMPARE(::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        clients.push_back(fd);
    }
    // Within the store's 5 s busy timeout, so that the calls still succeed afterwards.
    TRY_VERIFY2_WITH_TIMEOUT(threadCount() >= resting - 2 + calls,
                             qPrintable(QStringLiteral("%1 threads").arg(threadCount())), 4000);
    const int peak = threadCount();
    QCOMPARE(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    // Each call is answered once the lock is gone.
    for (const int fd : clients) {
        QByteArray received;
        const QDeadlineTimer patience(patienceMs);
        bool closed = false;
        while (!patience.hasExpired() && !closed) {
            pollfd readable {fd, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            closed = got <= 0;
            if (got > 0)
                received.append(buffer, static_cast<int>(got));
        }
        const int bodyStart = received.indexOf("\r\n\r\n");
        QVERIFY2(closed && received.startsWith("HTTP/1.1 200 ") && bodyStart > 0, received.constData());
        QCOMPARE(codeOf(QJsonDocument::fromJson(received.mid(bodyStart + 4)).object()), 20000);
    }

    // With the load gone, the threads beyond the resting ones end after their idle time.
    TRY_COMPARE_WITH_TIMEOUT(threadCount(), resting, patienceMs);
    qInfo("threads: %d at rest, %d at the peak, %d after it", resting, peak, threadCount());
    // And the pool serves as before.
    QCOMPARE(codeOf(rawExchange(sandbox.apiPort(),
                                post("/api/soft/app/info/", withLength(appInfoBody), appInfoBody))
                        .json()),
             20000);
}

// Keeps 64 unfinished requests alive while 20 ordinary calls go to each port. A line every 200 ms
// stays inside QuickSandbox's idle timeout of 250 ms, so silence can't be what ends them: it takes
// the deadline for the whole request, 3000 ms, which is reached after about 15 lines.
void TestSandboxHostile::slowClientsDoNotStarveOthers()
{
    // Only the slow clients' end needs a deadline: a short one, in this process.
    QuickSandbox sandbox;
    QString error;
    QVERIFY2(sandbox.start(&error), qPrintable(error));
    // Half on each port: both serve from the same kind of pool.
    const int slowCount = 64;
    std::vector<int> slow;
    for (int i = 0; i < slowCount; ++i) {
        const bool api = i % 2 == 0;
        const int fd = connectTo(api ? sandbox.apiPort() : sandbox.eventsPort());
        QVERIFY(fd >= 0);
        // The blank line that would end the head is missing, so each line dripped later is one
        // more header of the same request.
        const QByteArray start = api ? "POST /api/soft/app/info/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     : "POST /hc HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QCOMPARE(::send(fd, start.constData(), static_cast<size_t>(start.size()), MSG_NOSIGNAL),
                 ssize_t(start.size()));
        slow.push_back(fd);
    }
    // Each slow client sends one more header line every 200 ms, for at most 60 s, until the server
    // ends its connection; in between, the thread waits on the sockets for the server to end one.
    std::atomic<bool> finished {false};
    std::atomic<int> ended {0};
    // slow is complete before this thread starts and is not changed while it runs, so both threads
    // may read it without a lock. What they tell each other goes through the two atomics, finished
    // and ended.
    std::thread drip([&] {
        std::vector<bool> open(slow.size(), true);
        const QDeadlineTimer patience(60000);
        // Expired from the start, so the first pass sends a line at once.
        QDeadlineTimer nextLine(0);
        while (!finished && ended < slowCount && !patience.hasExpired()) {
            if (nextLine.hasExpired()) {
                for (size_t i = 0; i < slow.size(); ++i) {
                    // A failed send is one way to notice that the server has closed; the read
                    // further down is the other. Both clear open[i] along with the count, so a
                    // connection is counted once.
                    if (open[i] && ::send(slow[i], "X-Drip: 1\r\n", 11, MSG_NOSIGNAL) < 0) {
                        open[i] = false;
                        ++ended;
                    }
                }
                nextLine.setRemainingTime(200);
            }
            std::vector<pollfd> watched;
            // poll is given the open sockets alone, so a position in watched is not an index into
            // slow, and which leads back. With sockets 0 and 2 open, which holds 0 and 2, and
            // watched[1] belongs to open[2].
            std::vector<size_t> which;
            for (size_t i = 0; i < slow.size(); ++i) {
                if (open[i]) {
                    watched.push_back({slow[i], POLLIN, 0});
                    which.push_back(i);
                }
            }
            // Sleeps until the next line is due at the latest. The minimum of 1 ms keeps the loop
            // from spinning when that time has already come.
            const int waitMs = static_cast<int>(std::max<qint64>(1, nextLine.remainingTime()));
            if (::poll(watched.data(), watched.size(), waitMs) <= 0)
                continue;
            for (size_t k = 0; k < watched.size(); ++k) {
                if (watched[k].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t got = ::recv(watched[k].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                // Bytes that arrive, such as an error reply, are read and dropped. The end of the
                // stream or a real error counts as the end of the connection; EAGAIN just means
                // that nothing is there.
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    open[which[k]] = false;
                    ++ended;
                }
            }
        }
    });
    // Whatever the outcome, the dripping ends and the sockets close with this function.
    const auto cleanUp = qScopeGuard([&] {
        // The order matters: without the flag the join could last as long as the thread's own 60
        // s, and the sockets may be closed only when the thread no longer uses them. A failed
        // check returns from the test early, and destroying a thread that was not joined would end
        // the whole program.
        finished = true;
        drip.join();
        for (const int fd : slow)
            ::close(fd);
    });

    // Normal calls go on being answered meanwhile, on both ports.
    const QByteArray appInfo = post("/api/soft/app/info/", withLength(appInfoBody), appInfoBody);
    const QByteArray events = "GET /sandbox/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(codeOf(rawExchange(sandbox.apiPort(), appInfo).json()), 20000);
        QCOMPARE(codeOf(rawExchange(sandbox.eventsPort(), events).json()), 20000);
    }
    // And no request lasts forever: every slow one is ended by its deadline.
    TRY_VERIFY_WITH_TIMEOUT(ended == slowCount, 40000);
}

// Lets four kinds of request stall on each port, eight in all. Six have a full request line and
// must get a 408, which is also how many such lines the log has to gain; the two that break off
// inside the request line are closed without a reply. All answers are collected first and checked
// afterwards.
void TestSandboxHostile::deadlineIsAnswered()
{
    // One silent client: where it connects, what it sends and whether it should be answered. The
    // members with initial values are filled in while the test runs.
    struct Stalled
    {
        Stalled(const char *what, int port, const QByteArray &sent, bool answered)
            : what(what)
            , port(port)
            , sent(sent)
            , answered(answered)
        {
        }
        const char *what;
        int port;
        QByteArray sent;
        bool answered; // 408, or closed without a word
        // Stays -1 if the test ends before this peer connects. Closing -1 merely returns an error,
        // so the clean-up needs no special case.
        int fd = -1;
        QByteArray received;
        bool closed = false;
        qint64 endedMs = 0;
    };
    // Only a deadline has to pass: a short one, in this process.
    QuickSandbox sandbox;
    QString error;
    QVERIFY2(sandbox.start(&error), qPrintable(error));
    std::vector<Stalled> stalled;
    for (const int port : {sandbox.apiPort(), sandbox.eventsPort()}) {
        const QByteArray target = port == sandbox.apiPort() ? "/api/soft/app/info/" : "/hc";
        const QByteArray line = "POST " + target + " HTTP/1.1\r\n";
        stalled.emplace_back("head after its request line", port, line + "Host: 127.0.0.1\r\n", true);
        // Announces 18 bytes and sends one. The chunked peer after it does the same, with 18
        // written in hex as 12.
        stalled.emplace_back("body", port, line + "Host: 127.0.0.1\r\nContent-Length: 18\r\n\r\n{", true);
        stalled.emplace_back("chunked body", port,
                             line + "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n12\r\n{", true);
        // Without the end of its first line this is not yet a request that could be answered.
        stalled.emplace_back("request line", port, "POST " + target, false);
    }
    const auto cleanUp = qScopeGuard([&stalled] {
        for (const Stalled &peer : stalled)
            ::close(peer.fd);
    });
    const int loggedBefore = sandbox.log().count(" 408 code=40008 ");
    QElapsedTimer clock;
    // Started before the first connection, so a peer's endedMs may be a little longer than its own
    // wait but not shorter.
    clock.start();
    for (Stalled &peer : stalled) {
        peer.fd = connectTo(peer.port);
        QVERIFY(peer.fd >= 0);
        QCOMPARE(::send(peer.fd, peer.sent.constData(), static_cast<size_t>(peer.sent.size()), MSG_NOSIGNAL),
                 ssize_t(peer.sent.size()));
    }

    // Each keeps its connection open and silent until the server ends it.
    const QDeadlineTimer patience(patienceMs);
    int closed = 0;
    while (closed < int(stalled.size()) && !patience.hasExpired()) {
        std::vector<pollfd> open;
        // The list is built anew in each pass, because a closed socket left in it would be
        // reported as readable at once, every time, and turn the wait into a busy loop.
        for (const Stalled &peer : stalled) {
            if (!peer.closed)
                open.push_back({peer.fd, POLLIN, 0});
        }
        if (::poll(open.data(), open.size(), 100) <= 0)
            continue;
        for (Stalled &peer : stalled) {
            char buffer[4096];
            // A peer that has ended gets 0 without a read, and its closed flag keeps it from being
            // counted again. One read per pass is enough: whatever is left over makes the next
            // poll return immediately.
            const ssize_t got = peer.closed ? 0 : ::recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got > 0) {
                peer.received.append(buffer, static_cast<int>(got));
            } else if (!peer.closed && (got == 0 || errno != EAGAIN)) {
                peer.closed = true;
                peer.endedMs = clock.elapsed();
                ++closed;
            }
        }
    }
    QCOMPARE(closed, int(stalled.size()));

    for (const Stalled &peer : stalled) {
        // The bound below is nine tenths of 3000 ms, that is 2700 ms. It leaves room for timer
        // inaccuracy and is still more than ten times the idle timeout.
        const QString where
            = QStringLiteral("stalled %1 on port %2").arg(QLatin1String(peer.what)).arg(peer.port);
        // The request deadline ended it, not the idle timeout of a connection that has not begun a request.
        QVERIFY2(peer.endedMs >= QuickSandbox::deadline.count() * 9 / 10,
                 qPrintable(where + QStringLiteral(": ended after %1 ms").arg(peer.endedMs)));
        // The bytes were collected by hand from eight sockets at once, so they are put into a
        // RawConversation to be parsed by the same code as in the other tests.
        RawConversation conversation;
        conversation.received = peer.received;
        const RawReply reply = conversation.firstReply();
        if (!peer.answered) {
            QVERIFY2(peer.received.isEmpty(),
                     qPrintable(where + QStringLiteral(": ") + QString::fromLatin1(peer.received)));
            continue;
        }
        QVERIFY2(reply.status == 408,
                 qPrintable(where + QStringLiteral(": ") + QString::fromLatin1(peer.received)));
        QCOMPARE(codeOf(reply.json()), 40008);
        QCOMPARE(reply.header("Connection"), QByteArray("close"));
        QCOMPARE(conversation.replies(), 1);
    }
    // And the log says what was sent, and no more.
    TRY_COMPARE_WITH_TIMEOUT(sandbox.log().count(" 408 code=40008 "), loggedBefore + 6, patienceMs);
}

// Uses up one address's share of connections on each port in turn. A member of the crowd must be
// served, one connection more must be closed unread, another address must not notice, and the
// share must be free again once the crowd has left.
void TestSandboxHostile::connectionsPerAddressAreBounded()
{
    // Has to match the server's own limit: with a smaller number the extra connection would be
    // served, with a larger one the crowd itself would be turned away.
    const int perAddress = 1024;
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    // The crowd's sockets plus 256 for whatever else this process has open, 1280 in all.
    const rlim_t needed = perAddress + 256;
    if (files.rlim_cur < needed) {
        // The soft limit can be raised up to the hard one without privileges. When the hard limit
        // is below 1280 the check that follows fails and names it.
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, needed);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    QVERIFY2(files.rlim_cur >= needed,
             qPrintable(QStringLiteral("open files limited to %1 (ulimit -Hn)").arg(files.rlim_max)));

    const QByteArray request = "GET /sandbox/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const int port : {m_sandbox.apiPort(), m_sandbox.eventsPort()}) {
        // As many open connections from one address as it may have, each with a request begun so that
        // the idle timeout leaves it alone.
        std::vector<int> crowd;
        const auto cleanUp = qScopeGuard([&crowd] {
            for (const int fd : crowd)
                ::close(fd);
        });
        for (int i = 0; i < perAddress; ++i) {
            const int fd = connectFrom("127.0.2.1", port);
            QVERIFY2(fd >= 0,
                     qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(qt_error_string(errno))));
            crowd.push_back(fd);
            // The beginning of "GET / HTTP/1.1", which is finished on one of the connections
            // further down.
            QCOMPARE(::send(fd, "GET /", 5, MSG_NOSIGNAL), ssize_t(5));
        }
        // Each is served: one more request line ends with a reply.
        const QByteArray served = exchangeOn(crowd.back(), " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The last member of the crowd is asked because a limit lower by one would have turned it
        // away. Any status will do: what counts is that there is a reply.
        QVERIFY2(served.startsWith("HTTP/1.1 "), served.constData());

        // One more from that address is closed unread; another address is served as before.
        const int extra = connectFrom("127.0.2.1", port);
        // Connecting works even when the server will refuse, because the kernel completes the
        // handshake before the server accepts. The refusal shows only as a close without a byte.
        QVERIFY(extra >= 0);
        const QByteArray refused = exchangeOn(extra, request);
        ::close(extra);
        QVERIFY2(refused.isEmpty(), refused.constData());
        // The service port doesn't know this path, so its 404 is as good a sign of being served as
        // the 200 of the event port.
        QCOMPARE(rawExchange(port, request).status, port == m_sandbox.apiPort() ? 404 : 200);

        // Once they are gone, the address is welcome again.
        for (const int fd : crowd)
            ::close(fd);
        // Emptied so that the clean-up doesn't close the same numbers again, when they may already
        // belong to other sockets.
        crowd.clear();
        // The server learns of the closed connections in its own time, so a fresh connection is
        // tried until one is answered. The lambda is called anew for each try.
        TRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const int again = connectFrom("127.0.2.1", port);
                const QByteArray reply = again >= 0 ? exchangeOn(again, request) : QByteArray();
                ::close(again);
                return reply.startsWith("HTTP/1.1 ");
            }(),
            patienceMs);
    }
}

void TestSandboxHostile::listenBacklogIsWide()
{
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    QVERIFY(limit.open(QIODevice::ReadOnly));
    // The kernel cuts a requested backlog down to somaxconn: where that is 128, a server that asks
    // for 1024 shows 128.
    const int expected = qMin(1024, limit.readAll().trimmed().toInt());
    for (const int port : {m_sandbox.apiPort(), m_sandbox.eventsPort()}) {
        QString output;
        // The options ask for listening TCP sockets, numeric ports and no heading, so the output
        // starts directly with the socket that has this port.
        QVERIFY2(runTool(QStringLiteral("ss"),
                         {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(port)}, &output),
                 qPrintable(output));
        // State, Recv-Q, Send-Q, ...: for a listening socket Send-Q is its backlog.
        const QStringList fields = output.simplified().split(QLatin1Char(' '));
        // When nothing listens on the port the output is empty and splits into a single empty
        // field, which fails here instead of at the index below.
        QVERIFY2(fields.size() >= 3, qPrintable(output));
        QCOMPARE(fields.at(2).toInt(), expected);
    }
}

void TestSandboxHostile::stopRightAfterStart()
{
    // What main does on a SIGTERM that arrives at once: stop right after start, on a thread of its own
    // that owns everything it uses, so a hang fails this test instead of blocking it.
    auto finished = std::make_shared<std::atomic<int>>(0);
    // A constant with a literal value can be used in the lambda without being captured, so the
    // detached thread holds no reference to this function's stack.
    const int runs = 50;
    // The counter is captured as a shared pointer by value: it lives on even if this test has
    // given up and returned while the thread still hangs.
    std::thread([finished] {
        QString error;
        const std::optional<Catalogue> catalogue
            = Catalogue::load(QStringLiteral(SANDBOX_SOURCE_DIR "/catalogue.json"), &error);
        // Without a catalogue no run takes place, and a failed bind leaves the loop. Either way
        // finished stays below 50, and the wait after the thread reports it.
        for (int run = 0; run < runs && catalogue; ++run) {
            OrderStore store;
            store.open(QStringLiteral(":memory:"), &error);
            SandboxOptions options;
            options.apiPort = 0;
            options.eventsPort = 0;
            SandboxServer server(options, *catalogue, store);
            if (!server.bind(&error))
                return;
            // No pause between start and stop, so the stop can arrive while the server is still
            // coming up.
            server.start({});
            server.stop();
            ++*finished;
        }
    }).detach();
    // finished counts the runs that ended, so it is also the index of the one that hangs: at 7,
    // runs 0 to 6 are done.
    TRY_VERIFY2_WITH_TIMEOUT(*finished == runs,
                             qPrintable(QStringLiteral("stuck in run %1").arg(finished->load())), 20000);

    // And the whole program: SIGTERM as soon as it says it listens.
    for (int run = 0; run < 10; ++run) {
        SandboxUnderTest sandbox;
        QVERIFY2(sandbox.start({QStringLiteral("--db"), QStringLiteral(":memory:")}),
                 qPrintable(sandbox.failure()));
        QVERIFY2(sandbox.stop(), qPrintable(QStringLiteral("run %1 did not stop on SIGTERM").arg(run)));
    }
}

// Reads TCP_NODELAY from the server's end of a connection, which works only because the server
// runs in this process and its descriptors can be searched. Without that option the kernel may
// hold back a small write until earlier data has been acknowledged, which delays short replies.
void TestSandboxHostile::acceptedSocketsHaveNoDelay()
{
    QString error;
    const std::optional<Catalogue> catalogue
        = Catalogue::load(QStringLiteral(SANDBOX_SOURCE_DIR "/catalogue.json"), &error);
    QVERIFY2(catalogue, qPrintable(error));
    OrderStore store;
    QVERIFY2(store.open(QStringLiteral(":memory:"), &error), qPrintable(error));
    SandboxOptions options;
    options.apiPort = 0;
    options.eventsPort = 0;
    SandboxServer server(options, *catalogue, store);
    QVERIFY2(server.bind(&error), qPrintable(error));
    server.start({});

    for (const int port : {server.apiPort(), server.eventsPort()}) {
        const int client = connectTo(port);
        QVERIFY(client >= 0);
        const QByteArray request = "GET /sandbox/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QCOMPARE(::send(client, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        pollfd readable {client, POLLIN, 0};
        // Once a reply has arrived the server must have accepted the connection, so its descriptor
        // exists before the search begins.
        QCOMPARE(::poll(&readable, 1, 10000), 1);
        // The server's end of this kept-alive connection lives in this process.
        int serverSide = -1;
        for (int fd = 0; fd < 4096 && serverSide < 0; ++fd) {
            // The two ends mirror each other: the server's end has the server's port as its own
            // and the client's port as its peer's. The listening socket has the same port but no
            // peer, so localPort gives -1 for it and it doesn't match.
            if (fd != client && localPort(fd, false) == port
                && localPort(fd, true) == localPort(client, false))
                serverSide = fd;
        }
        QVERIFY(serverSide >= 0);
        int noDelay = 0;
        socklen_t length = sizeof(noDelay);
        QCOMPARE(getsockopt(serverSide, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        QVERIFY2(noDelay != 0, qPrintable(QStringLiteral("port %1").arg(port)));
        ::close(client);
    }
    server.stop();
}

// Two sandboxes write orders into one SQLite file from six threads, three to a process. A lock
// conflict that was not waited out would show as a code other than 20000 or as an order missing at
// the end.
void TestSandboxHostile::twoProcessesShareOneDatabase()
{
    const QString database = m_dir.filePath(QStringLiteral("shared.sqlite"));
    SandboxUnderTest first;
    SandboxUnderTest second;
    QVERIFY2(first.start({QStringLiteral("--db"), database}), qPrintable(first.failure()));
    QVERIFY2(second.start({QStringLiteral("--db"), database}), qPrintable(second.failure()));
    // Write-ahead logging: readers and one writer do not lock each other out.
    QVERIFY(QFile::exists(database + QStringLiteral("-wal")));

    const QJsonObject app = first.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}});
    const int appId
        = app.value("data").toObject().value("list").toArray().first().toObject().value("id").toInt();
    // The order is placed for a version that the sandbox itself lists, at the price listed, so the
    // test holds no ids or prices of its own. The price arrives as a string and is sent as a
    // number.
    const QJsonObject entry = first.call(QStringLiteral("/version/info/"), {{"app_id", appId}})
                                  .value("data")
                                  .toObject()
                                  .value("list")
                                  .toArray()
                                  .first()
                                  .toObject();
    const QByteArray body = QJsonDocument(QJsonObject {{"mobile", "16600004444"},
                                                       {"version_id", entry.value("id")},
                                                       {"price", entry.value("price").toString().toDouble()}})
                                .toJson();
    const int threads = 6;
    const int each = 15;
    // A failed QCOMPARE returns from the function it stands in, which in a worker would be the
    // lambda and not the test. So the workers count, and the check follows after the joins.
    std::atomic<int> failures {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, because the loop may have moved on before the new thread reads
        // it.
        workers.emplace_back([&, t] {
            const SandboxUnderTest &sandbox = t % 2 ? first : second;
            for (int i = 0; i < each; ++i) {
                if (codeOf(sandbox.callRaw(QStringLiteral("/order/wxchat_url/"), body)) != 20000)
                    ++failures;
                // Puts reads between the writes of the other threads. The reply is ignored here;
                // the complete list is checked at the end.
                sandbox.callRaw(QStringLiteral("/order/mobile/"), R"({"mobile":"16600004444"})");
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(failures.load(), 0);
    // Asked of the second process, although the first one placed half of the orders: 6 threads
    // with 15 orders each must give 90.
    const QJsonArray list = second.call(QStringLiteral("/order/mobile/"), {{"mobile", "16600004444"}})
                                .value("data")
                                .toObject()
                                .value("list")
                                .toArray();
    QCOMPARE(list.size(), threads * each);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

// Makes its own certificates with the openssl command and tries both ports with a client that
// trusts them, one that doesn't and one that speaks plain HTTP. Then it checks that download links
// follow the switch to https, and that unusable certificate options keep the program from running.
void TestSandboxHostile::tls()
{
    QString output;
    if (!runTool(QStringLiteral("openssl"), {QStringLiteral("version")}, &output))
        QFAIL("the openssl command is needed to make test certificates");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    // The last option leaves the private keys unencrypted, so the sandbox can load them without a
    // passphrase.
    const QStringList ecKey {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(path("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Closing writes out the buffered text, which openssl has to find in the file.
    extensions.close();
    // A test CA, a server certificate it signs, and a self-signed stranger for the same address.
    QVERIFY2(runTool("openssl",
                     QStringList {"req", "-x509"} + ecKey
                         + QStringList {"-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
                                        "-subj", "/CN=Sandbox Test CA"},
                     &output),
             qPrintable(output));
    QVERIFY2(runTool("openssl",
                     QStringList {"req"} + ecKey
                         + QStringList {"-keyout", path("server.key"), "-out", path("server.csr"), "-subj",
                                        "/CN=127.0.0.1"},
                     &output),
             qPrintable(output));
    // Signing with the CA's key is what makes a client that trusts ca.pem accept server.pem. The
    // extensions are passed in a file because this command doesn't take them over from the signing
    // request by default.
    QVERIFY2(
        runTool("openssl",
                {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                 "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")},
                &output),
        qPrintable(output));
    // It carries the same address but has no tie to the CA, so a client that trusts only this
    // certificate finds no issuer for server.pem.
    QVERIFY2(
        runTool("openssl",
                QStringList {"req", "-x509"} + ecKey
                    + QStringList {"-keyout", path("stranger.key"), "-out", path("stranger.pem"), "-days",
                                   "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                &output),
        qPrintable(output));

    SandboxUnderTest sandbox;
    QVERIFY2(sandbox.start(
                 {"--db", ":memory:", "--tls-cert", path("server.pem"), "--tls-key", path("server.key")}),
             qPrintable(sandbox.failure()));

    for (const int port : {sandbox.apiPort(), sandbox.eventsPort()}) {
        const bool api = port == sandbox.apiPort();
        const std::string target = api ? "/api/soft/app/info/" : "/hc";
        const std::string body = api ? R"({"app_name":"CAD"})" : R"({"eid":"10"})";

        httplib::SSLClient trusting("127.0.0.1", port);
        // The test CA is in no system store, so the client has to be given it, or the verification
        // switched on below would fail.
        trusting.set_ca_cert_path(path("ca.pem").toStdString().c_str());
        trusting.enable_server_certificate_verification(true);
        trusting.set_connection_timeout(10);
        trusting.set_read_timeout(10);
        const httplib::Result answered = trusting.Post(target.c_str(), body, "application/json");
        QVERIFY2(answered, qPrintable(QString::fromStdString(httplib::to_string(answered.error()))));
        QCOMPARE(answered->status, 200);
        QCOMPARE(codeOf(QJsonDocument::fromJson(QByteArray::fromStdString(answered->body)).object()), 20000);

        // A client that trusts only someone else refuses the server.
        httplib::SSLClient stranger("127.0.0.1", port);
        stranger.set_ca_cert_path(path("stranger.pem").toStdString().c_str());
        stranger.enable_server_certificate_verification(true);
        stranger.set_connection_timeout(10);
        stranger.set_read_timeout(10);
        const httplib::Result refused = stranger.Post(target.c_str(), body, "application/json");
        QVERIFY(!refused);
        // A refused connection or a timeout would leave no result either, so the error has to be
        // the failed verification itself.
        QCOMPARE(refused.error(), httplib::Error::SSLServerVerification);

        // Plain HTTP gets no HTTP answer from a TLS port.
        QCOMPARE((api ? sandbox.post(port, "/api/soft/app/info/", appInfoBody)
                      : sandbox.post(port, "/hc", R"({"eid":"10"})"))
                     .status,
                 0);
    }

    // Links and QR codes name the https address.
    httplib::SSLClient client("127.0.0.1", sandbox.apiPort());
    client.set_ca_cert_path(path("ca.pem").toStdString().c_str());
    client.enable_server_certificate_verification(true);
    const httplib::Result app
        = client.Post("/api/soft/app/info/", R"({"app_name":"CAD"})", "application/json");
    QVERIFY(app);
    const int appId = QJsonDocument::fromJson(QByteArray::fromStdString(app->body))
                          .object()
                          .value("data")
                          .toObject()
                          .value("list")
                          .toArray()
                          .first()
                          .toObject()
                          .value("id")
                          .toInt();
    const httplib::Result versions
        = client.Post("/api/soft/version/info/", QStringLiteral(R"({"app_id":%1})").arg(appId).toStdString(),
                      "application/json");
    QVERIFY(versions);
    // The quote at the start of the search text ties the match to the beginning of a JSON string,
    // so the link must start with https and carry the port of this run.
    QVERIFY2(
        QByteArray::fromStdString(versions->body)
            .contains(
                QStringLiteral("\"https://127.0.0.1:%1/sandbox/download/").arg(sandbox.apiPort()).toUtf8()),
        versions->body.c_str());
    QVERIFY(sandbox.stop());

    // Half a pair, or files that are not a certificate and key, stop the start.
    QProcess half;
    half.start(SandboxLauncher::executable(), {"--db", ":memory:", "--tls-cert", path("server.pem")});
    // A sandbox that accepted the half pair would go on running, and this wait would fail after 10
    // s.
    QVERIFY(half.waitForFinished(10000));
    // Options that don't fit together give exit code 2, while files that turn out to be unusable
    // give 1 further down.
    QCOMPARE(half.exitCode(), 2);
    QProcess wrong;
    // The key and the certificate are swapped: both files exist and can be read, so the start has
    // to fail on their content.
    wrong.start(SandboxLauncher::executable(),
                {"--db", ":memory:", "--port", "0", "--events-port", "0", "--tls-cert", path("server.key"),
                 "--tls-key", path("server.pem")});
    QVERIFY(wrong.waitForFinished(10000));
    QCOMPARE(wrong.exitCode(), 1);
    // Exit code 1 alone could have another cause, so the error text has to mention TLS.
    QVERIFY(QString::fromUtf8(wrong.readAllStandardError()).contains(QStringLiteral("TLS")));
}

QTEST_GUILESS_MAIN(TestSandboxHostile)
#include "tst_sandboxhostile.moc"
