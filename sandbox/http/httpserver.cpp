/*
 * Accepts TCP connections, plain or TLS, and answers HTTP requests on them with a caller-supplied
 * handler, run by a pool of threads that grows while calls block. A connection passes a count
 * check, then loops through idle wait, head read, head checks, body read, handler and reply, until
 * an error or a closing reply ends it. Pending asynchronous operations own the session through a
 * shared pointer, so it lives as long as one is outstanding. Connection counts and thread lists
 * are shared by all connections, under a mutex each. TLS setup and binding come before start(),
 * and a stopped server does not start again.
 */
#include "http/httpserver.h"

#include "http/envelope.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <type_traits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

bool equalsIgnoringCase(beast::string_view a, beast::string_view b)
{
    return beast::iequals(a, b);
}

// Strips only spaces and tabs, the optional whitespace HTTP allows around a field value; a value
// made up of nothing else becomes empty.
std::string trimmed(beast::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 lies outside 0 to 15, so the caller can tell a bad digit from the digit 0.
    return -1;
}

// %XX sequences to bytes; a malformed sequence stays as it is.
std::string percentDecoded(beast::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" has 0 + 2 < 3 and becomes 4 * 16 + 1 = 65,
        // "A", while the "%4" ending "a%4" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits, and the loop's own step skips the "%". Output is not
                // scanned again, so "%2541" gives "%41" and not "A".
                i += 2;
                continue;
            }
        }
        // Looks at the source character, so a "+" written as "%2B" was handled above and stays a
        // plus even where plus means space.
        out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

// A target in absolute form ("http://host:port/path?query") names the same resource as its path and
// query; a proxy sends them so, and RFC 9112 (section 3.2.2) has a server accept them.
beast::string_view originForm(beast::string_view target)
{
    const size_t schemeEnd = target.find("://");
    if (schemeEnd == beast::string_view::npos
        || (!equalsIgnoringCase(target.substr(0, schemeEnd), "http")
            && !equalsIgnoringCase(target.substr(0, schemeEnd), "https")))
        return target;
    // Without a path or query the end is the text's size, where substr still works and gives an
    // empty view; the caller turns the empty path into "/".
    const size_t authorityEnd = std::min(target.find_first_of("/?", schemeEnd + 3), target.size());
    return target.substr(authorityEnd);
}

// uri-host [":" port] (RFC 9110, section 7.2), or empty: no spaces, slashes or "@" that could make one
// reader see another host than the next.
bool isHostValue(beast::string_view value)
{
    // An empty value passes, since the loop finds nothing to reject. Brackets and colons are in
    // the set so that IPv6 literals with a port pass too.
    for (const char c : value) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::string_view("-._~%!$&'()*+,;=:[]").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// Why a request was refused before any route: each its own status, code and message.
enum class Refusal {
    Malformed,
    AmbiguousFraming,
    BadHost,
    MethodNotAllowed,
    TimedOut,
    BodyTooLarge,
    LineTooLong,
    HeadTooLarge,
    Multipart,
    ContentEncoding,
};

// Fills in status, JSON body and the close flag; respond() does the sending. The limits are needed
// for the numbers quoted in some messages.
void setRefusal(Refusal refusal, const RequestLimits &limits, HttpReply &reply)
{
    switch (refusal) {
    case Refusal::Malformed:
        reply.status = 400;
        reply.setJson(Envelope::failure(Envelope::MalformedHttp, QStringLiteral("malformed HTTP request")));
        break;
    case Refusal::AmbiguousFraming:
        reply.status = 400;
        reply.setJson(Envelope::failure(
            Envelope::MalformedHttp,
            QStringLiteral("malformed HTTP request: the body's length is given more than once or in more "
                           "than one way")));
        break;
    case Refusal::BadHost:
        reply.status = 400;
        reply.setJson(Envelope::failure(
            Envelope::MalformedHttp,
            QStringLiteral("malformed HTTP request: an HTTP/1.1 request names its host in one Host header")));
        break;
    case Refusal::MethodNotAllowed:
        reply.status = 405;
        // HTTP requires a 405 to list the allowed methods, so this list has to match the methods
        // checkHead() lets through.
        reply.headers.emplace_back("Allow", "GET, HEAD, POST");
        reply.setJson(Envelope::failure(Envelope::MethodNotAllowed,
                                        QStringLiteral("only GET, HEAD and POST requests are served")));
        break;
    case Refusal::TimedOut:
        reply.status = 408;
        // Dividing by a double keeps fractions: a count of 1500 is shown as 1.5 s.
        reply.setJson(Envelope::failure(Envelope::RequestTimeout,
                                        QStringLiteral("the request did not arrive within %1 s")
                                            .arg(limits.requestDeadline.count() / 1000.0)));
        break;
    case Refusal::BodyTooLarge:
        reply.status = 413;
        reply.setJson(
            Envelope::failure(Envelope::BodyTooLarge,
                              QStringLiteral("request body larger than %1 bytes").arg(limits.maxBodyBytes)));
        break;
    case Refusal::LineTooLong:
        reply.status = 414;
        reply.setJson(
            Envelope::failure(Envelope::RequestLineTooLong, QStringLiteral("request line too long")));
        break;
    case Refusal::HeadTooLarge:
        reply.status = 431;
        reply.setJson(Envelope::failure(Envelope::HeadersTooLarge,
                                        QStringLiteral("request head larger than %1 bytes or %2 header lines")
                                            .arg(limits.maxHeadBytes)
                                            .arg(limits.maxHeaderLines)));
        break;
    case Refusal::Multipart:
        reply.status = 415;
        reply.setJson(Envelope::failure(Envelope::UnsupportedBody,
                                        QStringLiteral("multipart bodies are not accepted")));
        break;
    case Refusal::ContentEncoding:
        reply.status = 415;
        reply.setJson(
            Envelope::failure(Envelope::UnsupportedBody,
                              QStringLiteral("only unencoded bodies are accepted (Content-Encoding: "
                                             "identity)")));
        break;
    }
    // Every refusal ends the connection: the body may be unread or its length in doubt, so where
    // the next request would begin is not known.
    reply.close = true;
}

const char *reasonOf(int status)
{
    // The view refers to constant text in the library, so the pointer stays valid after the
    // return.
    const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason.empty() ? "Unknown" : reason.data();
}

std::string addressText(const asio::ip::address &address)
{
    // An IPv4 peer written as a mapped IPv6 address is shown in its plain dotted form, so the same
    // peer reads the same in the log. The connection counts use the address itself, not this text.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return address.to_v6().to_v4().to_string();
    return address.to_string();
}

} // namespace

// Returns the first field whose name matches in any letter case. A missing field and one with an
// empty value both give an empty string.
std::string HttpRequest::header(const std::string &name) const
{
    for (const auto &field : headers) {
        if (equalsIgnoringCase(field.first, name))
            return field.second;
    }
    return std::string();
}

// Scans the still encoded query pair by pair and decodes only after splitting, so an encoded "&"
// or "=" stays part of its key or value. The first match wins: "a=1&a=2" gives "1" for "a".
QString HttpRequest::queryValue(const char *key) const
{
    beast::string_view rest(query);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('&'), rest.size());
        const beast::string_view pair = rest.substr(0, end);
        // At the last pair the rest becomes empty, which ends the loop; otherwise the "&" itself
        // is skipped.
        rest = end < rest.size() ? rest.substr(end + 1) : beast::string_view();
        // Splits at the first "=", so "k=a=b" has the value "a=b"; a pair without one is all key
        // and has an empty value.
        const size_t equals = std::min(pair.find('='), pair.size());
        if (percentDecoded(pair.substr(0, equals), true) == key) {
            const beast::string_view value
                = equals < pair.size() ? pair.substr(equals + 1) : beast::string_view();
            return QString::fromStdString(percentDecoded(value, true));
        }
    }
    return QString();
}

// Sets body and type together but leaves status, headers and the close flag alone, so callers may
// set those before or after.
void HttpReply::setJson(const QByteArray &json)
{
    contentType = "application/json; charset=utf-8";
    body = json;
}

void HttpReply::setHtml(const QByteArray &html)
{
    contentType = "text/html; charset=utf-8";
    body = html;
}

// State shared by the accept chain, the sessions and the thread pool. Sessions keep a plain
// reference to it, so it must outlive them. countMutex guards the connection counts and
// threadMutex the thread lists; the atomics can also be read without a lock.
class HttpServer::Impl
{
public:
    // The io context gets the pool's upper bound as its concurrency hint, because the pool may
    // grow to that many threads after starting smaller.
    Impl(const RequestLimits &limits, Handler handler, Logger logger)
        : limits(limits)
        , handler(std::move(handler))
        , logger(std::move(logger))
        , io(limits.maxThreads)
        , acceptor(io)
        , retry(io)
    {
    }

    void accept();
    bool admit(const asio::ip::address &address);
    void release(const asio::ip::address &address);
    template<class Stream> void serve(Stream stream, const asio::ip::address &peer);
    // Around each call: while every thread stays busy with one for a few milliseconds, another thread
    // joins, up to maxThreads.
    void enterCall();
    // Wakes nobody: a falling count can only make another thread less needed, and the watcher
    // reads the count again before it adds one.
    void leaveCall() { --busy; }
    void addThreadLocked();
    // An idle thread beyond startThreads hands itself to the watcher to be joined; false: it stays.
    bool retire();
    void watchCalls();

    const RequestLimits limits;
    const Handler handler;
    const Logger logger;
    // When set, each accepted socket is served over TLS. accept() reads it without a lock, so it
    // has to be set before start().
    std::optional<ssl::context> tls;
    std::mutex countMutex;
    // Open connections by peer address. Entries that reach zero are erased, so the map does not
    // grow with every address ever seen.
    std::map<asio::ip::address, int> perAddress;
    int open = 0;
    // Atomic because the accept handlers read it without threadMutex; stop() still writes it under
    // that mutex for the watcher's sake.
    std::atomic<bool> stopping {false};
    std::mutex threadMutex;
    std::vector<std::thread> threads;
    // Ended idle threads, for the watcher (or stop) to join.
    std::vector<std::thread> retired;
    // Threads in the pool that have not retired. It changes under threadMutex, and enterCall()
    // reads it without the lock.
    std::atomic<int> running {0};
    // Threads now between enterCall() and leaveCall(); compared with running, it tells whether one
    // is free for other connections.
    std::atomic<int> busy {0};
    std::condition_variable callsWake;
    std::thread watcher;
    std::function<void()> unexpectedStop;
    // Destroyed first: pending handlers hold sessions that still use the members above.
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
};

namespace {

// One connection: reads requests one after the other, each head checked before its body is read.
template<class Stream> class Session : public std::enable_shared_from_this<Session<Stream>>
{
public:
    // Chosen at compile time, so the handshake and shutdown code is not even instantiated for a
    // plain stream, which lacks those calls.
    static constexpr bool isTls = !std::is_same<Stream, beast::tcp_stream>::value;

    // The deadline timer uses the stream's executor, the connection's strand, so its handler
    // cannot run at the same time as the session's other handlers. The buffer's size is capped; a
    // read that needs more ends in buffer_overflow.
    Session(HttpServer::Impl &server, Stream stream, const asio::ip::address &peer)
        : m_server(server)
        , m_limits(server.limits)
        , m_stream(std::move(stream))
        , m_buffer(server.limits.maxBufferBytes)
        , m_deadline(m_stream.get_executor())
        , m_peer(peer)
        , m_peerText(addressText(peer))
    {
    }

    // Gives back the place admit() took. It runs once the last pending handler has let go, so a
    // connection that is still draining counts as open.
    ~Session() { m_server.release(m_peer); }

    // The session must already be owned by a shared pointer, because the handlers started from
    // here take a share in it.
    void run()
    {
        if constexpr (isTls) {
            // A peer that never completes the handshake is cut off by the stream's own timeout,
            // which closes without an answer: no HTTP reply can be sent before TLS is up.
            lowest().expires_after(m_limits.requestDeadline);
            m_stream.async_handshake(ssl::stream_base::server,
                                     [self = this->shared_from_this()](const error_code &error) {
                                         if (error)
                                             self->closeNow();
                                         else
                                             self->waitForRequest();
                                     });
        } else {
            waitForRequest();
        }
    }

private:
    // The TCP stream under TLS, or the stream itself when plain; the socket and the timeouts live
    // there.
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }

    void waitForRequest()
    {
        // The last read may have taken in the start of the next request. Waiting for more bytes
        // here could then wait for a peer that has already sent everything.
        if (m_buffer.size() > 0) {
            readHead();
            return;
        }
        // Idle until the first byte of the next request; then that request's deadline runs.
        lowest().expires_after(m_limits.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = this->shared_from_this()](const error_code &error, size_t bytes) {
                                     // Makes the received bytes readable; without it the parser
                                     // would not see them. After an error the count is 0 and
                                     // nothing changes.
                                     self->m_buffer.commit(bytes);
                                     if (error || bytes == 0)
                                         self->closeNow();
                                     else
                                         self->readHead();
                                 });
    }

    void readHead()
    {
        startDeadline();
        // A parser serves one message, so each request gets a new one, with its limits set before
        // the first byte is parsed.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_limits.maxHeadBytes));
        m_parser->body_limit(static_cast<std::uint64_t>(m_limits.maxBodyBytes));
        // Stops after the blank line that ends the head, so onHead() can refuse a request before
        // its body is read. Body bytes that came along stay in the buffer.
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](const error_code &error, size_t) { self->onHead(error); });
    }

    void onHead(const error_code &error)
    {
        const http::request<http::string_body> &head = m_parser->get();
        // The parser keeps the request line once it has read it, also when the header fields fail.
        m_request = HttpRequest();
        m_request.peer = m_peerText;
        m_request.method = std::string(head.method_string());
        const beast::string_view sent = head.target();
        const beast::string_view target = originForm(sent);
        const size_t question = std::min(target.find('?'), target.size());
        // Decoded after the cut at "?": "/a%3Fb?x=1" has the path "/a?b" and the query "x=1". The
        // query stays encoded because queryValue() must split it first, and a plus in a path is
        // just a plus.
        m_request.path = percentDecoded(target.substr(0, question), false);
        // "http://host" names the root.
        if (target.size() != sent.size() && m_request.path.empty())
            m_request.path = "/";
        m_request.query = question < target.size() ? std::string(target.substr(question + 1)) : std::string();
        if (error) {
            if (error == http::error::header_limit || error == http::error::buffer_overflow) {
                // Without a line break among the first bytes, the request line itself is too long.
                const auto data = m_buffer.cdata();
                const beast::string_view seen(static_cast<const char *>(data.data()), data.size());
                const size_t lineEnd = seen.find('\n');
                // A non-empty target shows that the parser got past the request line. Otherwise a
                // line break early enough in the unparsed bytes shows it, and the fault lies in
                // the fields: 431 instead of 414.
                const bool lineDone = !sent.empty()
                    || (lineEnd != beast::string_view::npos && lineEnd < size_t(m_limits.maxLineBytes));
                refuse(lineDone ? Refusal::HeadTooLarge : Refusal::LineTooLong);
            } else {
                // A head that failed for another reason; with false, a passed deadline is answered
                // only if at least the method was read.
                failed(error, false);
            }
            return;
        }
        for (const auto &field : head)
            m_request.headers.emplace_back(std::string(field.name_string()), trimmed(field.value()));

        if (const std::optional<Refusal> refusal = checkHead(head)) {
            refuse(*refusal);
            return;
        }
        // The client holds its body back until this interim reply. It follows the head checks, so
        // a refused request is answered without inviting its body.
        if (equalsIgnoringCase(m_request.header("Expect"), "100-continue")) {
            // Static because the write uses these bytes after this function has returned; the size
            // leaves out the terminating zero.
            static const char continueLine[] = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(m_stream, asio::buffer(continueLine, sizeof(continueLine) - 1),
                              [self = this->shared_from_this()](const error_code &error, size_t) {
                                  if (error)
                                      self->closeNow();
                                  else
                                      self->readBody();
                              });
            return;
        }
        readBody();
    }

    // The stream's own timeout closes the socket, and with it the 408: the request's deadline cancels the
    // read instead, so the peer still gets its answer.
    void startDeadline()
    {
        lowest().expires_never();
        m_timedOut = false;
        // The wait remembers the number of its own request. If request 7 ends while its expired
        // wait is already queued, endDeadline() makes the number 8 and the late handler does
        // nothing.
        const unsigned ticket = ++m_deadlineTicket;
        m_deadline.expires_after(m_limits.requestDeadline);
        // A weak pointer, so that a waiting timer does not keep an ended connection alive and its
        // place taken.
        m_deadline.async_wait([weak = this->weak_from_this(), ticket](const error_code &error) {
            const auto self = weak.lock();
            // A wait that ended just as its request did must not cut into the reply or the next request.
            if (error || !self || self->m_deadlineTicket != ticket)
                return;
            // Set before the cancel: the read then fails with operation_aborted, and this flag is
            // how failed() knows that the deadline was the cause.
            self->m_timedOut = true;
            error_code ignored;
            self->lowest().socket().cancel(ignored);
        });
    }

    void endDeadline()
    {
        // Cancelling cannot take back a handler that is already queued, so the number changes as
        // well.
        ++m_deadlineTicket;
        m_deadline.cancel();
    }

    // What the parser lets through but the limits or the framing rules do not.
    std::optional<Refusal> checkHead(const http::request<http::string_body> &head) const
    {
        // The order of the checks decides which reply a request with several faults gets. The sum
        // is the line's full length: "GET /a HTTP/1.1" with its line end is 17 bytes, and 3 + 2 +
        // 12 = 17.
        const size_t requestLine = head.method_string().size() + head.target().size() + 12;
        if (requestLine > size_t(m_limits.maxLineBytes))
            return Refusal::LineTooLong;
        int lines = 0;
        int lengths = 0;
        int transferEncodings = 0;
        std::string transferEncoding;
        int hosts = 0;
        bool hostValid = true;
        for (const auto &field : head) {
            ++lines;
            if (field.name() == http::field::host) {
                ++hosts;
                // Once one Host value is bad the result stays bad, whatever follows.
                hostValid = hostValid && isHostValue(trimmed(field.value()));
            }
            // Counts the separator and line end too: "Host: x" with its line end is 9 bytes, and 4
            // + 1 + 4 = 9.
            if (field.name_string().size() + field.value().size() + 4 > size_t(m_limits.maxLineBytes))
                return Refusal::HeadTooLarge;
            if (field.name() == http::field::content_length) {
                ++lengths;
                // Digits only: no lists, signs or spaces that some reader might take differently.
                const std::string value = trimmed(field.value());
                if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                    return Refusal::AmbiguousFraming;
            }
            if (field.name() == http::field::transfer_encoding) {
                ++transferEncodings;
                transferEncoding = trimmed(field.value());
            }
        }
        // Counted over the whole head, repeated names included.
        if (lines > m_limits.maxHeaderLines)
            return Refusal::HeadTooLarge;
        // Two lengths, or a length beside chunks, are read differently by different servers on the way:
        // the shape of request smuggling.
        if (lengths > 1 || (lengths > 0 && transferEncodings > 0) || transferEncodings > 1
            || (transferEncodings == 1 && !equalsIgnoringCase(transferEncoding, "chunked")))
            return Refusal::AmbiguousFraming;
        // RFC 9112, section 3.2: exactly one Host in HTTP/1.1, never two, and a valid one.
        if (hosts > 1 || !hostValid || (hosts == 0 && head.version() >= 11))
            return Refusal::BadHost;
        // Tested after the framing, so a request with a doubtful length gets 400 whatever its
        // method. The comparison is exact: "get" is not "GET".
        const std::string method = m_request.method;
        if (method != "GET" && method != "HEAD" && method != "POST")
            return Refusal::MethodNotAllowed;
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test that leaves parameters such as a boundary aside.
        if (m_request.header("Content-Type").rfind("multipart/", 0) == 0)
            return Refusal::Multipart;
        // Goes through all fields because header() would return only the first Content-Encoding of
        // several.
        for (const auto &field : head) {
            if (field.name() == http::field::content_encoding
                && !equalsIgnoringCase(trimmed(field.value()), "identity"))
                return Refusal::ContentEncoding;
        }
        // Refuses a declared length before the body is read. A chunked body declares none, so
        // there the parser's own limit stops the read and failed() gives the same refusal.
        if (m_parser->content_length() && *m_parser->content_length() > std::uint64_t(m_limits.maxBodyBytes))
            return Refusal::BodyTooLarge;
        return std::nullopt;
    }

    void readBody()
    {
        // The deadline may have passed after the head arrived, with no read to cancel.
        if (m_timedOut) {
            refuse(Refusal::TimedOut);
            return;
        }
        // Continues with the same parser and buffer, so body bytes that arrived with the head are
        // used first. A request without a body completes without waiting for the peer.
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](const error_code &error, size_t) {
                             if (error)
                                 self->failed(error, true);
                             else
                                 self->dispatch();
                         });
    }

    // A read that ended in an error: answered when there is still someone to answer.
    void failed(const error_code &error, bool inBody)
    {
        // Without a request line there is no request to answer.
        if (m_timedOut && (inBody || !m_request.method.empty()))
            refuse(Refusal::TimedOut);
        else if (m_timedOut || error == beast::error::timeout)
            closeNow();
        else if (error == http::error::body_limit || (inBody && error == http::error::buffer_overflow))
            refuse(Refusal::BodyTooLarge);
        else if (error == http::error::end_of_stream || error == http::error::partial_message
                 || error == asio::error::eof || error == asio::error::operation_aborted
                 || error.category() == asio::error::get_system_category()
                 || error.category() == asio::error::get_ssl_category()
                 || error == ssl::error::stream_truncated)
            closeNow();
        else
            refuse(Refusal::Malformed);
    }

    void dispatch()
    {
        // Counts requests that reach the handler. With a maximum of 3, the third reply closes the
        // connection.
        ++m_served;
        HttpReply reply;
        m_request.body = QByteArray::fromStdString(m_parser->get().body());
        // The handler runs right here and blocks this pool thread until it returns; the pool has
        // to know, so that it can add a thread for the other connections.
        m_server.enterCall();
        // Lowers the count on every way out, exceptions included. The guard needs a name: an
        // unnamed one would be destroyed, and the count lowered, at once.
        const auto left = qScopeGuard([this] { m_server.leaveCall(); });
        try {
            m_server.handler(m_request, reply);
        } catch (...) {
            // Starts over, so that nothing the handler had filled in before it threw is sent with
            // the 500.
            reply = HttpReply();
            reply.status = 500;
            reply.setJson(Envelope::failure(Envelope::ServerError, QStringLiteral("internal error")));
        }
        // keep_alive() weighs the HTTP version and the Connection header. This only ever turns
        // closing on, so a handler's own wish to close stands.
        if (!m_parser->get().keep_alive() || m_served >= m_limits.keepAliveMaxCount)
            reply.close = true;
        respond(reply, m_request.method == "HEAD");
    }

    // Answers without calling the handler. The reply is marked to close, so respond() goes on to
    // finish() and reads no further request.
    void refuse(Refusal refusal)
    {
        HttpReply reply;
        setRefusal(refusal, m_limits, reply);
        m_request.peer = m_peerText;
        respond(reply, false);
    }

    void respond(const HttpReply &reply, bool headOnly)
    {
        // Must come before the write: a deadline that fired during it would cancel the reply.
        endDeadline();
        // Called while m_request is still filled in and before the write, so a reply is logged
        // whether or not the peer receives it.
        if (m_server.logger)
            m_server.logger(m_request, reply);
        m_closing = reply.close;
        // A member, not a local, because the write refers to it until its handler runs; 11 stands
        // for HTTP/1.1.
        m_reply.emplace(static_cast<http::status>(reply.status), 11);
        m_reply->reason(reasonOf(reply.status));
        if (!reply.contentType.empty())
            m_reply->set(http::field::content_type, reply.contentType);
        // set() replaces a field of the same name, so of two equal names the later one is sent,
        // and a handler can override the content type.
        for (const auto &header : reply.headers)
            m_reply->set(header.first, header.second);
        if (reply.close)
            m_reply->set(http::field::connection, "close");
        m_reply->body().assign(reply.body.constData(), static_cast<size_t>(reply.body.size()));
        // Sets Content-Length from the body, so it must precede the clearing below: a HEAD whose
        // GET would return 120 bytes still announces 120 but sends none.
        m_reply->prepare_payload();
        if (headOnly)
            m_reply->body().clear();
        // A fresh request resets the state the head check filled in.
        m_request = HttpRequest();
        // Here the stream's own timeout fits: a peer that does not take the reply is cut off, and
        // there is nothing left to tell it.
        lowest().expires_after(m_limits.writeTimeout);
        http::async_write(m_stream, *m_reply,
                          [self = this->shared_from_this()](const error_code &error, size_t) {
                              // Frees the reply's copy of the body, so a connection that now sits
                              // idle does not hold it.
                              self->m_reply.reset();
                              if (error) {
                                  self->closeNow();
                                  return;
                              }
                              if (self->m_closing) {
                                  self->finish();
                                  return;
                              }
                              // The next request's head may come in two writes; acknowledge at once instead
                              // of delaying.
                              int yes = 1;
                              // The kernel does not keep this option on, so it is set again after
                              // each reply.
                              setsockopt(self->lowest().socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK,
                                         &yes, sizeof(yes));
                              self->waitForRequest();
                          });
    }

    // Ends a connection whose peer may still be sending: stops writing and drains a little for a short
    // while, so the peer reads the reply instead of a reset.
    void finish()
    {
        // One time limit for the TLS shutdown and all the draining: drain() does not renew it, so
        // a peer that keeps sending cannot hold the connection longer.
        lowest().expires_after(m_limits.lingerTime);
        if constexpr (isTls) {
            // The outcome is ignored because the TCP side has to be drained either way.
            m_stream.async_shutdown([self = this->shared_from_this()](const error_code &) { self->drain(); });
        } else {
            drain();
        }
    }

    void drain()
    {
        error_code ignored;
        // Tells the peer that nothing more will come, while reading goes on. Later rounds repeat
        // it without effect.
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Checked before each read, so the total can pass the limit by less than one read: with
        // 10000 and full reads of 4096 it stops at 12288.
        if (m_drained >= m_limits.lingerBytes) {
            closeNow();
            return;
        }
        // Reads below TLS on purpose: the bytes are thrown away, so decrypting them would be
        // wasted work.
        lowest().async_read_some(asio::buffer(m_sink),
                                 [self = this->shared_from_this()](const error_code &error, size_t bytes) {
                                     self->m_drained += bytes;
                                     if (error)
                                         self->closeNow();
                                     else
                                         self->drain();
                                 });
    }

    // Starts no new operation. Closing ends those still pending, and when their handlers have run,
    // the last share in the session goes and its destructor releases the place.
    void closeNow()
    {
        endDeadline();
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    HttpServer::Impl &m_server;
    const RequestLimits &m_limits;
    Stream m_stream;
    // Outlives single requests: bytes read beyond one request are the start of the next.
    beast::flat_buffer m_buffer;
    asio::steady_timer m_deadline;
    unsigned m_deadlineTicket = 0;
    bool m_timedOut = false;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::string_body>> m_reply;
    HttpRequest m_request;
    const asio::ip::address m_peer;
    const std::string m_peerText;
    int m_served = 0;
    bool m_closing = false;
    size_t m_drained = 0;
    char m_sink[4096];
};

} // namespace

// The local pointer is gone on return; the operation that run() started holds the session from
// then on.
template<class Stream> void HttpServer::Impl::serve(Stream stream, const asio::ip::address &peer)
{
    std::make_shared<Session<Stream>>(*this, std::move(stream), peer)->run();
}

// Checks both limits and counts the connection in one locked step, so two threads cannot both take
// the last place. Each true must be matched by one release(), which the session's destructor
// makes.
bool HttpServer::Impl::admit(const asio::ip::address &address)
{
    std::lock_guard<std::mutex> lock(countMutex);
    int &fromAddress = perAddress[address];
    if (open >= limits.maxConnections || fromAddress >= limits.maxConnectionsPerAddress) {
        // The lookup above created a zero entry for a new address; a refusal must not leave it
        // behind.
        if (fromAddress == 0)
            perAddress.erase(address);
        return false;
    }
    ++open;
    ++fromAddress;
    return true;
}

void HttpServer::Impl::release(const asio::ip::address &address)
{
    std::lock_guard<std::mutex> lock(countMutex);
    --open;
    const auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

// Keeps one accept, or one retry wait, pending at a time, and the handler starts the next. Each
// socket gets its own strand, so one connection's handlers do not overlap although several threads
// run the context.
void HttpServer::Impl::accept()
{
    acceptor.async_accept(asio::make_strand(io), [this](const error_code &error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || stopping)
            return;
        if (error) {
            // Out of descriptors, most likely: try again a little later instead of spinning.
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([this](const error_code &waitError) {
                if (!waitError && !stopping)
                    accept();
            });
            return;
        }
        error_code ignored;
        // Fails when the peer has already gone. Such a socket was not counted, so it is just
        // closed, as is one over the limits, without a reply.
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        if (ignored || !admit(remote.address())) {
            socket.close(ignored);
        } else {
            // Replies leave at once, not after a delayed ACK of their head.
            socket.set_option(tcp::no_delay(true), ignored);
            if (tls)
                serve(beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls),
                      remote.address());
            else
                serve(beast::tcp_stream(std::move(socket)), remote.address());
        }
        // Not a recursion that deepens: async_accept returns at once and its handler runs later
        // from the context.
        accept();
    });
}

HttpServer::HttpServer(const RequestLimits &limits, Handler handler, Logger logger)
    : d(std::make_unique<Impl>(limits, std::move(handler), std::move(logger)))
{
}

HttpServer::~HttpServer()
{
    // Threads must be joined before their objects are destroyed, or the standard library ends the
    // process.
    stop();
}

// Builds and checks a context of its own and installs it only at the end, so a failure leaves the
// earlier setting as it was. On failure the reason is written through error, which must not be
// null.
bool HttpServer::useTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    ssl::context context(ssl::context::tls_server);
    error_code failure;
    // Rules out everything below TLS 1.2.
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                            | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                        failure);
    const std::string certificate = QFile::encodeName(certificateFile).toStdString();
    const std::string key = QFile::encodeName(keyFile).toStdString();
    // Each step below runs only if the one before succeeded, so this names the first problem. The
    // check that key and certificate match sets no error code, so its message has no reason in
    // brackets.
    QString problem;
    if (context.use_certificate_chain_file(certificate, failure))
        problem = QStringLiteral("TLS certificate %1 is not usable").arg(certificateFile);
    else if (context.use_private_key_file(key, ssl::context::pem, failure))
        problem = QStringLiteral("TLS key %1 is not usable").arg(keyFile);
    else if (SSL_CTX_check_private_key(context.native_handle()) != 1)
        problem = QStringLiteral("TLS key %1 does not belong to the certificate %2")
                      .arg(keyFile, certificateFile);
    if (!problem.isEmpty()) {
        *error = failure ? QStringLiteral("%1 (%2)").arg(problem, QString::fromStdString(failure.message()))
                         : problem;
        return false;
    }
    // Thousands of idle handshakes and connections should not each hold OpenSSL's record buffers.
    SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    d->tls.emplace(std::move(context));
    return true;
}

// Takes a literal IP address, since make_address looks up no names. Each step runs only while no
// earlier one failed. Port 0 lets the system choose, and port() then tells which.
bool HttpServer::bind(const QString &address, int port)
{
    error_code error;
    const asio::ip::address ip = asio::ip::make_address(address.toStdString(), error);
    if (error)
        return false;
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    d->acceptor.open(endpoint.protocol(), error);
    // SO_REUSEADDR alone allows a prompt restart; without SO_REUSEPORT a second sandbox on a busy port
    // fails instead of quietly sharing its requests.
    if (!error)
        d->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    // An IPv6 address accepts IPv6 peers only, which leaves the same port free for a separate IPv4
    // socket.
    if (!error && ip.is_v6())
        d->acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error)
        d->acceptor.bind(endpoint, error);
    if (!error)
        d->acceptor.listen(d->limits.listenBacklog, error);
    if (error) {
        error_code ignored;
        // Left open, the acceptor would make the next bind() fail at its open step.
        d->acceptor.close(ignored);
        return false;
    }
    return true;
}

// -1 when there is no bound socket, as before bind() or after stop().
int HttpServer::port() const
{
    error_code error;
    const tcp::endpoint endpoint = d->acceptor.local_endpoint(error);
    return error ? -1 : endpoint.port();
}

// The caller holds threadMutex. A new thread that wants to retire waits for that lock, so it
// cannot look for itself in the list before it has been stored there.
void HttpServer::Impl::addThreadLocked()
{
    threads.emplace_back([this] {
        bool clean = true;
        try {
            // run_one_for returns 0 once this thread has run nothing for the idle time, or when stopped.
            for (;;) {
                // Runs at most one handler per turn, and each one starts the idle time afresh.
                if (io.run_one_for(limits.threadIdleTime) > 0)
                    continue;
                if (io.stopped())
                    break;
                if (retire())
                    return;
            }
        } catch (...) {
            clean = false;
        }
        // Leaving the loop is unexpected after an exception, or when the context stopped without
        // stop(). Stopping the context makes the other threads leave too, and they report as well,
        // so the callback must bear calls from several threads. It must not call stop(), which
        // would join the very thread it runs on.
        if ((!clean || !stopping) && unexpectedStop) {
            io.stop();
            unexpectedStop();
        }
    });
    // Counted here under the lock, not by the new thread, so the watcher sees it at once and does
    // not add another in its place.
    ++running;
}

bool HttpServer::Impl::retire()
{
    std::lock_guard<std::mutex> lock(threadMutex);
    // Test and decrement share one lock: with 4 start threads and 5 running, the first idle thread
    // leaves and the second sees 4 and stays. Once stopping, stop() joins everyone itself.
    if (stopping || running <= limits.startThreads)
        return false;
    const auto self = std::find_if(threads.begin(), threads.end(), [](const std::thread &thread) {
        return thread.get_id() == std::this_thread::get_id();
    });
    if (self == threads.end())
        return false;
    // A thread cannot join itself, so its handle moves to a list that the watcher empties.
    retired.push_back(std::move(*self));
    threads.erase(self);
    --running;
    callsWake.notify_one();
    return true;
}

// Usually just one atomic increment. With 4 threads running, the fourth simultaneous call makes 4
// >= 4 and takes the lock to wake the watcher, unless the pool is already full.
void HttpServer::Impl::enterCall()
{
    // This thread is one of the busy ones: when none is left, the watcher decides whether to add one.
    if (++busy >= running && running < limits.maxThreads) {
        // Under the lock, so the watcher cannot miss it between its check and its wait.
        std::lock_guard<std::mutex> lock(threadMutex);
        callsWake.notify_one();
    }
}

// Holds the lock except while waiting or joining, and reads every condition again after each
// wake-up, so a spurious or outdated one does no harm.
void HttpServer::Impl::watchCalls()
{
    std::unique_lock<std::mutex> lock(threadMutex);
    while (!stopping) {
        if (!retired.empty()) {
            // Each has left its loop; joined outside the lock, so calls meanwhile can still wake this one.
            std::vector<std::thread> leaving;
            leaving.swap(retired);
            lock.unlock();
            for (std::thread &thread : leaving)
                thread.join();
            lock.lock();
            continue;
        }
        // Nothing to add while a thread is free or the pool is full, so it sleeps until
        // enterCall(), retire() or stop() wakes it.
        if (busy < running || running >= limits.maxThreads) {
            callsWake.wait(lock);
            continue;
        }
        // Every thread is inside a call. A lone quick call frees its thread soon; calls that keep them all
        // busy (waiting on the order store, say) while others wait are worth another thread.
        callsWake.wait_for(lock, std::chrono::milliseconds(5));
        // Asks again after the pause, during which the lock was free. At most one thread is added
        // per round, so the pool grows step by step and only while the new threads fill up too.
        if (!stopping && busy >= running && running < limits.maxThreads)
            addThreadLocked();
    }
}

// Expects bind() to have succeeded. The lock is held throughout, so the watcher waits until the
// pool is complete; after stop() the call returns without doing anything.
void HttpServer::start(std::function<void()> unexpectedStop)
{
    std::lock_guard<std::mutex> lock(d->threadMutex);
    if (d->stopping)
        return;
    d->unexpectedStop = std::move(unexpectedStop);
    // Comes before the threads: a context with no pending work stops as soon as a thread runs it,
    // and the first accept is that work.
    d->accept();
    for (int i = 0; i < std::min(d->limits.startThreads, d->limits.maxThreads); ++i)
        d->addThreadLocked();
    // A pool that cannot grow has no surplus threads to retire either, so it needs no watcher.
    if (d->limits.maxThreads > d->limits.startThreads)
        d->watcher = std::thread([this] { d->watchCalls(); });
}

// Ends the watcher first, then the context, then the pool threads. Calls in progress run to their
// end, but handlers still queued do not run, so open connections get no further reply. A second
// call finds nothing to join. It must not be called on a pool thread.
void HttpServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->threadMutex);
        // Set under the lock, so the watcher either sees it before it waits or is already waiting
        // and gets the notification.
        d->stopping = true;
    }
    d->callsWake.notify_all();
    if (d->watcher.joinable())
        d->watcher.join();
    d->io.stop();
    // A call may still add a thread until it sees the stop; joined outside the lock, which it takes.
    for (;;) {
        std::vector<std::thread> joining;
        {
            std::lock_guard<std::mutex> lock(d->threadMutex);
            joining.swap(d->threads);
            for (std::thread &thread : d->retired)
                joining.push_back(std::move(thread));
            d->retired.clear();
        }
        // Ends only after a round that finds both lists empty.
        if (joining.empty())
            break;
        for (std::thread &thread : joining)
            thread.join();
    }
    // No thread runs the acceptor any more.
    error_code ignored;
    d->acceptor.close(ignored);
}
