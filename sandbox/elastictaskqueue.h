#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads for connections: grows while every worker is busy, up to a ceiling, and lets extra
// workers go after a quiet spell. A slow connection costs one thread, never everybody's turn.
class ElasticTaskQueue : public httplib::TaskQueue
{
public:
    ElasticTaskQueue(int minThreads, int maxThreads, std::chrono::milliseconds idleExit);
    ~ElasticTaskQueue() override;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

    int threadCount() const;

private:
    void work(size_t index);
    void reapLocked();

    const int m_minThreads;
    const int m_maxThreads;
    const std::chrono::milliseconds m_idleExit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::vector<size_t> m_finished; // indexes of threads that ended and wait to be joined
    int m_running = 0;
    int m_idle = 0;
    bool m_shutdown = false;
};
