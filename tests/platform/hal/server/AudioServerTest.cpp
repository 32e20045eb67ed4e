// tonehaven-audio-server in a process of its own, with the plug-in installed under an install
// root of the test's own and the simulated interface, reached through RemotePlugIn; the same
// calls in this process over the plug-in's own library give the answers to compare with.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "AudioServerProtocol.h"
#include "FakePlugInHost.h"
#include "FileIo.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "PreferenceFile.h"
#include "RemotePlugIn.h"
#include "SerialQueue.h"
#include "SimAudioEngine.h"
#include "SimHal.h"
#include "libtonecraft.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The server program under test: the build's own, or a sanitized build of it named by
// TONEHAVEN_TEST_AUDIO_SERVER (the same cases then run under that sanitizer).
const char* ServerProgram() {
    // An empty variable counts as unset, so execl is always given a path. The result points into
    // the environment or at a literal, so the caller never frees it.
    const char* chosen = getenv("TONEHAVEN_TEST_AUDIO_SERVER");
    return chosen != nullptr && *chosen != '\0' ? chosen : TH_AUDIO_SERVER;
}

// Serves both as the ID that clients look up and as the stem of the settings file's name in SetUp.
constexpr const char* kBundle = "org.tonehaven.qxaudiodevice.audio-plugin";
// This name is the qualifier of the preset calls, the description of the in-process engine and,
// after an "R", a key in the settings file. The in-process answers match the server's only while
// both sides have an interface of this name.
constexpr const char* kName = "TEVO Qx Audio Device";
// Takes an array of exactly five chars, four and the terminator, so a selector of another length
// does not compile.
constexpr UInt32 Sel(const char (&code)[5]) { return FourCC(code); }

// Polls every 2 ms and tests the condition before the clock, so one that already holds costs no
// sleep. The deadline is looked at only between calls of the condition, and a condition that
// blocks can therefore overrun it.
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

// The value goes into the first four bytes of the body. The rest stays zero, which matters because
// 12 bytes of the record are sent and compared as hex.
REMASTER_PARAMETER Record(UInt32 type, int32_t value = 0) {
    REMASTER_PARAMETER p{};
    p.type = type;
    std::memcpy(p.body, &value, 4);
    return p;
}

// Two digits a byte, high half first, so 0x0F gives "0f" and 96 bytes give 192 characters. The
// unsigned cast keeps bytes from 0x80 up from turning negative before the shift.
std::string Hex(const void* data, size_t size) {
    std::ostringstream out;
    for (size_t i = 0; i < size; ++i)
        out << std::hex << (static_cast<const unsigned char*>(data)[i] >> 4)
            << (static_cast<const unsigned char*>(data)[i] & 15);
    return out.str();
}

// The property calls on the plug-in object, in process or through the server.
struct Calls {
    virtual ~Calls() = default;
    virtual OSStatus size(UInt32 selector, UInt32 qs, const void* q, UInt32* out) = 0;
    // On entry *size is the room at data; on return it is the number of bytes the answer has.
    // Callers must set it again before each get.
    virtual OSStatus get(UInt32 selector, UInt32 qs, const void* q, UInt32* size, void* data) = 0;
    virtual OSStatus set(UInt32 selector, UInt32 qs, const void* q, UInt32 size, const void* data) = 0;
};

// Calls the driver's function table directly, on object 1, the plug-in object itself, with this
// process as the client.
struct Local : Calls {
    explicit Local(AudioServerPlugInDriverRef d) : driver(d) {}
    static AudioObjectPropertyAddress A(UInt32 s) { return {s, kAudioObjectPropertyScopeGlobal, 0}; }
    OSStatus size(UInt32 s, UInt32 qs, const void* q, UInt32* out) override {
        const auto a = A(s);
        return (*driver)->GetPropertyDataSize(driver, 1, getpid(), &a, qs, q, out);
    }
    OSStatus get(UInt32 s, UInt32 qs, const void* q, UInt32* size, void* data) override {
        const auto a = A(s);
        // The driver takes the room and reports the length through separate arguments. They are
        // folded into the one in-out size here so that Script sees the same shape as from Remote.
        UInt32 out = 0;
        const OSStatus status = (*driver)->GetPropertyData(driver, 1, getpid(), &a, qs, q, *size, &out, data);
        *size = out;
        return status;
    }
    OSStatus set(UInt32 s, UInt32 qs, const void* q, UInt32 size, const void* data) override {
        const auto a = A(s);
        return (*driver)->SetPropertyData(driver, 1, getpid(), &a, qs, q, size, data);
    }
    AudioServerPlugInDriverRef driver;
};

// Sends the same calls through the client, addressed to the ID that TranslateBundleID gave. It
// keeps only a reference, so the client must outlive it.
struct Remote : Calls {
    Remote(RemotePlugIn& c, AudioObjectID id) : client(c), proxy(id) {}
    static AudioObjectPropertyAddress A(UInt32 s) { return {s, kAudioObjectPropertyScopeGlobal, 0}; }
    OSStatus size(UInt32 s, UInt32 qs, const void* q, UInt32* out) override {
        return client.GetPropertyDataSize(proxy, A(s), qs, q, out);
    }
    OSStatus get(UInt32 s, UInt32 qs, const void* q, UInt32* size, void* data) override {
        return client.GetPropertyData(proxy, A(s), qs, q, size, data);
    }
    OSStatus set(UInt32 s, UInt32 qs, const void* q, UInt32 size, const void* data) override {
        return client.SetPropertyData(proxy, A(s), qs, q, size, data);
    }
    RemotePlugIn& client;
    AudioObjectID proxy;
};

// Reads a property-list value; "status:type:contents".
std::string GetObject(Calls& calls, UInt32 selector, UInt32 qs = 0, const void* q = nullptr) {
    CFTypeRef value = nullptr;
    // The data of such a property is one object reference, so the size is that of a pointer and
    // not of the contents.
    UInt32 size = sizeof value;
    const OSStatus status = calls.get(selector, qs, q, &size, &value);
    std::string text = std::to_string(status) + ":";
    // A failed call or a null object leaves just the status and a colon, which still compares as
    // an answer.
    if (status == noErr && value) {
        // The object is flattened to type and contents because its address would differ between
        // the two processes. True, for example, reads as "0:4:1": status 0, type 4, value 1.
        const auto v = audioserver::ValueFromCF(value);
        text += std::to_string(int(v.type)) + ":" + (v.type == audioserver::Value::Type::Boolean
                                                          ? std::to_string(v.boolean)
                                                          : Hex(v.bytes.data(), v.bytes.size()));
        // A reference returned by a property read belongs to the caller.
        CFRelease(value);
    }
    return text;
}

// The calls a control panel makes, with every answer in order.
std::vector<std::string> Script(Calls& calls) {
    // The test picks answers by position, 0 to 9, so a step added or moved here shifts the indices
    // it uses.
    std::vector<std::string> answers;
    UInt32 size = 0;
    const OSStatus sizeStatus = calls.size(Sel("cust"), 0, nullptr, &size);
    answers.push_back("cust size " + std::to_string(sizeStatus) + " " + std::to_string(size));
    UInt8 list[96] = {};
    // The size query above has overwritten this with its answer, so it is set back to the room in
    // the list.
    size = sizeof list;
    const OSStatus custStatus = calls.get(Sel("cust"), 0, nullptr, &size, list);
    answers.push_back("cust " + std::to_string(custStatus) + " " + Hex(list, size));
    // What is passed is the address of the reference, hence the variable: the constant itself
    // would be taken as the data.
    CFTypeRef on = kCFBooleanTrue;
    answers.push_back("TVO2 set " + std::to_string(calls.set(Sel("TVO2"), 0, nullptr, sizeof on, &on)));
    answers.push_back("TVO2 " + GetObject(calls, Sel("TVO2")));
    // The preset by the interface's name.
    CFStringRef qualifier = CFStringCreateWithUtf8(kName);
    const REMASTER_PARAMETER setPreset = Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 5);
    const REMASTER_PARAMETER getPreset = Record(REMASTER_PARAMETER_TYPE_GET_PRESET);
    // The order matters. The first record sets preset 5; the second changes nothing but poses the
    // question that the read after the loop answers.
    for (const auto* record : {&setPreset, &getPreset}) {
        // CFData copies the 12 bytes, so it can be released as soon as the set has returned.
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(record), 12);
        answers.push_back("TVO6 set " + std::to_string(calls.set(Sel("TVO6"), sizeof qualifier, &qualifier,
                                                                     sizeof data, &data)));
        CFRelease(data);
    }
    answers.push_back("TVO6 " + GetObject(calls, Sel("TVO6"), sizeof qualifier, &qualifier));
    CFRelease(qualifier);
    // The same in raw form.
    const std::string name = kName;
    // Here the qualifier is the name's 20 characters without a terminator, and the data is the
    // record itself instead of a reference to an object. Again the write asks and the next read
    // fetches the answer.
    answers.push_back("TVO7 set " + std::to_string(calls.set(Sel("TVO7"), UInt32(name.size()), name.data(),
                                                                 sizeof getPreset, &getPreset)));
    REMASTER_PARAMETER raw{};
    size = sizeof raw;
    const OSStatus rawStatus = calls.get(Sel("TVO7"), UInt32(name.size()), name.data(), &size, &raw);
    answers.push_back("TVO7 " + std::to_string(rawStatus) + " " + Hex(&raw, size));
    // A sample offset of 0 is out of range.
    const SInt32 zero = 0;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
    answers.push_back("TVO3 set " + std::to_string(calls.set(Sel("TVO3"), 0, nullptr, sizeof number, &number)));
    CFRelease(number);
    return answers;
}

// Creates the missing folders and replaces an existing file. The mode is set afterwards because
// the copy takes over the permissions of the source, which depend on the build.
void Copy(const std::string& from, const std::string& to, mode_t mode) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

// An install root with the plug-in and libtonecraft, a settings folder and a socket path.
class AudioServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = m_dir.file("root");
        const std::string driver = root + "/usr/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver";
        Copy(TH_PLUGIN_MODULE, driver + "/TEVO_QX_AUDIO_Plugin.so", 0755);
        Copy(TH_PLUGIN_INFO, driver + "/Info.xml", 0644);
        // Has to be in place before LibTonecraftPath is asked, since the loop below climbs from
        // that path to the test's folder and so needs it to lie inside. The server inherits the
        // variable through the fork.
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_INSTALL_ROOT", root.c_str());
        const std::string library = InstallLayout::LibTonecraftPath();
        Copy(TH_LIBTONECRAFT, library, 0755);
        // This file is optional: it is copied next to the library only when the build has one
        // there.
        const fs::path response = fs::path(TH_LIBTONECRAFT).parent_path() / "libtonecraftG.bin";
        if (fs::exists(response))
            Copy(response.string(), (fs::path(library).parent_path() / "libtonecraftG.bin").string(), 0644);
        // Climbs from the library's folder and stops, by path length, at the test's own folder,
        // which gets its mode just after. The folders made by Copy would otherwise have whatever
        // the umask left them.
        for (fs::path p = fs::path(library).parent_path(); p.string().size() > m_dir.path().size(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        chmod(m_dir.path().c_str(), 0755);
        m_socket = m_dir.file("server.sock");
        // Must agree with the XDG_CONFIG_HOME that Start gives the server, or Settings would look
        // at a file nobody writes.
        m_settings = m_dir.file("config/tonehaven/audio-server/") + kBundle + ".xml";
    }
    // SIGKILL also ends a server that a test has left stopped. After a test that has already
    // reaped its server this does nothing.
    void TearDown() override { Stop(SIGKILL); }

    // Starts the server; waits until it answers 'bidp'.
    void Start(bool wait = true) {
        // Made before the fork so that the child has it too. The log is opened for appending, so a
        // second server in the same test adds to the first one's lines.
        const testsupport::TestChild child;
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            child.tie(open(m_dir.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
            // These variables are set after the fork and reach only the server; the test process
            // keeps its own environment.
            setenv("TONEHAVEN_HAL", "sim", 1);
            setenv("TONEHAVEN_HAL_DEVICES", "interface-plugin", 1);
            setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
            setenv("TONEHAVEN_AUDIO_SERVER_SOCKET", m_socket.c_str(), 1);
            execl(ServerProgram(), ServerProgram(), static_cast<char*>(nullptr));
            // Reached only if the exec failed. _exit skips the exit handlers copied from the test
            // process, and Running then notices the dead child.
            _exit(127);
        }
        if (wait) {
            // The wait also ends when the server dies, so a failed start is reported at once
            // instead of after 120 s.
            RemotePlugIn probe(m_socket);
            // A sanitized server loading the plug-in and the remastering library can take tens of
            // seconds to answer on a loaded machine.
            ASSERT_TRUE(WaitFor([&] { return probe.TranslateBundleID(kBundle) != 0 || !Running(); }, 120)) << Log();
            // Tells the two ways out of the wait apart: the plug-in answered, or the process is
            // gone.
            ASSERT_TRUE(Running()) << Log();
        }
    }
    bool Running() {
        // Without this check a pid of -1 would make waitpid collect any child of the test.
        if (m_pid <= 0)
            return false;
        int status;
        // A child that has ended is reaped here. Its status is kept for Stop, and the pid is
        // cleared so that no later signal goes to a process that has been given the same number.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            m_pid = -1;
            return false;
        }
        return true;
    }
    // Sends the signal and waits for the end; the wait status.
    int Stop(int signal) {
        // Waits without a time limit, so a server that ignores the signal hangs the test. If the
        // child was already reaped, the status stored at that time is returned.
        if (m_pid > 0) {
            kill(m_pid, signal);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return m_status;
    }
    std::string Log() const { return readWholeFile(m_dir.file("server.log"), 1 << 20).value_or(""); }
    // A missing file and one that does not parse both give an empty map.
    PreferenceMap Settings() const {
        auto text = readWholeFile(m_settings, 1 << 20);
        if (!text)
            return {};
        return parsePreferenceXml(*text).value_or(PreferenceMap{});
    }

    // Declared first and so destroyed last: the folder outlives the environment setting that
    // points into it.
    testsupport::TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_env;
    std::string m_socket, m_settings;
    // -1 means there is no child to signal or to wait for.
    pid_t m_pid = -1;
    int m_status = 0;
};

TEST_F(AudioServerTest, AnswersAsThePlugInDoesInProcess) {
    // In this process: the plug-in's library over a fake host, one engine as the server makes.
    std::vector<std::string> local;
    {
        sim::SimAudioEngine::Options options;
        options.uniqueID = "local-interface";
        // The same name as the server's interface, because the preset calls in Script find the
        // interface by it.
        options.description = kName;
        options.regionSizes = {8, 65536, 65536, 65536, 131072};
        auto engine = sim::SimAudioEngine::Publish(options);
        CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
        CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
        auto driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
        CFRelease(type);
        CFRelease(text);
        ASSERT_NE(driver, nullptr);
        FakePlugInHost host;
        ASSERT_EQ((*driver)->Initialize(driver, host.host()), 0);
        Local calls(driver);
        local = Script(calls);
        ItfAudioPlugIn_Driver::GetInstance()->Deactivate();
        // An empty job on the serial queue returns only after the work queued before it has run.
        // Without it such work could still be running when the engine is terminated and the host
        // leaves scope.
        GlobalSerialQueue().sync([] {});
        engine->Terminate();
    }
    Start();
    RemotePlugIn client(m_socket);
    const AudioObjectID proxy = client.TranslateBundleID(kBundle);
    ASSERT_NE(proxy, 0u);
    // An unknown bundle gives 0, which is also what a client gets when there is no server.
    EXPECT_EQ(client.TranslateBundleID("org.example.none"), 0u);
    Remote calls(client, proxy);
    const auto remote = Script(calls);
    EXPECT_EQ(remote, local) << Log();
    // What the answers are, beyond being the same.
    ASSERT_EQ(remote.size(), 10u);
    EXPECT_EQ(remote[0], "cust size 0 96");
    // The status text plus two hex digits for each of the 96 bytes; the contents are checked only
    // by the comparison above.
    EXPECT_EQ(remote[1].size(), std::string("cust 0 ").size() + 2 * 96);
    EXPECT_EQ(remote[3], "TVO2 0:4:1");
    // The answer carries type 0, not the type of the question. On a little-endian machine the
    // value appears in the hex as 05000000.
    const REMASTER_PARAMETER five = Record(0, 5);  // the answer: preset 5
    EXPECT_EQ(remote[6], "TVO6 0:3:" + Hex(&five, 12));
    EXPECT_EQ(remote[8], "TVO7 0 " + Hex(&five, 12));
    EXPECT_EQ(remote[9], "TVO3 set " + std::to_string(kAudioHardwareUnspecifiedError));
    EXPECT_TRUE(client.HasProperty(proxy, {Sel("TVO2"), kAudioObjectPropertyScopeGlobal, 0}));
    Boolean settable = false;
    EXPECT_EQ(client.IsPropertySettable(proxy, {Sel("TVO2"), kAudioObjectPropertyScopeGlobal, 0}, &settable), 0);
    EXPECT_TRUE(settable);
    // The server must handle SIGTERM and exit with 0; a process killed by the signal would fail
    // WIFEXITED.
    const int status = Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
}

TEST_F(AudioServerTest, SettingsSurviveARestart) {
    Start();
    {
        RemotePlugIn client(m_socket);
        Remote calls(client, client.TranslateBundleID(kBundle));
        const REMASTER_PARAMETER setPreset = Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 5);
        const std::string name = kName;
        ASSERT_EQ(calls.set(Sel("TVO7"), UInt32(name.size()), name.data(), sizeof setPreset, &setPreset), 0);
        CFTypeRef on = kCFBooleanTrue;
        ASSERT_EQ(calls.set(Sel("TVO5"), 0, nullptr, sizeof on, &on), 0);
    }
    // Read while the server still runs, so this setting has to reach the file without waiting for
    // the shutdown. The preset's record is looked for only after the exit.
    EXPECT_TRUE(Settings().count("ItfAudioPlugIn_DoPDetect"));
    const int status = Stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << Log();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto settings = Settings();
    ASSERT_TRUE(settings.count(std::string("R") + kName)) << Log();
    // The record is stored as base64 text; its 36 bytes take 48 characters.
    auto record = decodeBase64(std::get<std::string>(settings[std::string("R") + kName]));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size(), 36u);

    // A new process with the same settings folder: preset 5 can reach it only through the file.
    Start();
    RemotePlugIn client(m_socket);
    Remote calls(client, client.TranslateBundleID(kBundle));
    const REMASTER_PARAMETER getPreset = Record(REMASTER_PARAMETER_TYPE_GET_PRESET);
    const std::string name = kName;
    // Asks for the preset without setting one, so the answer is what the server has loaded.
    ASSERT_EQ(calls.set(Sel("TVO7"), UInt32(name.size()), name.data(), sizeof getPreset, &getPreset), 0);
    REMASTER_PARAMETER answer{};
    UInt32 size = sizeof answer;
    ASSERT_EQ(calls.get(Sel("TVO7"), UInt32(name.size()), name.data(), &size, &answer), 0);
    int32_t preset;
    std::memcpy(&preset, answer.body, 4);
    EXPECT_EQ(preset, 5);
    // 'TVO1' resets: the DoP key leaves the file.
    EXPECT_EQ(GetObject(calls, Sel("TVO1")), "0:4:1");
    // The file is read right after the answer, so the reset must have been written by then.
    EXPECT_FALSE(Settings().count("ItfAudioPlugIn_DoPDetect"));
}

TEST_F(AudioServerTest, NoServerMeansNoPlugInAndReconnects) {
    // This one client is kept through every stop and start below, which is what tests its
    // reconnecting.
    RemotePlugIn client(m_socket);
    EXPECT_EQ(client.TranslateBundleID(kBundle), 0u);  // nothing listens: at once
    Start();
    const AudioObjectID proxy = client.TranslateBundleID(kBundle);
    ASSERT_NE(proxy, 0u);
    // A server that stops answering: the call fails when its time is up.
    kill(m_pid, SIGSTOP);
    UInt32 size = 0;
    // A stopped process keeps its sockets open, so the client sees no hang-up and only its own
    // time limit can end the call.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NE(client.GetPropertyDataSize(proxy, {Sel("cust"), kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr, &size),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    // Killed during a call: that call fails.
    std::thread call([&] {
        // The server is still stopped, so this call cannot be answered before the kill.
        UInt32 s = 0;
        EXPECT_NE(client.GetPropertyDataSize(proxy, {Sel("cust"), kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr, &s),
                  0);
    });
    // Killing the process closes its sockets and so ends the waiting call. Should the thread start
    // late, its call finds nobody listening and fails as well.
    Stop(SIGKILL);
    call.join();
    // A killed server cannot remove its socket file, so the next Start also has to cope with the
    // one left behind.
    EXPECT_EQ(client.TranslateBundleID(kBundle), 0u);
    // Back again: the next call connects anew.
    Start();
    // The ID is the same as before the restart, so one that a caller has kept goes on working, as
    // the next call shows.
    EXPECT_EQ(client.TranslateBundleID(kBundle), proxy);
    EXPECT_EQ(client.GetPropertyDataSize(proxy, {Sel("cust"), kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr, &size),
              0);
    EXPECT_EQ(size, 96u);
}

// The hardware layer's own registration of the plug-in becomes the server's proxy.
TEST_F(AudioServerTest, TheHardwareLayerReachesThePlugInThroughTheServer) {
    // Start sets this variable only in the child; the hardware layer in this process needs it as
    // well.
    ScopedEnv socket("TONEHAVEN_AUDIO_SERVER_SOCKET", m_socket.c_str());
    sim::SimHal& hal = sim::SimHal::Install();
    hal.registerPlugIn(kBundle);
    auto translate = [](const char* bundle) {
        CFStringRef text = CFStringCreateWithUtf8(bundle);
        // Starts at a value other than 0, so that a 0 proves the call wrote its answer.
        AudioObjectID id = 12345;
        UInt32 size = sizeof id;
        const AudioObjectPropertyAddress a{kAudioHardwarePropertyTranslateBundleIDToPlugIn,
                                           kAudioObjectPropertyScopeGlobal, 0};
        EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, sizeof text, &text, &size, &id), 0);
        CFRelease(text);
        return id;
    };
    // The lookup itself succeeds, as the lambda checks, and says "none" through the ID.
    EXPECT_EQ(translate(kBundle), 0u);  // no server: not installed
    Start();
    const AudioObjectID proxy = translate(kBundle);
    ASSERT_NE(proxy, 0u);
    EXPECT_EQ(translate("org.example.none"), 0u);
    const AudioObjectPropertyAddress cust{Sel("cust"), kAudioObjectPropertyScopeGlobal, 0};
    UInt8 list[96];
    UInt32 size = sizeof list;
    EXPECT_TRUE(AudioObjectHasProperty(proxy, &cust));
    EXPECT_EQ(AudioObjectGetPropertyData(proxy, &cust, 0, nullptr, &size, list), 0);
    EXPECT_EQ(size, 96u);
    const AudioObjectPropertyAddress remastering{Sel("TVO2"), kAudioObjectPropertyScopeGlobal, 0};
    CFTypeRef on = kCFBooleanTrue;
    EXPECT_EQ(AudioObjectSetPropertyData(proxy, &remastering, 0, nullptr, sizeof on, &on), 0);
    CFTypeRef value = nullptr;
    size = sizeof value;
    ASSERT_EQ(AudioObjectGetPropertyData(proxy, &remastering, 0, nullptr, &size, &value), 0);
    EXPECT_TRUE(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    // As in GetObject, the returned reference is the caller's to release.
    CFRelease(value);
}

// A raw connection to the server.
int Connect(const std::string& path) {
    // The path and its terminator must fit in sun_path, 108 bytes on Linux. On success the caller
    // owns the descriptor; -1 means that nothing was left open.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closes the connection within 10 s (reading away any answers).
bool ClosedByServer(int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in steps of 100 ms lets the loop look at its deadline even if nothing ever
        // arrives.
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative result a reset; either way the server has let
            // go.
            if (n <= 0)
                return true;
        }
    }
    return false;
}

TEST_F(AudioServerTest, HostileClientsAreDroppedAndOthersServed) {
    Start();
    RemotePlugIn client(m_socket);
    const AudioObjectID proxy = client.TranslateBundleID(kBundle);
    ASSERT_NE(proxy, 0u);
    // A fixed seed, so that each run sends the same bytes.
    std::mt19937 random(109);
    // Puts the length in front as four bytes, lowest first: 200 becomes C8 00 00 00. It is
    // separate from the body so that a case can claim a length it does not send.
    auto frame = [](uint32_t length, const std::string& body) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[size_t(i)] = char(length >> (8 * i));
        return bytes + body;
    };
    std::string noise(200, '\0');
    for (auto& c : noise)
        c = char(random());
    noise[0] = char(0x7F);  // no operation has this code
    struct Case {
        const char* name;
        std::string bytes;
        bool closeFirst;
        const char* logLine;
    };
    // The first case has a true length and fails only in decoding, the next two fail on the length
    // alone, and the last promises 100 bytes but sends 10.
    const std::vector<Case> cases = {
        {"random bytes", frame(200, noise), false, "malformed request"},
        {"length 0", frame(0, ""), false, "bad frame length"},
        {"length 2^32-1", frame(0xFFFFFFFFu, "abc"), false, "bad frame length"},
        {"truncated", frame(100, "0123456789"), true, "truncated frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = Connect(m_socket);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        // Closes only the sending half. The server sees the input end with 90 bytes missing, while
        // this side can still watch it close the connection.
        if (c.closeFirst) {
            shutdown(fd, SHUT_WR);
        }
        EXPECT_TRUE(ClosedByServer(fd));
        close(fd);
        // The log is written by another process, so its line may appear a little after the close.
        EXPECT_TRUE(WaitFor([&] { return Log().find(c.logLine) != std::string::npos; })) << Log();
        EXPECT_NE(client.TranslateBundleID(kBundle), 0u);
    }
    // A thousand clients that come and go.
    for (int i = 0; i < 1000; ++i) {
        // These clients send nothing. A server that held on to closed connections would gather a
        // thousand descriptors here.
        const int fd = Connect(m_socket);
        ASSERT_GE(fd, 0) << i;
        close(fd);
    }
    EXPECT_NE(client.TranslateBundleID(kBundle), 0u);
    // A client that asks and never reads: dropped once its answers pile up.
    {
        const int fd = Connect(m_socket);
        ASSERT_GE(fd, 0);
        audioserver::Request request;
        request.op = audioserver::Op::Get;
        // Comes to 0x01000001: the shift binds tighter than the or.
        request.object = 1u << 24 | 1;
        request.address = {Sel("cust"), kAudioObjectPropertyScopeGlobal, 0};
        request.dataSize = 96;
        const std::string one = audioserver::Frame(audioserver::EncodeRequest(request));
        // Sent in one go, 256 requests ask for 24576 bytes of list data, so unread answers grow
        // quickly.
        std::string many;
        for (int i = 0; i < 256; ++i)
            many += one;
        bool dropped = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!dropped && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLOUT, 0};
            // No room to send yet: the server is not taking more at the moment, which does not yet
            // mean it has dropped the client.
            if (poll(&p, 1, 100) <= 0)
                continue;
            // A hang-up or any send error but EAGAIN counts as dropped. EAGAIN only means a full
            // buffer, and MSG_DONTWAIT keeps the send from blocking past the deadline.
            if (p.revents & (POLLHUP | POLLERR) ||
                (send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN))
                dropped = true;
        }
        close(fd);
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(WaitFor([&] { return Log().find("answers not read") != std::string::npos; })) << Log();
    }
    UInt32 size = 0;
    EXPECT_EQ(client.GetPropertyDataSize(proxy, {Sel("cust"), kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr, &size),
              0);
    EXPECT_TRUE(Running());
    // It ends cleanly at the user's logout, with nothing a sanitizer reported on the way.
    const int status = Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
    // Looked at after the exit because leak reports are written only when a process ends.
    EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
}

TEST_F(AudioServerTest, WithoutASocketPlaceItSaysSoAndEnds) {
    // Start is not used here, since it would set the very socket variable this case must do
    // without. m_pid stays -1, so TearDown has nothing to stop.
    const testsupport::TestChild child;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        child.tie(open(m_dir.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TONEHAVEN_AUDIO_SERVER_SOCKET");
        execl(ServerProgram(), ServerProgram(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // No signal is sent: the server has to end by itself. Status 1 is its own refusal, whereas a
    // failed exec would give 127.
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Log().find("no socket"), std::string::npos);
}

TEST(AudioServerProtocol, RoundTripsAndRefusesMalformedPayloads) {
    audioserver::Request r;
    r.op = audioserver::Op::Set;
    r.object = 0x01000001;
    r.address = {FourCC("TVO6"), kAudioObjectPropertyScopeGlobal, 0};
    r.qualifier.type = audioserver::Value::Type::String;
    // The check mark takes three bytes in UTF-8, so this is 24 bytes but 22 characters; a count of
    // characters would cut the text short.
    r.qualifier.bytes = "TEVO Qx Audio Device ✓";
    r.data.type = audioserver::Value::Type::Number;
    r.data.numberKind = kCFNumberFloat64Type;
    // Exactly representable in binary, so the decoded value can be compared for equality.
    r.data.real = -2.5;
    r.dataSize = 8;
    const std::string bytes = audioserver::EncodeRequest(r);
    auto back = audioserver::DecodeRequest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->qualifier, r.qualifier);
    EXPECT_EQ(back->data, r.data);
    EXPECT_EQ(back->address.mSelector, r.address.mSelector);
    // Every truncation and any trailing byte are refused.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(audioserver::DecodeRequest(reinterpret_cast<const uint8_t*>(bytes.data()), n)) << n;
    const std::string longer = bytes + "x";
    EXPECT_FALSE(audioserver::DecodeRequest(reinterpret_cast<const uint8_t*>(longer.data()), longer.size()));
    // A byte count beyond the payload.
    std::string lying = bytes;
    // The offset depends on the order and sizes of the encoded fields, so a change of the layout
    // has to move it too.
    lying[18] = char(0xFF);
    EXPECT_FALSE(audioserver::DecodeRequest(reinterpret_cast<const uint8_t*>(lying.data()), lying.size()));
}

}  // namespace
