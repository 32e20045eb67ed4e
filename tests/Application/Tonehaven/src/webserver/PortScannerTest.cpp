// The port choice: loopback only, held until the server takes it, never 0 given to a server.
#include <Poco/Net/ServerSocket.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebServerTestSupport.h"

namespace {

// A listener on the port at the address, or none when the port is taken.
std::optional<Poco::Net::ServerSocket> Hold(const std::string& address, uint16_t port)
{
    try {
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress(address, port), false, false);
        socket.listen(64);
        return socket;
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
}

// The first of three consecutive ports from 50000 that are free now; the first two held.
uint16_t HoldTwoBeforeAFreeOne(std::optional<Poco::Net::ServerSocket>& a, std::optional<Poco::Net::ServerSocket>& b)
{
    for (uint16_t base = 50000; base < 60000; base += 3) {
        a = Hold("127.0.0.1", base);
        b = Hold("0.0.0.0", base + 1);
        if (a && b && Hold("127.0.0.1", base + 2))
            return base;
        a.reset();
        b.reset();
    }
    return 0;
}

TEST(PortScannerTest, HeldPortsAreSkippedWithoutAWord)
{
    std::optional<Poco::Net::ServerSocket> a, b;
    const uint16_t base = HoldTwoBeforeAFreeOne(a, b);
    ASSERT_NE(base, 0);
    std::ostringstream err;
    const PortScanner scanner(base, uint16_t(base + 20), err);
    // The next port is taken only if another program took it just now.
    EXPECT_GE(scanner.port(), base + 2);
    // Taken ports are the normal case of a scan: nothing for the user to act on.
    EXPECT_EQ(err.str(), "");
}

TEST(PortScannerTest, TheChosenPortIsHeldOnLoopbackOnly)
{
    const PortScanner first(PortScanner::kFirstPort, PortScanner::kLastPort);
    const PortScanner second(PortScanner::kFirstPort, PortScanner::kLastPort);
    ASSERT_GE(first.port(), PortScanner::kFirstPort);
    ASSERT_GE(second.port(), PortScanner::kFirstPort);
    // Two programs started together: the first one's port stays taken.
    EXPECT_NE(first.port(), second.port());
    EXPECT_FALSE(Hold("127.0.0.1", first.port()));
    EXPECT_EQ(first.socket().address().host().toString(), "127.0.0.1");
    // Listening already: a connection is accepted into the backlog.
    EXPECT_NO_THROW(webtest::Connect(first.port()));
    // Programs started meanwhile do not inherit it (they would keep the port after we end).
    char link[256] = {};
    const std::string fd = "/proc/self/fd/" + std::to_string(first.socket().impl()->sockfd());
    ASSERT_GT(::readlink(fd.c_str(), link, sizeof link - 1), 0);
    const auto child = testsupport::run("sh -c 'ls -l /proc/$$/fd'");
    ASSERT_EQ(child.exitCode, 0);
    ASSERT_NE(child.output.find(" -> "), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(link), std::string::npos) << link << "\n" << child.output;
}

TEST(PortScannerTest, NoFreePortLeavesZeroAndTheServerDoesNotStart)
{
    std::optional<Poco::Net::ServerSocket> held;
    uint16_t port = 0;
    for (uint16_t p = 50000; p < 60000 && !held; ++p)
        if ((held = Hold("127.0.0.1", p)))
            port = p;
    ASSERT_TRUE(held);
    std::ostringstream err;
    const PortScanner scanner(port, port, err);
    EXPECT_EQ(scanner.port(), 0);
    // One line, naming the range and why its last port was refused.
    const std::string said = err.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("No port from " + std::to_string(port) + " to " + std::to_string(port)), std::string::npos)
        << said;
    EXPECT_NE(said.find("in use"), std::string::npos) << said;

    WebEditServer server(nullptr);
    testing::internal::CaptureStderr();
    server.run(scanner);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server.isRunning());
    EXPECT_NE(log.find("No free port"), std::string::npos) << log;
}

TEST(PortScannerTest, TheServerRestartsOnTheHeldPort)
{
    testsupport::TempDir temp;
    ASSERT_TRUE(testsupport::writeFile(temp.file("index.html"), std::string("again")));
    WebEditServer::config()->set("BaseDir", temp.path());
    WebEditServer::config()->set("ServerRoot", ".");
    const uint16_t port = PortScanner::getInstance()->port();
    for (int round = 0; round < 2; ++round) {
        WebEditServer server(nullptr);
        server.run();
        ASSERT_TRUE(server.isRunning());
        const auto r = webtest::Curl(port, "/", temp.file("out"));
        EXPECT_EQ(r.status, 200) << round;
        EXPECT_EQ(r.body, "again") << round;
    }
}

}  // namespace
