#include "sandboxserver.h"

#include "autopayscheduler.h"
#include "catalogue.h"
#include "chatpage.h"
#include "envelope.h"
#include "orderstore.h"
#include "paypage.h"
#include "requestbody.h"
#include "storefrontapi.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <httplib.h>
#include <sys/socket.h>

namespace {

const char *const jsonType = "application/json; charset=utf-8";
const char *const htmlType = "text/html; charset=utf-8";

void setJson(httplib::Response &response, const QByteArray &body)
{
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
    const bool notFound = result.outcome == OrderStore::Outcome::NotFound;
    response.status = notFound ? 404 : 500;
    setHtml(response,
            notFound ? PayPage::messagePage(QStringLiteral("订单不存在"),
                                            QStringLiteral("没有订单号为 %1 的订单。").arg(orderNo))
                     : PayPage::messagePage(QStringLiteral("出错了"), result.error));
}

// The customer-service page: "arg", "kf_sign" and "style" as a chat link carries them.
void serveChatPage(const httplib::Request &request, httplib::Response &response)
{
    const auto value
        = [&request](const char *key) { return QString::fromStdString(request.get_param_value(key)); };
    setHtml(response, ChatPage::page({value("arg"), value("kf_sign"), value("style"), value("order_no")}));
}

QByteArray bodyOf(const httplib::Request &request)
{
    return QByteArray(request.body.data(), static_cast<int>(request.body.size()));
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString hostPort(const QString &host, int port)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace

SandboxServer::SandboxServer(const SandboxOptions &options, const Catalogue &catalogue, OrderStore &store)
    : m_options(options)
    , m_catalogue(catalogue)
    , m_store(store)
    , m_apiServer(std::make_unique<httplib::Server>())
    , m_eventServer(std::make_unique<httplib::Server>())
{
}

SandboxServer::~SandboxServer()
{
    stop();
}

bool SandboxServer::bind(QString *error)
{
    const std::string host = m_options.listenAddress.toStdString();
    for (httplib::Server *server : {m_apiServer.get(), m_eventServer.get()}) {
        // The library's default adds SO_REUSEPORT, with which a second sandbox on a busy port would quietly
        // share its requests; SO_REUSEADDR alone still allows a prompt restart.
        server->set_socket_options([](socket_t socket) {
            int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        // Idle keep-alive connections hold a worker thread and delay a stop; a second is plenty for the
        // client.
        server->set_keep_alive_timeout(1);
        const bool isApi = server == m_apiServer.get();
        const int wanted = isApi ? m_options.apiPort : m_options.eventsPort;
        const int bound = wanted == 0 ? server->bind_to_any_port(host)
                                      : (server->bind_to_port(host, wanted) ? wanted : -1);
        if (bound <= 0) {
            *error
                = QStringLiteral("cannot listen on %1 (%2): the port may be in use or the address not local")
                      .arg(hostPort(m_options.listenAddress, wanted),
                           isApi ? QStringLiteral("storefront service") : QStringLiteral("payment events"));
            return false;
        }
        (isApi ? m_apiPort : m_eventsPort) = bound;
    }

    m_api = std::make_unique<StorefrontApi>(m_catalogue, m_store,
                                            publicBaseUrl(m_options.effectivePublicHost(), m_apiPort));
    if (m_options.autoPayMs >= 0) {
        m_autoPay = std::make_unique<AutoPayScheduler>([this](const QString &orderNo) {
            const OrderStore::Result paid = m_store.markPaid(orderNo);
            if (paid.outcome == OrderStore::Outcome::Done)
                logText(QStringLiteral("auto-pay %1 status=%2").arg(orderNo).arg(paid.order.status));
            else
                logText(QStringLiteral("auto-pay %1 failed: %2").arg(orderNo, paid.error));
        });
        const std::chrono::milliseconds delay(m_options.autoPayMs);
        m_api->setOrderCreatedHandler(
            [this, delay](const OrderRecord &order) { m_autoPay->schedule(order.orderNo, delay); });
    }
    setUpApiRoutes();
    setUpEventRoutes();
    return true;
}

QString SandboxServer::listeningLine() const
{
    return QStringLiteral("storefront-sandbox listening api=%1 events=%2")
        .arg(hostPort(m_options.listenAddress, m_apiPort), hostPort(m_options.listenAddress, m_eventsPort));
}

void SandboxServer::start(std::function<void()> unexpectedStop)
{
    m_apiThread = std::thread([this, unexpectedStop] {
        if (!m_apiServer->listen_after_bind() && unexpectedStop)
            unexpectedStop();
    });
    m_eventThread = std::thread([this, unexpectedStop] {
        if (!m_eventServer->listen_after_bind() && unexpectedStop)
            unexpectedStop();
    });
}

void SandboxServer::stop()
{
    m_apiServer->stop();
    m_eventServer->stop();
    if (m_apiThread.joinable())
        m_apiThread.join();
    if (m_eventThread.joinable())
        m_eventThread.join();
    // After the servers, so that no request schedules a payment behind its back.
    if (m_autoPay)
        m_autoPay->stop();
}

void SandboxServer::setUpApiRoutes()
{
    httplib::Server &server = *m_apiServer;
    server.set_payload_max_length(64 * 1024);

    server.Post(R"(/api/soft(/.*))", [this](const httplib::Request &request, httplib::Response &response) {
        const QString call = QString::fromStdString(request.matches[1]);
        if (!StorefrontApi::calls().contains(call))
            response.status = 404;
        setJson(response, m_api->handle(call, bodyOf(request)));
    });
    server.Get(R"(/api/soft(/.*))", [](const httplib::Request &, httplib::Response &response) {
        response.status = 405;
        response.set_header("Allow", "POST");
        setJson(response,
                Envelope::failure(Envelope::UnknownCall, QStringLiteral("calls are POST requests")));
    });
    server.Get(R"(/sandbox/pay/([0-9A-Za-z_-]{1,64}))",
               [this](const httplib::Request &request, httplib::Response &response) {
                   servePayPage(request, response);
               });
    server.Post(R"(/sandbox/pay/([0-9A-Za-z_-]{1,64}))",
                [this](const httplib::Request &request, httplib::Response &response) {
                    confirmPayment(request, response);
                });
    server.Get(R"(/sandbox/download/([0-9]{1,10}))",
               [this](const httplib::Request &request, httplib::Response &response) {
                   serveDownload(request, response);
               });
    server.Get("/webCompany.php", [](const httplib::Request &request, httplib::Response &response) {
        serveChatPage(request, response);
    });

    server.set_error_handler([](const httplib::Request &request, httplib::Response &response) {
        if (!response.body.empty())
            return;
        const QString path = QString::fromStdString(request.path);
        if (path.startsWith(QLatin1String("/api/soft"))) {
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
    });
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            response.status = 500;
            setJson(response, Envelope::failure(Envelope::ServerError, QStringLiteral("internal error")));
        });
    server.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        logLine("api", request, response);
    });
}

void SandboxServer::setUpEventRoutes()
{
    httplib::Server &server = *m_eventServer;
    server.set_payload_max_length(64 * 1024);

    server.Post("/hc", [this](const httplib::Request &request, httplib::Response &response) {
        RequestBody body(bodyOf(request));
        const QString eventId = body.text(QStringLiteral("eid"));
        if (body.ok() && eventId.isEmpty())
            setJson(response,
                    Envelope::failure(Envelope::BadRequest, QStringLiteral("\"eid\" must not be empty")));
        else if (!body.ok())
            setJson(response, Envelope::failure(Envelope::BadRequest, body.error()));
        else {
            m_events.add(eventId);
            setJson(response,
                    Envelope::success({{QStringLiteral("eid"), eventId},
                                       {QStringLiteral("count"), m_events.counts().value(eventId)}}));
        }
    });
    const auto counts = [this](const httplib::Request &, httplib::Response &response) {
        QJsonObject object;
        const QMap<QString, qint64> counts = m_events.counts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            object.insert(it.key(), it.value());
        setJson(response, Envelope::success({{QStringLiteral("counts"), object}}));
    };
    server.Get("/sandbox/events", counts);
    server.Post("/sandbox/events", counts);

    server.set_error_handler([](const httplib::Request &request, httplib::Response &response) {
        if (response.body.empty())
            setJson(response,
                    Envelope::failure(Envelope::UnknownCall,
                                      QStringLiteral("no such call: %1 %2")
                                          .arg(QString::fromStdString(request.method),
                                               QString::fromStdString(request.path))));
    });
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            response.status = 500;
            setJson(response, Envelope::failure(Envelope::ServerError, QStringLiteral("internal error")));
        });
    server.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        logLine("events", request, response);
    });
}

void SandboxServer::servePayPage(const httplib::Request &request, httplib::Response &response)
{
    const QString orderNo = QString::fromStdString(request.matches[1]);
    // Opening the page is the buyer starting to pay: an unpaid order is now "in payment".
    const OrderStore::Result result = m_store.markInPayment(orderNo);
    if (result.outcome == OrderStore::Outcome::Done) {
        setHtml(response, PayPage::orderPage(result.order, QStringLiteral("/sandbox/pay/") + orderNo));
        return;
    }
    setOrderFailurePage(response, result, orderNo);
}

void SandboxServer::confirmPayment(const httplib::Request &request, httplib::Response &response)
{
    const QString orderNo = QString::fromStdString(request.matches[1]);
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
    const qint64 id = QString::fromStdString(request.matches[1]).toLongLong();
    const CatalogueVersion *version = m_catalogue.version(id);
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
    response.set_header("Content-Disposition",
                        QStringLiteral("attachment; filename=\"plandrix-%1.txt\"").arg(id).toStdString());
    response.set_content(text.constData(), static_cast<size_t>(text.size()), "text/plain; charset=utf-8");
}

void SandboxServer::logLine(const char *server, const httplib::Request &request,
                            const httplib::Response &response)
{
    QString line = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(QString::fromLatin1(server), QString::fromStdString(request.remote_addr),
                            QString::fromStdString(request.method), QString::fromStdString(request.path))
                       .arg(response.status);
    // For envelopes, the code and message say more than the HTTP status.
    if (response.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        const QJsonObject envelope
            = QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object();
        line += QStringLiteral(" code=%1").arg(envelope.value(QStringLiteral("code")).toInt());
        if (envelope.value(QStringLiteral("code")).toInt() != Envelope::Success)
            line += QStringLiteral(" msg=") + quoted(envelope.value(QStringLiteral("msg")).toString());
    }
    logText(line);
}

void SandboxServer::logText(const QString &text)
{
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                             + QLatin1Char(' ') + text)
                                .toUtf8()
        + '\n';
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}
