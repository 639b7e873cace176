#pragma once

#include <QMap>
#include <QString>

#include <mutex>

// Payment notices received, counted per event id for as long as the process runs. The table is bounded:
// ids are short and only so many distinct ones are kept.
class EventCounter
{
public:
    static constexpr int maxIdLength = 64;
    static constexpr int maxDistinctIds = 256;

    // False when the id is too long or new while the table is full; nothing is counted then.
    bool add(const QString &eventId);
    QMap<QString, qint64> counts() const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, qint64> m_counts;
};
