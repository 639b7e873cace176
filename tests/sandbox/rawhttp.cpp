/*
 * Talks to a server on the loopback address through raw POSIX sockets and picks HTTP/1.x replies
 * out of the received bytes. rawExchange sends and reads at the same time and stops at the first
 * complete reply; rawConversation sends everything first and then reads until the connection ends
 * or time runs out. Both collect bytes that firstReplyIn later splits into status, head and body,
 * with completeReplyLength deciding where a reply ends. Socket failures are not reported as such:
 * they leave a reply with status 0.
 */
#include "rawhttp.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Length of a complete reply in buffer, or -1 while more is needed.
qint64 completeReplyLength(const QByteArray &buffer)
{
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    RawReply probe;
    probe.head = buffer.left(headEnd);
    const QByteArray length = probe.header("content-length");
    if (length.isEmpty())
        return -1; // read to the close
    // The 4 is the blank line's "\r\n\r\n". For "HTTP/1.1 200 OK\r\nContent-Length: 5" the head
    // ends at 34, so the reply is complete at 34 + 4 + 5 = 43 bytes.
    const qint64 total = headEnd + 4 + length.toLongLong();
    return buffer.size() >= total ? total : -1;
}

// The first reply in what was received; status 0 when there is none.
RawReply firstReplyIn(const QByteArray &received)
{
    RawReply reply;
    const int headEnd = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.") || headEnd < 0)
        return reply;
    reply.head = received.left(headEnd);
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
    reply.status = received.mid(9, 3).toInt();
    const qint64 total = completeReplyLength(received);
    // With a known length, bytes of a following reply are cut off. Otherwise the body is whatever
    // arrived, and a chunked one keeps its chunk framing.
    reply.body = received.mid(headEnd + 4, total < 0 ? -1 : int(total - headEnd - 4));
    return reply;
}

} // namespace

QJsonObject RawReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// The name is matched without regard to case and the first match wins. Splitting at '\n' leaves a
// '\r' on the line, which trimmed() removes; a missing header gives an empty array.
QByteArray RawReply::header(const QByteArray &name) const
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

RawReply rawExchange(int port, const QByteArray &request, int timeoutMs)
{
    // Non-blocking, so connect() returns before the connection stands; a refused one surfaces
    // later in poll() and recv() and ends the loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return RawReply();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));

    const QDeadlineTimer deadline(timeoutMs);
    QByteArray received;
    qint64 sent = 0;
    bool sending = true;
    bool open = true;
    while (open && !deadline.hasExpired()) {
        // POLLOUT is asked for only while there is something to send; a writable socket would
        // otherwise wake poll() at once on every round.
        pollfd events {fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&events, 1, static_cast<int>(qMin<qint64>(100, deadline.remainingTime()))) <= 0)
            continue;
        if (events.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[16384];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n > 0)
                received.append(buffer, static_cast<int>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                open = false;
            if (completeReplyLength(received) >= 0)
                break;
        }
        if (sending && (events.revents & POLLOUT)) {
            // May take only part of the request, so sent marks where to go on. MSG_NOSIGNAL turns
            // a closed peer into an error instead of a SIGPIPE that would end the test.
            const ssize_t n = ::send(fd, request.constData() + sent,
                                     static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (errno != EAGAIN && errno != EINTR)
                sending = false;
            if (sent == request.size())
                sending = false;
        }
    }
    ::close(fd);
    return firstReplyIn(received);
}

int RawConversation::replies() const
{
    // A status line at the very start has no line break before it, so the search below cannot find
    // it.
    int count = received.startsWith("HTTP/1.") ? 1 : 0;
    for (int at = received.indexOf("\r\nHTTP/1."); at >= 0; at = received.indexOf("\r\nHTTP/1.", at + 1))
        ++count;
    return count;
}

RawReply RawConversation::firstReply() const
{
    return firstReplyIn(received);
}

RawConversation rawConversation(int port, const QByteArray &request, int timeoutMs)
{
    RawConversation conversation;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return conversation;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This socket blocks, so a single send() is expected to take the whole request; anything less
    // gives an empty conversation with closedByServer false.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL)
            != request.size()) {
        ::close(fd);
        return conversation;
    }
    // The time limit covers only the reading; connecting and sending are already done.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd events {fd, POLLIN, 0};
        if (::poll(&events, 1, static_cast<int>(qMin<qint64>(100, deadline.remainingTime()))) <= 0)
            continue;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            // A connection reset counts as closed by the server, just like an orderly end.
            conversation.received.append(buffer, static_cast<int>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            conversation.closedByServer = true;
            break;
        }
    }
    ::close(fd);
    return conversation;
}

// Size 10 with chunkSize 4 gives chunks of 4, 4 and 2 spaces, each length written in hex. Size 0
// gives no data chunk at all. chunkSize must be positive, or left never shrinks.
QByteArray chunkedBody(qint64 size, int chunkSize, bool finished)
{
    QByteArray body;
    for (qint64 left = size; left > 0; left -= chunkSize) {
        const int n = static_cast<int>(qMin<qint64>(chunkSize, left));
        body += QByteArray::number(n, 16) + "\r\n" + QByteArray(n, ' ') + "\r\n";
    }
    if (finished)
        body += "0\r\n\r\n";
    return body;
}

// The caller owns the returned descriptor and must close it.
int connectFrom(const QByteArray &source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<quint16>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The local port stays 0, so the system picks one; binding must come before connect(), which
    // would otherwise choose the source address itself.
    if (inet_pton(AF_INET, source.constData(), &local.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof(remote)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
