/*
 * Counts notices per id in a mutex-guarded map; once it is full, known ids still count up.
 */
#include "store/eventcounter.h"

bool EventCounter::add(const QString &eventId)
{
    if (eventId.size() > maxIdLength)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_counts.find(eventId);
    if (it != m_counts.end()) {
        ++it.value();
        return true;
    }
    if (m_counts.size() >= maxDistinctIds)
        return false;
    m_counts.insert(eventId, 1);
    return true;
}

// Returns a copy taken under the lock, so later notices do not alter it.
QMap<QString, qint64> EventCounter::counts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}
