#pragma once

#include <atomic>
#include <thread>

// A server on 127.0.0.1 on a thread of its own: its first connection gets a status line and then 1 KB
// header lines without end, as fast as the peer takes them, until the peer hangs up; every later
// connection gets one small whole reply. For a driver whose own thread is blocked in waiting.
class HeaderFloodServer
{
public:
    HeaderFloodServer();
    ~HeaderFloodServer();
    HeaderFloodServer(const HeaderFloodServer &) = delete;
    HeaderFloodServer &operator=(const HeaderFloodServer &) = delete;

    int port() const { return m_port; }
    long long floodedBytes() const { return m_flooded; }
    int connections() const { return m_connections; }

private:
    void serve();
    void flood(int peer);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<long long> m_flooded {0};
    std::atomic<int> m_connections {0};
    std::thread m_thread;
};
