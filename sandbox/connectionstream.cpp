/*
 * Carries the bytes of one connection, plain or TLS, with a time limit on each wait. Input passes
 * through one buffer: fill loads it, and read hands it out as far as the request meter allows. For
 * each request, waitForRequest comes first, then beginRequest, then the reads. The first fault
 * sticks and fails later reads until beginRequest clears it. The socket must be non-blocking,
 * because reads and writes are tried before waiting; a blocking one would sleep past the
 * deadlines.
 */
#include "connectionstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Longest single sleep in poll, and so about the longest time a stop goes unnoticed.
const std::chrono::milliseconds stopCheckInterval(100);

void addressOf(const sockaddr_storage &address, std::string &ip, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

} // namespace

ConnectionStream::ConnectionStream(socket_t socket, SSL *ssl, const RequestLimits &limits,
                                   const std::atomic<socket_t> &listener)
    : m_socket(socket)
    , m_ssl(ssl)
    , m_limits(limits)
    , m_listener(listener)
    , m_meter(limits)
    , m_deadline(Clock::now() + limits.requestDeadline)
{
}

// Bytes left from the previous read may already hold the next request, and fill would discard
// them. Running out of idle time is no fault, only a false result.
bool ConnectionStream::waitForRequest()
{
    if (m_begin < m_end)
        return true;
    return fill(Clock::now() + m_limits.idleTimeout, false);
}

// Restarts the time and size limits but keeps buffered bytes, which belong to this request. The
// deadline is fixed here, so a peer sending a byte now and then does not extend it.
void ConnectionStream::beginRequest()
{
    m_meter.reset();
    m_fault = Fault::None;
    m_deadline = Clock::now() + m_limits.requestDeadline;
}

bool ConnectionStream::is_readable() const
{
    // TLS bytes already decrypted inside OpenSSL do not show up in poll, so they are asked for
    // separately.
    return m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0);
}

bool ConnectionStream::is_writable() const
{
    return waitFor(POLLOUT, Clock::now() + m_limits.writeTimeout);
}

ssize_t ConnectionStream::read(char *ptr, size_t size)
{
    if (m_fault != Fault::None)
        return -1;
    // Zero reports an orderly close by the peer, -1 a fault.
    if (m_begin == m_end && !fill(m_deadline, true))
        return m_fault == Fault::None ? 0 : -1;
    const size_t allowed = m_meter.allowance(std::min(size, m_end - m_begin));
    if (allowed == 0) {
        m_meter.refuse();
        switch (m_meter.fault()) {
        case RequestMeter::Fault::RequestLineTooLong:
            m_fault = Fault::RequestLineTooLong;
            break;
        case RequestMeter::Fault::HeadTooLarge:
            m_fault = Fault::HeadTooLarge;
            break;
        default:
            m_fault = Fault::BodyTooLarge;
            break;
        }
        return -1;
    }
    std::memcpy(ptr, m_buffer + m_begin, allowed);
    // Only bytes handed over are metered: with 500 buffered and 200 allowed, 300 stay for the next
    // call.
    m_meter.consume(m_buffer + m_begin, allowed);
    m_begin += allowed;
    return static_cast<ssize_t>(allowed);
}

ssize_t ConnectionStream::write(const char *ptr, size_t size)
{
    return writeAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
}

// One deadline covers the whole buffer, not each piece. After a failure, part of the data may
// already be sent.
bool ConnectionStream::writeAll(const char *data, size_t length)
{
    const Clock::time_point deadline = Clock::now() + m_limits.writeTimeout;
    while (length > 0) {
        if (m_ssl) {
            // SSL_write takes an int, hence the cap. After a wait, the call must be repeated with
            // the same data, so data and length move only on success.
            const int n = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(length, 1 << 30)));
            if (n > 0) {
                data += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT, deadline))
                    return false;
            } else if (error == SSL_ERROR_WANT_READ) {
                // TLS may have to read a protocol message before it can go on writing.
                if (!waitFor(POLLIN, deadline))
                    return false;
            } else {
                return false;
            }
            continue;
        }
        const ssize_t n = ::send(m_socket, data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            data += n;
            length -= static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLOUT, deadline))
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Closing a socket with unread input can make TCP send a reset, which may destroy the reply before
// the peer has read it. So sending ends first, and input is then discarded until the peer closes
// or a bound is reached. The TLS goodbye must precede the shutdown of the sending side.
void ConnectionStream::finishLingering()
{
    if (m_ssl)
        SSL_shutdown(m_ssl);
    ::shutdown(m_socket, SHUT_WR);
    // A bounded drain: at most a second and a megabyte.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    size_t drained = 0;
    char sink[16384];
    while (drained < (1u << 20) && waitFor(POLLIN, deadline)) {
        const ssize_t n = ::recv(m_socket, sink, sizeof(sink), 0);
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
        drained += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (getpeername(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

// Overwrites the buffer, so it may run only when all bytes are consumed. True means at least one
// new byte. False without a new fault means the peer closed, or the time ran out with
// countsAsDeadline false.
bool ConnectionStream::fill(Clock::time_point deadline, bool countsAsDeadline)
{
    m_begin = m_end = 0;
    for (;;) {
        if (stopping()) {
            m_fault = Fault::Broken;
            return false;
        }
        short waitEvents = POLLIN;
        if (m_ssl) {
            const int n = SSL_read(m_ssl, m_buffer, sizeof(m_buffer));
            if (n > 0) {
                m_end = static_cast<size_t>(n);
                return true;
            }
            const int error = SSL_get_error(m_ssl, n);
            // The peer's TLS goodbye matches a recv of zero: an end, not a fault.
            if (error == SSL_ERROR_ZERO_RETURN)
                return false;
            if (error == SSL_ERROR_WANT_WRITE)
                waitEvents = POLLOUT;
            else if (error != SSL_ERROR_WANT_READ) {
                m_fault = Fault::Broken;
                return false;
            }
        } else {
            const ssize_t n = ::recv(m_socket, m_buffer, sizeof(m_buffer), 0);
            if (n > 0) {
                m_end = static_cast<size_t>(n);
                return true;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_fault = Fault::Broken;
                return false;
            }
        }
        if (!waitFor(waitEvents, deadline)) {
            // waitFor returns the same false for a stop and for a timeout, so the stop is checked
            // again and takes precedence.
            if (!stopping() && countsAsDeadline)
                m_fault = Fault::DeadlinePassed;
            else if (stopping())
                m_fault = Fault::Broken;
            return false;
        }
    }
}

bool ConnectionStream::waitFor(short events, Clock::time_point deadline) const
{
    for (;;) {
        if (stopping())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd descriptor {m_socket, events, 0};
        // With 250 ms left, this sleeps 100, 100 and about 50 ms. The remainder is worked out anew
        // each round, so interrupted polls do not prolong the wait.
        const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min(left, stopCheckInterval).count()));
        // Also true for a hang-up or socket error, which the next read or write then reports.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}
