/*
 * Runs a cpp-httplib server on its own thread and answers from tables that the test fills in. GET,
 * POST and PUT requests all end in handle(), which logs the request and then picks the answer. The
 * test and the server's threads share the tables and the log, so both reach them under m_mutex.
 * m_recorded wakes a test that waits for requests, and m_released wakes held requests when the
 * destructor shuts the server down.
 */
#include "testserver.h"

#include "patience.h"

#include <algorithm>
#include <chrono>
#include <httplib.h>

TestServer::TestServer()
    : TestServer(std::make_unique<httplib::Server>(), QStringLiteral("http"))
{
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TestServer::TestServer(const QString &certFile, const QString &keyFile)
    : TestServer(std::make_unique<httplib::SSLServer>(certFile.toLocal8Bit().constData(),
                                                      keyFile.toLocal8Bit().constData()),
                 QStringLiteral("https"))
{
}
#endif

TestServer::TestServer(std::unique_ptr<httplib::Server> server, const QString &scheme)
    : m_server(std::move(server))
    , m_scheme(scheme)
{
    // A server that is not valid gets no routes and no thread; the port stays 0, so isListening()
    // is false.
    if (!m_server->is_valid())
        return;
    auto route
        = [this](const httplib::Request &request, httplib::Response &response) { handle(request, response); };
    m_server->Post(".*", route);
    m_server->Get(".*", route);
    m_server->Put(".*", route);
    // Headers and body leave in one go, not 40 ms apart behind the client's delayed ACK.
    m_server->set_tcp_nodelay(true);
    // The client's request body can wait on its main thread, which a sanitizer build's test may keep
    // busy for seconds; cpp-httplib's own 5 s would answer 400 to a request that was fine.
    m_server->set_read_timeout(std::chrono::milliseconds(patienceMs));
    // Binding happens before the thread starts, so the port is already known when the constructor
    // returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // cpp-httplib 0.11 has no wait_until_ready(); stop() is a no-op until the accept loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Without this wait a very short test could call stop() too early and then block in join().
    // The loop is skipped when binding gave no port.
    while (m_port > 0 && !m_server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

TestServer::~TestServer()
{
    {
        // The flag changes under the mutex so that a held request cannot miss the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Held requests are released before the join, because the server thread cannot finish while a
    // handler is still waiting.
    m_released.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString TestServer::url(const QString &path) const
{
    // The path is filled in last, so percent escapes in it, such as "%20", are not taken for
    // placeholders by a later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_port).arg(path);
}

QString TestServer::baseUrl() const
{
    return url(QStringLiteral("/api/soft"));
}

void TestServer::setReply(const QString &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = reply;
}

void TestServer::setReply(const QString &path, const QByteArray &body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    setReply(path, reply);
}

void TestServer::enqueueReply(const QString &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued[path].append(reply);
}

void TestServer::setHandler(const QString &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

void TestServer::setNeverAnswer(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_neverAnswer[path] = true;
}

QList<TestServer::Recorded> TestServer::requests() const
{
    // The caller gets a copy, which stays unchanged while new requests are logged.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

QList<TestServer::Recorded> TestServer::requests(const QString &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<Recorded> matching;
    for (const Recorded &recorded : m_requests) {
        if (recorded.path == path)
            matching.append(recorded);
    }
    return matching;
}

bool TestServer::waitForRequests(const QString &path, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto arrived = [&] {
        return std::count_if(m_requests.cbegin(), m_requests.cend(),
                             [&](const Recorded &recorded) { return recorded.path == path; })
            >= count;
    };
    // The predicate is tested before sleeping, so requests that came in earlier count too. The
    // mutex is released while waiting, which lets handle() add to the log.
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs), arrived);
}

int TestServer::requestCount(const QString &path) const
{
    return requests(path).size();
}

void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

void TestServer::handle(const httplib::Request &request, httplib::Response &response)
{
    const QString path = QString::fromStdString(request.path);
    Handler handler;
    Reply reply;
    bool haveReply = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Recorded recorded;
        recorded.method = QString::fromStdString(request.method);
        recorded.path = path;
        recorded.contentType = QString::fromStdString(request.get_header_value("Content-Type"));
        recorded.acceptEncoding = QString::fromStdString(request.get_header_value("Accept-Encoding"));
        recorded.body = QByteArray::fromStdString(request.body);
        // Logging comes before the choice of an answer, so held requests and those answered with
        // 404 are counted as well.
        m_requests.append(recorded);
        m_recorded.notify_all();

        if (m_neverAnswer.count(path)) {
            // The wait gives up the mutex, so other requests are still served while this one is
            // held.
            m_released.wait(lock, [this] { return m_stopping; });
            return;
        }
        auto queued = m_queued.find(path);
        // Queued replies come first, then the handler, then the standing reply. With two queued
        // and one standing, the first two requests take the queued ones in order and the third
        // gets the standing one.
        if (queued != m_queued.end() && !queued->second.isEmpty()) {
            reply = queued->second.takeFirst();
            haveReply = true;
        } else if (auto custom = m_handlers.find(path); custom != m_handlers.end()) {
            handler = custom->second;
        } else if (auto standing = m_replies.find(path); standing != m_replies.end()) {
            reply = standing->second;
            haveReply = true;
        }
    }
    // The handler runs on a copy and outside the lock, so it may call this object's own methods
    // without a deadlock, and a slow one does not block other requests.
    if (handler) {
        handler(request, response);
        return;
    }
    if (!haveReply) {
        response.status = 404;
        return;
    }
    response.status = reply.status;
    response.set_content(reply.body.toStdString(), reply.contentType.toStdString());
}
