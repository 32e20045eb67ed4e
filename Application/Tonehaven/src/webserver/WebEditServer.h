#pragma once
// The embedded HTTP server of the browser interface: serves the interface's files below
// "BaseDir"/"ServerRoot" and the in-memory pictures, on 127.0.0.1 at the port the port
// scanner chose. Each request runs on a thread of the server's own pool: 16 for files beside
// one for each WebSocket allowed ("WebSocketMaxConnections", 16 by default); 64 more wait.
#include <cstdint>
#include <memory>

class MLogger;
class PortScanner;
class WebEditServerConfig;

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

class WebEditServer {
public:
    static constexpr int kFileThreads = 16;
    static constexpr int kDefaultWebSocketConnections = 16;
    static constexpr int kMaxQueuedConnections = 256;

    // Remembers the configuration file's path (null: "webeditor.conf" in the working
    // directory) for the first config() call, and has the port chosen at once. Binds nothing
    // more than the scanner holds.
    explicit WebEditServer(const char* configPath);
    // Stops serving; connections in progress are ended.
    virtual ~WebEditServer();
    WebEditServer(const WebEditServer&) = delete;
    WebEditServer& operator=(const WebEditServer&) = delete;

    // The settings, read from the file on first use; live until the process ends.
    static WebEditServerConfig* config();
    // The log on standard error, created on first use.
    static MLogger* logger();

    // Starts serving on the process's scanned port and returns at once. Failures are logged
    // and leave the server stopped; without a free port it does not start.
    void run();
    // The same on the port of the given scanner.
    void run(const PortScanner& scanner);

    bool isRunning() const { return m_server != nullptr; }
    // Connections being handled and waiting for a thread (0 when stopped).
    int currentConnections() const;
    int queuedConnections() const;

private:
    void stop();

    // Declared first: released after the server that runs on it.
    std::unique_ptr<Poco::ThreadPool> m_threads;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};
