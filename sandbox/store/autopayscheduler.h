#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Runs an action for an order number once its delay has passed, on a thread of its own.
class AutoPayScheduler
{
public:
    using Action = std::function<void(const QString &orderNo)>;

    explicit AutoPayScheduler(Action action);
    ~AutoPayScheduler();
    AutoPayScheduler(const AutoPayScheduler &) = delete;
    AutoPayScheduler &operator=(const AutoPayScheduler &) = delete;

    void schedule(const QString &orderNo, std::chrono::milliseconds delay);
    // Drops what is still pending and joins the thread.
    void stop();

private:
    void run();

    Action m_action;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, QString> m_pending;
    bool m_stopping = false;
    std::thread m_thread;
};
