/*
 * A small HTTP proxy for tests that sends requests for named hosts to ports on the local machine.
 * serve() collects a client's bytes until one request is complete, checks it against the routes
 * and rewrites it; forward() sends it on and returns the answer once the upstream closes.
 * Everything runs on signals, so the owning thread needs a running event loop.
 */
#include "forwardproxy.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

ForwardProxy::ForwardProxy()
    : m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose a free port, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server->nextPendingConnection())
            serve(client);
    });
}

ForwardProxy::~ForwardProxy() = default;

int ForwardProxy::port() const
{
    return m_server->serverPort();
}

// Hosts are stored in lower case, as serve() looks them up. The port is also the one the request's
// URL must name.
void ForwardProxy::route(const QString &host, int upstreamPort)
{
    m_routes.insert(host.toLower(), upstreamPort);
}

void ForwardProxy::serve(QTcpSocket *client)
{
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
        m_requests.remove(client);
        client->deleteLater();
    });
    connect(client, &QTcpSocket::readyRead, this, [this, client] {
        QByteArray *buffer = &m_requests[client];
        buffer->append(client->readAll());
        const int headEnd = buffer->indexOf("\r\n\r\n");
        // Incomplete requests stay in the buffer, and the next readyRead continues from there.
        if (headEnd < 0 || buffer->isEmpty())
            return;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        qsizetype length = 0;
        for (const QByteArray &line : lines) {
            // The header name with its colon is 15 characters long, so the rest of the line is the
            // value. Without this header the length stays 0.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer->size() < headEnd + 4 + length)
            return;

        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        const QUrl target(QString::fromLatin1(requestLine.value(1)));
        // Recorded before the route check, so refused targets are listed too.
        m_seen << target.toString();
        const int upstreamPort = m_routes.value(target.host().toLower(), 0);
        // QUrl::port() is -1 when the URL names no port, so the port must be written out even if
        // it is 80.
        if (requestLine.size() != 3 || target.scheme() != QLatin1String("http") || upstreamPort == 0
            || target.port() != upstreamPort) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
            buffer->clear();
            return;
        }
        // Origin form for the server, and one exchange per connection.
        QByteArray request = requestLine.at(0) + ' '
            + target.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toLatin1()
            + " HTTP/1.1\r\n";
        // Starts after the request line. The client's connection headers are dropped because the
        // proxy sets its own, and trimming removes the "\r" left by the split.
        for (const QByteArray &line : lines.mid(1)) {
            const QByteArray lower = line.toLower();
            if (!lower.startsWith("proxy-connection:") && !lower.startsWith("connection:"))
                request += line.trimmed() + "\r\n";
        }
        // Asking the upstream to close matters: forward() takes the disconnect as the end of the
        // answer.
        request += "Connection: close\r\n\r\n" + buffer->mid(headEnd + 4, length);
        buffer->clear();
        forward(client, request, upstreamPort);
    });
}

void ForwardProxy::forward(QTcpSocket *client, const QByteArray &request, int upstreamPort)
{
    // The upstream socket and its answer go with the client connection.
    auto *upstream = new QTcpSocket(client);
    // A plain QByteArray has no QObject parent, so it is freed when the upstream socket is
    // destroyed, whichever side ends first.
    auto *response = new QByteArray;
    connect(upstream, &QObject::destroyed, [response] { delete response; });
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, request] { upstream->write(request); });
    connect(upstream, &QTcpSocket::readyRead, upstream,
            [upstream, response] { response->append(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [client, upstream, response] {
        // Picks up bytes that are still unread, so the answer goes back whole and unchanged.
        response->append(upstream->readAll());
        client->write(*response);
        client->disconnectFromHost();
        upstream->deleteLater();
    });
    upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(upstreamPort));
}
