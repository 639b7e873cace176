/*
 * Puts request limits around the cpp-httplib server. The library hands each accepted socket to
 * process_and_close_socket on a worker thread, which does the TLS handshake if there is one, wraps
 * the socket in a ConnectionStream and answers its requests one after the other. A thread-local
 * record links handlers to that stream, so currentFault and closeAfterReply mean something only on
 * the thread that serves the request. When the head was too long to parse, refuse writes the reply
 * itself. Set up TLS and the hooks before the server starts, as they are read without a lock.
 */
#include "guardedserver.h"

#include "elastictaskqueue.h"

#include <QFile>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Points at a stream on the worker's stack, so it must be cleared before that stream goes.
struct ConnectionState
{
    ConnectionStream *stream = nullptr;
    bool closeAfterReply = false;
};

// The connection a worker thread is serving; the HTTP library calls handlers on that same thread.
thread_local ConnectionState currentConnection;

// Empties OpenSSL's per-thread error queue into one text; a second call right after gives an empty
// string.
QString tlsErrors()
{
    QStringList texts;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        texts << QString::fromLatin1(text);
    }
    return texts.join(QStringLiteral("; "));
}

} // namespace

GuardedServer::GuardedServer(const RequestLimits &limits)
    : m_limits(limits)
{
    set_payload_max_length(static_cast<size_t>(limits.maxBodyBytes));
    set_keep_alive_max_count(static_cast<size_t>(limits.keepAliveMaxCount));
    const std::chrono::milliseconds idleExit(30000);
    // Captures the limits by value, since the library calls this later, when it starts to listen.
    new_task_queue
        = [limits, idleExit] { return new ElasticTaskQueue(limits.minWorkers, limits.maxWorkers, idleExit); };
}

GuardedServer::~GuardedServer()
{
    if (m_tls)
        SSL_CTX_free(m_tls);
}

bool GuardedServer::useTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        *error = QStringLiteral("TLS is not available: %1").arg(tlsErrors());
        return false;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A non-blocking write may take part of the data and be retried from another address; OpenSSL
    // treats such a retry as an error unless told otherwise.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const QByteArray certificate = QFile::encodeName(certificateFile);
    const QByteArray key = QFile::encodeName(keyFile);
    QString problem;
    if (SSL_CTX_use_certificate_chain_file(context, certificate.constData()) != 1)
        problem = QStringLiteral("TLS certificate %1 is not usable").arg(certificateFile);
    else if (SSL_CTX_use_PrivateKey_file(context, key.constData(), SSL_FILETYPE_PEM) != 1)
        problem = QStringLiteral("TLS key %1 is not usable").arg(keyFile);
    else if (SSL_CTX_check_private_key(context) != 1)
        problem = QStringLiteral("TLS key %1 does not belong to the certificate %2")
                      .arg(keyFile, certificateFile);
    if (!problem.isEmpty()) {
        const QString details = tlsErrors();
        *error = details.isEmpty() ? problem : QStringLiteral("%1 (%2)").arg(problem, details);
        SSL_CTX_free(context);
        return false;
    }
    // Replaced only after the checks have passed, so a failed call keeps the old context.
    if (m_tls)
        SSL_CTX_free(m_tls);
    m_tls = context;
    return true;
}

void GuardedServer::widenBacklog()
{
    // listen() again on a listening socket only changes its backlog.
    const socket_t socket = svr_sock_;
    if (socket != INVALID_SOCKET)
        ::listen(socket, m_limits.listenBacklog);
}

void GuardedServer::setRefusalHooks(
    std::function<void(const httplib::Request &, httplib::Response &)> errorHandler,
    std::function<void(const httplib::Request &, const httplib::Response &)> logger)
{
    m_errorHandler = std::move(errorHandler);
    m_logger = std::move(logger);
}

GuardedServer::BodyOutcome GuardedServer::readBody(const httplib::ContentReader &reader,
                                                   const httplib::Response &response, QByteArray *body) const
{
    body->clear();
    bool tooLarge = false;
    const int64_t limit = m_limits.maxBodyBytes;
    const bool complete = reader([&](const char *data, size_t length) {
        // Compares with the room left: with a limit of 1000 and 900 bytes held, a piece of 200
        // exceeds 100 and ends the read. Nothing past the limit is stored.
        if (static_cast<int64_t>(length) > limit - body->size()) {
            tooLarge = true;
            return false;
        }
        body->append(data, static_cast<int>(length));
        return true;
    });
    if (complete)
        return BodyOutcome::Complete;
    // The rest of the body is still on its way: this connection cannot carry another request.
    closeAfterReply();
    const ConnectionStream::Fault fault = currentFault();
    // The limit can be hit in three places: in the lambda above, in the library's own payload
    // check, which sets 413, or in the stream's metering.
    if (tooLarge || response.status == 413 || fault == ConnectionStream::Fault::BodyTooLarge)
        return BodyOutcome::TooLarge;
    if (fault == ConnectionStream::Fault::DeadlinePassed)
        return BodyOutcome::TimedOut;
    return BodyOutcome::Malformed;
}

ConnectionStream::Fault GuardedServer::currentFault()
{
    return currentConnection.stream ? currentConnection.stream->fault() : ConnectionStream::Fault::None;
}

void GuardedServer::closeAfterReply()
{
    currentConnection.closeAfterReply = true;
}

// Owns the socket from here on: it is shut down and closed also when the handshake fails. Returns
// the outcome of the last request.
bool GuardedServer::process_and_close_socket(socket_t socket)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    if (m_limits.tcpNoDelay) {
        // Headers and body leave in separate writes; without this the body waits for a delayed ACK.
        int yes = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    }

    SSL *ssl = nullptr;
    bool served = false;
    if (m_tls)
        ssl = acceptTls(socket);
    if (!m_tls || ssl) {
        ConnectionStream stream(socket, ssl, m_limits, svr_sock_);
        currentConnection = ConnectionState {&stream, false};
        bool lingering = false;
        for (int count = 0; count < m_limits.keepAliveMaxCount && stream.waitForRequest(); ++count) {
            stream.beginRequest();
            currentConnection.closeAfterReply = false;
            bool connectionClosed = false;
            // Tells the library that this is the last request, so its reply can announce the
            // close. With a maximum of 5, that is count 4.
            const bool last = count + 1 == m_limits.keepAliveMaxCount;
            served = process_request(stream, last, connectionClosed, {});
            const ConnectionStream::Fault fault = stream.fault();
            if (!served) {
                // The parser gave up before it had a request line to answer to.
                if (fault == ConnectionStream::Fault::RequestLineTooLong)
                    refuse(stream, 414);
                else if (fault == ConnectionStream::Fault::HeadTooLarge)
                    refuse(stream, 431);
                lingering = fault != ConnectionStream::Fault::None;
                break;
            }
            if (fault != ConnectionStream::Fault::None || currentConnection.closeAfterReply) {
                // A broken connection has no peer left to read the reply, so lingering would only
                // hold the worker.
                lingering = fault != ConnectionStream::Fault::Broken;
                break;
            }
            if (connectionClosed)
                break;
        }
        if (lingering)
            stream.finishLingering();
        // The stream dies at the end of this block, and later callers on this thread must not find
        // its address.
        currentConnection = ConnectionState {};
    }
    if (ssl)
        SSL_free(ssl);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
}

// Expects a non-blocking socket, so that SSL_accept returns and asks for a wait instead of
// hanging. The caller frees the session; null means failure, timeout or stop.
SSL *GuardedServer::acceptTls(socket_t socket)
{
    SSL *ssl = SSL_new(m_tls);
    if (!ssl)
        return nullptr;
    SSL_set_fd(ssl, socket);
    // The handshake gets the same deadline as a request.
    const auto deadline = std::chrono::steady_clock::now() + m_limits.requestDeadline;
    for (;;) {
        const int result = SSL_accept(ssl);
        if (result == 1)
            return ssl;
        const int error = SSL_get_error(ssl, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // No event to wait for means the handshake failed for good.
        if (events == 0 || left.count() <= 0 || svr_sock_ == INVALID_SOCKET)
            break;
        // Waits at most 100 ms at a time, so even with 2500 ms left a stop is noticed within about
        // a tenth of a second.
        pollfd descriptor {socket, events, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    // Errors left in this thread's queue would mislead SSL_get_error for the next connection it
    // serves.
    ERR_clear_error();
    SSL_free(ssl);
    return nullptr;
}

void GuardedServer::refuse(ConnectionStream &stream, int status)
{
    httplib::Request request;
    httplib::Response response;
    stream.get_remote_ip_and_port(request.remote_addr, request.remote_port);
    response.status = status;
    if (m_errorHandler)
        m_errorHandler(request, response);
    // Built after the hook, which may change the status and the body whose size goes into
    // Content-Length.
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " "
        + (response.status == 414 ? "URI Too Long" : "Request Header Fields Too Large") + "\r\n";
    response.set_header("Connection", "close");
    response.set_header("Content-Length", std::to_string(response.body.size()));
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    // The body goes out only if the head did; the logger runs either way.
    if (stream.writeAll(head.data(), head.size()))
        stream.writeAll(response.body.data(), response.body.size());
    if (m_logger)
        m_logger(request, response);
}
