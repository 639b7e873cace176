/*
 * Counts events per id behind one mutex; counts() returns a snapshot copy.
 */
#include "eventcounter.h"

void EventCounter::add(const QString &eventId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts[eventId];
}

QMap<QString, qint64> EventCounter::counts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}
