#include "elastictaskqueue.h"

ElasticTaskQueue::ElasticTaskQueue(int minThreads, int maxThreads, std::chrono::milliseconds idleExit)
    : m_minThreads(minThreads)
    , m_maxThreads(maxThreads)
    , m_idleExit(idleExit)
{
}

ElasticTaskQueue::~ElasticTaskQueue()
{
    shutdown();
}

void ElasticTaskQueue::enqueue(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    reapLocked();
    m_tasks.push_back(std::move(task));
    // Every queued task beyond the idle workers gets a thread of its own while the ceiling allows.
    if (static_cast<int>(m_tasks.size()) > m_idle && m_running < m_maxThreads) {
        size_t index = m_threads.size();
        if (!m_finished.empty()) {
            index = m_finished.back();
            m_finished.pop_back();
        }
        ++m_running;
        std::thread thread(&ElasticTaskQueue::work, this, index);
        if (index == m_threads.size())
            m_threads.push_back(std::move(thread));
        else
            m_threads[index] = std::move(thread);
    }
    m_wake.notify_one();
}

void ElasticTaskQueue::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdown = true;
        threads.swap(m_threads);
        m_finished.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

int ElasticTaskQueue::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void ElasticTaskQueue::work(size_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken
            = m_wake.wait_for(lock, m_idleExit, [this] { return m_shutdown || !m_tasks.empty(); });
        --m_idle;
        if (m_tasks.empty()) {
            if (m_shutdown || (!woken && m_running > m_minThreads))
                break;
            continue;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    --m_running;
    if (!m_shutdown)
        m_finished.push_back(index);
}

void ElasticTaskQueue::reapLocked()
{
    // Threads that ended on their own are joined here; joining one that has flagged itself finished is
    // quick, as it only has the return left.
    for (const size_t index : m_finished) {
        if (index < m_threads.size() && m_threads[index].joinable())
            m_threads[index].join();
    }
    // Their slots are reused by enqueue; keep the list as free slots.
}
