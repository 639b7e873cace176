#pragma once

#include <chrono>
#include <cstdint>

// What one connection may cost the server: bytes, lines, time and threads.
struct RequestLimits
{
    // Request line and header lines together, as sent, and each line with its line break.
    int maxHeadBytes = 16 * 1024;
    int maxLineBytes = 8 * 1024;
    int maxHeaderLines = 100;
    // A body after decoding (chunked transfer, gzip, brotli).
    int64_t maxBodyBytes = 64 * 1024;
    // A body as sent: chunk framing and a compressed stream that unpacks to little must stop somewhere too.
    int64_t maxRawBodyBytes = 1024 * 1024;
    // From the first byte of a request to its last.
    std::chrono::milliseconds requestDeadline {10000};
    // Waiting for the next request on a kept-alive connection (and for the first one).
    std::chrono::milliseconds idleTimeout {1000};
    // One write of a reply to a peer that does not read.
    std::chrono::milliseconds writeTimeout {5000};
    int keepAliveMaxCount = 1000;
    int listenBacklog = 1024;
    // Worker threads: a connection holds one while it is open, so the pool grows with the connections.
    int minWorkers = 8;
    int maxWorkers = 512;
    bool tcpNoDelay = true;
};
