#pragma once

#include "eventcounter.h"
#include "sandboxoptions.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class AutoPayScheduler;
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

    // Binds both ports (0 picks a free one); the routes are set up here, once the public address is known.
    bool bind(QString *error);
    int apiPort() const { return m_apiPort; }
    int eventsPort() const { return m_eventsPort; }
    // "storefront-sandbox listening api=HOST:PORT events=HOST:PORT"
    QString listeningLine() const;

    // Serves on threads of its own; unexpectedStop runs on such a thread if a server ends by itself.
    void start(std::function<void()> unexpectedStop);
    void stop();

    const EventCounter &events() const { return m_events; }

private:
    void setUpApiRoutes();
    void setUpEventRoutes();
    void servePayPage(const httplib::Request &request, httplib::Response &response);
    void confirmPayment(const httplib::Request &request, httplib::Response &response);
    void serveDownload(const httplib::Request &request, httplib::Response &response);
    void logLine(const char *server, const httplib::Request &request, const httplib::Response &response);
    void logText(const QString &text);

    SandboxOptions m_options;
    const Catalogue &m_catalogue;
    OrderStore &m_store;
    EventCounter m_events;
    std::unique_ptr<StorefrontApi> m_api;
    std::unique_ptr<AutoPayScheduler> m_autoPay;
    std::unique_ptr<httplib::Server> m_apiServer;
    std::unique_ptr<httplib::Server> m_eventServer;
    int m_apiPort = -1;
    int m_eventsPort = -1;
    std::thread m_apiThread;
    std::thread m_eventThread;
    std::mutex m_logMutex;
};
