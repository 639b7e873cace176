#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// A real HTTP server on 127.0.0.1 (ephemeral port), run on a thread of the test.
// Replies are set per path; every request is recorded for the test to inspect.
class TestServer
{
public:
    struct Recorded
    {
        QString method;
        QString path;
        QString contentType;
        QString acceptEncoding;
        QByteArray body;
    };
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    TestServer();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // An HTTPS server presenting this certificate (PEM files).
    TestServer(const QString &certFile, const QString &keyFile);
#endif
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    int port() const
    {
        return m_port;
    }
    // False when the server could not start (for HTTPS: a certificate or key it could not load).
    bool isListening() const
    {
        return m_port > 0;
    }
    // "http://127.0.0.1:PORT" + path, or "https://..."
    QString url(const QString &path = QString()) const;
    // The storefront base URL on this server: "http://127.0.0.1:PORT/api/soft" (or https).
    QString baseUrl() const;

    // Reply given to every request for a full path (for example "/api/soft/app/info/").
    void setReply(const QString &path, const Reply &reply);
    void setReply(const QString &path, const QByteArray &body, int status = 200);
    // Replies given once each, in order, before the standing reply of setReply.
    void enqueueReply(const QString &path, const Reply &reply);
    // Full control of one path, ahead of setReply; runs on a server thread.
    void setHandler(const QString &path, Handler handler);
    // Requests for this path are held open until the server stops.
    void setNeverAnswer(const QString &path);

    QList<Recorded> requests() const;
    QList<Recorded> requests(const QString &path) const;
    int requestCount(const QString &path) const;
    // Blocks the calling thread, without running its event loop, until `count` requests for the path
    // have come in whole (body included) or the time is up; true when they came.
    bool waitForRequests(const QString &path, int count, int timeoutMs) const;
    void clearRequests();

private:
    explicit TestServer(std::unique_ptr<httplib::Server> server, const QString &scheme);
    void handle(const httplib::Request &request, httplib::Response &response);

    std::unique_ptr<httplib::Server> m_server;
    QString m_scheme;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    mutable std::condition_variable m_recorded;
    bool m_stopping = false;
    QList<Recorded> m_requests;
    std::map<QString, Reply> m_replies;
    std::map<QString, QList<Reply>> m_queued;
    std::map<QString, Handler> m_handlers;
    std::map<QString, bool> m_neverAnswer;
};
