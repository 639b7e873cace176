#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// Passes TCP connections on 127.0.0.1 through to a port chosen by the test, as a router on the
// buyer's network could: redirect() sends new connections elsewhere and drops the open ones.
// Runs in the test's thread.
class TcpForwarder : public QObject
{
    Q_OBJECT

public:
    explicit TcpForwarder(int targetPort, QObject *parent = nullptr);
    ~TcpForwarder() override;

    int port() const { return m_port; }
    void redirect(int targetPort);
    int connections() const { return m_connections; }

private:
    void accept();
    void dropAll();

    QTcpServer m_server;
    int m_port = 0;
    int m_target = 0;
    int m_connections = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};
