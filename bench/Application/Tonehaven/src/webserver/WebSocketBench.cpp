// The parameter protocol on "/ws" under a page's load: 16 clients, each moving a float slider
// of its own 100 times a second for 10 s, timing each setvalue to the value push that answers
// it (through the job thread and the parameter's listeners); beside a minimal POCO WebSocket
// echo server that returns every message as it came, driven by the same client code with the
// same messages in the same run. Then 10,000 values for one slider in one burst: how many
// SetValue calls the job thread made and whether the final value is right, with the time to
// the last push beside the echo of the same burst. Loopback only. Prints p50, p95, p99, max
// and messages/s, the median of 5 alternating runs with min-max, and ours / reference (below 1
// = faster). Arguments: --runs=N, --seconds=S.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "PeerBench.h"
#include "parameter/ParameterJobManager.h"
#include "parameter/THParameterManager.h"
#include "webserver/PortScanner.h"
#include "webserver/WebEditServer.h"
#include "webserver/WebEditServerConfig.h"
#include "webserver/WebSocketRequestHandler.h"

namespace {

using benchsupport::Spread;
using benchsupport::SpreadOf;
using Poco::Net::WebSocket;
using Clock = std::chrono::steady_clock;

const char kSep = '\x1f';

// The reference: upgrades and sends every message back as it came.
class EchoHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        try {
            WebSocket ws(request, response);
            ws.setReceiveTimeout(Poco::Timespan(0, 0));
            Poco::Buffer<char> buffer(0);
            for (;;) {
                buffer.resize(0, false);
                int flags = 0;
                const int n = ws.receiveFrame(buffer, flags);
                if ((n == 0 && flags == 0) || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
                    break;
                ws.sendFrame(buffer.begin(), int(buffer.size()), WebSocket::FRAME_TEXT);
            }
        } catch (const Poco::Exception&) {
        }
    }
};

class EchoFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new EchoHandler;
    }
};

// A slider that counts the values the job thread sets on it.
class CountingParameter : public THParameter {
public:
    explicit CountingParameter(const std::string& address)
        : THParameter(address, ParameterDescriptor::TYPE_FLOAT, 0.0f, 1000000.0f, 0.0f)
    {
    }
    void SetValue(ParameterValue value) override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        THParameter::SetValue(value);
    }
    std::atomic<long> calls{0};
};

std::unique_ptr<WebSocket> Open(uint16_t port)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    auto ws = std::make_unique<WebSocket>(session, request, response);
    ws->setReceiveTimeout(Poco::Timespan(30, 0));
    ws->setNoDelay(true);
    return ws;
}

void Send(WebSocket& ws, const std::string& message) { ws.sendFrame(message.data(), int(message.size())); }

std::string Receive(WebSocket& ws)
{
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    const int n = ws.receiveFrame(buffer, flags);
    if (n <= 0 && flags == 0)
        throw Poco::IOException("closed");
    return std::string(buffer.begin(), buffer.size());
}

std::string ValueText(int k)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", k / 1000.0);
    return text;
}

// The value of a push, or NaN when the message is not one for the address.
double PushedValue(const std::string& message, const std::string& address)
{
    const std::string head = std::string("value") + kSep + address + kSep + "f" + kSep;
    if (message.compare(0, head.size(), head) != 0)
        return NAN;
    return std::atof(message.c_str() + head.size());
}

struct LoadResult {
    bool ok = true;
    bool lastValuesArrived = true;
    std::vector<double> times;  // seconds per round trip
    double messagesPerSecond = 0;
};

// One client: registers its slider (ours) and, at 100 per second, sends a new value and waits
// for the message that answers it: the push of that value (ours) or the echo (reference).
void Client(uint16_t port, bool echo, int index, double seconds, std::vector<double>& times, std::atomic<bool>& failed,
            std::atomic<int>& lastArrived)
{
    const std::string address = "Bench/Slider" + std::to_string(index);
    try {
        auto ws = Open(port);
        Send(*ws, std::string("registparam") + kSep + address);
        if (!echo) {
            // type, min, max, registered, value
            for (int i = 0; i < 5; ++i)
                Receive(*ws);
        } else {
            Receive(*ws);
        }
        const int count = int(seconds * 100);
        const auto start = Clock::now();
        for (int k = 1; k <= count; ++k) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k - 1)));
            const std::string message = std::string("setvalue") + kSep + address + kSep + "f" + kSep + ValueText(k);
            const auto t0 = Clock::now();
            Send(*ws, message);
            for (;;) {
                const std::string got = Receive(*ws);
                if (echo ? got == message : std::fabs(PushedValue(got, address) - k / 1000.0) < 1e-6)
                    break;
            }
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (k == count)
                lastArrived.fetch_add(1);
        }
        ws->shutdown();
    } catch (const Poco::Exception& e) {
        std::fprintf(stderr, "client %d: %s\n", index, e.displayText().c_str());
        failed = true;
    }
}

LoadResult Load(uint16_t port, bool echo, int clients, double seconds)
{
    std::vector<std::vector<double>> times(clients);
    std::atomic<bool> failed{false};
    std::atomic<int> lastArrived{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(Client, port, echo, i, seconds, std::ref(times[i]), std::ref(failed), std::ref(lastArrived));
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    LoadResult r;
    for (const auto& t : times)
        r.times.insert(r.times.end(), t.begin(), t.end());
    r.ok = !failed && !r.times.empty();
    r.lastValuesArrived = lastArrived.load() == clients;
    std::sort(r.times.begin(), r.times.end());
    r.messagesPerSecond = double(r.times.size()) / elapsed;
    return r;
}

double Percentile(const std::vector<double>& sorted, double p)
{
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * p))];
}

// 10,000 values in one burst; the time until the answer to the last one.
double Burst(uint16_t port, bool echo, const std::string& address, int values, bool& ok)
{
    ok = false;
    try {
        auto ws = Open(port);
        Send(*ws, std::string("registparam") + kSep + address);
        for (int i = 0; i < (echo ? 1 : 5); ++i)
            Receive(*ws);
        const auto t0 = Clock::now();
        std::string last;
        for (int k = 1; k <= values; ++k) {
            last = std::string("setvalue") + kSep + address + kSep + "f" + kSep + std::to_string(k);
            Send(*ws, last);
        }
        for (;;) {
            const std::string got = Receive(*ws);
            if (echo ? got == last : PushedValue(got, address) == double(values))
                break;
        }
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        ws->shutdown();
        ok = true;
        return t;
    } catch (const Poco::Exception& e) {
        std::fprintf(stderr, "burst: %s\n", e.displayText().c_str());
        return 0;
    }
}

void Print(const char* what, const std::vector<double>& ours, const std::vector<double>& ref, double scale,
           const char* unit, bool ratio)
{
    const Spread o = SpreadOf(ours), r = SpreadOf(ref);
    std::printf("  %-14s ours %9.3f (%.3f-%.3f)  reference %9.3f (%.3f-%.3f) %s", what, o.median * scale,
                o.min * scale, o.max * scale, r.median * scale, r.min * scale, r.max * scale, unit);
    if (ratio)
        std::printf("  ours / reference %.2f (%.2f-%.2f)", o.median / r.median, o.min / r.max, o.max / r.min);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    double seconds = 10.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(0.1, std::atof(argv[i] + 10));
    }
    constexpr int kClients = 16;
    constexpr int kBurst = 10000;
    // The server's connection lines would drown the report.
    std::ostringstream quiet;
    std::streambuf* savedErr = std::cerr.rdbuf(quiet.rdbuf());

    auto* registry = THParameterManager::getInstance();
    for (int i = 0; i < kClients; ++i)
        registry->CreateFloatParameter("Bench/Slider" + std::to_string(i), 0.0f, 1000000.0f, 0.0f);
    benchsupport::TempFolder folder;
    WebSocketRequestHandler::install();
    WebEditServer ours(nullptr);
    WebEditServer::config()->set("BaseDir", folder.file("").substr(0, folder.file("").size() - 1));
    ours.run();
    const uint16_t oursPort = PortScanner::getInstance()->port();
    const PortScanner referencePort(PortScanner::kFirstPort, PortScanner::kLastPort, quiet);
    if (!ours.isRunning() || referencePort.port() == 0) {
        std::cerr.rdbuf(savedErr);
        std::fprintf(stderr, "no server could start\n");
        return 1;
    }
    // The reference with the same parameters and as many threads as ours.
    Poco::ThreadPool referenceThreads(2, WebEditServer::kFileThreads + WebEditServer::kDefaultWebSocketConnections);
    Poco::Net::HTTPServer reference(new EchoFactory, referenceThreads, referencePort.socket(),
                                    new Poco::Net::HTTPServerParams);
    reference.start();

    std::printf("WebSocket parameters: %d clients x 100 setvalue/s for %.1f s per run, %d alternating runs, loopback\n",
                kClients, seconds, runs);
    bool allOk = true;
    std::vector<double> o50, r50, o95, r95, o99, r99, oMax, rMax, oRate, rRate, oPer, rPer;
    for (int run = 0; run < runs && allOk; ++run) {
        LoadResult o, r;
        if (run % 2 == 0) {
            o = Load(oursPort, false, kClients, seconds);
            r = Load(referencePort.port(), true, kClients, seconds);
        } else {
            r = Load(referencePort.port(), true, kClients, seconds);
            o = Load(oursPort, false, kClients, seconds);
        }
        if (!o.ok || !r.ok || !o.lastValuesArrived) {
            std::printf("  run %d: ours %s, reference %s, every client's last value %s\n", run, o.ok ? "ok" : "failed",
                        r.ok ? "ok" : "failed", o.lastValuesArrived ? "arrived" : "did NOT arrive");
            allOk = false;
            break;
        }
        o50.push_back(Percentile(o.times, 0.50));
        r50.push_back(Percentile(r.times, 0.50));
        o95.push_back(Percentile(o.times, 0.95));
        r95.push_back(Percentile(r.times, 0.95));
        o99.push_back(Percentile(o.times, 0.99));
        r99.push_back(Percentile(r.times, 0.99));
        oMax.push_back(o.times.back());
        rMax.push_back(r.times.back());
        oRate.push_back(o.messagesPerSecond);
        rRate.push_back(r.messagesPerSecond);
    }
    if (!o50.empty()) {
        std::printf("round trip, setvalue to its value push (ours) or echo (reference); every client's last value arrived\n");
        Print("p50", o50, r50, 1e3, "ms", true);
        Print("p95", o95, r95, 1e3, "ms", true);
        Print("p99", o99, r99, 1e3, "ms", true);
        Print("max", oMax, rMax, 1e3, "ms", true);
        Print("messages/s", oRate, rRate, 1.0, "", false);
        std::printf("  targets: p50 and p99 ours / reference <= 5\n");
    }

    // The burst.
    auto* slider = static_cast<CountingParameter*>(registry->RegistParameter(new CountingParameter("Bench/Burst")));
    std::vector<double> oBurst, rBurst, calls;
    bool finalRight = true;
    for (int run = 0; run < runs && allOk; ++run) {
        slider->SetValue(ParameterValue(0.0f));
        Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000);
        const long before = slider->calls.load();
        bool okO = false, okR = false;
        const double tO = Burst(oursPort, false, "Bench/Burst", kBurst, okO);
        Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000);
        const double tR = Burst(referencePort.port(), true, "Bench/Burst", kBurst, okR);
        if (!okO || !okR) {
            allOk = false;
            break;
        }
        finalRight = finalRight && slider->GetValue().floatValue == float(kBurst);
        calls.push_back(double(slider->calls.load() - before));
        oBurst.push_back(tO);
        rBurst.push_back(tR);
    }
    if (!oBurst.empty()) {
        std::printf("burst of %d values for one slider: final value %s\n", kBurst, finalRight ? "right" : "WRONG");
        Print("to last push", oBurst, rBurst, 1e3, "ms", true);
        const Spread c = SpreadOf(calls);
        std::printf("  SetValue calls per burst %.0f (%.0f-%.0f) of %d values\n", c.median, c.min, c.max, kBurst);
    }
    reference.stopAll(true);
    std::cerr.rdbuf(savedErr);
    return allOk && finalRight ? 0 : 1;
}
