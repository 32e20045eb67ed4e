// One tick of the host's 50 ms timer while a song plays from a 100,000-song library, with two
// WebSocket clients registered for what the tick publishes (the meters, the clip state, the
// play position and status). A tick is timed from its start until both clients hold every push
// it made (a marker value set after the tick is the last push). Beside it, in the same run, a
// minimal POCO WebSocket echo server sends the same pushes (the texts client 0 received in the
// same tick of ours, then the marker) to two clients of its own, timed the same way.
// Between ticks, and outside the timing, the simulated device plays 46 ms of the song through
// the host's audio callback, so the meters and the position move, and the song's end moves the
// tick to the next song of the library; the player's reader then refills its ring, and both
// sides are timed once it rests. Each tick of ours is followed at once by the reference's. Prints the median with min-max over the runs of each
// side's mean and p99 tick, and ours / reference (below 1 = faster; target <= 3).
// Arguments: --runs=N (5), --ticks=N per run (1000).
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
#include <stdlib.h>
#include <sys/stat.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "PeerBench.h"
#include "SimHal.h"
#include "THAudioDeviceManager.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "common/database/LibrarySongs.h"
#include "daw/player/AudioFilePlayerBase.h"
#include "module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"
#include "platform/system/Resources.h"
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
const std::string kMarker = "Bench/TickDone";
constexpr int kSongSeconds = 10;
constexpr int kRate = 44100;

// What the tick publishes; the clients register each of them.
const char* const kAddresses[] = {"LevelMeter/LevelMeterValueLch",  "LevelMeter/LevelMeterValueRch",
                                  "LevelMeter/ClipStatus",          "PlayerInformation/CurrentTime",
                                  "PlayerInformation/CurrentTimeBarPosition", "PlayerInformation/PlayerStatus"};

// The reference's server side: every upgraded connection is kept so that the main thread can
// send on it; the handler's thread echoes whatever arrives until the peer closes.
std::mutex g_referenceMutex;
std::vector<WebSocket*> g_referenceSockets;

class EchoHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        try {
            WebSocket ws(request, response);
            ws.setReceiveTimeout(Poco::Timespan(0, 0));
            ws.setNoDelay(true);
            {
                std::lock_guard<std::mutex> lock(g_referenceMutex);
                g_referenceSockets.push_back(&ws);
            }
            Poco::Buffer<char> buffer(0);
            for (;;) {
                buffer.resize(0, false);
                int flags = 0;
                const int n = ws.receiveFrame(buffer, flags);
                if ((n == 0 && flags == 0) || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
                    break;
                ws.sendFrame(buffer.begin(), int(buffer.size()), WebSocket::FRAME_TEXT);
            }
            std::lock_guard<std::mutex> lock(g_referenceMutex);
            g_referenceSockets.erase(std::remove(g_referenceSockets.begin(), g_referenceSockets.end(), &ws),
                                     g_referenceSockets.end());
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

// A client reading on its own thread: keeps the messages since the last marker and signals
// each marker value it sees.
class Client {
public:
    explicit Client(uint16_t port)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        m_ws = std::make_unique<WebSocket>(session, request, response);
        m_ws->setReceiveTimeout(Poco::Timespan(30, 0));
        m_ws->setNoDelay(true);
        m_thread = std::thread([this] { read(); });
    }
    ~Client()
    {
        try {
            m_ws->shutdown();
        } catch (const Poco::Exception&) {
        }
        m_thread.join();
    }
    void send(const std::string& message) { m_ws->sendFrame(message.data(), int(message.size())); }
    // Waits for the marker value; the messages that came before it since the last marker.
    bool waitFor(int marker, std::vector<std::string>* before, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lastMarker == marker || m_closed; }))
            return false;
        if (before != nullptr)
            *before = m_beforeMarker;
        return m_lastMarker == marker;
    }

private:
    void read()
    {
        const std::string head = std::string("value") + kSep + kMarker + kSep;
        std::vector<std::string> pending;
        try {
            Poco::Buffer<char> buffer(0);
            for (;;) {
                buffer.resize(0, false);
                int flags = 0;
                const int n = m_ws->receiveFrame(buffer, flags);
                if ((n == 0 && flags == 0) || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE)
                    break;
                std::string message(buffer.begin(), buffer.size());
                if (message.compare(0, head.size(), head) == 0) {
                    const size_t at = message.find(kSep, head.size());
                    const int value = int(std::lround(std::atof(message.c_str() + (at == std::string::npos ? head.size() : at + 1))));
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_beforeMarker.swap(pending);
                    pending.clear();
                    m_lastMarker = value;
                    m_arrived.notify_all();
                } else {
                    pending.push_back(std::move(message));
                }
            }
        } catch (const Poco::Exception&) {
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_arrived.notify_all();
    }

    std::unique_ptr<WebSocket> m_ws;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_beforeMarker;
    int m_lastMarker = INT32_MIN;
    bool m_closed = false;
};

// Seconds of 1 kHz stereo whose level ramps from -40 dBFS to 0 dBFS every second, so that the
// meters move on every tick.
bool WriteRampWav(const std::string& path)
{
    const uint32_t frames = kRate * kSongSeconds, data = frames * 4;
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto text = [&](const char* s) { bytes.insert(bytes.end(), s, s + std::strlen(s)); };
    text("RIFF"), put(36 + data, 4), text("WAVEfmt "), put(16, 4), put(1, 2), put(2, 2), put(kRate, 4);
    put(kRate * 4, 4), put(4, 2), put(16, 2), text("data"), put(data, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double dB = -40.0 + 40.0 * double(i % kRate) / kRate;
        const auto v = int16_t(std::lround(32000.0 * std::pow(10.0, dB / 20.0) * std::sin(2.0 * M_PI * 1000.0 * i / kRate)));
        put(uint16_t(v), 2), put(uint16_t(v), 2);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / double(v.size());
}

// Registers the clients for the tick's addresses and the marker, then sets the marker until
// both have seen it (a registration is answered before a later push).
bool Register(Client& a, Client& b, THParameter* marker, int& next)
{
    for (Client* c : {&a, &b}) {
        for (const char* address : kAddresses)
            c->send(std::string("registparam") + kSep + address);
        c->send(std::string("registparam") + kSep + kMarker);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int value = next++;
        marker->SetValue(ParameterValue(float(value)));
        if (a.waitFor(value, nullptr, 100) && b.waitFor(value, nullptr, 100))
            return true;
    }
    return false;
}

// Waits (50 ms at most) until the player's reader has not written into the ring for 3 ms: it
// rests once the ring is full, or at the song's end.
void WaitUntilTheReaderRests(CAudioFilePlayerBase& player)
{
    const auto until = Clock::now() + std::chrono::milliseconds(50);
    double last = player.GetBufferFilledPercent();
    auto stableSince = Clock::now();
    while (Clock::now() < until && Clock::now() - stableSince < std::chrono::milliseconds(3)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double now = player.GetBufferFilledPercent();
        if (now != last) {
            last = now;
            stableSince = Clock::now();
        }
    }
}

void Print(const char* what, const std::vector<double>& ours, const std::vector<double>& ref)
{
    const Spread o = SpreadOf(ours), r = SpreadOf(ref);
    std::printf("  %-10s ours %8.1f us (%.1f-%.1f)  reference %8.1f us (%.1f-%.1f)  ours / reference %.2f (%.2f-%.2f)\n",
                what, o.median * 1e6, o.min * 1e6, o.max * 1e6, r.median * 1e6, r.min * 1e6, r.max * 1e6,
                o.median / r.median, o.min / r.max, o.max / r.min);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5, ticks = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--ticks=", 8) == 0)
            ticks = std::max(10, std::atoi(argv[i] + 8));
    }
    benchsupport::TempFolder folder;
    ::mkdir(folder.file("preferences").c_str(), 0700);
    ::mkdir(folder.file("resources").c_str(), 0700);
    ::setenv("TONEHAVEN_PREFERENCES", folder.file("preferences").c_str(), 1);
    platform::setResourcesFolder(folder.file("resources"));
    std::ostringstream quiet;
    std::streambuf* savedErr = std::cerr.rdbuf(quiet.rdbuf());
    juce::MessageManager::getInstance();

    // The simulated built-in output, stepped by this program.
    auto& hal = platform::sim::SimHal::Install();
    hal.reset();
    auto device = hal.addDevice(platform::sim::DeviceSpec::BuiltIn());
    device->setClockMode(platform::sim::ClockMode::Stepped);
    PlayerInformationParameter::setup();
    RecorderInformationParameter::setup();
    ProcessControlParameter::setup();
    SongListControlParameter::setup();
    LevelMeterParameter::setup();
    auto* registry = THParameterManager::getInstance();
    THParameter* marker = registry->CreateFloatParameter(kMarker, -1e9f, 1e9f, -1.0f);
    auto* manager = CTHAudioDeviceManager::getInstance();
    manager->initialize();
    manager->scanAllDevices();
    if (manager->open("Built-in Audio", "", kRate, 0, 0, 512) != "") {
        std::cerr.rdbuf(savedErr);
        std::fprintf(stderr, "the simulated device did not open\n");
        return 1;
    }

    // The library: 100,000 rows as an import makes them, each playing the same 10 s song.
    const std::string song = folder.file("ramp \xc3\xa9.wav");
    if (!WriteRampWav(song)) {
        std::cerr.rdbuf(savedErr);
        std::fprintf(stderr, "cannot write the song\n");
        return 1;
    }
    std::vector<TonehavenPlaylistRecord> rows = benchsupport::LibrarySongs();
    for (auto& r : rows) {
        r.FilePaths = "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + song +
                      "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample "
                      "type=\"integer\">-1</StopSample></File></Track></Section></FileInfo>";
        r.FileFormat = "WAV";
        r.SampleRate = kRate;
        r.BitsPerSample = Poco::UInt16(16);
        r.NumChannels = 2;
        r.SetTotalTime(kSongSeconds);
    }
    auto library = std::make_unique<TonehavenPlaylist>("Library");
    library->OpenTable(folder.file("library.db"), true);
    library->WriteRecords(rows);
    const auto firstID = Poco::UInt64(library->GetLastInsertID()) - Poco::UInt64(rows.size()) + 1;

    CTHHost* host = CTHHost::CreateInstance();
    host->setPlayerMode(CTHHost::kListInOrder);
    host->setRepeat(true);
    if (!host->SetPlayerCurrentSong(library.get(), firstID, false)) {
        std::cerr.rdbuf(savedErr);
        std::fprintf(stderr, "the first song did not open\n");
        return 1;
    }
    host->SetPlayerStatus(CTHHost::kPlaying);

    // Our server and the reference.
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
    Poco::ThreadPool referenceThreads(2, WebEditServer::kFileThreads + WebEditServer::kDefaultWebSocketConnections);
    Poco::Net::HTTPServer reference(new EchoFactory, referenceThreads, referencePort.socket(), new Poco::Net::HTTPServerParams);
    reference.start();

    int markerValue = 0;
    bool ok = true;
    size_t songChanges = 0, pushes = 0;
    std::vector<double> oMean, rMean, o99, r99, oMax, rMax;
    // Ours' ticks that moved to another song, apart from the rest: where the spikes come from.
    std::vector<double> changeTicks, plainTicks, allOurs, allReference;
    // How long the call of ours' tick takes (its work and its writes), without the clients' reading.
    std::vector<double> callTimes;
    {
        Client a(oursPort), b(oursPort);
        Client ra(referencePort.port()), rb(referencePort.port());
        ok = Register(a, b, marker, markerValue);
        for (int wait = 0; wait < 1000; ++wait) {
            {
                std::lock_guard<std::mutex> lock(g_referenceMutex);
                if (g_referenceSockets.size() == 2)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::cerr.rdbuf(savedErr);
        std::printf("host timer tick: 100,000-song library, 2 clients, %d ticks x %d runs, loopback\n", ticks, runs);
        // The reference's server side of the two connections.
        std::vector<WebSocket*> sockets;
        {
            std::lock_guard<std::mutex> lock(g_referenceMutex);
            sockets = g_referenceSockets;
        }
        for (int run = 0; run < runs && ok; ++run) {
            std::vector<double> oTimes, rTimes;
            for (int t = 0; t < ticks && ok; ++t) {
                // 46 ms of the song through the device, then the reader refills the ring as it
                // would between two ticks; both sides are timed once it rests again (it takes
                // the player's input lock, which the tick's position read also takes).
                device->step(4);
                if (CAudioFilePlayerBase* player = host->getCurrentPlayer())
                    WaitUntilTheReaderRests(*player);
                const Poco::UInt64 before = host->GetCurrentRecordID();
                std::vector<std::string> published;
                int value = markerValue++;
                auto t0 = Clock::now();
                host->timerCallback();
                callTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                marker->SetValue(ParameterValue(float(value)));
                ok = a.waitFor(value, &published) && b.waitFor(value, nullptr);
                oTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                const bool changed = host->GetCurrentRecordID() != before;
                songChanges += changed;
                (changed ? changeTicks : plainTicks).push_back(oTimes.back());
                pushes += published.size();
                if (!ok)
                    break;
                // The reference starts from the same rest as ours (after a song change the new
                // song's reader fills the whole ring first).
                if (CAudioFilePlayerBase* player = host->getCurrentPlayer())
                    WaitUntilTheReaderRests(*player);
                // The reference, right after, under the same conditions: what client 0 received
                // in this tick of ours, then the marker, to each of its two clients.
                value = markerValue++;
                char number[32];
                std::snprintf(number, sizeof number, "%d.000000", value);
                const std::string last = std::string("value") + kSep + kMarker + kSep + "f" + kSep + number;
                t0 = Clock::now();
                for (WebSocket* ws : sockets) {
                    for (const std::string& m : published)
                        ws->sendFrame(m.data(), int(m.size()), WebSocket::FRAME_TEXT);
                    ws->sendFrame(last.data(), int(last.size()), WebSocket::FRAME_TEXT);
                }
                ok = ra.waitFor(value, nullptr) && rb.waitFor(value, nullptr);
                rTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            if (!ok)
                break;
            allOurs.insert(allOurs.end(), oTimes.begin(), oTimes.end());
            allReference.insert(allReference.end(), rTimes.begin(), rTimes.end());
            oMean.push_back(Mean(oTimes));
            rMean.push_back(Mean(rTimes));
            o99.push_back(Percentile(oTimes, 0.99));
            r99.push_back(Percentile(rTimes, 0.99));
            oMax.push_back(Percentile(oTimes, 1.0));
            rMax.push_back(Percentile(rTimes, 1.0));
        }
        std::cerr.rdbuf(quiet.rdbuf());
    }
    if (ok && !oMean.empty()) {
        std::printf("  %.1f pushes per tick besides the marker, %zu song changes in the ticks\n",
                    double(pushes) / double(oMean.size() * size_t(ticks)), songChanges);
        Print("mean", oMean, rMean);
        Print("p99", o99, r99);
        Print("max", oMax, rMax);
        {
            const Spread o = SpreadOf(allOurs), r = SpreadOf(allReference);
            std::printf("  all ticks: median ours %.1f us, reference %.1f us, ours / reference %.2f; "
                        "ours' call alone: median %.1f us\n",
                        o.median * 1e6, r.median * 1e6, o.median / r.median, SpreadOf(callTimes).median * 1e6);
        }
        if (!changeTicks.empty() && !plainTicks.empty()) {
            const Spread c = SpreadOf(changeTicks), p = SpreadOf(plainTicks);
            std::printf("  ours' ticks with a song change: median %.1f us (%.1f-%.1f); without: mean %.1f us, "
                        "median %.1f us, max %.1f us\n",
                        c.median * 1e6, c.min * 1e6, c.max * 1e6, Mean(plainTicks) * 1e6, p.median * 1e6, p.max * 1e6);
        }
        std::printf("  target: mean ours / reference <= 3; p99 of ours %.2f %% of the 50 ms tick\n",
                    100.0 * SpreadOf(o99).median / 0.05);
    } else {
        std::printf("  a push did not arrive\n");
    }
    reference.stopAll(true);
    host->SetPlayerStatus(CTHHost::kStopped);
    CTHHost::ReleaseInstance();
    library.reset();
    delete CTHAudioDeviceManager::getInstanceWithoutCreating();
    std::cerr.rdbuf(savedErr);
    return ok ? 0 : 1;
}
