#pragma once

#include <QtGlobal>

// When the catalogue is asked for again, without widgets. A load is the product call and the version
// calls its answer starts. While the catalogue is missing (a call failed, or the answers held no
// version), the next load goes out after a pause that starts at the first pause and doubles up to the
// longest; there is never more than one load out.
//
// It is fed with events and the time each happens (milliseconds on any steady clock). Every call of a
// load carries the load's ticket; an outcome with another ticket (an earlier load, or none) changes
// nothing but the catalogue's arrival.
class CatalogueRetry
{
public:
    using Ticket = quint64; // 0 names no load

    // What the empty chooser says.
    enum class Shown {
        Loading, // the first load is on its way
        Retrying, // a load came back without the catalogue: the service is asked again
        Loaded, // the catalogue is there: nothing is said
    };

    CatalogueRetry(int firstPauseMs, int longestPauseMs);

    // A load goes out now: at start, when due(), or at the buy button. Returns its ticket, or 0 when
    // one is still out or the catalogue is there (then nothing is sent).
    Ticket start(qint64 now);
    // The product call of a load answered with `products` entries, one version call each.
    void productsAnswered(Ticket ticket, int products, qint64 now);
    // A version call answered; `versions` is the size of the whole catalogue after it.
    void versionsAnswered(Ticket ticket, int versions, qint64 now);
    // A call of a load failed.
    void failed(Ticket ticket, qint64 now);

    // Whether a pause is running; it ends at dueAt().
    bool waiting() const { return m_state == State::Waiting; }
    qint64 dueAt() const { return m_dueAt; }
    // The pause is over: the next load should go out.
    bool due(qint64 now) const { return waiting() && now >= m_dueAt; }
    Shown shown() const;
    // The pause that follows the next load that comes back without the catalogue.
    int nextPauseMs() const { return m_nextPauseMs; }

private:
    enum class State { Idle, Loading, Waiting, Loaded };
    // One call of the current load is over.
    void callOver(qint64 now);

    const int m_firstPauseMs;
    const int m_longestPauseMs;
    State m_state = State::Idle;
    Ticket m_ticket = 0;
    int m_callsOut = 0;
    bool m_missedOnce = false;
    int m_nextPauseMs;
    qint64 m_dueAt = 0;
};
