// A 'TVO6' get (the render preset of the interface, by its name) three ways in the same run:
// through tonehaven-audio-server over its socket (RemotePlugIn), through the plug-in's driver
// table in this process, and the least a socket round trip costs: the same request frame sent
// over a Unix socket pair to a thread that echoes it whole. Each case times every call; a run
// is kCalls calls, the runs take turns. Prints per case p50 and p99 (median [min-max] over the
// runs) and the ratios of the p50s, ours / reference; target socket / echo <= 2.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AudioServerProtocol.h"
#include "FakePlugInHost.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "RemotePlugIn.h"
#include "SimAudioEngine.h"
#include "libtonecraft.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr int kCalls = 4000;
constexpr const char* kBundle = "org.tonehaven.qxaudiodevice.audio-plugin";
constexpr const char* kName = "TEVO Qx Audio Device";
const AudioObjectPropertyAddress kTVO6{FourCC("TVO6"), kAudioObjectPropertyScopeGlobal, 0};

struct Figures {
    double median, minimum, maximum;
};
Figures Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// p50 and p99 of one run of `call`, in microseconds.
template <class Call>
std::pair<double, double> Run(Call&& call) {
    std::vector<double> times;
    times.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

void Copy(const std::string& from, const std::string& to, mode_t mode) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

bool ReadAll(int fd, char* out, size_t n) {
    while (n) {
        const ssize_t r = read(fd, out, n);
        if (r <= 0)
            return false;
        out += r;
        n -= size_t(r);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i < argc; ++i)
        if (!std::strncmp(argv[i], "--runs=", 7))
            runs = std::max(5, std::atoi(argv[i] + 7));
    char tmpl[] = "/tmp/tonehaven-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0755);
    const std::string root = dir + "/root";
    const std::string driverFolder = root + "/usr/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver";
    Copy(TH_PLUGIN_MODULE, driverFolder + "/TEVO_QX_AUDIO_Plugin.so", 0755);
    Copy(TH_PLUGIN_INFO, driverFolder + "/Info.xml", 0644);
    setenv("TONEHAVEN_INSTALL_ROOT", root.c_str(), 1);
    const std::string library = InstallLayout::LibTonecraftPath();
    Copy(TH_LIBTONECRAFT, library, 0755);
    const fs::path response = fs::path(TH_LIBTONECRAFT).parent_path() / "libtonecraftG.bin";
    if (fs::exists(response))
        Copy(response.string(), (fs::path(library).parent_path() / "libtonecraftG.bin").string(), 0644);
    for (fs::path p = fs::path(library).parent_path(); p.string().size() > dir.size(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    const std::string socketPath = dir + "/server.sock";

    // The server.
    const pid_t server = fork();
    if (server == 0) {
        const int log = open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(log, 2);
        setenv("TONEHAVEN_HAL", "sim", 1);
        setenv("TONEHAVEN_HAL_DEVICES", "interface-plugin", 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("TONEHAVEN_AUDIO_SERVER_SOCKET", socketPath.c_str(), 1);
        execl(TH_AUDIO_SERVER, TH_AUDIO_SERVER, static_cast<char*>(nullptr));
        _exit(127);
    }
    RemotePlugIn client(socketPath);
    AudioObjectID proxy = 0;
    for (int i = 0; i < 3000 && !proxy; ++i) {
        proxy = client.TranslateBundleID(kBundle);
        if (!proxy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!proxy) {
        std::fprintf(stderr, "the server did not answer\n");
        kill(server, SIGKILL);
        return 1;
    }

    // The same plug-in in this process.
    sim::SimAudioEngine::Options options;
    options.uniqueID = "bench-interface";
    options.description = kName;
    options.regionSizes = {8, 65536, 65536, 65536, 131072};
    auto engine = sim::SimAudioEngine::Publish(options);
    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    FakePlugInHost host;
    if (!driver || (*driver)->Initialize(driver, host.host()) != 0)
        return 1;

    // Both select the preset for reading.
    CFStringRef qualifier = CFStringCreateWithUtf8(kName);
    REMASTER_PARAMETER select{};
    select.type = REMASTER_PARAMETER_TYPE_GET_PRESET;
    CFDataRef record = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&select), 12);
    if (client.SetPropertyData(proxy, kTVO6, sizeof qualifier, &qualifier, sizeof record, &record) != 0 ||
        (*driver)->SetPropertyData(driver, 1, getpid(), &kTVO6, sizeof qualifier, &qualifier, sizeof record,
                                   &record) != 0) {
        std::fprintf(stderr, "'TVO6' refused\n");
        kill(server, SIGKILL);
        return 1;
    }
    CFRelease(record);

    // The echo: the very frame the client sends for the get, and an answer of the same size
    // as the server's.
    audioserver::Request request;
    request.op = audioserver::Op::Get;
    request.object = 1u << 24 | 1;
    request.address = kTVO6;
    request.qualifier.type = audioserver::Value::Type::String;
    request.qualifier.bytes = kName;
    request.dataSize = 8;
    const std::string frame = audioserver::Frame(audioserver::EncodeRequest(request));
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::thread echo([fd = pair[1]] {
        std::vector<char> buffer(audioserver::kMaxFrame);
        for (;;) {
            char prefix[4];
            if (!ReadAll(fd, prefix, 4))
                return;
            const uint32_t length = audioserver::FrameLength(reinterpret_cast<const uint8_t*>(prefix));
            if (!ReadAll(fd, buffer.data(), length))
                return;
            if (write(fd, prefix, 4) != 4 || write(fd, buffer.data(), length) != ssize_t(length))
                return;
        }
    });

    std::vector<double> socketP50, socketP99, localP50, localP99, echoP50, echoP99;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        auto s = Run([&] {
            CFTypeRef value = nullptr;
            UInt32 size = sizeof value;
            if (client.GetPropertyData(proxy, kTVO6, sizeof qualifier, &qualifier, &size, &value) != 0)
                ++failures;
            CFRelease(value);
        });
        auto l = Run([&] {
            CFTypeRef value = nullptr;
            UInt32 size = 0;
            if ((*driver)->GetPropertyData(driver, 1, getpid(), &kTVO6, sizeof qualifier, &qualifier, sizeof value,
                                           &size, &value) != 0)
                ++failures;
            CFRelease(value);
        });
        auto e = Run([&] {
            char answer[4 + audioserver::kMaxFrame];
            if (write(pair[0], frame.data(), frame.size()) != ssize_t(frame.size()) ||
                !ReadAll(pair[0], answer, frame.size()))
                ++failures;
        });
        socketP50.push_back(s.first);
        socketP99.push_back(s.second);
        localP50.push_back(l.first);
        localP99.push_back(l.second);
        echoP50.push_back(e.first);
        echoP99.push_back(e.second);
    }
    shutdown(pair[0], SHUT_RDWR);
    echo.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    auto print = [](const char* name, const std::vector<double>& p50, const std::vector<double>& p99) {
        const Figures a = Summary(p50), b = Summary(p99);
        std::printf("%-34s p50 %8.2f us [%.2f-%.2f]   p99 %8.2f us [%.2f-%.2f]\n", name, a.median, a.minimum,
                    a.maximum, b.median, b.minimum, b.maximum);
    };
    std::printf("'TVO6' get, %d calls per run, %d runs (median [min-max] of the runs)\n", kCalls, runs);
    print("through the server's socket", socketP50, socketP99);
    print("in process (driver table)", localP50, localP99);
    print("echo of the frame (socket pair)", echoP50, echoP99);
    const double socket = Summary(socketP50).median, echoMedian = Summary(echoP50).median;
    std::printf("socket / echo (p50): %.2f (target <= 2)\n", socket / echoMedian);
    std::printf("socket / in process (p50): %.2f\n", socket / Summary(localP50).median);
    std::printf("socket / echo (p99): %.2f\n", Summary(socketP99).median / Summary(echoP99).median);
    if (failures)
        std::printf("failed calls: %d\n", failures);
    CFRelease(qualifier);
    (*driver)->Release(driver);
    engine->Terminate();
    fs::remove_all(dir);
    std::fflush(nullptr);
    _exit(failures ? 1 : 0);
}
