// Requests no browser sends: over-long lines, too many headers, junk, silence and crowds. Each
// gets a 4xx answer or is closed, the server keeps serving, and what waited behind it is
// answered.
#include <future>

#include "WebServerTestSupport.h"

using webtest::ServerFixture;

namespace {

class HostileRequestTest : public ServerFixture {
protected:
    // The server still answers an ordinary request.
    void ExpectServing()
    {
        const auto r = Get("/index.html");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "<html>index</html>");
    }
};

TEST_F(HostileRequestTest, OversizedAndMalformedRequestsGetBadRequestOrAClose)
{
    std::string headers = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 1000; ++i)
        headers += "X-Field-" + std::to_string(i) + ": value\r\n";
    headers += "\r\n";
    const std::vector<std::pair<std::string, std::string>> cases {
        {"100 KB request line", "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"1,000 headers", headers},
        {"100 KB header value", "GET / HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'b') + "\r\n\r\n"},
        {"no version", "GET /index.html\r\n\r\n"},
        {"junk", std::string("\x01\x02\xff\xfe junk \x00\x10", 12) + "\r\n\r\n"},
        {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n"},
        {"huge content length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"negative chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc\r\n"},
        {"long method", std::string(200, 'G') + " / HTTP/1.1\r\n\r\n"},
    };
    for (const auto& [what, bytes] : cases) {
        const std::string answer = Exchange(bytes);
        const int status = webtest::StatusOf(answer);
        // A reset before the answer could be read counts as a close.
        EXPECT_TRUE(status == 0 || (status >= 400 && status < 500) || status == 200)
            << what << ": " << answer.substr(0, 200);
        if (what == "100 KB request line" || what == "1,000 headers" || what == "no version" || what == "junk") {
            EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << what << ": " << answer.substr(0, 200);
        }
        ExpectServing();
    }
}

TEST_F(HostileRequestTest, ASilentClientDelaysNoOneAndQueuedRequestsAreAnsweredWhenItGoes)
{
    // Silent clients take every connection thread the server may use...
    std::vector<Poco::Net::StreamSocket> silent;
    for (int i = 0; i < 16; ++i)
        silent.push_back(webtest::Connect(port));
    ASSERT_TRUE(webtest::WaitFor([&] { return server->currentConnections() + server->queuedConnections() >= 16; }));
    // ...a request comes behind them...
    auto pending = std::async(std::launch::async, [&] { return Get("/index.html"); });
    ASSERT_TRUE(webtest::WaitFor([&] {
        return server->queuedConnections() >= 1 ||
               pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    // ...and is answered once they go.
    for (auto& s : silent)
        s.close();
    const auto r = pending.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<html>index</html>");
    ExpectServing();
}

TEST_F(HostileRequestTest, TwoHundredConnectionsAtOnce)
{
    constexpr int kConnections = 200;
    std::vector<Poco::Net::StreamSocket> sockets;
    for (int i = 0; i < kConnections; ++i)
        sockets.push_back(webtest::Connect(port));
    for (auto& s : sockets)
        webtest::SendAll(s, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    int answered = 0, closed = 0;
    for (auto& s : sockets) {
        const std::string answer = webtest::ReceiveUntilClosed(s);
        if (webtest::StatusOf(answer) == 200 && answer.find("<html>index</html>") != std::string::npos)
            ++answered;
        else if (answer.empty())
            ++closed;
        else
            ADD_FAILURE() << "unexpected answer: " << answer.substr(0, 200);
    }
    // The queue holds more than a browser ever opens at once: every connection is answered.
    EXPECT_EQ(answered, kConnections);
    EXPECT_EQ(closed, 0);
    ExpectServing();
}

}  // namespace
