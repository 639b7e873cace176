/*
 * Plays scripted HTTP replies, whole or deliberately broken, to clients on the loopback address. A
 * connection goes from acceptConnections() to readRequest(), which buffers bytes until the request
 * is complete, records it and picks a behaviour for its path. respond() then writes the reply and
 * ends the connection, or keeps it open for the held, silent and endless kinds. releaseHeld()
 * sends stored replies through respond() a second time. It all runs on socket signals, so replies
 * move only while the thread's event loop runs.
 */
#include "rawhttpserver.h"

#include <QHostAddress>
#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace {

QByteArray statusLine(int status)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
}

// contentLength < 0: chunked.
QByteArray header(int status, qint64 contentLength)
{
    const QByteArray framing = contentLength < 0 ? QByteArray("Transfer-Encoding: chunked")
                                                 : "Content-Length: " + QByteArray::number(contentLength);
    return statusLine(status) + "Content-Type: application/json\r\n" + framing
        + "\r\nConnection: close\r\n\r\n";
}

// Bytes the Content-Length of a cut reply promises beyond what is sent.
constexpr int promisedMore = 5000;

// Builds the bytes of a reply that ends too early. With a 10-byte body, the unchunked form
// promises 5010 bytes and sends 10 or none. Chunked, Body sends "5", five bytes and a CRLF;
// HalfChunk announces "a" (hexadecimal 10) but sends five bytes; AllChunks sends all ten. Headers
// matches none of the chunked branches, so the header section goes out alone.
QByteArray cutReply(const RawHttpServer::Behaviour &behaviour)
{
    using Sent = RawHttpServer::Sent;
    const RawHttpServer::Cut &cut = behaviour.cut;
    const QByteArray &body = behaviour.body;
    if (cut.sent == Sent::Nothing)
        return QByteArray();
    if (!cut.chunked)
        return header(behaviour.status, body.size() + promisedMore)
            + (cut.sent == Sent::Headers ? QByteArray() : body);
    QByteArray reply = header(behaviour.status, -1);
    const QByteArray half = body.left(body.size() / 2);
    if (cut.sent == Sent::Body)
        reply += QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n";
    else if (cut.sent == Sent::HalfChunk)
        reply += QByteArray::number(body.size(), 16) + "\r\n" + half;
    else if (cut.sent == Sent::AllChunks)
        reply += QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    return reply;
}

// Kept queued in an endless reply's socket, so that the kernel's buffers never run dry.
constexpr qint64 endlessQueued = 256 * 1024;

// One header line of 1 KB, its CRLF included.
QByteArray fillerLine()
{
    const QByteArray name = "X-Filler: ";
    // The name takes 10 bytes and the CRLF 2, which leaves 1012 filler bytes for a line of exactly
    // 1024.
    return name + QByteArray(1024 - name.size() - 2, 'a') + "\r\n";
}

// Closing then sends RST at once instead of FIN, and unsent data is dropped.
void resetOnClose(QTcpSocket *socket)
{
#ifdef Q_OS_WIN
    const auto descriptor = static_cast<SOCKET>(socket->socketDescriptor());
#else
    const auto descriptor = static_cast<int>(socket->socketDescriptor());
#endif
    linger option {};
    option.l_onoff = 1;
    option.l_linger = 0;
    // A failure here ends the test run, because the later close would be an orderly one and the
    // test would check the wrong case.
    if (setsockopt(descriptor, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option), sizeof option)
        != 0)
        qFatal("raw server: cannot set SO_LINGER for a reset");
}

// The client writes a request's header and body separately; acknowledging at once saves the
// 40 ms that Nagle's algorithm and a delayed acknowledgement would cost every request.
// Only Linux has the switch; elsewhere the requests are just slower.
void acknowledgeAtOnce([[maybe_unused]] QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
    const int on = 1;
    // Linux does not keep this option set for good, which is why readRequest() calls this again on
    // each arrival. The result is ignored since only speed depends on it.
    setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

} // namespace

RawHttpServer::RawHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RawHttpServer::acceptConnections);
    // Port 0 lets the system pick a free one. On failure m_port stays 0, which is what
    // isListening() tests.
    if (m_server.listen(QHostAddress::LocalHost, 0))
        m_port = m_server.serverPort();
    else
        qWarning("raw server: %s", qPrintable(m_server.errorString()));
}

RawHttpServer::~RawHttpServer()
{
    m_server.close();
    for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
        // abort() emits disconnected, so the handlers are cut off first; they would otherwise
        // change members and schedule deletions while the server is being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

QString RawHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void RawHttpServer::setBehaviour(const QString &path, const Behaviour &behaviour)
{
    m_behaviours.insert(path, behaviour);
}

void RawHttpServer::answer(const QString &path, const QByteArray &body, int status)
{
    Behaviour behaviour;
    behaviour.status = status;
    behaviour.body = body;
    setBehaviour(path, behaviour);
}

void RawHttpServer::enqueue(const QString &path, const Behaviour &behaviour)
{
    m_queued[path].append(behaviour);
}

void RawHttpServer::releaseHeld()
{
    // The loop runs over a copy, so m_held is already empty when the replies go out.
    const auto held = m_held;
    m_held.clear();
    for (const auto &[socket, behaviour] : held) {
        // The pointer is null once the client has hung up and its socket was deleted; that reply
        // is dropped.
        if (!socket)
            continue;
        Behaviour answer = behaviour;
        // Left as Held, respond() would only put the reply back on the list. A stopListeningAfter
        // flag takes effect now, not when the request came in.
        answer.kind = Kind::Answer;
        respond(socket, answer);
    }
}

// Fills the socket's queue up to 256 KB and is called again from bytesWritten, so the client's
// reading sets the pace and memory stays bounded. With 100 KB still queued it adds 156 lines.
void RawHttpServer::sendEndlessHeaders(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    static const QByteArray line = fillerLine();
    QByteArray lines;
    while (socket->bytesToWrite() + lines.size() < endlessQueued)
        lines += line;
    // Counts bytes as they are queued, which can be more than the client has received.
    m_endlessBytes += lines.size();
    socket->write(lines);
}

int RawHttpServer::requestCount(const QString &path) const
{
    return requestBodies(path).size();
}

QList<QByteArray> RawHttpServer::requestBodies(const QString &path) const
{
    QList<QByteArray> bodies;
    for (const auto &request : m_requests) {
        if (request.first == path)
            bodies << request.second;
    }
    return bodies;
}

// Lets the system choose a free port, then gives it up again. The port is not reserved after that,
// and 0 means none could be had.
int RawHttpServer::deadPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

void RawHttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The destructor finds open sockets among this object's children; m_server, their first
        // parent, is a member and not a child.
        socket->setParent(this);
        acknowledgeAtOnce(socket);
        // An entry here means the connection still waits for its complete request.
        m_incoming.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_incoming.remove(socket);
            socket->deleteLater();
        });
    }
}

void RawHttpServer::readRequest(QTcpSocket *socket)
{
    acknowledgeAtOnce(socket);
    auto incoming = m_incoming.find(socket);
    // The entry is gone once the request has been taken, so further bytes on the same connection
    // are ignored.
    if (incoming == m_incoming.end())
        return;
    incoming.value() += socket->readAll();
    const QByteArray data = incoming.value();
    const int headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    // Stays 0 without a Content-Length header, and the request then counts as complete right after
    // its header section.
    qint64 contentLength = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The 4 is the blank line's CRLF CRLF. With headerEnd at 100 and a length of 20, the request
    // is complete at 124 bytes.
    if (data.size() - headerEnd - 4 < contentLength)
        return;
    m_incoming.remove(socket);

    // "POST /a?x=1 HTTP/1.1" gives "/a?x=1", and "/a" once the query is cut, so behaviours and
    // records are keyed without the query.
    QString path = QString::fromLatin1(lines.value(0).trimmed().split(' ').value(1));
    const int query = path.indexOf(QLatin1Char('?'));
    if (query >= 0)
        path.truncate(query);
    // Recorded before any reply is written, so a test that has seen the reply also finds the
    // request.
    m_requests.append({path, data.mid(headerEnd + 4, static_cast<int>(contentLength))});

    Behaviour behaviour;
    behaviour.status = 404;
    auto queued = m_queued.find(path);
    // A queue that has been used up stays in the map as an empty list, hence the second check
    // before falling back to the standing behaviour.
    if (queued != m_queued.end() && !queued.value().isEmpty())
        behaviour = queued.value().takeFirst();
    else if (m_behaviours.contains(path))
        behaviour = m_behaviours.value(path);
    respond(socket, behaviour);
}

// Kinds that break out of the switch go on to the stopListeningAfter check; Held and Silent return
// before it. disconnectFromHost() closes only after the queued bytes are written, so whole replies
// are not truncated.
void RawHttpServer::respond(QTcpSocket *socket, const Behaviour &behaviour)
{
    switch (behaviour.kind) {
    case Kind::Answer:
        socket->write(header(behaviour.status, behaviour.body.size()) + behaviour.body);
        socket->disconnectFromHost();
        break;
    case Kind::Verbatim:
        socket->write(behaviour.body);
        socket->disconnectFromHost();
        break;
    case Kind::CutShort:
        socket->write(cutReply(behaviour));
        if (behaviour.cut.reset) {
            // Into the kernel first, so that the peer may get the bytes before the reset.
            socket->flush();
            // Has to come before abort(), while the socket still has its descriptor.
            resetOnClose(socket);
            socket->abort();
        } else {
            socket->disconnectFromHost();
        }
        break;
    case Kind::Held:
        m_held.append({socket, behaviour});
        return;
    case Kind::Silent:
        // Open until the client gives up or the server goes.
        return;
    case Kind::EndlessHeaders:
        // Topped up as the client reads, until it hangs up or the server goes.
        ++m_endlessOpen;
        connect(socket, &QTcpSocket::disconnected, this, [this] { --m_endlessOpen; });
        socket->write(statusLine(behaviour.status));
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendEndlessHeaders(socket); });
        sendEndlessHeaders(socket);
        break;
    }
    if (behaviour.stopListeningAfter)
        m_server.close();
}
