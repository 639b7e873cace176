#include "boundedwait.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    const auto check = [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    };
    // Checked whenever the loop has handled all that was pending, so a change made by an event is
    // seen at once; the tick covers changes made elsewhere, and the deadline.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     check);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, check);
    tick.start(10);
    loop.exec();
    return condition();
}
