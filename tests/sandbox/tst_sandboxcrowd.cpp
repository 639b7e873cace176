// Thousands of slow peers on each port, from other loopback addresses, while normal requests go on.
#include "rawhttp.h"
#include "sandboxundertest.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int slowPerPort = 2000;
// Slow peers come from 127.0.1.1 and up, this many from each, so a per-address limit counts them
// apart from the test's own requests from 127.0.0.1.
const int peersPerAddress = 250;
const int normalRequests = 20;
const qint64 slowestAllowedMs = 2000;
const int requestDeadlineMs = 4000;

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

int codeOf(const std::string &body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("code").toInt();
}

} // namespace

class TestSandboxCrowd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void slowPeers_data();
    void slowPeers();

private:
    QTemporaryDir m_dir;
};

void TestSandboxCrowd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Every slow peer is a descriptor here and one in the sandbox, which inherits this limit.
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t needed = 2 * slowPerPort + 512;
    if (files.rlim_cur < needed) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * slowPerPort + 1024);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    QVERIFY2(files.rlim_cur >= needed,
             qPrintable(QStringLiteral("open files limited to %1 (ulimit -Hn)").arg(files.rlim_max)));

    // A test CA and a server certificate it signs, for the TLS row.
    const auto path = [this](const char *name) { return m_dir.filePath(QString::fromLatin1(name)); };
    QFile extensions(path("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    const QStringList ecKey {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QVERIFY(runTool("openssl",
                    QStringList {"req", "-x509"} + ecKey
                        + QStringList {"-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
                                       "-subj", "/CN=Crowd Test CA"}));
    QVERIFY(runTool("openssl",
                    QStringList {"req"} + ecKey
                        + QStringList {"-keyout", path("server.key"), "-out", path("server.csr"), "-subj",
                                       "/CN=127.0.0.1"}));
    QVERIFY(runTool("openssl",
                    {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
                     path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile",
                     path("server.ext")}));
}

void TestSandboxCrowd::slowPeers_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("tls") << true;
}

void TestSandboxCrowd::slowPeers()
{
    QFETCH(bool, tls);
#ifdef __SANITIZE_ADDRESS__
    // Under AddressSanitizer each TLS handshake costs many times its normal work: the crowd measures
    // the server's scaling, which the normal build shows.
    if (tls)
        QSKIP("thousands of TLS handshakes are too slow under AddressSanitizer");
#endif
    const QString caFile = m_dir.filePath(QStringLiteral("ca.pem"));
    // A deadline that the normal calls end well within, and the peers' wait at the end is short.
    QStringList arguments {QStringLiteral("--db"), QStringLiteral(":memory:"),
                           QStringLiteral("--request-deadline"), QString::number(requestDeadlineMs / 1000.0)};
    if (tls)
        arguments << QStringLiteral("--tls-cert") << m_dir.filePath(QStringLiteral("server.pem"))
                  << QStringLiteral("--tls-key") << m_dir.filePath(QStringLiteral("server.key"));
    SandboxUnderTest sandbox;
    QVERIFY2(sandbox.start(arguments), qPrintable(sandbox.failure()));

    // Each slow peer starts a request (over TLS: a handshake) and never finishes it.
    const QByteArray apiStart
        = "POST /api/soft/app/info/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 18\r\n";
    const QByteArray eventsStart = "POST /hc HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The first bytes of a TLS record carrying a ClientHello.
    const QByteArray helloStart = QByteArray::fromHex("16030100f4010000f00303");
    std::vector<int> slow;
    const auto cleanUp = qScopeGuard([&slow] {
        for (const int fd : slow)
            ::close(fd);
    });
    for (int i = 0; i < 2 * slowPerPort; ++i) {
        const bool api = i % 2 == 0;
        const int fd = connectFrom("127.0.1." + QByteArray::number(i / (2 * peersPerAddress) + 1),
                                   api ? sandbox.apiPort() : sandbox.eventsPort());
        QVERIFY2(fd >= 0, qPrintable(QStringLiteral("slow peer %1: %2").arg(i).arg(qt_error_string(errno))));
        slow.push_back(fd);
        const QByteArray &start = tls ? helloStart : (api ? apiStart : eventsStart);
        QCOMPARE(::send(fd, start.constData(), static_cast<size_t>(start.size()), MSG_NOSIGNAL),
                 ssize_t(start.size()));
    }

    // Normal calls on both ports meanwhile, each on a fresh connection; the peers stay open throughout,
    // since the calls end well within the sandbox's request deadline.
    qint64 slowest[2] = {0, 0};
    qint64 rssMiB = -1;
    int stillOpen = 0;
    QStringList failures;
    for (int i = 0; i < normalRequests; ++i) {
        for (int events = 0; events < 2; ++events) {
            const int port = events ? sandbox.eventsPort() : sandbox.apiPort();
            const char *target = events ? "/hc" : "/api/soft/app/info/";
            const std::string body = events ? R"({"eid":"crowd"})" : R"({"app_name":"CAD"})";
            QElapsedTimer timer;
            timer.start();
            const auto send = [&]() -> httplib::Result {
                if (tls) {
                    httplib::SSLClient client("127.0.0.1", port);
                    client.set_ca_cert_path(caFile.toStdString().c_str());
                    client.enable_server_certificate_verification(true);
                    client.set_connection_timeout(10);
                    client.set_read_timeout(10);
                    return client.Post(target, body, "application/json");
                }
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(10);
                client.set_read_timeout(10);
                return client.Post(target, body, "application/json");
            };
            const httplib::Result result = send();
            slowest[events] = std::max(slowest[events], timer.elapsed());
            if (!result)
                failures << QStringLiteral("request %1 on port %2: %3")
                                .arg(i)
                                .arg(port)
                                .arg(QString::fromStdString(httplib::to_string(result.error())));
            else if (result->status != 200 || codeOf(result->body) != 20000)
                failures
                    << QStringLiteral("request %1 on port %2: HTTP %3").arg(i).arg(port).arg(result->status);
        }
        if (i == normalRequests / 2) {
            rssMiB = sandbox.memoryMiB("VmRSS");
            // Halfway through the calls the slow peers are all still there: none answered or closed.
            for (const int fd : slow) {
                char byte;
                const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                stillOpen += got < 0 && errno == EAGAIN;
            }
        }
    }
    qInfo("%s: %d slow peers per port (%d still open); slowest normal request: api %lld ms, events %lld ms; "
          "%lld of %d failed; sandbox VmRSS %lld MiB",
          tls ? "tls" : "http", slowPerPort, stillOpen, slowest[0], slowest[1], qint64(failures.size()),
          2 * normalRequests, rssMiB);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY2(stillOpen > slowPerPort, qPrintable(QStringLiteral("%1 still open").arg(stillOpen)));
    QVERIFY2(slowest[0] < slowestAllowedMs && slowest[1] < slowestAllowedMs,
             qPrintable(QStringLiteral("slowest: api %1 ms, events %2 ms").arg(slowest[0]).arg(slowest[1])));

    // And they all end by the request deadline, not by this test closing them.
    QDeadlineTimer deadline(requestDeadlineMs + 20000);
    std::vector<bool> ended(slow.size(), false);
    size_t endedCount = 0;
    while (endedCount < slow.size() && !deadline.hasExpired()) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (ended[i])
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(slow[i], buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                ended[i] = true;
                ++endedCount;
            }
        }
        if (endedCount < slow.size()) {
            // Until any open peer has something to read: a close or the 408.
            std::vector<pollfd> open;
            for (size_t i = 0; i < slow.size(); ++i) {
                if (!ended[i])
                    open.push_back({slow[i], POLLIN, 0});
            }
            ::poll(open.data(), open.size(),
                   static_cast<int>(std::min<qint64>(500, deadline.remainingTime())));
        }
    }
    QCOMPARE(endedCount, slow.size());
    QVERIFY(sandbox.stop());
}

QTEST_GUILESS_MAIN(TestSandboxCrowd)
#include "tst_sandboxcrowd.moc"
