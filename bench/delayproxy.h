#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A TCP proxy on 127.0.0.1 that makes loopback look like a network with a round trip of `rttMs`:
// every chunk is delivered half the round trip after it was read, in each direction, and a new
// connection's first bytes wait one more round trip, as the handshake would have cost (the client's
// connect() itself completes at once on loopback). Runs on a thread of its own, so that it keeps
// moving while the benchmark blocks in wait4().
class DelayProxy
{
public:
    // What one read from a client brought, when tracing.
    struct ClientRead
    {
        int connection; // numbered from 1 in the order accepted
        long long atNs; // CLOCK_MONOTONIC
        std::vector<char> bytes;
    };

    // With `trace`, every read from a client is kept for takeTrace().
    DelayProxy(int upstreamPort, int rttMs, bool trace = false);
    ~DelayProxy();
    DelayProxy(const DelayProxy &) = delete;
    DelayProxy &operator=(const DelayProxy &) = delete;

    // The port it listens on; 0 when it could not listen.
    int port() const { return m_port; }
    // The reads kept since the last call, oldest first. A write of the client's comes in one read
    // unless it is larger than 64 KiB; two writes can come in one read when the proxy was slower.
    std::vector<ClientRead> takeTrace();

private:
    void run();

    int m_upstreamPort;
    long long m_oneWayNs;
    long long m_handshakeNs;
    bool m_tracing;
    std::mutex m_traceMutex;
    std::vector<ClientRead> m_trace;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
