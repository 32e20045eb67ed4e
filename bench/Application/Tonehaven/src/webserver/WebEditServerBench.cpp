// The web edit server handing out a 2 KiB and a 1 MiB file to 8 keep-alive clients for 5 s,
// beside a minimal POCO HTTP server that sends the same files from the same folder with the
// same parameters (POCO's defaults), loaded by the same client code in the same run. Both
// listen on 127.0.0.1 only. Prints requests per second and the p50/p99 time per request,
// the median of 5 alternating runs with min-max, and ours / reference of the times (below 1 =
// faster). Arguments: --runs=N, --seconds=S; Google Benchmark's arguments are ignored.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "PeerBench.h"
#include "webserver/PortScanner.h"
#include "webserver/WebEditServer.h"
#include "webserver/WebEditServerConfig.h"

namespace {

using benchsupport::Spread;
using benchsupport::SpreadOf;

// The reference: every request's path is a file of the folder, sent as it is.
class ReferenceHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit ReferenceHandler(const std::string& root) : m_root(root) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        response.sendFile(m_root + request.getURI(), "text/html");
    }

private:
    const std::string& m_root;
};

class ReferenceFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit ReferenceFactory(std::string root) : m_root(std::move(root)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new ReferenceHandler(m_root);
    }

private:
    std::string m_root;
};

struct RunResult {
    double requestsPerSecond = 0, p50 = 0, p99 = 0;  // times in seconds
    bool ok = true;
};

// One keep-alive client: GET the path over and over until the deadline, recording each
// request's time; the body is checked against the file.
void Client(uint16_t port, const std::string& path, const std::string& expected,
            std::chrono::steady_clock::time_point deadline, std::vector<double>& times, std::atomic<bool>& failed)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        failed = true;
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<char> buffer(1 << 16);
    std::string body;
    bool checked = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto t0 = std::chrono::steady_clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            failed = true;
            break;
        }
        std::string head;
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            head.append(buffer.data(), size_t(n));
            headEnd = head.find("\r\n\r\n");
        }
        const size_t lengthAt = head.find("Content-Length: ");
        if (headEnd == std::string::npos || lengthAt == std::string::npos || head.compare(0, 12, "HTTP/1.1 200") != 0) {
            failed = true;
            break;
        }
        const size_t length = std::strtoull(head.c_str() + lengthAt + 16, nullptr, 10);
        body.assign(head, headEnd + 4, std::string::npos);
        while (body.size() < length) {
            const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), length - body.size()), 0);
            if (n <= 0)
                break;
            body.append(buffer.data(), size_t(n));
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (body.size() != expected.size() || (!checked && body != expected)) {
            failed = true;
            break;
        }
        checked = true;
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    ::close(fd);
}

RunResult Load(uint16_t port, const std::string& path, const std::string& expected, double seconds, int clients)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(seconds));
    std::vector<std::vector<double>> times(clients);
    for (auto& t : times)
        t.reserve(1 << 20);
    std::atomic<bool> failed {false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(Client, port, path, std::cref(expected), deadline, std::ref(times[i]), std::ref(failed));
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (const auto& t : times)
        all.insert(all.end(), t.begin(), t.end());
    RunResult r;
    r.ok = !failed && !all.empty();
    if (!r.ok)
        return r;
    std::sort(all.begin(), all.end());
    r.requestsPerSecond = double(all.size()) / elapsed;
    r.p50 = all[all.size() / 2];
    r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return r;
}

std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(random() & 0xFF);
    return s;
}

void PrintRatio(const char* what, const std::vector<double>& ours, const std::vector<double>& ref, double scale,
                const char* unit, bool times)
{
    const Spread o = SpreadOf(ours), r = SpreadOf(ref);
    std::printf("  %-18s ours %9.1f (%.1f-%.1f)  reference %9.1f (%.1f-%.1f) %s", what, o.median * scale, o.min * scale,
                o.max * scale, r.median * scale, r.min * scale, r.max * scale, unit);
    if (times)
        std::printf("  ours / reference %.2f (%.2f-%.2f)", o.median / r.median, o.min / r.max, o.max / r.min);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    double seconds = 5.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(0.1, std::atof(argv[i] + 10));
    }
    constexpr int kClients = 8;
    benchsupport::TempFolder folder;
    if (!folder.ok())
        return 1;
    const std::vector<std::pair<std::string, std::string>> files {{"small.bin", Bytes(2048, 1)},
                                                                    {"large.bin", Bytes(1 << 20, 2)}};
    for (const auto& [name, bytes] : files) {
        std::ofstream out(folder.file(name), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            return 1;
    }
    const std::string root = folder.file("");

    // Ours, as the application runs it.
    std::ostringstream quiet;
    WebEditServer ours(nullptr);
    WebEditServer::config()->set("BaseDir", root.substr(0, root.size() - 1));
    WebEditServer::config()->set("ServerRoot", ".");
    ours.run();
    const uint16_t oursPort = PortScanner::getInstance()->port();
    // The reference on the next free loopback port, with the same parameters.
    const PortScanner referencePort(PortScanner::kFirstPort, PortScanner::kLastPort, quiet);
    if (!ours.isRunning() || referencePort.port() == 0) {
        std::fprintf(stderr, "no server could start\n");
        return 1;
    }
    Poco::Net::HTTPServer reference(new ReferenceFactory(root.substr(0, root.size() - 1)), referencePort.socket(),
                                    new Poco::Net::HTTPServerParams);
    reference.start();

    std::printf("Web edit server: %d keep-alive clients for %.1f s per run, %d alternating runs each, loopback\n",
                kClients, seconds, runs);
    bool allOk = true;
    for (const auto& [name, bytes] : files) {
        std::vector<double> oRps, rRps, oP50, rP50, oP99, rP99, oPer, rPer;
        for (int run = 0; run < runs; ++run) {
            // Each run the other server goes first, so neither always meets a warmer machine.
            RunResult o, r;
            if (run % 2 == 0) {
                o = Load(oursPort, "/" + name, bytes, seconds, kClients);
                r = Load(referencePort.port(), "/" + name, bytes, seconds, kClients);
            } else {
                r = Load(referencePort.port(), "/" + name, bytes, seconds, kClients);
                o = Load(oursPort, "/" + name, bytes, seconds, kClients);
            }
            if (!o.ok || !r.ok) {
                std::printf("  %s: a client failed (ours %s, reference %s)\n", name.c_str(), o.ok ? "ok" : "failed",
                            r.ok ? "ok" : "failed");
                allOk = false;
                break;
            }
            oRps.push_back(o.requestsPerSecond);
            rRps.push_back(r.requestsPerSecond);
            oPer.push_back(1.0 / o.requestsPerSecond);
            rPer.push_back(1.0 / r.requestsPerSecond);
            oP50.push_back(o.p50);
            rP50.push_back(r.p50);
            oP99.push_back(o.p99);
            rP99.push_back(r.p99);
        }
        if (oRps.empty())
            continue;
        std::printf("%s (%zu bytes):\n", name.c_str(), bytes.size());
        PrintRatio("requests/s", oRps, rRps, 1.0, "", false);
        PrintRatio("1 / throughput", oPer, rPer, 1e6, "us", true);
        PrintRatio("p50 per request", oP50, rP50, 1e6, "us", true);
        PrintRatio("p99 per request", oP99, rP99, 1e6, "us", true);
        std::printf("  target: p50 ours / reference <= 1.2\n");
    }
    reference.stopAll(true);
    return allOk ? 0 : 1;
}
