/*
 * Hands a POST body to its reply while Qt moves the delegate that will run the request. add()
 * queues the reply, and the filter, on the application only while the queue holds something, pairs
 * each delegate with the oldest entry.
 */
#include "bodybeforestart.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkReply>

BodyBeforeStart::BodyBeforeStart(QObject *parent)
    : QObject(parent)
{
}

void BodyBeforeStart::add(QNetworkReply *reply, qint64 bodySize)
{
    // Without this slot the invokeMethod call in eventFilter would have nothing to run.
    if (reply->metaObject()->indexOfSlot("wantUploadDataSlot(qint64)") < 0)
        return;
    if (m_waiting.isEmpty())
        QCoreApplication::instance()->installEventFilter(this);
    m_waiting.append({reply, bodySize});
}

bool BodyBeforeStart::eventFilter(QObject *watched, QEvent *event)
{
    // Qt starts posted requests in the order they were made: the delegate is the oldest's.
    if (event->type() == QEvent::ThreadChange && !m_waiting.isEmpty()
        && watched->inherits("QHttpThreadDelegate")) {
        const Waiting next = m_waiting.takeFirst();
        QMetaObject::invokeMethod(next.reply, "wantUploadDataSlot", Qt::DirectConnection,
                                  Q_ARG(qint64, next.bodySize));
        if (m_waiting.isEmpty())
            QCoreApplication::instance()->removeEventFilter(this);
    }
    // False lets the event travel on to the delegate.
    return false;
}
