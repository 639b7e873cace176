/*
 * Runs two HTTP servers in one process: one for the storefront calls, pay pages, downloads and
 * chat page, the other for counting events. bind() has to succeed first, as it claims the ports,
 * creates the call handler and registers the routes; start() then gives each server a thread, and
 * stop() ends and joins them. POST bodies pass through readBody() before a handler uses them.
 * Errors meet in one shared handler that settles the status and fills in a missing body, and a
 * shared logger writes the request lines.
 */
#include "sandboxserver.h"

#include "autopayscheduler.h"
#include "catalogue.h"
#include "chatpage.h"
#include "envelope.h"
#include "guardedserver.h"
#include "logtext.h"
#include "orderstore.h"
#include "paypage.h"
#include "requestbody.h"
#include "storefrontapi.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cstdio>
#include <httplib.h>
#include <sys/socket.h>

namespace {

const char *const jsonType = "application/json; charset=utf-8";
const char *const htmlType = "text/html; charset=utf-8";

void setJson(httplib::Response &response, const QByteArray &body)
{
    // set_content() copies the bytes into the response, so the array may be a temporary of the
    // caller.
    response.set_content(body.constData(), static_cast<size_t>(body.size()), jsonType);
}

void setHtml(httplib::Response &response, const QByteArray &body)
{
    response.set_content(body.constData(), static_cast<size_t>(body.size()), htmlType);
}

// The page for an order that could not be shown or paid.
void setOrderFailurePage(httplib::Response &response, const OrderStore::Result &result,
                         const QString &orderNo)
{
    // Call this with a result that is not Done: NotFound becomes 404, and whatever else arrives
    // becomes 500 with the store's error text. The texts are passed raw because messagePage()
    // escapes them.
    const bool notFound = result.outcome == OrderStore::Outcome::NotFound;
    response.status = notFound ? 404 : 500;
    setHtml(response,
            notFound ? PayPage::messagePage(QStringLiteral("订单不存在"),
                                            QStringLiteral("没有订单号为 %1 的订单。").arg(orderNo))
                     : PayPage::messagePage(QStringLiteral("出错了"), result.error));
}

// Both servers are built with this one object and httpFailure() quotes from it, so the numbers in
// the messages follow the configured limits.
const RequestLimits requestLimits;

// The customer-service page: "arg", "kf_sign" and "style" as a chat link carries them.
void serveChatPage(const httplib::Request &request, httplib::Response &response)
{
    // A parameter missing from the link comes back as an empty string, so a link without
    // "order_no" gives a page without the order row.
    const auto value
        = [&request](const char *key) { return QString::fromStdString(request.get_param_value(key)); };
    // The values fill ChatPage::Request by position. All four fields are strings, so a changed
    // order would still compile and show values under the wrong labels.
    setHtml(response, ChatPage::page({value("arg"), value("kf_sign"), value("style"), value("order_no")}));
}

// Replies to requests refused before any route: each HTTP status its own code and message. Empty
// when the status is not one of them.
QByteArray httpFailure(int status)
{
    switch (status) {
    case 400:
        return Envelope::failure(Envelope::MalformedHttp, QStringLiteral("malformed HTTP request"));
    case 405:
        return Envelope::failure(Envelope::MethodNotAllowed,
                                 QStringLiteral("only GET, HEAD and POST requests are served"));
    case 408:
        // The deadline is kept in milliseconds, so 10000 is shown as "10 s". The division is on
        // integers and would drop a fraction of a second.
        return Envelope::failure(Envelope::RequestTimeout,
                                 QStringLiteral("the request did not arrive within %1 s")
                                     .arg(requestLimits.requestDeadline.count() / 1000));
    case 413:
        return Envelope::failure(
            Envelope::BodyTooLarge,
            QStringLiteral("request body larger than %1 bytes").arg(requestLimits.maxBodyBytes));
    case 414:
        return Envelope::failure(Envelope::RequestLineTooLong, QStringLiteral("request line too long"));
    case 415:
        return Envelope::failure(Envelope::UnsupportedBody,
                                 QStringLiteral("multipart bodies are not accepted"));
    case 431:
        return Envelope::failure(Envelope::HeadersTooLarge,
                                 QStringLiteral("request head larger than %1 bytes or %2 header lines")
                                     .arg(requestLimits.maxHeadBytes)
                                     .arg(requestLimits.maxHeaderLines));
    // The empty array tells the error handler that the status, such as 403, 404 or 500, is an
    // ordinary reply and no reason to close the connection.
    default:
        return QByteArray();
    }
}

// A host with a colon is taken for an IPv6 address and put in brackets, to keep its colons apart
// from the port: "::1" and 8080 give "[::1]:8080", while "localhost" and 8080 give
// "localhost:8080".
QString hostPort(const QString &host, int port)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace

// Nothing listens yet. The ports are claimed in bind(), and the call handler is created there as
// well.
SandboxServer::SandboxServer(const SandboxOptions &options, const Catalogue &catalogue, OrderStore &store)
    : m_options(options)
    , m_catalogue(catalogue)
    , m_store(store)
    , m_apiServer(std::make_unique<GuardedServer>(requestLimits))
    , m_eventServer(std::make_unique<GuardedServer>(requestLimits))
{
}

SandboxServer::~SandboxServer()
{
    // Destroying a std::thread that is still joinable ends the process, so the threads are joined
    // here even when the owner never called stop().
    stop();
}

// Returns false at the first failure. By then the API port may already be taken while the call
// handler and the routes do not exist yet, so start() must not follow a failed bind(). The error
// pointer is written without a check and must not be null.
bool SandboxServer::bind(QString *error)
{
    const std::string host = m_options.listenAddress.toStdString();
    for (GuardedServer *server : {m_apiServer.get(), m_eventServer.get()}) {
        if (m_options.usesTls() && !server->useTls(m_options.tlsCertificateFile, m_options.tlsKeyFile, error))
            return false;
        // The library's default adds SO_REUSEPORT, with which a second sandbox on a busy port would quietly
        // share its requests; SO_REUSEADDR alone still allows a prompt restart.
        server->set_socket_options([](socket_t socket) {
            int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        // Idle keep-alive connections hold a worker thread and delay a stop; a second is plenty for the
        // client.
        server->set_keep_alive_timeout(1);
        // The loop body serves both servers; comparing pointers tells which port setting, error
        // text and result member this pass is about.
        const bool isApi = server == m_apiServer.get();
        const int wanted = isApi ? m_options.apiPort : m_options.eventsPort;
        // Port 0 asks the system for a free port and yields the number it chose. A fixed port
        // yields itself when the bind works and -1 when it does not, so one test for a positive
        // number covers both ways.
        const int bound = wanted == 0 ? server->bind_to_any_port(host)
                                      : (server->bind_to_port(host, wanted) ? wanted : -1);
        if (bound <= 0) {
            *error
                = QStringLiteral("cannot listen on %1 (%2): the port may be in use or the address not local")
                      .arg(hostPort(m_options.listenAddress, wanted),
                           isApi ? QStringLiteral("storefront service") : QStringLiteral("payment events"));
            return false;
        }
        server->widenBacklog();
        (isApi ? m_apiPort : m_eventsPort) = bound;
    }

    // Created after the loop because the public base URL contains the API port, which is not known
    // before the bind when the option is 0.
    m_api = std::make_unique<StorefrontApi>(
        m_catalogue, m_store, publicBaseUrl(m_options.effectivePublicHost(), m_apiPort, m_options.usesTls()));
    // A negative delay turns auto-pay off: there is no scheduler and no handler, and stop() finds
    // a null pointer. Zero leaves it on, with no delay.
    if (m_options.autoPayMs >= 0) {
        m_autoPay = std::make_unique<AutoPayScheduler>([this](const QString &orderNo) {
            // Goes through the same markPaid() as the pay form, without a token since no page is
            // involved. The order may be refused by the store, so the outcome is logged either
            // way.
            const OrderStore::Result paid = m_store.markPaid(orderNo);
            if (paid.outcome == OrderStore::Outcome::Done)
                logText(QStringLiteral("auto-pay %1 status=%2").arg(orderNo).arg(paid.order.status));
            else
                logText(QStringLiteral("auto-pay %1 failed: %2").arg(orderNo, paid.error));
        });
        const std::chrono::milliseconds delay(m_options.autoPayMs);
        // The handler uses m_autoPay without a null check, so it is installed only after the
        // scheduler has been created.
        m_api->setOrderCreatedHandler(
            [this, delay](const OrderRecord &order) { m_autoPay->schedule(order.orderNo, delay); });
    }
    // The routes have to be in place before start(): the library keeps them in plain lists that
    // worker threads read while serving.
    setUpApiRoutes();
    setUpEventRoutes();
    return true;
}

// Reports the ports actually bound, not the ones asked for, so with port 0 a caller can read the
// chosen number here. It has meaning only after bind() has succeeded.
QString SandboxServer::listeningLine() const
{
    return QStringLiteral("storefront-sandbox listening api=%1 events=%2")
        .arg(hostPort(m_options.listenAddress, m_apiPort), hostPort(m_options.listenAddress, m_eventsPort));
}

// Needs a successful bind(). Each thread blocks in its accept loop until that server stops. The
// callback runs on the server's own thread, so it must not call stop(), which would make the
// thread join itself; it should signal another thread instead. If both loops fail, it is called
// twice.
void SandboxServer::start(std::function<void()> unexpectedStop)
{
    m_apiThread = std::thread([this, unexpectedStop] {
        const bool clean = m_apiServer->listen_after_bind();
        // Set on a clean end and on a failure, and before the callback, so stop() does not go on
        // waiting for a loop that has ended by itself.
        m_apiEnded = true;
        if (!clean && unexpectedStop)
            unexpectedStop();
    });
    m_eventThread = std::thread([this, unexpectedStop] {
        const bool clean = m_eventServer->listen_after_bind();
        m_eventEnded = true;
        if (!clean && unexpectedStop)
            unexpectedStop();
    });
}

void SandboxServer::stop()
{
    // The library ignores a stop that comes before its accept loop runs, so a stop right after start
    // would be lost: tell each server once it runs, and wait until its thread is through (10 s at most).
    const auto stopOne = [](GuardedServer &server, std::thread &thread, const std::atomic<bool> &ended) {
        // True when start() never ran or an earlier stop() has joined the thread, which makes a
        // repeated call harmless for this part.
        if (!thread.joinable())
            return;
        bool told = false;
        // 2000 rounds of 5 ms make the 10 s. The bound covers this polling; the join() after it
        // has no time limit of its own.
        for (int wait = 0; wait < 2000 && !ended; ++wait) {
            if (!told && server.is_running()) {
                // Told once; the remaining rounds just wait for the thread to set its ended flag.
                server.stop();
                told = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        thread.join();
    };
    // One after the other: the event server keeps answering until the API thread has been joined.
    stopOne(*m_apiServer, m_apiThread, m_apiEnded);
    stopOne(*m_eventServer, m_eventThread, m_eventEnded);
    // After the servers, so that no request schedules a payment behind its back.
    if (m_autoPay)
        m_autoPay->stop();
}

// Call this after a server's own routes. The handlers keep the name pointer and a reference to the
// server, so the name has to outlive them, as the string literals passed here do. The api flag
// decides whether an unknown path outside the calls is answered with an HTML page or an envelope.
void SandboxServer::setUpCommonHandlers(GuardedServer &server, const char *name, bool api)
{
    // Only methods with a route get as far as reading a body; the rest are refused on their head.
    server.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        // HEAD needs no route of its own because the library answers it through the GET routes.
        const bool knownMethod
            = request.method == "GET" || request.method == "HEAD" || request.method == "POST";
        // rfind() with position 0 can match only at the start, so this is a prefix test:
        // "multipart/form-data; boundary=x" matches, "text/plain" does not.
        const bool multipart = request.get_header_value("Content-Type").rfind("multipart/", 0) == 0;
        if (knownMethod && !multipart)
            return httplib::Server::HandlerResponse::Unhandled;
        // The method decides first: a PUT with a multipart body gets 405, and 415 is left for
        // POST, GET or HEAD. The body stays empty here and the error handler fills it in.
        response.status = knownMethod ? 415 : 405;
        if (!knownMethod)
            response.set_header("Allow", "GET, HEAD, POST");
        // The request's body is still unread, and on a kept connection its bytes would be parsed
        // as the next request.
        GuardedServer::closeAfterReply();
        return httplib::Server::HandlerResponse::Handled;
    });
    // Every POST reads its body through the bounded reader, also one to a path without a route.
    server.Post(".*",
                [this, &server, api](const httplib::Request &request, httplib::Response &response,
                                     const httplib::ContentReader &reader) {
                    QByteArray body;
                    if (!readBody(server, reader, response, &body))
                        return;
                    response.status = 404;
                    // For a page path on the API server the reply leaves here with status 404 and
                    // no body; the error handler then adds the HTML page.
                    const QString path = QString::fromStdString(request.path);
                    if (!api || path.startsWith(QLatin1String("/api/soft")))
                        setJson(response,
                                Envelope::failure(Envelope::UnknownCall,
                                                  QStringLiteral("no such call: POST %1").arg(path)));
                });

    // The library calls this for replies with a status of 400 or more, including those whose route
    // has already written a body. It therefore first refines the status, then handles refusals,
    // and fills in a body for the rest only when there is none.
    const auto errorHandler = [api](const httplib::Request &request, httplib::Response &response) {
        // The parser reports a head or body over the limits, or too slow, as a malformed request.
        if (response.status == 400) {
            switch (GuardedServer::currentFault()) {
            case ConnectionStream::Fault::HeadTooLarge:
                response.status = 431;
                break;
            case ConnectionStream::Fault::RequestLineTooLong:
                response.status = 414;
                break;
            case ConnectionStream::Fault::BodyTooLarge:
                response.status = 413;
                break;
            case ConnectionStream::Fault::DeadlinePassed:
                response.status = 408;
                break;
            // With no limit passed the request really was malformed, and 400 stands.
            default:
                break;
            }
        }
        const QByteArray refusal = httpFailure(response.status);
        if (!refusal.isEmpty()) {
            // What is left of such a request cannot be told from the next one.
            GuardedServer::closeAfterReply();
            // An existing body is replaced because the status may just have changed from 400,
            // which would leave the old text describing the wrong error. A 405 with a body is
            // kept: it comes from the GET route for calls, whose message is more exact.
            response.set_header("Connection", "close");
            if (response.body.empty() || response.status != 405)
                setJson(response, refusal);
            return;
        }
        // The failure pages, the 403 page and envelopes for unknown calls arrive with a body and
        // stay as they are.
        if (!response.body.empty())
            return;
        const QString path = QString::fromStdString(request.path);
        // The event server has no pages for people, so there all unknown paths get an envelope. On
        // the API server only paths below the calls' prefix do.
        if (!api || path.startsWith(QLatin1String("/api/soft"))) {
            setJson(
                response,
                Envelope::failure(
                    Envelope::UnknownCall,
                    QStringLiteral("no such call: %1 %2").arg(QString::fromStdString(request.method), path)));
        } else {
            setHtml(response,
                    PayPage::messagePage(QStringLiteral("页面不存在"),
                                         QStringLiteral("没有这个页面：%1").arg(path)));
        }
    };
    server.set_error_handler(errorHandler);
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            // The exception's own text is kept out of the reply. httpFailure() has no entry for
            // 500, so the error handler leaves this envelope in place.
            response.status = 500;
            setJson(response, Envelope::failure(Envelope::ServerError, QStringLiteral("internal error")));
        });
    const auto logger = [this, name](const httplib::Request &request, const httplib::Response &response) {
        logLine(name, request, response);
    };
    // The same handler and logger go to the library and to the refusal hooks, so a refusal has the
    // same wording and log format whichever of them handles it.
    server.set_logger(logger);
    server.setRefusalHooks(errorHandler, logger);
}

// On true the body is complete. On false the reply has already been written, so the caller must
// return without using the body or changing the response.
bool SandboxServer::readBody(GuardedServer &server, const httplib::ContentReader &reader,
                             httplib::Response &response, QByteArray *body)
{
    int status = 0;
    switch (server.readBody(reader, response, body)) {
    case GuardedServer::BodyOutcome::Complete:
        return true;
    case GuardedServer::BodyOutcome::TooLarge:
        status = 413;
        break;
    case GuardedServer::BodyOutcome::TimedOut:
        status = 408;
        break;
    case GuardedServer::BodyOutcome::Malformed:
        status = 400;
        break;
    }
    // The three statuses set above all have an entry in httpFailure(), so the envelope is not
    // empty. A new outcome needs a status that has one too.
    response.status = status;
    response.set_header("Connection", "close");
    setJson(response, httpFailure(status));
    return false;
}

void SandboxServer::setUpApiRoutes()
{
    GuardedServer &server = *m_apiServer;
    // The group keeps its leading slash: a POST to "/api/soft/a/b" is looked up as the call
    // "/a/b".
    server.Post(R"(/api/soft(/.*))",
                [this, &server](const httplib::Request &request, httplib::Response &response,
                                const httplib::ContentReader &reader) {
                    QByteArray body;
                    if (!readBody(server, reader, response, &body))
                        return;
                    const QString call = QString::fromStdString(request.matches[1]);
                    // Only the HTTP status is set for an unknown call; handle() still supplies the
                    // body. A known call stays at 200 even when its envelope reports a failure,
                    // which is why the log line shows the envelope's code.
                    if (!StorefrontApi::calls().contains(call))
                        response.status = 404;
                    setJson(response, m_api->handle(call, body));
                });
    server.Get(R"(/api/soft(/.*))", [](const httplib::Request &, httplib::Response &response) {
        // Without this route a GET to a call would end as 404; this tells the client that only the
        // method was wrong.
        response.status = 405;
        response.set_header("Allow", "POST");
        setJson(response,
                Envelope::failure(Envelope::UnknownCall, QStringLiteral("calls are POST requests")));
    });
    // The pattern limits an order number to 64 letters, digits, "_" and "-", so it can go into the
    // form's action and the redirect path without URL encoding. Other paths do not match and end
    // as 404.
    server.Get(R"(/sandbox/pay/([0-9A-Za-z_-]{1,64}))",
               [this](const httplib::Request &request, httplib::Response &response) {
                   servePayPage(request, response);
               });
    server.Post(R"(/sandbox/pay/([0-9A-Za-z_-]{1,64}))",
                [this, &server](const httplib::Request &request, httplib::Response &response,
                                const httplib::ContentReader &reader) {
                    QByteArray form;
                    if (readBody(server, reader, response, &form))
                        confirmPayment(request, response, form);
                });
    // Ten digits reach at most 9999999999, which fits in the 64-bit id, so the conversion in
    // serveDownload() cannot overflow.
    server.Get(R"(/sandbox/download/([0-9]{1,10}))",
               [this](const httplib::Request &request, httplib::Response &response) {
                   serveDownload(request, response);
               });
    server.Get("/webCompany.php", [](const httplib::Request &request, httplib::Response &response) {
        serveChatPage(request, response);
    });

    // After the routes: the catch-all POST must come last.
    setUpCommonHandlers(server, "api", true);
}

void SandboxServer::setUpEventRoutes()
{
    GuardedServer &server = *m_eventServer;
    // Failures here keep HTTP status 200 and are told apart by the envelope's code. The count in
    // the reply is read after add() in a separate call, so it may already include the same id
    // posted by another connection.
    server.Post(
        "/hc",
        [this, &server](const httplib::Request &, httplib::Response &response,
                        const httplib::ContentReader &reader) {
            QByteArray bytes;
            if (!readBody(server, reader, response, &bytes))
                return;
            // The field is read first and ok() asked afterwards, so a body that cannot be read is
            // reported with its own error and not as an empty id.
            RequestBody body(bytes);
            const QString eventId = body.text(QStringLiteral("eid"));
            if (body.ok() && eventId.isEmpty())
                setJson(response,
                        Envelope::failure(Envelope::BadRequest, QStringLiteral("\"eid\" must not be empty")));
            else if (!body.ok())
                setJson(response, Envelope::failure(Envelope::BadRequest, body.error()));
            else if (!m_events.add(eventId))
                setJson(response,
                        Envelope::failure(Envelope::EventTableFull,
                                          QStringLiteral("\"eid\" longer than %1 characters, or more than %2 "
                                                         "distinct event ids")
                                              .arg(EventCounter::maxIdLength)
                                              .arg(EventCounter::maxDistinctIds)));
            else
                setJson(response,
                        Envelope::success({{QStringLiteral("eid"), eventId},
                                           {QStringLiteral("count"), m_events.counts().value(eventId)}}));
        });
    const auto counts = [this](const httplib::Request &, httplib::Response &response) {
        QJsonObject object;
        // Works on its own copy of the map, so events counted meanwhile do not disturb the loop.
        const QMap<QString, qint64> counts = m_events.counts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            object.insert(it.key(), it.value());
        setJson(response, Envelope::success({{QStringLiteral("counts"), object}}));
    };
    server.Get("/sandbox/events", counts);
    // Answers a POST like the GET. The body is read although it is not used, because its bytes
    // have to be off the connection before the next request. The lambda is captured by value since
    // the local one ends with this function.
    server.Post("/sandbox/events",
                [this, &server, counts](const httplib::Request &request, httplib::Response &response,
                                        const httplib::ContentReader &reader) {
                    QByteArray ignored;
                    if (readBody(server, reader, response, &ignored))
                        counts(request, response);
                });
    // Last here too: the library tries routes in the order they were added, and ".*" would take
    // the POST requests meant for the two routes above.
    setUpCommonHandlers(server, "events", false);
}

void SandboxServer::servePayPage(const httplib::Request &request, httplib::Response &response)
{
    const QString orderNo = QString::fromStdString(request.matches[1]);
    // Only shown: browsers and link previews fetch pages on their own, so a GET changes nothing.
    const OrderStore::Result result = m_store.find(orderNo);
    if (result.outcome == OrderStore::Outcome::Done) {
        // The form posts back to the path it was served from, with a token computed for this order
        // number, so the token of one order's page does not pay another.
        setHtml(response,
                PayPage::orderPage(result.order, QStringLiteral("/sandbox/pay/") + orderNo,
                                   m_payTokens.tokenFor(orderNo)));
        return;
    }
    setOrderFailurePage(response, result, orderNo);
}

void SandboxServer::confirmPayment(const httplib::Request &request, httplib::Response &response,
                                   const QByteArray &form)
{
    const QString orderNo = QString::fromStdString(request.matches[1]);
    // A form from another site cannot know the token of this order's page.
    const QString token = QUrlQuery(QString::fromLatin1(form)).queryItemValue(QStringLiteral("token"));
    if (!m_payTokens.accepts(orderNo, token)) {
        // The order is looked up only to choose the reply: an unknown number gets its 404 page,
        // and an existing order with a wrong token gets 403.
        const OrderStore::Result known = m_store.find(orderNo);
        if (known.outcome != OrderStore::Outcome::Done) {
            setOrderFailurePage(response, known, orderNo);
            return;
        }
        response.status = 403;
        setHtml(
            response,
            PayPage::messagePage(QStringLiteral("无法支付"), QStringLiteral("请从订单的支付页面确认支付。")));
        return;
    }
    // A matching token does not prove that the order exists, since it is computed from the number
    // alone, so NotFound is still possible here and leads to the failure page.
    const OrderStore::Result result = m_store.markPaid(orderNo);
    if (result.outcome == OrderStore::Outcome::Done) {
        // Back to the page by GET, so that reloading it does not post again.
        response.set_redirect(("/sandbox/pay/" + orderNo.toStdString()).c_str(), 303);
        return;
    }
    setOrderFailurePage(response, result, orderNo);
}

void SandboxServer::serveDownload(const httplib::Request &request, httplib::Response &response)
{
    // From here on the number is used, not the text of the path: "007" looks up version 7 and
    // names the file "plandrix-7.txt".
    const qint64 id = QString::fromStdString(request.matches[1]).toLongLong();
    const CatalogueVersion *version = m_catalogue.version(id);
    // The pointer is null for an unknown id and has to be tested before the text below reads from
    // it.
    if (!version) {
        response.status = 404;
        setHtml(response,
                PayPage::messagePage(QStringLiteral("下载不存在"),
                                     QStringLiteral("没有编号为 %1 的版本。").arg(id)));
        return;
    }
    const QByteArray text
        = QStringLiteral("%1\n\n这是 storefront-sandbox 提供的演示下载文件，不是真正的安装包。\n\n%2\n")
              .arg(version->version, version->installDesc)
              .toUtf8();
    // The file name contains nothing from the request but the parsed number, so no quote or line
    // break can get into the header.
    response.set_header("Content-Disposition",
                        QStringLiteral("attachment; filename=\"plandrix-%1.txt\"").arg(id).toStdString());
    response.set_content(text.constData(), static_cast<size_t>(text.size()), "text/plain; charset=utf-8");
}

// Writes the server name, peer, method, path and HTTP status, separated by spaces. A missing
// method or path becomes "-", so the fields keep their positions.
void SandboxServer::logLine(const char *server, const httplib::Request &request,
                            const httplib::Response &response)
{
    // A request refused on its head may have no method or path. Joined, not formatted with arg(): a path
    // holds "%" sequences of its own.
    const QString method = request.method.empty() ? QStringLiteral("-")
                                                  : LogText::path(QByteArray::fromStdString(request.method));
    const QString path
        = request.path.empty() ? QStringLiteral("-") : LogText::path(QByteArray::fromStdString(request.path));
    QString line = QStringList {QString::fromLatin1(server), QString::fromStdString(request.remote_addr),
                                method, path, QString::number(response.status)}
                       .join(QLatin1Char(' '));
    // For envelopes, the code and message say more than the HTTP status.
    if (response.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        // The type is matched by prefix because jsonType has a charset after it. A body that is
        // not a JSON object parses to an empty one, and its code is then logged as 0.
        const QJsonObject envelope
            = QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object();
        line += QStringLiteral(" code=%1").arg(envelope.value(QStringLiteral("code")).toInt());
        if (envelope.value(QStringLiteral("code")).toInt() != Envelope::Success)
            line += QStringLiteral(" msg=")
                + LogText::quoted(envelope.value(QStringLiteral("msg")).toString());
    }
    logText(line);
}

void SandboxServer::logText(const QString &text)
{
    // The line is put together before the lock is taken, so other threads wait only for the write
    // itself.
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                             + QLatin1Char(' ') + text)
                                .toUtf8()
        + '\n';
    // Worker threads of both servers log through here; the lock keeps their lines whole and
    // unmixed.
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Standard output is usually buffered in blocks when it goes to a pipe or file; flushing lets
    // a reader see each line at once.
    std::fflush(stdout);
}
