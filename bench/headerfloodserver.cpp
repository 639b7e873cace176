/*
 * Answers HTTP requests on a loopback port from one thread, which takes a peer, reads its request,
 * replies and closes before it accepts the next. The connection counter picks the reply: the flood
 * for the first peer, the fixed JSON for later ones. The loops in serve() and flood() poll for at
 * most 100 ms at a time, so that they notice the stop flag the destructor raises.
 */
#include "headerfloodserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Content-Length is the size of the JSON body, 37 bytes, and must change with it.
constexpr char wholeReply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 37\r\n"
                              "Connection: close\r\n\r\n{\"code\": 20000, \"data\": {\"list\": []}}";

// Reads until the end of the request's header section and the length it announces; enough for the
// small bodies the client sends.
void readRequest(int peer)
{
    std::string request;
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
        const size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos)
            continue;
        size_t length = 0;
        const size_t field = request.find("Content-Length: ");
        if (field != std::string::npos && field < end)
            length = std::stoul(request.substr(field + 16));
        // The 4 is the blank line's "\r\n\r\n": with end at 120 and a length of 25, the request is
        // whole at 149 bytes.
        if (request.size() >= end + 4 + length)
            return;
    }
}

} // namespace

HeaderFloodServer::HeaderFloodServer()
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left 0, so the system picks a free one and getsockname() reads it back. On
    // failure m_port stays 0 and no thread starts.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
        || listen(m_listener, 16) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HeaderFloodServer::~HeaderFloodServer()
{
    m_stopping = true;
    // Joined before the close, as the thread still polls and accepts on the listener.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        close(m_listener);
}

void HeaderFloodServer::serve()
{
    while (!m_stopping) {
        pollfd listening {m_listener, POLLIN, 0};
        if (poll(&listening, 1, 100) <= 0)
            continue;
        const int peer = accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            continue;
        readRequest(peer);
        if (m_connections++ == 0)
            flood(peer);
        else
            send(peer, wholeReply, sizeof wholeReply - 1, MSG_NOSIGNAL);
        close(peer);
    }
}

void HeaderFloodServer::flood(int peer)
{
    const std::string status = "HTTP/1.1 200 OK\r\n";
    send(peer, status.data(), status.size(), MSG_NOSIGNAL);
    std::string lines;
    // 10 bytes of name, 1012 of filler and 2 of line end make 1024; 256 such lines fill the block.
    const std::string line = "X-Filler: " + std::string(1024 - 12, 'a') + "\r\n";
    while (lines.size() < 256 * 1024)
        lines += line;
    // Where the next send takes up the lines, so that a partial send keeps them whole.
    size_t offset = 0;
    while (!m_stopping) {
        pollfd writable {peer, POLLOUT, 0};
        if (poll(&writable, 1, 100) <= 0)
            continue;
        if ((writable.revents & (POLLERR | POLLHUP)) != 0)
            return; // the peer hung up
        const ssize_t sent
            = send(peer, lines.data() + offset, lines.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;
        if (sent > 0) {
            m_flooded += sent;
            // After 1500 bytes the next send resumes inside the second line; at the block's end
            // the offset wraps to 0.
            offset = (offset + static_cast<size_t>(sent)) % lines.size();
        }
    }
}
