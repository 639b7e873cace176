#pragma once

#include "requestlimits.h"
#include "requestmeter.h"

#include <atomic>
#include <chrono>
#include <httplib.h>

// One accepted connection, plain or TLS, as the HTTP parser reads it: every read is metered against the
// request limits and the request deadline, and every wait gives up when the server stops.
class ConnectionStream : public httplib::Stream
{
public:
    enum class Fault { None, RequestLineTooLong, HeadTooLarge, BodyTooLarge, DeadlinePassed, Broken };

    // ssl may be null; the stream takes neither the socket nor the TLS session.
    ConnectionStream(socket_t socket, SSL *ssl, const RequestLimits &limits,
                     const std::atomic<socket_t> &listener);

    // Waits for the first byte of the next request, at most the idle timeout.
    bool waitForRequest();
    // Starts the metering and the deadline of a new request.
    void beginRequest();
    Fault fault() const { return m_fault; }

    // Writes a whole reply of our own.
    bool writeAll(const char *data, size_t length);
    // Ends a connection whose peer may still be sending: stops writing, reads a little more for a short
    // while, so the peer sees the reply instead of a reset.
    void finishLingering();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_socket; }

private:
    using Clock = std::chrono::steady_clock;
    // Reads into the buffer until the deadline; false on close, error, stop or deadline.
    bool fill(Clock::time_point deadline, bool countsAsDeadline);
    // Waits for the socket to become readable or writable, in short slices so a stop is noticed.
    bool waitFor(short events, Clock::time_point deadline) const;
    bool stopping() const { return m_listener.load() == INVALID_SOCKET; }

    socket_t m_socket;
    SSL *m_ssl;
    const RequestLimits &m_limits;
    const std::atomic<socket_t> &m_listener;
    RequestMeter m_meter;
    Clock::time_point m_deadline;
    Fault m_fault = Fault::None;
    char m_buffer[16384];
    size_t m_begin = 0;
    size_t m_end = 0;
};
