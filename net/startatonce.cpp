#include "net/startatonce.h"

#include <QMetaObject>
#include <QNetworkReply>

// Checked against Qt 5.15.8 (QNetworkReplyHttpImpl, qnetworkreplyhttpimpl.cpp).
//
// Qt 5.15 starts a POST at the next turn of the event loop, and its network thread then asks the
// GUI thread for the body through another queued call (_q_startOperation, then wantUploadDataSlot on
// the thread's wantData), so nothing reaches the wire while the GUI thread is busy, building a window
// say. Making both calls now, as those queued calls would, hands the thread the request and its body
// at once: it goes out as soon as the connection is up. A network thread that asks for the body
// anyway gets it again at the same position, which Qt ignores. Only for bodies that may be sent
// twice: the body is read now. A Qt without these slots starts the request at the next turn.
bool startAtOnce(QNetworkReply *reply, qint64 bodySize)
{
    const QMetaObject *meta = reply->metaObject();
    if (bodySize <= 0 || meta->indexOfSlot("_q_startOperation()") < 0
        || meta->indexOfSlot("wantUploadDataSlot(qint64)") < 0)
        return false;
    return QMetaObject::invokeMethod(reply, "_q_startOperation", Qt::DirectConnection)
        && QMetaObject::invokeMethod(reply, "wantUploadDataSlot", Qt::DirectConnection,
                                     Q_ARG(qint64, bodySize));
}
