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
        CutShort, // a reply that breaks off as `cut` says
        Silent, // accepts the request and never answers
        // The status line, then 1 KB header lines without end, as fast as the client takes them.
        EndlessHeaders,
        Verbatim, // `body` as the whole reply, status line and header section included
    };
    // How far a CutShort reply gets before the connection ends.
    enum class Sent {
        Nothing, // the request is read, no byte of reply goes out
        Headers, // the status line and the headers
        // With Content-Length: the whole body, while the length promises 5000 bytes more.
        // Chunked: the first half of the body as one whole chunk, and no last chunk.
        Body,
        HalfChunk, // chunked: a chunk announced for the whole body, ended halfway
        AllChunks, // chunked: the whole body as one whole chunk, and no last chunk
    };
    struct Cut
    {
        bool chunked = false;
        Sent sent = Sent::Body;
        // A reset (RST, no lingering) instead of an orderly close.
        bool reset = false;
    };
    struct Behaviour
    {
        Kind kind = Kind::Answer;
        int status = 200;
        QByteArray body;
        // After this reply the server stops listening: later connections are refused.
        bool stopListeningAfter = false;
        Cut cut = {};
    };

    explicit RawHttpServer(QObject *parent = nullptr);
    ~RawHttpServer() override;

    int port() const { return m_port; }
    // False when it could not listen; the test fails then.
    bool isListening() const { return m_port > 0; }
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

    // Connections with endless header lines that are still open.
    int openEndlessConnections() const { return m_endlessOpen; }
    // Bytes of endless header lines handed to the connections so far.
    qint64 endlessHeaderBytes() const { return m_endlessBytes; }

    int requestCount(const QString &path) const;
    QList<QByteArray> requestBodies(const QString &path) const;

    // A port on 127.0.0.1 that nothing listens on.
    static int deadPort();

private:
    void acceptConnections();
    void readRequest(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Behaviour &behaviour);
    void sendEndlessHeaders(QTcpSocket *socket);

    QTcpServer m_server;
    int m_port = 0;
    QHash<QTcpSocket *, QByteArray> m_incoming;
    QMap<QString, Behaviour> m_behaviours;
    QMap<QString, QList<Behaviour>> m_queued;
    QList<QPair<QPointer<QTcpSocket>, Behaviour>> m_held;
    QList<QPair<QString, QByteArray>> m_requests;
    int m_endlessOpen = 0;
    qint64 m_endlessBytes = 0;
};
