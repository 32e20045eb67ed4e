#pragma once
// The remastering link's peers in tests: the real plug-in with the real libtonecraft loaded in
// this process and registered in the simulated hardware layer behind a recorder of the calls
// that reach it (with scripted faults), and tonehaven-audio-server in a process of its own
// hosting the same plug-in, reached through the hardware layer's client side.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioServerPlugIn.h"
#include "CFValues.h"
#include "FakePlugInHost.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "RemotePlugIn.h"
#include "SerialQueue.h"
#include "SimAudioEngine.h"
#include "SimHal.h"
#include "libtonecraft.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace vividtest {

using namespace platform;
namespace fs = std::filesystem;

inline constexpr const char* kBundle = "org.tonehaven.qxaudiodevice.audio-plugin";
inline constexpr const char* kInterfaceName = "TEVO Qx Audio Device";

template <class Condition>
bool WaitFor(Condition condition, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

// An install root with the plug-in's folder and libtonecraft (with its impulse response),
// folders not writable by others as the plug-in demands; TONEHAVEN_INSTALL_ROOT names it.
class PlugInInstall {
public:
    PlugInInstall() {
        const std::string root = m_dir.file("root");
        const std::string driver = root + "/usr/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver";
        CopyFile(TH_PLUGIN_MODULE, driver + "/TEVO_QX_AUDIO_Plugin.so", 0755);
        CopyFile(TH_PLUGIN_INFO, driver + "/Info.xml", 0644);
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_INSTALL_ROOT", root.c_str());
        const std::string library = InstallLayout::LibTonecraftPath();
        CopyFile(TH_LIBTONECRAFT, library, 0755);
        const fs::path response = fs::path(TH_LIBTONECRAFT).parent_path() / "libtonecraftG.bin";
        if (fs::exists(response))
            CopyFile(response.string(), (fs::path(library).parent_path() / "libtonecraftG.bin").string(), 0644);
        for (fs::path p = fs::path(library).parent_path(); p.string().size() > m_dir.path().size(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        chmod(m_dir.path().c_str(), 0755);
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_env;
};

// The plug-in's driver interface with every property call on the plug-in object logged and
// open to scripted faults. Log lines: "<op> <selector>" with, for a record set, " <type>:<first
// body word>" ("set TVO6 3:0"); ops are has, settable, size, get, set.
class RecordingPlugIn {
public:
    explicit RecordingPlugIn(AudioServerPlugInDriverRef real) : m_real(real), m_table(**real) {
        s_self = this;
        m_table.HasProperty = HasProperty;
        m_table.GetPropertyDataSize = GetPropertyDataSize;
        m_table.GetPropertyData = GetPropertyData;
        m_table.SetPropertyData = SetPropertyData;
    }
    ~RecordingPlugIn() { s_self = nullptr; }
    AudioServerPlugInDriverRef ref() { return &m_tablePointer; }

    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }
    // The next `times` sets of the selector answer the status without reaching the plug-in.
    void failSets(const char (&selector)[5], OSStatus status, int times = 1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failSets[FourCC(selector)] = {status, times};
    }
    // The next `times` gets of the selector answer the status without reaching the plug-in.
    void failGets(const char (&selector)[5], OSStatus status, int times = 1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failGets[FourCC(selector)] = {status, times};
    }
    // The next get of the sample offset answers this number instead.
    void answerNextOffset(int8_t offset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_offsets.push_back(offset);
    }
    // Called after every set that reached the plug-in (outside the recorder's lock).
    std::function<void(const std::string& line)> afterSet;
    // The next get of a record (CF form) answers a byte block of these bytes instead.
    void answerNext(std::vector<UInt8> bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(std::move(bytes));
    }

private:
    static std::string Record(const void* bytes, size_t size) {
        if (size < 8)
            return " short:" + std::to_string(size);
        UInt32 type;
        SInt32 word;
        std::memcpy(&type, bytes, 4);
        std::memcpy(&word, static_cast<const UInt8*>(bytes) + 4, 4);
        return " " + std::to_string(type) + ":" + std::to_string(word);
    }
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(std::move(line));
    }
    static Boolean HasProperty(AudioServerPlugInDriverRef, AudioObjectID object, pid_t pid,
                               const AudioObjectPropertyAddress* a) {
        s_self->add("has " + FourCCText(a->mSelector));
        return (*s_self->m_real)->HasProperty(s_self->m_real, object, pid, a);
    }
    static OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef, AudioObjectID object, pid_t pid,
                                        const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32* out) {
        s_self->add("size " + FourCCText(a->mSelector));
        return (*s_self->m_real)->GetPropertyDataSize(s_self->m_real, object, pid, a, qs, q, out);
    }
    static OSStatus GetPropertyData(AudioServerPlugInDriverRef, AudioObjectID object, pid_t pid,
                                    const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32 size,
                                    UInt32* outSize, void* out) {
        s_self->add("get " + FourCCText(a->mSelector));
        {
            std::lock_guard<std::mutex> lock(s_self->m_mutex);
            auto it = s_self->m_failGets.find(a->mSelector);
            if (it != s_self->m_failGets.end() && it->second.second > 0) {
                --it->second.second;
                return it->second.first;
            }
        }
        const OSStatus status = (*s_self->m_real)->GetPropertyData(s_self->m_real, object, pid, a, qs, q, size, outSize, out);
        const bool record = a->mSelector == FourCC("TVO6") || a->mSelector == FourCC("TVO8");
        if (status == noErr && record) {
            std::lock_guard<std::mutex> lock(s_self->m_mutex);
            if (!s_self->m_answers.empty()) {
                CFTypeRef old = nullptr;
                if (*outSize == sizeof old)
                    std::memcpy(&old, out, sizeof old);
                CFRelease(old);
                const auto& bytes = s_self->m_answers.front();
                CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
                std::memcpy(out, &data, sizeof data);
                *outSize = sizeof data;
                s_self->m_answers.pop_front();
            }
        }
        if (status == noErr && a->mSelector == FourCC("TVO3")) {
            std::lock_guard<std::mutex> lock(s_self->m_mutex);
            if (!s_self->m_offsets.empty()) {
                CFTypeRef old = nullptr;
                std::memcpy(&old, out, sizeof old);
                CFRelease(old);
                const int8_t offset = s_self->m_offsets.front();
                s_self->m_offsets.pop_front();
                CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt8Type, &offset);
                std::memcpy(out, &number, sizeof number);
            }
        }
        return status;
    }
    static OSStatus SetPropertyData(AudioServerPlugInDriverRef, AudioObjectID object, pid_t pid,
                                    const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32 size,
                                    const void* data) {
        std::string line = "set " + FourCCText(a->mSelector);
        if ((a->mSelector == FourCC("TVO6") || a->mSelector == FourCC("TVO8")) && size == sizeof(CFTypeRef) && data) {
            CFTypeRef ref;
            std::memcpy(&ref, data, sizeof ref);
            if (CFGetTypeID(ref) == kCFDataTypeID)
                line += Record(CFDataGetBytePtr(static_cast<CFDataRef>(ref)),
                               size_t(CFDataGetLength(static_cast<CFDataRef>(ref))));
        } else if ((a->mSelector == FourCC("TVO7") || a->mSelector == FourCC("TVO9")) && data) {
            line += Record(data, size);
        }
        s_self->add(line);
        {
            std::lock_guard<std::mutex> lock(s_self->m_mutex);
            auto it = s_self->m_failSets.find(a->mSelector);
            if (it != s_self->m_failSets.end() && it->second.second > 0) {
                --it->second.second;
                return it->second.first;
            }
        }
        const OSStatus status = (*s_self->m_real)->SetPropertyData(s_self->m_real, object, pid, a, qs, q, size, data);
        if (s_self->afterSet)
            s_self->afterSet(line);
        return status;
    }

    static inline RecordingPlugIn* s_self = nullptr;
    AudioServerPlugInDriverRef m_real;
    AudioServerPlugInDriverInterface m_table;
    AudioServerPlugInDriverInterface* m_tablePointer = &m_table;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::map<UInt32, std::pair<OSStatus, int>> m_failSets;
    std::deque<std::vector<UInt8>> m_answers;
    std::map<UInt32, std::pair<OSStatus, int>> m_failGets;
    std::deque<int8_t> m_offsets;
};

// The real plug-in in this process over a fake host, with one simulated engine of the
// interface, registered in the simulated hardware layer behind a RecordingPlugIn; the DAC and
// the interface as devices of the hardware layer.
class InProcessPlugIn : public ::testing::Test {
protected:
    void SetUp() override {
        m_hal.reset();
        m_install = std::make_unique<PlugInInstall>();
        sim::SimAudioEngine::Options options;
        options.uniqueID = "vivid-interface";
        options.description = kInterfaceName;
        options.regionSizes = {8, 65536, 65536, 65536, 131072};
        m_engine = sim::SimAudioEngine::Publish(options);
        CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
        CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
        m_driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
        CFRelease(type);
        CFRelease(text);
        ASSERT_NE(m_driver, nullptr);
        ASSERT_EQ((*m_driver)->Initialize(m_driver, m_host.host()), 0);
        m_recorder = std::make_unique<RecordingPlugIn>(m_driver);
        m_hal.addDevice(sim::DeviceSpec::Dac());
        m_interface = m_hal.addDevice(sim::DeviceSpec::Interface(false));
        m_plugInID = m_hal.registerPlugIn(kBundle, m_recorder->ref());
    }
    void TearDown() override {
        m_hal.reset();
        if (auto* plugIn = ItfAudioPlugIn_Driver::GetInstance())
            plugIn->Deactivate();
        GlobalSerialQueue().sync([] {});
        if (m_engine)
            m_engine->Terminate();
        m_recorder.reset();
    }
    std::vector<std::string> log() const { return m_recorder->log(); }
    // The log's lines that start with the text.
    std::vector<std::string> logOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : log())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    sim::SimHal& m_hal = sim::SimHal::Install();
    std::unique_ptr<PlugInInstall> m_install;
    std::shared_ptr<sim::SimAudioEngine> m_engine;
    AudioServerPlugInDriverRef m_driver = nullptr;
    FakePlugInHost m_host;
    std::unique_ptr<RecordingPlugIn> m_recorder;
    std::shared_ptr<sim::SimDevice> m_interface;
    AudioObjectID m_plugInID = 0;
};

// tonehaven-audio-server hosting the plug-in with one simulated interface, at a socket path
// that stays the same for the whole process (the client side keeps the first one it is given);
// the simulated hardware layer of this process has the DAC and the interface with its plug-in
// registered, which the layer reaches through the server.
class ServerPlugIn : public ::testing::Test {
protected:
    static const std::string& SocketPath() {
        // The folder lives as long as the process and goes with it: removed at its exit, by the
        // process that made it (not by a forked child that exits).
        static const pid_t owner = ::getpid();
        static testsupport::TempDir* dir = [] {
            std::atexit([] {
                if (::getpid() == owner)
                    delete dir;
            });
            return new testsupport::TempDir;
        }();
        static const std::string path = dir->file("server.sock");
        return path;
    }
    void SetUp() override {
        m_hal.reset();
        m_install = std::make_unique<PlugInInstall>();
        m_socketEnv = std::make_unique<ScopedEnv>("TONEHAVEN_AUDIO_SERVER_SOCKET", SocketPath().c_str());
        m_hal.addDevice(sim::DeviceSpec::Dac());
        m_hal.addDevice(sim::DeviceSpec::Interface(true));
        // The child's environment, made before any fork.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            for (const char* name : {"TONEHAVEN_HAL=", "TONEHAVEN_HAL_DEVICES=", "XDG_CONFIG_HOME="})
                if (entry.rfind(name, 0) == 0)
                    goto skip;
            m_environment.push_back(entry);
        skip:;
        }
        m_environment.push_back("TONEHAVEN_HAL=sim");
        m_environment.push_back("TONEHAVEN_HAL_DEVICES=interface-plugin");
        m_environment.push_back("XDG_CONFIG_HOME=" + m_install->file("config"));
        m_log = m_install->file("server.log");
    }
    void TearDown() override {
        Stop(SIGKILL);
        m_hal.reset();
    }
    // Starts the server; with `wait`, until it answers.
    void Start(bool wait = true) {
        std::vector<char*> envp;
        for (auto& e : m_environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const testsupport::TestChild child;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            child.tie(log);
            execle(TH_AUDIO_SERVER, TH_AUDIO_SERVER, static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        close(log);
        m_pid = pid;
        if (wait) {
            RemotePlugIn probe(SocketPath());
            ASSERT_TRUE(WaitFor([&] { return probe.TranslateBundleID(kBundle) != 0 || !Running(); })) << Log();
            ASSERT_TRUE(Running()) << Log();
            ASSERT_TRUE(WaitForInterface(probe)) << Log();
            // The process's own client may still hold a connection to a server stopped before:
            // its first call fails; let that happen here.
            ASSERT_TRUE(WaitFor([] { return RemotePlugIn::Shared().TranslateBundleID(kBundle) != 0; }, 5)) << Log();
        }
    }
    // The plug-in attaches its engines after it answers: wait until the interface's streams
    // answer the size of a record.
    static bool WaitForInterface(RemotePlugIn& probe) {
        const AudioObjectID proxy = probe.TranslateBundleID(kBundle);
        const std::string name = kInterfaceName;
        return WaitFor([&] {
            UInt32 size = 0;
            return probe.GetPropertyDataSize(proxy, {FourCC("TVO7"), kAudioObjectPropertyScopeGlobal, 0},
                                             UInt32(name.size()), name.data(), &size) == noErr &&
                   size == sizeof(REMASTER_PARAMETER);
        });
    }
    bool Running() {
        const pid_t pid = m_pid.load();
        if (pid <= 0)
            return false;
        int status;
        return waitpid(pid, &status, WNOHANG) != pid;
    }
    void Stop(int signal) {
        const pid_t pid = m_pid.exchange(-1);
        if (pid > 0) {
            kill(pid, signal);
            int status;
            waitpid(pid, &status, 0);
        }
    }
    std::string Log() const {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    sim::SimHal& m_hal = sim::SimHal::Install();
    std::unique_ptr<PlugInInstall> m_install;
    std::unique_ptr<ScopedEnv> m_socketEnv;
    std::vector<std::string> m_environment;
    std::string m_log;
    std::atomic<pid_t> m_pid{-1};
};

// Reads records as another program would: a connection of its own, a select, then a get.
class Reader {
public:
    explicit Reader(const std::string& socket) : m_client(socket) {}
    // The sample offset ('TVO3'), nothing when the server did not answer.
    std::optional<int> offset() {
        const AudioObjectID proxy = m_client.TranslateBundleID(kBundle);
        const AudioObjectPropertyAddress a{FourCC("TVO3"), kAudioObjectPropertyScopeGlobal, 0};
        CFTypeRef value = nullptr;
        UInt32 size = sizeof value;
        std::optional<int> out;
        int8_t v = 0;
        if (proxy && m_client.GetPropertyData(proxy, a, 0, nullptr, &size, &value) == noErr &&
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt8Type, &v))
            out = v;
        CFRelease(value);
        return out;
    }
    // The record's first body word, nothing when the server did not answer.
    template <class T>
    std::optional<T> read(UInt32 type) {
        const AudioObjectID proxy = m_client.TranslateBundleID(kBundle);
        if (!proxy)
            return std::nullopt;
        const AudioObjectPropertyAddress a{FourCC("TVO6"), kAudioObjectPropertyScopeGlobal, 0};
        CFStringRef name = CFStringCreateWithUtf8(kInterfaceName);
        REMASTER_PARAMETER select{};
        select.type = type;
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&select), sizeof select);
        const bool selected = m_client.SetPropertyData(proxy, a, sizeof name, &name, sizeof data, &data) == noErr;
        CFRelease(data);
        CFTypeRef answer = nullptr;
        UInt32 size = sizeof answer;
        const bool got = selected && m_client.GetPropertyData(proxy, a, sizeof name, &name, &size, &answer) == noErr &&
                         answer && CFDataGetLength(static_cast<CFDataRef>(answer)) == 12;
        CFRelease(name);
        std::optional<T> value;
        if (got) {
            T v;
            std::memcpy(&v, CFDataGetBytePtr(static_cast<CFDataRef>(answer)) + 4, sizeof v);
            value = v;
        }
        CFRelease(answer);
        return value;
    }

private:
    RemotePlugIn m_client;
};

}  // namespace vividtest
