#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;

// A TCP proxy on 127.0.0.1 in front of one HTTP server, counting requests and bytes per path.
class CountingProxy : public QObject
{
    Q_OBJECT

public:
    struct CallStats
    {
        int requests = 0;
        int responses = 0;
        qint64 requestBytes = 0; // headers and body
        qint64 requestBodyBytes = 0;
        qint64 responseBytes = 0;
        qint64 responseBodyBytes = 0;
    };

    explicit CountingProxy(int upstreamPort, QObject *parent = nullptr);

    // The port it listens on, 0 when it could not listen.
    int port() const;
    // Paths in the order they were first asked for.
    QStringList paths() const { return m_order; }
    CallStats stats(const QString &path) const { return m_stats.value(path); }
    int connections() const { return m_connections; }
    // Requests sent on whose answer the proxy has not yet seen.
    int pending() const { return m_pending; }

signals:
    void exchangeCompleted(const QString &path);

private:
    void accept();

    QTcpServer *m_server;
    int m_upstreamPort;
    QStringList m_order;
    QMap<QString, CallStats> m_stats;
    int m_connections = 0;
    int m_pending = 0;
};
