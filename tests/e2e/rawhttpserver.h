#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// An HTTP/1.1 server on raw sockets in the test's own thread: whole replies, replies held back
// until the test lets them go, and replies that break the protocol on purpose.
// One exchange per connection; every request is recorded.
class RawHttpServer : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Answer, // a whole reply
        Held, // a whole reply, sent when the test calls releaseHeld()
        CutOff, // announces the whole body, sends half of it, then closes
        Silent, // accepts the request and never answers
    };
    struct Behaviour
    {
        Kind kind = Kind::Answer;
        int status = 200;
        QByteArray body;
        // After this reply the server stops listening: later connections are refused.
        bool stopListeningAfter = false;
    };

    explicit RawHttpServer(QObject *parent = nullptr);
    ~RawHttpServer() override;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path
    QString url(const QString &path = QString()) const;

    // The standing behaviour for a full path; unknown paths get a 404.
    void setBehaviour(const QString &path, const Behaviour &behaviour);
    void answer(const QString &path, const QByteArray &body, int status = 200);
    // Used once each, in order, before the standing behaviour.
    void enqueue(const QString &path, const Behaviour &behaviour);

    int heldCount() const { return m_held.size(); }
    // Sends the held replies, oldest first.
    void releaseHeld();

    int requestCount(const QString &path) const;
    QList<QByteArray> requestBodies(const QString &path) const;

    // A port on 127.0.0.1 that nothing listens on.
    static int deadPort();

private:
    void acceptConnections();
    void readRequest(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Behaviour &behaviour);

    QTcpServer m_server;
    int m_port = 0;
    QHash<QTcpSocket *, QByteArray> m_incoming;
    QMap<QString, Behaviour> m_behaviours;
    QMap<QString, QList<Behaviour>> m_queued;
    QList<QPair<QPointer<QTcpSocket>, Behaviour>> m_held;
    QList<QPair<QString, QByteArray>> m_requests;
};
