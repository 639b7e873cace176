/*
 * Relays TCP connections from a local port to an upstream port on the same machine and counts the
 * HTTP messages passing through. The bytes go on as they came; a splitter for each direction only
 * picks out message boundaries and sizes. Each request queues its path on its connection, and each
 * response takes the oldest one, which ties its bytes to the right call. Counts are shared by all
 * connections, and the pending count rises with a request and falls with its response.
 */
#include "countingproxy.h"

#include "httpstreamsplitter.h"

#include <QHostAddress>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

// State of one relayed connection. The signal handlers share ownership of it, so it lasts as long
// as they do.
struct Connection
{
    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    HttpStreamSplitter requests;
    HttpStreamSplitter responses;
    QQueue<QString> waiting; // paths whose responses are still to come, in order
    QByteArray early; // client bytes that arrived before the upstream connection was up
};

} // namespace

CountingProxy::CountingProxy(int upstreamPort, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_upstreamPort(upstreamPort)
{
    connect(m_server, &QTcpServer::newConnection, this, &CountingProxy::accept);
    // Port 0 lets the system choose a free port, which port() then reports; it reports 0 if
    // listening failed.
    m_server->listen(QHostAddress::LocalHost, 0);
}

int CountingProxy::port() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void CountingProxy::accept()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        ++m_connections;
        auto connection = std::make_shared<Connection>();
        connection->client = client;
        // As a child of the client socket, the upstream socket is deleted along with it.
        connection->upstream = new QTcpSocket(client);
        QTcpSocket *upstream = connection->upstream;

        connect(client, &QTcpSocket::readyRead, this, [this, connection] {
            const QByteArray data = connection->client->readAll();
            for (const HttpStreamSplitter::Message &message : connection->requests.feed(data)) {
                const QString path = QString::fromLatin1(requestPath(message.startLine));
                // Has to be asked before the next line, where operator[] creates the entry. It
                // keeps each path in the order list once.
                if (!m_stats.contains(path))
                    m_order << path;
                CallStats &stats = m_stats[path];
                ++stats.requests;
                stats.requestBytes += message.headerBytes + message.bodyBytes;
                stats.requestBodyBytes += message.bodyBytes;
                connection->waiting.enqueue(path);
                ++m_pending;
            }
            if (connection->upstream->state() == QAbstractSocket::ConnectedState)
                connection->upstream->write(data);
            else
                connection->early += data;
        });
        // Sends what the client wrote before the connection was up, ahead of anything that arrives
        // later.
        connect(upstream, &QTcpSocket::connected, this, [connection] {
            connection->upstream->write(connection->early);
            connection->early.clear();
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, connection] {
            const QByteArray data = connection->upstream->readAll();
            connection->client->write(data);
            for (const HttpStreamSplitter::Message &message : connection->responses.feed(data)) {
                // HTTP/1.1 answers in the order of the requests: after requests for A and B, the
                // first response is booked under A.
                const QString path
                    = connection->waiting.isEmpty() ? QString() : connection->waiting.dequeue();
                CallStats &stats = m_stats[path];
                ++stats.responses;
                stats.responseBytes += message.headerBytes + message.bodyBytes;
                stats.responseBodyBytes += message.bodyBytes;
                --m_pending;
                emit exchangeCompleted(path);
            }
        });
        // Either side closing ends the pair; what was read is passed on first.
        connect(upstream, &QTcpSocket::disconnected, client,
                [connection] { connection->client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, this, [connection] {
            connection->upstream->disconnectFromHost();
            connection->client->deleteLater();
        });
        upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_upstreamPort));
    }
}
