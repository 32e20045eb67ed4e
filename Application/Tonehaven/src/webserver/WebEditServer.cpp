#include "WebEditServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "MLogger.h"
#include "PortScanner.h"
#include "RequestHandlerFactory.h"
#include "WebSocketRequestHandler.h"
#include "WebEditServerConfig.h"

namespace {

std::mutex& ConfigMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The path given to the first constructor; unset means "webeditor.conf" in the working
// directory.
std::optional<std::string>& ConfigPath()
{
    static std::optional<std::string> path;
    return path;
}

std::unique_ptr<WebEditServerConfig>& TheConfig()
{
    static std::unique_ptr<WebEditServerConfig> config;
    return config;
}

}  // namespace

WebEditServer::WebEditServer(const char* configPath)
{
    {
        std::lock_guard<std::mutex> guard(ConfigMutex());
        if (configPath != nullptr)
            ConfigPath() = std::string(configPath);
        else
            ConfigPath().reset();
    }
    PortScanner::getInstance();
}

WebEditServer::~WebEditServer() { stop(); }

WebEditServerConfig* WebEditServer::config()
{
    // Every request asks for it: once made, it is handed out without taking the lock.
    static std::atomic<WebEditServerConfig*> made {nullptr};
    if (WebEditServerConfig* config = made.load(std::memory_order_acquire))
        return config;
    std::lock_guard<std::mutex> guard(ConfigMutex());
    if (!TheConfig())
        TheConfig() = std::make_unique<WebEditServerConfig>(ConfigPath() ? ConfigPath()->c_str() : nullptr);
    made.store(TheConfig().get(), std::memory_order_release);
    return TheConfig().get();
}

MLogger* WebEditServer::logger()
{
    static MLogger theLogger(std::cerr);
    return &theLogger;
}

void WebEditServer::run() { run(*PortScanner::getInstance()); }

void WebEditServer::run(const PortScanner& scanner)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (scanner.port() == 0) {
        logger()->logf("No free port from %u to %u: the web edit server does not start", PortScanner::kFirstPort,
                       PortScanner::kLastPort);
        return;
    }
    try {
        stop();
        // POCO's defaults (60 s request time-out, keep-alive with a 15 s time-out) on a pool
        // of the server's own: each WebSocket holds a thread for its whole life, so the pool has
        // room for every allowed one and still 16 for files. The queue of accepted connections
        // waiting for a thread holds 256 rather than POCO's 64, which closed the rest unanswered
        // when a page or a script opened many at once.
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxQueued(kMaxQueuedConnections);
        int webSockets = std::atoi(config()->get("WebSocketMaxConnections").c_str());
        if (webSockets <= 0 || webSockets > 1024)
            webSockets = kDefaultWebSocketConnections;
        m_threads = std::make_unique<Poco::ThreadPool>(2, webSockets + kFileThreads);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new RequestHandlerFactory, *m_threads, scanner.socket(), params);
        m_server->start();
    } catch (const Poco::Exception& e) {
        m_server.reset();
        logger()->log(e);
    } catch (const std::exception& e) {
        m_server.reset();
        logger()->log(e.what());
    } catch (...) {
        m_server.reset();
        logger()->log("system exception");
    }
}

void WebEditServer::stop()
{
    if (!m_server)
        return;
    // Ends the keep-alive connections too, so that no handler outlives the server for long.
    m_server->stopAll(true);
    m_server.reset();
    m_threads.reset();
    // The connections it ended are no page that went away: nobody waits for them to return.
    WebSocketRequestHandler::cancelReconnectGrace();
}

int WebEditServer::currentConnections() const { return m_server ? m_server->currentConnections() : 0; }

int WebEditServer::queuedConnections() const { return m_server ? m_server->queuedConnections() : 0; }
