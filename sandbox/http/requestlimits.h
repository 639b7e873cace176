#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// What one connection may cost the server: bytes, lines, time and sockets.
struct RequestLimits
{
    // Request line and header lines together, as sent, and each line with its line break.
    int maxHeadBytes = 16 * 1024;
    int maxLineBytes = 8 * 1024;
    int maxHeaderLines = 100;
    // A body, counted as it arrives (after chunk framing; no content coding is accepted).
    int64_t maxBodyBytes = 64 * 1024;
    // Bytes read but not yet parsed: bounds a head and the framing lines between chunks.
    std::size_t maxBufferBytes = 32 * 1024;
    // From the first byte of a request to its last, the TLS handshake included.
    std::chrono::milliseconds requestDeadline {10000};
    // Waiting for the next request on a kept-alive connection (and for the first one).
    std::chrono::milliseconds idleTimeout {1000};
    // Writing one reply to a peer that does not read.
    std::chrono::milliseconds writeTimeout {5000};
    // Draining what a refused peer still sends, so it sees the reply instead of a reset.
    std::chrono::milliseconds lingerTime {1000};
    std::size_t lingerBytes = 1024 * 1024;
    int keepAliveMaxCount = 1000;
    int listenBacklog = 1024;
    // Threads per port: they run calls; every connection is read asynchronously, so slow peers hold none.
    // While calls keep every thread busy, more join, up to maxThreads.
    int startThreads = 1;
    int maxThreads = 1;
    // A thread beyond startThreads that has run nothing for this long ends, so a pool that grew in a peak
    // shrinks back once it is over.
    std::chrono::milliseconds threadIdleTime {5000};
    // Open connections per port, and from one address; beyond them a new connection is closed at once.
    int maxConnections = 12000;
    int maxConnectionsPerAddress = 1024;
};
