/*
 * Follows a byte stream that arrives in arbitrary pieces, collecting a header until its blank line
 * and then only counting body bytes. The state between calls is the partial header or the number
 * of body bytes still to come, so one splitter serves one direction of one connection.
 */
#include "httpstreamsplitter.h"

namespace {

qint64 contentLength(const QByteArray &header)
{
    for (const QByteArray &line : header.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

QList<HttpStreamSplitter::Message> HttpStreamSplitter::feed(const QByteArray &data)
{
    QList<Message> done;
    int at = 0;
    while (at < data.size()) {
        if (m_inBody) {
            const qint64 take = qMin<qint64>(m_bodyLeft, data.size() - at);
            m_current.bodyBytes += take;
            m_bodyLeft -= take;
            at += static_cast<int>(take);
            if (m_bodyLeft == 0) {
                done << m_current;
                m_inBody = false;
            }
            continue;
        }
        const int before = m_header.size();
        // The blank line may straddle two calls, so the search covers the kept bytes too. With 10
        // bytes kept and a header of 50, only 40 of this call's data are consumed; whatever was
        // appended beyond them is cut off here and read again as body or next message.
        m_header.append(data.constData() + at, data.size() - at);
        const int end = m_header.indexOf("\r\n\r\n");
        if (end < 0)
            return done;
        const int headerSize = end + 4;
        at += headerSize - before;
        m_header.truncate(headerSize);
        m_current = Message {m_header.left(m_header.indexOf("\r\n")), headerSize, 0};
        m_bodyLeft = contentLength(m_header);
        m_header.clear();
        if (m_bodyLeft > 0)
            m_inBody = true;
        else
            done << m_current;
    }
    return done;
}

QByteArray requestPath(const QByteArray &startLine)
{
    const QList<QByteArray> words = startLine.split(' ');
    // A status line such as "HTTP/1.1 200 OK" also has three words, but its third fails the prefix
    // test.
    if (words.size() != 3 || !words.at(2).startsWith("HTTP/"))
        return {};
    return words.at(1);
}
