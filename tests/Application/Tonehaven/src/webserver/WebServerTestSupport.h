#pragma once
// A running web edit server over a temporary root, curl run as a child against it, and raw
// HTTP exchanges over a socket for the requests curl will not send.
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "PortScanner.h"
#include "support/TestSupport.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebSocketRequestHandler.h"

namespace webtest {

struct CurlResult {
    int exitCode = -1;
    int status = 0;
    std::string contentType;
    std::string body;
};

// GET through curl: the path exactly as given (--path-as-is), 30 s at most.
inline CurlResult Curl(uint16_t port, const std::string& path, const std::string& outFile)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    const auto r = testsupport::run("curl -sS --path-as-is --max-time 30 -o " + testsupport::shellQuote(outFile) +
                                    " -w '%{http_code}\\n%{content_type}' " + testsupport::shellQuote(url));
    CurlResult result;
    result.exitCode = r.exitCode;
    const size_t nl = r.output.find('\n');
    if (nl != std::string::npos) {
        result.status = std::atoi(r.output.substr(0, nl).c_str());
        result.contentType = r.output.substr(nl + 1);
    }
    const auto bytes = testsupport::readFile(outFile);
    result.body.assign(bytes.begin(), bytes.end());
    std::remove(outFile.c_str());
    return result;
}

// Waits until the condition holds, polling, at most 30 s; true when it held.
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline Poco::Net::StreamSocket Connect(uint16_t port)
{
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(30, 0));
    socket.setReceiveTimeout(Poco::Timespan(30, 0));
    // Not handed to the peers the tests start meanwhile: closing it must end the connection.
    ::fcntl(socket.impl()->sockfd(), F_SETFD, FD_CLOEXEC);
    return socket;
}

// Sends all the bytes; false when the peer closed or reset the connection first.
inline bool SendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    try {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Everything the server sends until it closes the connection (or resets it, or 30 s pass).
inline std::string ReceiveUntilClosed(Poco::Net::StreamSocket& socket)
{
    std::string all;
    char buffer[65536];
    try {
        for (;;) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, size_t(n));
        }
    } catch (const Poco::Exception&) {
    }
    return all;
}

// The status code of an HTTP response text, 0 when there is none.
inline int StatusOf(const std::string& response)
{
    if (response.compare(0, 9, "HTTP/1.1 ") != 0 && response.compare(0, 9, "HTTP/1.0 ") != 0)
        return 0;
    return std::atoi(response.c_str() + 9);
}

// A reconnect grace for one test, the setting as it was at its end. The default (3 s) is long
// enough for a page to reload; a test of what the end of the last page does only needs the
// grace's path, not its length, which its own tests cover.
class ScopedReconnectGrace {
public:
    explicit ScopedReconnectGrace(int milliseconds) : m_saved(WebEditServer::config()->get(kKey))
    {
        WebEditServer::config()->set(kKey, std::to_string(milliseconds));
    }
    ~ScopedReconnectGrace() { WebEditServer::config()->set(kKey, m_saved); }
    ScopedReconnectGrace(const ScopedReconnectGrace&) = delete;
    ScopedReconnectGrace& operator=(const ScopedReconnectGrace&) = delete;

private:
    static constexpr const char* kKey = "WebSocketReconnectGraceMilliseconds";
    std::string m_saved;
};

// The web edit server with its WebSocket handler, serving <dir>/www (made empty) on a free
// port: what a peer test's client talks to. Empty, with a test failure, when it did not start.
inline std::unique_ptr<WebEditServer> StartServer(const testsupport::TempDir& dir, uint16_t& port)
{
    port = 0;
    std::error_code error;
    std::filesystem::create_directories(dir.file("www"), error);
    if (error) {
        ADD_FAILURE() << "no site folder below " << dir.path() << ": " << error.message();
        return nullptr;
    }
    WebSocketRequestHandler::install();
    auto server = std::make_unique<WebEditServer>(nullptr);
    WebEditServer::config()->set("BaseDir", dir.path());
    WebEditServer::config()->set("ServerRoot", "www");
    server->run();
    port = PortScanner::getInstance()->port();
    if (!server->isRunning() || port == 0) {
        ADD_FAILURE() << "the web edit server did not start";
        return nullptr;
    }
    return server;
}

// A server serving <temp>/www, with files written by the tests; <temp> itself lies outside
// the root.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = temp.file("www");
        ASSERT_TRUE(std::filesystem::create_directories(root));
        ASSERT_TRUE(testsupport::writeFile(root + "/index.html", std::string("<html>index</html>")));
        server = std::make_unique<WebEditServer>(nullptr);
        WebEditServer::config()->set("BaseDir", temp.path());
        WebEditServer::config()->set("ServerRoot", "www");
        server->run();
        ASSERT_TRUE(server->isRunning());
        port = PortScanner::getInstance()->port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { server.reset(); }

    CurlResult Get(const std::string& path) { return Curl(port, path, temp.file("curl-out")); }
    void Write(const std::string& relative, const std::string& bytes)
    {
        ASSERT_TRUE(testsupport::writeFile(root + "/" + relative, bytes)) << relative;
    }
    // Sends the bytes on a fresh connection and returns all the server sends back.
    std::string Exchange(const std::string& bytes)
    {
        auto socket = Connect(port);
        SendAll(socket, bytes);
        try {
            socket.shutdownSend();
        } catch (const Poco::Exception&) {
        }
        return ReceiveUntilClosed(socket);
    }

    testsupport::TempDir temp;
    std::string root;
    std::unique_ptr<WebEditServer> server;
    uint16_t port = 0;
};

}  // namespace webtest
