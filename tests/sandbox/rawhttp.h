#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// HTTP spoken byte by byte over a plain socket, for requests no well-behaved client would send.
struct RawReply
{
    int status = 0; // 0: no status line arrived
    QByteArray head;
    QByteArray body;
    QJsonObject json() const;
    QByteArray header(const QByteArray &name) const;
};

// Sends request to 127.0.0.1:port while reading; stops sending once a whole reply has arrived or the peer
// closed. The reply is read until it is complete, the peer closes or timeoutMs pass.
RawReply rawExchange(int port, const QByteArray &request, int timeoutMs = 15000);

// Everything a server sent in answer to request, read until it closed the connection or timeoutMs passed.
struct RawConversation
{
    QByteArray received;
    bool closedByServer = false;
    // Status lines received: more than one means the server read a second request out of the bytes.
    int replies() const;
    RawReply firstReply() const;
};
RawConversation rawConversation(int port, const QByteArray &request, int timeoutMs = 15000);

// A chunked body of the given decoded size in chunks of chunkSize, with or without the final chunk.
QByteArray chunkedBody(qint64 size, int chunkSize, bool finished);

// A plain socket connected to 127.0.0.1:port from another loopback address (such as "127.0.1.1"), so
// that a per-address limit counts it apart from the test's own calls; -1 when it cannot be made.
int connectFrom(const QByteArray &source, int port);
