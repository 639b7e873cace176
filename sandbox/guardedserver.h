#pragma once

#include "connectionstream.h"
#include "requestlimits.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <httplib.h>

// An HTTP server, or HTTPS with a certificate, that holds every connection to the request limits: head and
// body sizes, a deadline for each request, a worker per open connection up to a ceiling.
class GuardedServer : public httplib::Server
{
public:
    enum class BodyOutcome { Complete, TooLarge, TimedOut, Malformed };

    explicit GuardedServer(const RequestLimits &limits);
    ~GuardedServer() override;
    GuardedServer(const GuardedServer &) = delete;
    GuardedServer &operator=(const GuardedServer &) = delete;

    // Serves HTTPS with this PEM certificate chain and key from now on.
    bool useTls(const QString &certificateFile, const QString &keyFile, QString *error);
    bool usesTls() const { return m_tls != nullptr; }
    // After binding: the library's listen backlog is small.
    void widenBacklog();

    // Called for replies the server writes itself, when a request line was too long to parse at all.
    void setRefusalHooks(std::function<void(const httplib::Request &, httplib::Response &)> errorHandler,
                         std::function<void(const httplib::Request &, const httplib::Response &)> logger);

    // Reads a request body through its content reader, decoded, up to the limit.
    BodyOutcome readBody(const httplib::ContentReader &reader, const httplib::Response &response,
                         QByteArray *body) const;

    // About the request the calling worker thread is serving.
    static ConnectionStream::Fault currentFault();
    static void closeAfterReply();

protected:
    bool process_and_close_socket(socket_t socket) override;

private:
    SSL *acceptTls(socket_t socket);
    void refuse(ConnectionStream &stream, int status);

    RequestLimits m_limits;
    SSL_CTX *m_tls = nullptr;
    std::function<void(const httplib::Request &, httplib::Response &)> m_errorHandler;
    std::function<void(const httplib::Request &, const httplib::Response &)> m_logger;
};
