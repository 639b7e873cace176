#pragma once

#include <QMap>
#include <QString>

#include <mutex>

// Payment notices received, counted per event id for as long as the process runs.
class EventCounter
{
public:
    void add(const QString &eventId);
    QMap<QString, qint64> counts() const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, qint64> m_counts;
};
