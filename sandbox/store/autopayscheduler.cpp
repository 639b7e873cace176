/*
 * Keeps order numbers in a map sorted by due time, while one worker thread takes out the earliest
 * and hands it to the action once it is due. schedule and stop change the map under the mutex and
 * wake the worker, which then looks at the map and the stop flag afresh.
 */
#include "store/autopayscheduler.h"

AutoPayScheduler::AutoPayScheduler(Action action)
    : m_action(std::move(action))
    , m_thread([this] { run(); })
{
}

AutoPayScheduler::~AutoPayScheduler()
{
    stop();
}

void AutoPayScheduler::schedule(const QString &orderNo, std::chrono::milliseconds delay)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_pending.emplace(std::chrono::steady_clock::now() + delay, orderNo);
    }
    m_wake.notify_one();
}

void AutoPayScheduler::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_pending.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void AutoPayScheduler::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto due = m_pending.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        const QString orderNo = m_pending.begin()->second;
        m_pending.erase(m_pending.begin());
        // The action runs without the lock, so schedule does not have to wait for it.
        lock.unlock();
        m_action(orderNo);
        lock.lock();
    }
}
