#include "net/startatonce.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QNetworkReply>

// Checked against Qt 5.15.8 (QNetworkReplyHttpImpl, qnetworkreplyhttpimpl.cpp).
//
// Qt 5.15 starts a POST at the next turn of the event loop (_q_startOperation, queued), and its
// network thread then asks the GUI thread for the body through another queued call
// (wantUploadDataSlot, on the thread's wantData), so nothing reaches the wire while the GUI thread is
// busy, building a window say; and a network thread that writes the header before the body is there
// sends the two apart, the body then waiting for the peer's delayed ACK. Here both calls are made
// now, the body inside the start: as the start moves the request's QHttpThreadDelegate to the
// network thread, the body is queued to the delegate's upload device, which moves with it, and so
// reaches that thread ahead of the start. A network thread that asks for the body anyway gets it
// again at the same position, which Qt ignores. Only for bodies that may be sent twice: the body is
// read now.

namespace {

class BodyInsideStart : public QObject
{
public:
    BodyInsideStart(QNetworkReply *reply, qint64 bodySize)
        : m_reply(reply)
        , m_bodySize(bodySize)
    {
    }
    bool handOver()
    {
        return QMetaObject::invokeMethod(m_reply, "wantUploadDataSlot", Qt::DirectConnection,
                                         Q_ARG(qint64, m_bodySize));
    }
    bool handed = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!handed && event->type() == QEvent::ThreadChange && watched->inherits("QHttpThreadDelegate"))
            handed = handOver();
        return false;
    }

private:
    QNetworkReply *m_reply;
    qint64 m_bodySize;
};

} // namespace

bool startAtOnce(QNetworkReply *reply, qint64 bodySize)
{
    const QMetaObject *meta = reply->metaObject();
    if (bodySize <= 0 || meta->indexOfSlot("_q_startOperation()") < 0
        || meta->indexOfSlot("wantUploadDataSlot(qint64)") < 0)
        return false;
    BodyInsideStart body(reply, bodySize);
    // Only for the length of the call, in which the delegate, still on this thread, gets ThreadChange.
    QCoreApplication *application = QCoreApplication::instance();
    if (application)
        application->installEventFilter(&body);
    const bool started = QMetaObject::invokeMethod(reply, "_q_startOperation", Qt::DirectConnection);
    if (application)
        application->removeEventFilter(&body);
    // A start that moved no delegate (it failed at once, say) still gets its body, as before.
    return started && (body.handed || body.handOver());
}
