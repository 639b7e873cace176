#pragma once

#include "http/requestlimits.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One request as the routes see it: head checked against the limits, body complete.
struct HttpRequest
{
    std::string method;
    std::string path; // percent-decoded, without the query
    std::string query; // as sent, without "?"
    std::string peer; // the client's address
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;

    // The first header of that name (any case); empty when there is none.
    std::string header(const std::string &name) const;
    // The first query parameter of that name, decoded ("+" is a space).
    QString queryValue(const char *key) const;
};

struct HttpReply
{
    int status = 200;
    std::string contentType; // empty: no Content-Type
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The connection ends after this reply.
    bool close = false;

    void setJson(const QByteArray &json);
    void setHtml(const QByteArray &html);
};

// An HTTP/1.1 server, or HTTPS with a certificate, on Boost.Beast: a few threads serve every connection
// through asynchronous reads, so a slow peer costs a socket and a buffer, never a thread. Requests are
// held to the limits before any route sees them; refusals carry the failure envelope and close the
// connection.
class HttpServer
{
public:
    using Handler = std::function<void(const HttpRequest &, HttpReply &)>;
    using Logger = std::function<void(const HttpRequest &, const HttpReply &)>;

    HttpServer(const RequestLimits &limits, Handler handler, Logger logger);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Serves HTTPS with this PEM certificate chain and key from now on.
    bool useTls(const QString &certificateFile, const QString &keyFile, QString *error);
    // Listens on the address; port 0 picks a free one. False when the address cannot be bound.
    bool bind(const QString &address, int port);
    int port() const;

    // Serves on threads of its own; unexpectedStop runs on such a thread if serving ends by itself.
    void start(std::function<void()> unexpectedStop);
    // Works at any moment, also before start or right after it; returns once no thread serves.
    void stop();

    // What the connections share; defined with them.
    class Impl;

private:
    std::unique_ptr<Impl> d;
};
