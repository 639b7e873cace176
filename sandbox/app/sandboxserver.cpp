#include "app/sandboxserver.h"

#include "api/requestbody.h"
#include "api/storefrontapi.h"
#include "http/envelope.h"
#include "http/httpserver.h"
#include "http/logtext.h"
#include "pages/chatpage.h"
#include "pages/paypage.h"
#include "store/autopayscheduler.h"
#include "store/catalogue.h"
#include "store/orderstore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdio>
#include <sys/resource.h>

namespace {

// The page for an order that could not be shown or paid.
void setOrderFailurePage(HttpReply &reply, const OrderStore::Result &result, const QString &orderNo)
{
    const bool notFound = result.outcome == OrderStore::Outcome::NotFound;
    reply.status = notFound ? 404 : 500;
    reply.setHtml(notFound ? PayPage::messagePage(QStringLiteral("订单不存在"),
                                                  QStringLiteral("没有订单号为 %1 的订单。").arg(orderNo))
                           : PayPage::messagePage(QStringLiteral("出错了"), result.error));
}

// The whole path against a pattern; the first group, or a null string when it does not match.
QString match(const QString &path, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch found = pattern.match(path);
    return found.hasMatch() ? found.captured(1) : QString();
}

const QRegularExpression callPath(QStringLiteral("\\A/api/soft(/.*)\\z"),
                                  QRegularExpression::DotMatchesEverythingOption);
const QRegularExpression payPath(QStringLiteral("\\A/sandbox/pay/([0-9A-Za-z_-]{1,64})\\z"));
const QRegularExpression downloadPath(QStringLiteral("\\A/sandbox/download/([0-9]{1,10})\\z"));

void setUnknownCall(HttpReply &reply, const HttpRequest &request, const QString &path)
{
    reply.status = 404;
    reply.setJson(Envelope::failure(
        Envelope::UnknownCall,
        QStringLiteral("no such call: %1 %2").arg(QString::fromStdString(request.method), path)));
}

// A call is there, but not for this method: the code follows the status, as for the server's refusals.
void setPostOnly(HttpReply &reply)
{
    reply.status = 405;
    reply.headers.emplace_back("Allow", "POST");
    reply.setJson(Envelope::failure(Envelope::MethodNotAllowed, QStringLiteral("calls are POST requests")));
    // What is left of such a request cannot be told from the next one.
    reply.close = true;
}

void setUnknownPage(HttpReply &reply, const QString &path)
{
    reply.status = 404;
    reply.setHtml(
        PayPage::messagePage(QStringLiteral("页面不存在"), QStringLiteral("没有这个页面：%1").arg(path)));
}

QString hostPort(const QString &host, int port)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

// Each port may hold thousands of connections, each a descriptor: the soft limit goes up to the hard one,
// and the connection ceiling stays below what is left.
RequestLimits requestLimits(RequestLimits limits)
{
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        const rlim_t perPort = files.rlim_cur > 256 ? (files.rlim_cur - 128) / 2 : 64;
        if (perPort < rlim_t(limits.maxConnections))
            limits.maxConnections = static_cast<int>(perPort);
    }
    return limits;
}

} // namespace

SandboxServer::SandboxServer(const SandboxOptions &options, const Catalogue &catalogue, OrderStore &store,
                             const RequestLimits &limitsWanted)
    : m_options(options)
    , m_catalogue(catalogue)
    , m_store(store)
{
    const RequestLimits limits = requestLimits(limitsWanted);
    // Calls wait on the order store's lock and its fsync, each holding a thread meanwhile: with up to a
    // thread for each of 256 busy clients, calls that need no store are not queued behind them (bench-load
    // at 256 connections: p99 1.5 s instead of 3.9 s with 64 threads). Slow peers hold no thread.
    RequestLimits apiLimits = limits;
    // Two at rest: a burst of TLS handshakes does not hold up the first call.
    apiLimits.startThreads = 2;
    apiLimits.maxThreads = 256;
    m_apiServer = std::make_unique<HttpServer>(
        apiLimits, [this](const HttpRequest &request, HttpReply &reply) { serveApi(request, reply); },
        [this](const HttpRequest &request, const HttpReply &reply) { logLine("api", request, reply); });
    m_eventServer = std::make_unique<HttpServer>(
        limits, [this](const HttpRequest &request, HttpReply &reply) { serveEvents(request, reply); },
        [this](const HttpRequest &request, const HttpReply &reply) { logLine("events", request, reply); });
}

SandboxServer::~SandboxServer()
{
    stop();
}

bool SandboxServer::bind(QString *error)
{
    for (HttpServer *server : {m_apiServer.get(), m_eventServer.get()}) {
        if (m_options.usesTls() && !server->useTls(m_options.tlsCertificateFile, m_options.tlsKeyFile, error))
            return false;
        const bool isApi = server == m_apiServer.get();
        const int wanted = isApi ? m_options.apiPort : m_options.eventsPort;
        if (!server->bind(m_options.listenAddress, wanted)) {
            *error
                = QStringLiteral("cannot listen on %1 (%2): the port may be in use or the address not local")
                      .arg(hostPort(m_options.listenAddress, wanted),
                           isApi ? QStringLiteral("storefront service") : QStringLiteral("payment events"));
            return false;
        }
        (isApi ? m_apiPort : m_eventsPort) = server->port();
    }

    m_api = std::make_unique<StorefrontApi>(m_catalogue, m_store, m_options.effectivePublicUrl(m_apiPort));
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
    return true;
}

QString SandboxServer::listeningLine() const
{
    return QStringLiteral("storefront-sandbox listening api=%1 events=%2")
        .arg(hostPort(m_options.listenAddress, m_apiPort), hostPort(m_options.listenAddress, m_eventsPort));
}

void SandboxServer::start(std::function<void()> unexpectedStop)
{
    m_apiServer->start(unexpectedStop);
    m_eventServer->start(unexpectedStop);
}

void SandboxServer::stop()
{
    m_apiServer->stop();
    m_eventServer->stop();
    // After the servers, so that no request schedules a payment behind its back.
    if (m_autoPay)
        m_autoPay->stop();
}

void SandboxServer::serveApi(const HttpRequest &request, HttpReply &reply)
{
    const QString path = QString::fromStdString(request.path);
    const QString call = match(path, callPath);
    if (request.method == "POST") {
        if (!call.isNull()) {
            if (!StorefrontApi::calls().contains(call))
                reply.status = 404;
            reply.setJson(m_api->handle(call, request.body));
        } else if (const QString orderNo = match(path, payPath); !orderNo.isNull()) {
            confirmPayment(orderNo, request.body, reply);
        } else if (path.startsWith(QLatin1String("/api/soft"))) {
            setUnknownCall(reply, request, path);
        } else {
            setUnknownPage(reply, path);
        }
        return;
    }
    // GET and HEAD: the server refuses every other method.
    if (!call.isNull()) {
        setPostOnly(reply);
    } else if (const QString orderNo = match(path, payPath); !orderNo.isNull()) {
        servePayPage(orderNo, reply);
    } else if (const QString id = match(path, downloadPath); !id.isNull()) {
        serveDownload(id.toLongLong(), reply);
    } else if (path == QLatin1String("/webCompany.php")) {
        // The customer-service page: "arg", "kf_sign" and "style" as a chat link carries them.
        reply.setHtml(ChatPage::page({request.queryValue("arg"), request.queryValue("kf_sign"),
                                      request.queryValue("style"), request.queryValue("order_no")}));
    } else if (path.startsWith(QLatin1String("/api/soft"))) {
        setUnknownCall(reply, request, path);
    } else {
        setUnknownPage(reply, path);
    }
}

void SandboxServer::serveEvents(const HttpRequest &request, HttpReply &reply)
{
    const bool post = request.method == "POST";
    if (post && request.path == "/hc") {
        RequestBody body(request.body);
        const QString eventId = body.text(QStringLiteral("eid"));
        if (body.ok() && eventId.isEmpty())
            reply.setJson(
                Envelope::failure(Envelope::BadRequest, QStringLiteral("\"eid\" must not be empty")));
        else if (!body.ok())
            reply.setJson(Envelope::failure(Envelope::BadRequest, body.error()));
        else if (!m_events.add(eventId))
            reply.setJson(Envelope::failure(Envelope::EventTableFull,
                                            QStringLiteral("\"eid\" longer than %1 characters, or more than "
                                                           "%2 distinct event ids")
                                                .arg(EventCounter::maxIdLength)
                                                .arg(EventCounter::maxDistinctIds)));
        else
            reply.setJson(Envelope::success({{QStringLiteral("eid"), eventId},
                                             {QStringLiteral("count"), m_events.counts().value(eventId)}}));
        return;
    }
    if (request.path == "/sandbox/events") {
        QJsonObject object;
        const QMap<QString, qint64> counts = m_events.counts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            object.insert(it.key(), it.value());
        reply.setJson(Envelope::success({{QStringLiteral("counts"), object}}));
        return;
    }
    if (request.path == "/hc") {
        setPostOnly(reply);
        return;
    }
    setUnknownCall(reply, request, QString::fromStdString(request.path));
}

void SandboxServer::servePayPage(const QString &orderNo, HttpReply &reply)
{
    // Only shown: browsers and link previews fetch pages on their own, so a GET changes nothing.
    const OrderStore::Result result = m_store.find(orderNo);
    if (result.outcome == OrderStore::Outcome::Done) {
        // Relative to the page: behind a reverse proxy with a path prefix, "/sandbox/pay/..." would miss it.
        reply.setHtml(PayPage::orderPage(result.order, orderNo, m_payTokens.tokenFor(orderNo)));
        return;
    }
    setOrderFailurePage(reply, result, orderNo);
}

void SandboxServer::confirmPayment(const QString &orderNo, const QByteArray &form, HttpReply &reply)
{
    // A form from another site cannot know the token of this order's page.
    const QString token = QUrlQuery(QString::fromLatin1(form)).queryItemValue(QStringLiteral("token"));
    if (!m_payTokens.accepts(orderNo, token)) {
        const OrderStore::Result known = m_store.find(orderNo);
        if (known.outcome != OrderStore::Outcome::Done) {
            setOrderFailurePage(reply, known, orderNo);
            return;
        }
        reply.status = 403;
        reply.setHtml(
            PayPage::messagePage(QStringLiteral("无法支付"), QStringLiteral("请从订单的支付页面确认支付。")));
        return;
    }
    const OrderStore::Result result = m_store.markPaid(orderNo);
    if (result.outcome == OrderStore::Outcome::Done) {
        // Back to the page by GET, so that reloading it does not post again; relative, as the form's action.
        reply.status = 303;
        reply.headers.emplace_back("Location", orderNo.toStdString());
        return;
    }
    setOrderFailurePage(reply, result, orderNo);
}

void SandboxServer::serveDownload(qint64 id, HttpReply &reply)
{
    const CatalogueVersion *version = m_catalogue.version(id);
    if (!version) {
        reply.status = 404;
        reply.setHtml(PayPage::messagePage(QStringLiteral("下载不存在"),
                                           QStringLiteral("没有编号为 %1 的版本。").arg(id)));
        return;
    }
    reply.body
        = QStringLiteral("%1\n\n这是 storefront-sandbox 提供的演示下载文件，不是真正的安装包。\n\n%2\n")
              .arg(version->version, version->installDesc)
              .toUtf8();
    reply.contentType = "text/plain; charset=utf-8";
    reply.headers.emplace_back(
        "Content-Disposition",
        QStringLiteral("attachment; filename=\"plandrix-%1.txt\"").arg(id).toStdString());
}

void SandboxServer::logLine(const char *server, const HttpRequest &request, const HttpReply &reply)
{
    // A request refused on its head may have no method or path. Joined, not formatted with arg(): a path
    // holds "%" sequences of its own.
    const QString method = request.method.empty() ? QStringLiteral("-")
                                                  : LogText::path(QByteArray::fromStdString(request.method));
    const QString path
        = request.path.empty() ? QStringLiteral("-") : LogText::path(QByteArray::fromStdString(request.path));
    const QString peer = request.peer.empty() ? QStringLiteral("-") : QString::fromStdString(request.peer);
    QString line
        = QStringList {QString::fromLatin1(server), peer, method, path, QString::number(reply.status)}.join(
            QLatin1Char(' '));
    // For envelopes, the code and message say more than the HTTP status.
    if (reply.contentType.rfind("application/json", 0) == 0) {
        const QJsonObject envelope = QJsonDocument::fromJson(reply.body).object();
        line += QStringLiteral(" code=%1").arg(envelope.value(QStringLiteral("code")).toInt());
        if (envelope.value(QStringLiteral("code")).toInt() != Envelope::Success)
            line += QStringLiteral(" msg=")
                + LogText::quoted(envelope.value(QStringLiteral("msg")).toString());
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
    if (m_logSink) {
        m_logSink(line);
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}
