/*
 * Relays TCP between local clients and one upstream port, holding bytes back to imitate a
 * network's round trip. The constructor opens the listener and starts a single thread, in which
 * run() polls the sockets, stamps each read with the time it is due and writes it out once that
 * time has come. Each connection is a pair of directions that end separately. The destructor wakes
 * the thread through a pipe and joins it. Only the trace passes between threads while the loop
 * runs, under its mutex.
 */
#include "delayproxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

long long nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Bytes on their way in one direction; an empty chunk stands for the end of the stream.
struct Chunk
{
    long long dueNs;
    std::vector<char> bytes;
};

struct Direction
{
    int from = -1;
    int to = -1;
    bool readEnded = false;
    bool writeEnded = false;
    // Oldest first, with due times that never decrease, so looking at the front is enough to know
    // what may leave.
    std::deque<Chunk> inFlight;
};

struct Pair
{
    int serial = 0;
    long long acceptedNs = 0;
    Direction up; // client to service
    Direction down; // service to client
    bool broken = false;

    // One direction may end while the other still carries data, so a client that has finished
    // sending still gets its answer.
    bool done() const { return broken || (up.writeEnded && down.writeEnded); }
};

// Nagle's algorithm could hold back small writes, adding time beyond the chosen delay.
void noDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectUpstream(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

// Reads what is there and schedules it; false when the peer is gone with an error.
bool readInto(Direction &direction, long long dueNs)
{
    char buffer[65536];
    const ssize_t count = recv(direction.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
        direction.inFlight.push_back({dueNs, std::vector<char>(buffer, buffer + count)});
        return true;
    }
    // The end of the stream waits its turn like data, so it cannot overtake bytes still in flight.
    // Setting readEnded takes the socket out of the poll set, where it would otherwise report
    // readable on every turn.
    if (count == 0) {
        direction.readEnded = true;
        direction.inFlight.push_back({dueNs, {}});
        return true;
    }
    // These errors only mean that nothing was read this time; the pair lives on.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Writes every chunk that is due; false when the receiver is gone.
bool deliver(Direction &direction, long long now)
{
    while (!direction.inFlight.empty() && direction.inFlight.front().dueNs <= now) {
        Chunk &chunk = direction.inFlight.front();
        if (chunk.bytes.empty()) {
            // Closes the sending half only, as the opposite direction still reads from this
            // socket.
            shutdown(direction.to, SHUT_WR);
            direction.writeEnded = true;
        } else {
            size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                // MSG_NOSIGNAL turns a vanished receiver into an error return; a SIGPIPE would by
                // default end the whole process.
                const ssize_t count
                    = send(direction.to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    return false;
                sent += static_cast<size_t>(count);
            }
        }
        direction.inFlight.pop_front();
    }
    return true;
}

} // namespace

// Any failure returns before m_port is set and the thread is started. Multiplying before halving
// keeps odd values exact: an rttMs of 5 gives 2,500,000 ns each way.
DelayProxy::DelayProxy(int upstreamPort, int rttMs, bool trace)
    : m_upstreamPort(upstreamPort)
    , m_oneWayNs(static_cast<long long>(rttMs) * 1000000LL / 2)
    , m_handshakeNs(static_cast<long long>(rttMs) * 1000000LL)
    , m_tracing(trace)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    const int on = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays zero, so the system picks a free one, which getsockname then reports.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(m_listener, 64) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

DelayProxy::~DelayProxy()
{
    // Set before the byte is written, so that the woken loop sees it. Without the byte, a poll
    // with no timeout could sleep on and join() would hang.
    m_stop = true;
    if (m_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join, since run() polls these descriptors.
    for (const int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            close(fd);
    }
}

std::vector<DelayProxy::ClientRead> DelayProxy::takeTrace()
{
    const std::lock_guard<std::mutex> lock(m_traceMutex);
    // Leaves the trace empty, so each call returns just the reads since the previous one.
    return std::exchange(m_trace, {});
}

void DelayProxy::run()
{
    // Held by pointer because readers keeps raw Pair addresses, which must survive the push_back
    // of a new connection in the same turn.
    std::vector<std::unique_ptr<Pair>> pairs;
    int accepted = 0;
    while (!m_stop) {
        // The first two entries are fixed, so readers[i] belongs to watched[i + 2].
        std::vector<pollfd> watched {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Which pair and direction each further entry reads for.
        std::vector<std::pair<Pair *, Direction *>> readers;
        long long nextDue = -1;
        for (const auto &pair : pairs) {
            for (Direction *direction : {&pair->up, &pair->down}) {
                if (!direction->readEnded) {
                    watched.push_back({direction->from, POLLIN, 0});
                    readers.emplace_back(pair.get(), direction);
                }
                if (!direction->inFlight.empty()) {
                    const long long due = direction->inFlight.front().dueNs;
                    nextDue = nextDue < 0 ? due : std::min(nextDue, due);
                }
            }
        }
        int timeoutMs = -1;
        // Rounded up: with 0.3 ms left the wait is 1 ms, where rounding down would give 0 and spin
        // until the chunk is due. Overdue chunks give 0.
        if (nextDue >= 0)
            timeoutMs = static_cast<int>(std::max(0LL, (nextDue - nowNs() + 999999) / 1000000));
        if (poll(watched.data(), watched.size(), timeoutMs) < 0 && errno != EINTR)
            break;

        const long long now = nowNs();
        if (watched[0].revents & POLLIN) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                noDelay(client);
                const int service = connectUpstream(m_upstreamPort);
                if (service < 0) {
                    close(client);
                } else {
                    auto pair = std::make_unique<Pair>();
                    pair->serial = ++accepted;
                    pair->acceptedNs = now;
                    // Two descriptors serve four fields, so closing both ends of up closes the
                    // whole pair.
                    pair->up.from = pair->down.to = client;
                    pair->up.to = pair->down.from = service;
                    pairs.push_back(std::move(pair));
                }
            }
        }
        for (size_t index = 2; index < watched.size(); ++index) {
            // Hang-ups and errors are read too, as recv is what tells an end of stream from a
            // failure.
            if (!(watched[index].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto [pair, direction] = readers[index - 2];
            // Nothing the client sends can arrive before its handshake would have completed.
            const long long sentAt
                = direction == &pair->up ? std::max(now, pair->acceptedNs + m_handshakeNs) : now;
            const size_t before = direction->inFlight.size();
            // With an rttMs of 40, client bytes read 1 ms after the accept are due at 60 ms (40
            // for the handshake, 20 one way); those read at 50 ms are due at 70.
            if (!readInto(*direction, sentAt + m_oneWayNs))
                pair->broken = true;
            // The size comparison skips reads that queued nothing, the second test the end marker.
            if (m_tracing && direction == &pair->up && direction->inFlight.size() > before
                && !direction->inFlight.back().bytes.empty()) {
                const std::lock_guard<std::mutex> lock(m_traceMutex);
                m_trace.push_back({pair->serial, now, direction->inFlight.back().bytes});
            }
        }
        // Taken after the reads, so with no delay a chunk is already due and leaves in the turn it
        // arrived.
        const long long later = nowNs();
        for (const auto &pair : pairs) {
            if (!deliver(pair->up, later) || !deliver(pair->down, later))
                pair->broken = true;
        }
        // Done last, when nothing uses this turn's readers any more. A broken pair loses whatever
        // it still had in flight.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [](const std::unique_ptr<Pair> &pair) {
                                       if (!pair->done())
                                           return false;
                                       close(pair->up.from);
                                       close(pair->up.to);
                                       return true;
                                   }),
                    pairs.end());
    }
    for (const auto &pair : pairs) {
        close(pair->up.from);
        close(pair->up.to);
    }
}
