#include "store/catalogueretry.h"

#include <algorithm>

CatalogueRetry::CatalogueRetry(int firstPauseMs, int longestPauseMs)
    : m_firstPauseMs(std::max(1, firstPauseMs))
    , m_longestPauseMs(std::max(m_firstPauseMs, longestPauseMs))
    , m_nextPauseMs(m_firstPauseMs)
{
}

CatalogueRetry::Ticket CatalogueRetry::start(qint64 now)
{
    Q_UNUSED(now)
    if (m_state == State::Loading || m_state == State::Loaded)
        return 0;
    m_state = State::Loading;
    m_callsOut = 1;
    return ++m_ticket;
}

void CatalogueRetry::productsAnswered(Ticket ticket, int products, qint64 now)
{
    if (m_state != State::Loading || ticket != m_ticket)
        return;
    // The product call is over; its version calls are out now.
    m_callsOut += std::max(0, products);
    callOver(now);
}

void CatalogueRetry::versionsAnswered(Ticket ticket, int versions, qint64 now)
{
    // Versions that come by any way are the catalogue.
    if (versions > 0) {
        m_state = State::Loaded;
        return;
    }
    if (m_state == State::Loading && ticket == m_ticket)
        callOver(now);
}

void CatalogueRetry::failed(Ticket ticket, qint64 now)
{
    if (m_state == State::Loading && ticket == m_ticket)
        callOver(now);
}

void CatalogueRetry::callOver(qint64 now)
{
    if (--m_callsOut > 0)
        return;
    // Back without a version: wait, then ask again, each time twice as long up to the longest pause.
    m_missedOnce = true;
    m_state = State::Waiting;
    m_dueAt = now + m_nextPauseMs;
    m_nextPauseMs = int(std::min<qint64>(qint64(m_nextPauseMs) * 2, m_longestPauseMs));
}

CatalogueRetry::Shown CatalogueRetry::shown() const
{
    if (m_state == State::Loaded)
        return Shown::Loaded;
    return m_missedOnce ? Shown::Retrying : Shown::Loading;
}
