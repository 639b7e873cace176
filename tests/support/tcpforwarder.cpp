/*
 * Relays bytes between each accepted connection and a second socket to the target port on
 * localhost, driven by socket signals in the thread's event loop. accept() builds a pair and wires
 * both directions; redirect() and the destructor end the open pairs through dropAll(). The
 * reported port stays 0 when listening fails.
 */
#include "tcpforwarder.h"

#include <QHostAddress>
#include <QTcpSocket>

TcpForwarder::TcpForwarder(int targetPort, QObject *parent)
    : QObject(parent)
    , m_target(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpForwarder::accept);
    if (m_server.listen(QHostAddress::LocalHost, 0))
        m_port = m_server.serverPort();
}

TcpForwarder::~TcpForwarder()
{
    m_server.close();
    dropAll();
}

void TcpForwarder::redirect(int targetPort)
{
    // The target is read only when a pair is made, so pairs already running would stay on the old
    // port if dropAll() did not cut them.
    m_target = targetPort;
    dropAll();
}

void TcpForwarder::dropAll()
{
    for (const QPointer<QTcpSocket> &socket : qAsConst(m_sockets)) {
        if (socket) {
            // abort() can emit disconnected at once, so the connections are removed first;
            // otherwise the hang-up lambda would act on the other half of the pair during
            // teardown.
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    m_sockets.clear();
}

void TcpForwarder::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        ++m_connections;
        auto *upstream = new QTcpSocket(this);
        client->setParent(this);
        m_sockets << client << upstream;
        // What the client sends before the far side is connected waits in the client socket.
        const auto pass = [](QTcpSocket *from, QTcpSocket *to) {
            if (to->state() == QAbstractSocket::ConnectedState)
                to->write(from->readAll());
        };
        connect(client, &QTcpSocket::readyRead, this, [=] { pass(client, upstream); });
        connect(upstream, &QTcpSocket::connected, this, [=] { pass(client, upstream); });
        connect(upstream, &QTcpSocket::readyRead, this, [=] { pass(upstream, client); });
        // Either side hanging up ends the pair once what it sent has been passed on.
        connect(client, &QTcpSocket::disconnected, this, [=] {
            pass(client, upstream);
            upstream->disconnectFromHost();
        });
        connect(upstream, &QTcpSocket::disconnected, this, [=] {
            pass(upstream, client);
            client->disconnectFromHost();
        });
        upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_target));
    }
}
