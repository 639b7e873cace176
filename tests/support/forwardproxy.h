#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

// A small HTTP forward proxy on 127.0.0.1 (ephemeral port), as a company network has one.
// It takes requests in absolute form ("POST http://host:port/path HTTP/1.1"), forwards those for
// the host names it knows to a port on 127.0.0.1, answers 502 to anything else, and notes every
// URL it was asked for. One request per connection; it runs in the test's event loop.
class ForwardProxy : public QObject
{
public:
    ForwardProxy();
    ~ForwardProxy() override;

    int port() const;
    // Requests for `host` go to 127.0.0.1:upstreamPort.
    void route(const QString &host, int upstreamPort);
    // The absolute URLs asked for, in arrival order.
    QStringList seen() const { return m_seen; }

private:
    void serve(QTcpSocket *client);
    void forward(QTcpSocket *client, const QByteArray &request, int upstreamPort);

    QTcpServer *m_server;
    QHash<QString, int> m_routes;
    QHash<QTcpSocket *, QByteArray> m_requests; // what each client has sent so far
    QStringList m_seen;
};
