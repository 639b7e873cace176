#pragma once

#include "eventcounter.h"
#include "paytokens.h"
#include "sandboxoptions.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

class AutoPayScheduler;
class GuardedServer;
class Catalogue;
class OrderStore;
class StorefrontApi;

// The two HTTP servers: the storefront service with its pay pages and downloads, and the payment event
// endpoint.
class SandboxServer
{
public:
    SandboxServer(const SandboxOptions &options, const Catalogue &catalogue, OrderStore &store);
    ~SandboxServer();
    SandboxServer(const SandboxServer &) = delete;
    SandboxServer &operator=(const SandboxServer &) = delete;

    // Binds both ports (0 picks a free one), with TLS when the options name a certificate; the routes are
    // set up here, once the public address is known.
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

private:
    void setUpCommonHandlers(GuardedServer &server, const char *name, bool api);
    void setUpApiRoutes();
    void setUpEventRoutes();
    // The decoded body, or false with the failure reply already set.
    bool readBody(GuardedServer &server, const httplib::ContentReader &reader, httplib::Response &response,
                  QByteArray *body);
    void servePayPage(const httplib::Request &request, httplib::Response &response);
    void confirmPayment(const httplib::Request &request, httplib::Response &response, const QByteArray &form);
    void serveDownload(const httplib::Request &request, httplib::Response &response);
    void logLine(const char *server, const httplib::Request &request, const httplib::Response &response);
    void logText(const QString &text);

    SandboxOptions m_options;
    const Catalogue &m_catalogue;
    OrderStore &m_store;
    EventCounter m_events;
    std::unique_ptr<StorefrontApi> m_api;
    std::unique_ptr<AutoPayScheduler> m_autoPay;
    PayTokens m_payTokens;
    std::unique_ptr<GuardedServer> m_apiServer;
    std::unique_ptr<GuardedServer> m_eventServer;
    int m_apiPort = -1;
    int m_eventsPort = -1;
    std::thread m_apiThread;
    std::thread m_eventThread;
    std::atomic<bool> m_apiEnded {false};
    std::atomic<bool> m_eventEnded {false};
    std::mutex m_logMutex;
};
