#pragma once

#include <QByteArray>
#include <QList>

// Cuts one direction of an HTTP/1.1 connection into messages, counting their bytes. Bodies are
// delimited by Content-Length (what Qt and cpp-httplib send here); a message without it has no body.
class HttpStreamSplitter
{
public:
    struct Message
    {
        QByteArray startLine; // "POST /api/soft/app/info/ HTTP/1.1" or "HTTP/1.1 200 OK"
        qint64 headerBytes = 0; // start line and headers with the blank line
        qint64 bodyBytes = 0;
    };

    // Takes the next bytes of the stream; returns the messages they complete.
    QList<Message> feed(const QByteArray &data);
    // True between messages: every byte fed so far belongs to a completed one.
    bool idle() const { return m_header.isEmpty() && !m_inBody; }

private:
    QByteArray m_header;
    Message m_current;
    qint64 m_bodyLeft = 0;
    bool m_inBody = false;
};

// The path of a request line ("POST /a/b HTTP/1.1" gives "/a/b"); empty for anything else.
QByteArray requestPath(const QByteArray &startLine);
