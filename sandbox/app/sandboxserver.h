#pragma once

#include "app/sandboxoptions.h"
#include "http/requestlimits.h"
#include "pages/paytokens.h"
#include "store/eventcounter.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class AutoPayScheduler;
class Catalogue;
class HttpServer;
class OrderStore;
class StorefrontApi;
struct HttpReply;
struct HttpRequest;

// The two HTTP servers: the storefront service with its pay pages and downloads, and the payment event
// endpoint.
class SandboxServer
{
public:
    // limits: those of both ports; the service port's threads and the open-file ceiling are set here.
    SandboxServer(const SandboxOptions &options, const Catalogue &catalogue, OrderStore &store,
                  const RequestLimits &limits = RequestLimits());
    ~SandboxServer();
    SandboxServer(const SandboxServer &) = delete;
    SandboxServer &operator=(const SandboxServer &) = delete;

    // Binds both ports (0 picks a free one), with TLS when the options name a certificate.
    bool bind(QString *error);
    int apiPort() const { return m_apiPort; }
    int eventsPort() const { return m_eventsPort; }
    // "storefront-sandbox listening api=HOST:PORT events=HOST:PORT"
    QString listeningLine() const;

    // Serves on threads of its own; unexpectedStop runs on such a thread if a server ends by itself.
    void start(std::function<void()> unexpectedStop);
    // Works at any moment after start, also before the servers have begun to accept.
    void stop();

    const EventCounter &events() const { return m_events; }
    // Log lines go here instead of standard output; set before start. Called under a lock, one line at a
    // time.
    void setLogSink(std::function<void(const QByteArray &line)> sink) { m_logSink = std::move(sink); }

private:
    void serveApi(const HttpRequest &request, HttpReply &reply);
    void serveEvents(const HttpRequest &request, HttpReply &reply);
    void servePayPage(const QString &orderNo, HttpReply &reply);
    void confirmPayment(const QString &orderNo, const QByteArray &form, HttpReply &reply);
    void serveDownload(qint64 id, HttpReply &reply);
    void logLine(const char *server, const HttpRequest &request, const HttpReply &reply);
    void logText(const QString &text);

    SandboxOptions m_options;
    const Catalogue &m_catalogue;
    OrderStore &m_store;
    EventCounter m_events;
    std::unique_ptr<StorefrontApi> m_api;
    std::unique_ptr<AutoPayScheduler> m_autoPay;
    PayTokens m_payTokens;
    std::unique_ptr<HttpServer> m_apiServer;
    std::unique_ptr<HttpServer> m_eventServer;
    int m_apiPort = -1;
    int m_eventsPort = -1;
    std::mutex m_logMutex;
    std::function<void(const QByteArray &)> m_logSink;
};
