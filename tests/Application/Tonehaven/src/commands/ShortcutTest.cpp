// The shortcut functions' guards against a stand-in host, the updater and the user's guide
// through the launcher, and key command texts reaching their commands: set on the
// parameter directly and by a python3-websockets client through the web edit server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <sstream>
#include <sys/stat.h>

#include "ActionTestSupport.h"
#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "TJEResource.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/MiscUtil.h"
#include "gui/ActionManager.h"
#include "commands/KeyCommandUtil.h"
#include "commands/ShortcutFunctions.h"
#include "module/ParameterModules.h"
#include "platform/system/Launcher.h"
#include "platform/system/Resources.h"
#include "support/ScopedEnv.h"

using namespace Tonehaven;
using Strings = std::vector<std::string>;
using actiontest::Records;

namespace {

// Records what the functions change; the state is the case's.
struct StandIn : ShortcutHost {
    bool exportingNow = false, song = true, records = false, monitors = false, edit = true;
    int player = CTHHost::kPaused, recorder = 0, fromTo = 0;
    Strings calls;
    std::vector<double> wheel;
    bool speedUnderLock = false;

    bool exporting() const override { return exportingNow; }
    bool hasCurrentSong() const override { return song; }
    int playerStatus() const override { return player; }
    void setPlayerStatus(int s) override { calls.push_back("player=" + std::to_string(s)); }
    int recorderStatus() const override { return recorder; }
    void setRecorderStatus(int s) override { calls.push_back("recorder=" + std::to_string(s)); }
    bool transportRecords() const override { return records; }
    bool transportMonitors() const override { return monitors; }
    int fromToStatus() const override { return fromTo; }
    void setFromToStatus(int s) override { calls.push_back("fromTo=" + std::to_string(s)); }
    void setSpeedStatus(int s) override
    {
        calls.push_back("speed=" + std::to_string(s));
        speedUnderLock = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
    }
    void skipByWheel(double amount, bool stay) override
    {
        calls.push_back(stay ? "wheel(stay)" : "wheel");
        wheel.push_back(amount);
    }
    bool editView() const override { return edit; }
};

}  // namespace

TEST(ShortcutFunctions, GuardTable)
{
    testsupport::useAsMessageThread();
    struct Case {
        const char* name;
        void (*function)();
        std::function<void(StandIn&)> state;
        Strings calls;
        std::vector<double> wheel;
    };
    const double shortStep = double(0.01f);
    const std::vector<Case> cases = {
        {"PlayPause from pause plays", PlayPause, [](StandIn&) {}, {"player=0"}},
        {"PlayPause from stop plays", PlayPause, [](StandIn& h) { h.player = 2; }, {"player=0"}},
        {"PlayPause while playing pauses", PlayPause, [](StandIn& h) { h.player = 0; }, {"player=1"}},
        {"PlayPause without a song", PlayPause, [](StandIn& h) { h.song = false; }, {}},
        {"PlayPause during play-from", PlayPause, [](StandIn& h) { h.fromTo = 1; }, {}},
        {"PlayPause during play-to", PlayPause, [](StandIn& h) { h.fromTo = 2; }, {}},
        {"PlayPause while exporting", PlayPause, [](StandIn& h) { h.exportingNow = true; }, {}},
        {"RecPause records", RecPause, [](StandIn&) {}, {"recorder=2"}},
        {"RecPause from standby records", RecPause, [](StandIn& h) { h.recorder = 1; }, {"recorder=2"}},
        {"RecPause while recording stands by", RecPause, [](StandIn& h) { h.recorder = 2; }, {"recorder=1"}},
        {"RecPause while exporting", RecPause, [](StandIn& h) { h.exportingNow = true; }, {}},
        {"Stop with a song", Stop, [](StandIn&) {}, {"player=2", "recorder=0"}},
        {"Stop monitoring without a song", Stop, [](StandIn& h) { h.song = false, h.monitors = true, h.recorder = 3; },
         {"player=2", "recorder=0"}},
        {"Stop recording without a song", Stop, [](StandIn& h) { h.song = false, h.records = true; }, {"player=2", "recorder=0"}},
        {"Stop with nothing", Stop, [](StandIn& h) { h.song = false; }, {}},
        {"Stop during play-to", Stop, [](StandIn& h) { h.fromTo = 2; }, {}},
        {"Stop during play-to while monitoring", Stop, [](StandIn& h) { h.fromTo = 2, h.monitors = true; },
         {"player=2", "recorder=0"}},
        {"Stop while exporting", Stop, [](StandIn& h) { h.exportingNow = true, h.monitors = true; }, {}},
        {"Skip paused in the edit view", Skip, [](StandIn&) {}, {"wheel"}, {0.5}},
        {"Skip stopped in the edit view", Skip, [](StandIn& h) { h.player = 2; }, {"wheel"}, {0.5}},
        {"Skip while playing", Skip, [](StandIn& h) { h.player = 0; }, {}},
        {"Skip in the list view", Skip, [](StandIn& h) { h.edit = false; }, {}},
        {"Skip during play-from", Skip, [](StandIn& h) { h.fromTo = 1; }, {}},
        {"Skip while exporting", Skip, [](StandIn& h) { h.exportingNow = true; }, {}},
        {"Rwd paused in the edit view", Rwd, [](StandIn&) {}, {"wheel"}, {-0.5}},
        {"Rwd in the list view", Rwd, [](StandIn& h) { h.edit = false; }, {}},
        {"ShortSkip in the list view", ShortSkip, [](StandIn& h) { h.edit = false; }, {"wheel"}, {shortStep}},
        {"ShortSkip while playing", ShortSkip, [](StandIn& h) { h.player = 0; }, {}},
        {"ShortRwd in the edit view", ShortRwd, [](StandIn&) {}, {"wheel"}, {-shortStep}},
        {"ShortRwd while exporting", ShortRwd, [](StandIn& h) { h.exportingNow = true; }, {}},
        {"LongSkip", LongSkip, [](StandIn& h) { h.edit = false; }, {"wheel"}, {10.0}},
        {"LongSkip while playing", LongSkip, [](StandIn& h) { h.player = 0; }, {}},
        {"LongRwd", LongRwd, [](StandIn& h) { h.player = 2; }, {"wheel"}, {-10.0}},
        {"LongRwd during play-to", LongRwd, [](StandIn& h) { h.fromTo = 2; }, {}},
        {"SpeedNormal", SpeedNormal, [](StandIn& h) { h.player = 0; }, {"speed=0"}},
        {"SpeedNormal while exporting still acts", SpeedNormal, [](StandIn& h) { h.exportingNow = true; }, {"speed=0"}},
        {"SpeedNormal during play-from", SpeedNormal, [](StandIn& h) { h.fromTo = 1; }, {}},
        {"FromPlay paused in the edit view", FromPlay, [](StandIn&) {}, {"fromTo=1"}},
        {"FromPlay stopped", FromPlay, [](StandIn& h) { h.player = 2; }, {}},
        {"FromPlay playing", FromPlay, [](StandIn& h) { h.player = 0; }, {}},
        {"FromPlay in the list view", FromPlay, [](StandIn& h) { h.edit = false; }, {}},
        {"FromPlay during play-to", FromPlay, [](StandIn& h) { h.fromTo = 2; }, {}},
        {"FromPlay while exporting", FromPlay, [](StandIn& h) { h.exportingNow = true; }, {}},
        {"ToPlay paused in the edit view", ToPlay, [](StandIn&) {}, {"fromTo=2"}},
        {"ToPlay stopped", ToPlay, [](StandIn& h) { h.player = 2; }, {}},
    };
    for (const Case& c : cases) {
        StandIn h;
        c.state(h);
        setShortcutHost(&h);
        c.function();
        setShortcutHost(nullptr);
        EXPECT_EQ(h.calls, c.calls) << c.name;
        EXPECT_EQ(h.wheel, c.wheel) << c.name;
    }
    EXPECT_NE(shortStep, 0.01) << "the single-precision step, widened";

    // SpeedNormal takes the message-manager lock itself, also from another thread.
    StandIn h;
    setShortcutHost(&h);
    auto worker = std::async(std::launch::async, [] { SpeedNormal(); });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                       30000));
    setShortcutHost(nullptr);
    EXPECT_EQ(h.calls, Strings{"speed=0"});
    EXPECT_TRUE(h.speedUnderLock);
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Launcher::setRecording(true);
        platform::Launcher::clearRecordedRequests();
        platform::Launcher::setProgramsFolder(temp.path());
    }
    void TearDown() override
    {
        platform::Launcher::clearRecordedRequests();
        platform::Launcher::setRecording(false);
        platform::Launcher::setProgramsFolder("");
    }
    testsupport::TempDir temp;
};

TEST_F(LauncherTest, UpdaterAndUsersGuide)
{
    // No updater: false, and nothing would have started.
    EXPECT_FALSE(CheckForUpdates(true));
    const std::string updater = temp.file(kUpdaterProgram);
    ASSERT_TRUE(testsupport::writeFile(updater, std::string("#!/bin/sh\nexit 0\n")));
    ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
    platform::Launcher::clearRecordedRequests();
    EXPECT_TRUE(CheckForUpdates(true));
    EXPECT_TRUE(CheckForUpdates(false));
    Help();
    const auto requests = platform::Launcher::recordedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].name, "tonehaven-update");
    EXPECT_EQ(requests[0].path, updater);
    EXPECT_EQ(requests[0].arguments, Strings{"Tonehaven/verbose"});
    EXPECT_EQ(requests[1].arguments, Strings{"Tonehaven/silent"});
    EXPECT_EQ(requests[2].name, "xdg-open");
    EXPECT_EQ(requests[2].arguments, Strings{kUsersGuideAddress});
}

TEST(ShortcutFunctions, UpdaterReallyStartsWithItsOneArgument)
{
    testsupport::TempDir temp;
    const std::string updater = temp.file(kUpdaterProgram);
    const std::string out = temp.file("arguments");
    ASSERT_TRUE(testsupport::writeFile(updater, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + out + ".tmp' && mv '" + out +
                                                    ".tmp' '" + out + "'\n"));
    ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
    platform::Launcher::setProgramsFolder(temp.path());
    EXPECT_TRUE(CheckForUpdates(true));
    platform::Launcher::setProgramsFolder("");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto bytes = testsupport::readFile(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1|Tonehaven/verbose|");
}

// ---- key dispatch -------------------------------------------------------------------------

namespace {

// The command table as the first target, recording what it performs on the message thread.
class RecordingActions : public ActionManager {
public:
    bool perform(const InvocationInfo& info) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        performed.push_back(info.commandID);
        offMessageThread |= !juce::MessageManager::existsAndIsCurrentThread();
        return true;
    }
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(performed, {});
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return performed.size();
    }
    std::mutex mutex;
    std::vector<int> performed;
    bool offMessageThread = false;
};

class KeyDispatchTest : public actiontest::ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        ShortcutKeyParameter::setup();
        ViewMenuParameter::setup();
        ImportParameter::setup();
        PlayerInformationParameter::setup();
        RecorderInformationParameter::setup();
        commands->setFirstCommandTarget(&actions);
        // A library with songs shown: Select All (Ctrl+A) and Play/Pause (Space) are enabled.
        Records songs{managertest::Song("Alpha"), managertest::Song("Beta")};
        manager->addSongs(nullptr, songs, nullptr);
        ASSERT_TRUE(manager->setCurrentPlaylist(library));
    }
    void TearDown() override
    {
        ShortcutKeyParameter::setKeyCommandHandler({});
        commands->setFirstCommandTarget(nullptr);
        platform::setResourcesFolder("");
        ActionFixture::TearDown();
    }
    // Sets the key command text as the parameter job thread does, then lets the posted
    // commands run.
    std::vector<int> Press(const std::string& text)
    {
        std::thread([&] {
            THParameterManager::getInstance()
                ->GetParameter(THParameterManager::addressToID(ShortcutKeyParameter::kID_KeyCommand))
                ->SetValue(ParameterValue(text.c_str()));
        }).join();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return commands->getNumPendingRequests() == 0; }, 30000));
        return actions.take();
    }
    RecordingActions actions;
};

}  // namespace

TEST_F(KeyDispatchTest, KeyTextsInvokeTheirEnabledCommandOnTheMessageThread)
{
    ShortcutKeyParameter::setKeyCommandHandler([](const std::string& text) { dispatchKeyCommandText(text); });
    const std::string RS = "\x1e";
    struct Case {
        std::string text;
        std::vector<int> invoked;
    };
    const std::vector<Case> cases = {
        {"65" + RS + "ctrlKey", {14}},
        {"65" + RS + "metaKey", {14}},  // the same key again runs again
        {"65" + RS + "ctrlKey metaKey", {14}},
        {"65", {}},                     // plain a: no command
        {"32", {35}},
        {"70", {}},                     // f: play-from needs a pause in the edit view
        {"39", {}},                     // right: no current song
        {"46", {}},                     // the browser's Delete has no key
        {"79" + RS + "ctrlKey shiftKey", {2}},
        {"188" + RS + "ctrlKey", {24}},
        {"", {}},
        {RS, {}},
        {"99999999999", {}},
        {"65" + RS + std::string(10 * 1024, 'x') + "ctrlKey", {14}},
        {"65" + RS + std::string(10 * 1024, '\xff'), {}},
        {"\xc3\x28" + RS + "\xe2\x82 ctrlKey", {}},
        {"32" + RS + "\xff\xfe", {35}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Press(c.text), c.invoked) << c.text.substr(0, 40);
    EXPECT_FALSE(actions.offMessageThread);

    // A dialog open disables both.
    AlertParameter::setup();
    THParameterManager::getInstance()
        ->GetParameter(THParameterManager::addressToID(AlertParameter::kID_ShowAlertWindow))
        ->SetValue(ParameterValue(1));
    EXPECT_EQ(Press("65" + RS + "ctrlKey"), std::vector<int>{});
    EXPECT_EQ(Press("32"), std::vector<int>{});
    // Without a handler nothing happens.
    ShortcutKeyParameter::setKeyCommandHandler({});
    EXPECT_EQ(Press("188" + RS + "ctrlKey"), std::vector<int>{});
}

// A python3-websockets client sets the key command texts through the server, as the browser
// interface does: Ctrl+A, then Space.
TEST_F(KeyDispatchTest, APythonWebSocketClientPressesCtrlAThenSpace)
{
    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    const std::string first = temp.file("first-seen");
    const std::string address = ShortcutKeyParameter::kID_KeyCommand;
    const std::string plan =
        "[{\"op\":\"connect\"},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + address + "\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + address + "\",\"s\",\"0\"]},"
        "{\"op\":\"send\",\"fields\":[\"setvalue\",\"" + address + "\",\"s\",\"65\\u001ectrlKey\"]},"
        "{\"op\":\"wait_file\",\"path\":\"" + first + "\"},"
        "{\"op\":\"send\",\"fields\":[\"setvalue\",\"" + address + "\",\"s\",\"32\"]},"
        "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    std::vector<int> seen;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            for (int id : actions.take())
                seen.push_back(id);
            if (seen.size() == 1 && !std::filesystem::exists(first))
                testsupport::writeFile(first, std::string("14"));
            return seen.size() >= 2;
        },
        60000))
        << "seen " << seen.size();
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_EQ(seen, (std::vector<int>{14, 35}));
    EXPECT_FALSE(actions.offMessageThread);
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
    testsupport::pumpMessages(10);
    EXPECT_TRUE(actions.take().empty());
}

// Without a stand-in the functions drive the host (its statuses live in the parameters).
TEST_F(KeyDispatchTest, ShortcutsDriveTheRealHost)
{
    PlayPause();
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped) << "no current song";
    std::vector<Poco::UInt64> ids;
    library->GetSortedIDs(ids, false);
    ASSERT_FALSE(ids.empty());
    host->SetPlayerCurrentSong(library, ids.front(), false);
    ASSERT_EQ(host->GetCurrentRecordID(), ids.front());
    PlayPause();
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    PlayPause();
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    // The list (player) view: the edit view is the one the application starts in.
    THParameterManager::getInstance()
        ->GetParameter(THParameterManager::addressToID(ViewMenuParameter::kID_SwitchView))
        ->SetValue(ParameterValue(0));
    FromPlay();
    EXPECT_EQ(host->GetFromToPlayStatus(), 0) << "list view";
    host->SetFromToPlayStatusParameter(1);
    PlayPause();
    Stop();
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused) << "play-from runs";
    host->SetFromToPlayStatusParameter(0);
    Stop();
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    EXPECT_EQ(host->GetRecorderStatus(), 0);
}

// The transport buttons' enable flags follow the host's current song, and a play/pause click
// from Stop reaches the message thread as command 35 (the host's hooks, no stand-in).
TEST_F(KeyDispatchTest, TransportFollowsTheHostsCurrentSong)
{
    TransportParameter::setup();
    auto flag = [](const std::string& address) {
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->GetValue().intValue;
    };
    const Strings four = {TransportParameter::kID_FwdEnable, TransportParameter::kID_RewEnable,
                          TransportParameter::kID_FromPlayEnable, TransportParameter::kID_ToPlayEnable};
    std::vector<Poco::UInt64> ids;
    library->GetSortedIDs(ids, false);
    ASSERT_FALSE(ids.empty());
    host->SetPlayerCurrentSong(library, ids.front(), false);
    for (const auto& address : four)
        EXPECT_EQ(flag(address), 1) << address;
    EXPECT_EQ(flag(TransportParameter::kID_DivideEnable), 1);
    host->SetPlayerCurrentSong(library, 0, false);
    for (const auto& address : four)
        EXPECT_EQ(flag(address), 0) << address;
    EXPECT_EQ(flag(TransportParameter::kID_DivideEnable), 0);

    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(TransportParameter::kID_PlayPause))->Execute();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return actions.count() > 0; }, 30000));
    EXPECT_EQ(actions.take(), std::vector<int>{35});
}

// ---- the menus and the shortcut list over the real command table --------------------------

namespace {

// The real command target, noting whether each command runs on the message thread.
class CheckedActions : public ActionManager {
public:
    bool perform(const InvocationInfo& info) override
    {
        performed.fetch_add(1);
        if (!juce::MessageManager::existsAndIsCurrentThread())
            offMessageThread = true;
        return ActionManager::perform(info);
    }
    std::atomic<int> performed{0};
    std::atomic<bool> offMessageThread{false};
};

std::string Json(const std::string& text)
{
    return juce::JSON::toString(juce::var(juce::String::fromUTF8(text.c_str()))).toStdString();
}
std::string Send(const Strings& fields, const char* conn = "a")
{
    std::string s = "{\"op\":\"send\",\"conn\":\"" + std::string(conn) + "\",\"fields\":[";
    for (std::size_t i = 0; i < fields.size(); ++i)
        s += (i ? "," : "") + Json(fields[i]);
    return s + "]}";
}
std::string Step(const char* op, const Strings& fields, const char* conn = "a")
{
    std::string s = Send(fields, conn);
    return s.replace(s.find("\"send\""), 6, "\"" + std::string(op) + "\"");
}

class MenuCommandPeerTest : public actiontest::ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        for (void (*setup)() : {&ShortcutKeyParameter::setup, &ViewMenuParameter::setup, &ImportParameter::setup,
                                &PlayerInformationParameter::setup, &RecorderInformationParameter::setup,
                                &InfoEditorParameter::setup, &ExportWindowParameter::setup, &AlertParameter::setup,
                                &DiscBurnWindowParameter::setup, &AboutWindowParameter::setup, &MarkParameter::setup,
                                &FileMenuParameter::setup, &EditMenuParameter::setup, &ControlMenuParameter::setup,
                                &HelpMenuParameter::setup})
            setup();
        Records songs{managertest::Song("Alpha"), managertest::Song("Beta"), managertest::Song("Gamma ü")};
        manager->addSongs(nullptr, songs, nullptr);
        ASSERT_TRUE(manager->setCurrentPlaylist(library));
        P(SongListControlParameter::kID_SelectedSongList)->SetValue(ParameterValue(0));
        // Made after the modules, as the main window is: it finds the parameters it executes.
        actions = std::make_unique<CheckedActions>();
        commands->setFirstCommandTarget(actions.get());
        commands->registerAllCommandsForTarget(actions.get());
        ShortcutKeyParameter::setKeyCommandHandler([](const std::string& text) { dispatchKeyCommandText(text); });
    }
    void TearDown() override
    {
        ShortcutKeyParameter::setKeyCommandHandler({});
        commands->setFirstCommandTarget(nullptr);
        commands->clearCommands();
        testsupport::pumpMessages(5);
        actions.reset();
        platform::setResourcesFolder("");
        ActionFixture::TearDown();
    }
    static THParameter* P(const std::string& address)
    {
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    }
    // Runs the plan while the test's thread serves as the message thread; the messages
    // received, one field vector each.
    std::vector<Strings> RunPeer(testsupport::TempDir& temp, uint16_t port, const std::string& plan,
                                 const std::function<void()>& onTick = {})
    {
        const std::string planFile = temp.file("plan" + std::to_string(plans++) + ".json");
        EXPECT_TRUE(testsupport::writeFile(planFile, plan));
        auto peer = std::async(std::launch::async, [&] {
            return webtest::RunPlan(port, planFile);
        });
        EXPECT_TRUE(testsupport::pumpUntil(
            [&] {
                if (onTick)
                    onTick();
                return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            120000));
        const auto result = peer.get();
        EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
        return webtest::ReceivedMessages(result.output);
    }
    std::unique_ptr<CheckedActions> actions;
    int plans = 0;
};

// The last message of the kind for the address.
Strings Last(const std::vector<Strings>& received, const std::string& kind, const std::string& address)
{
    Strings last;
    for (const Strings& fields : received)
        if (fields.size() >= 2 && fields[0] == kind && fields[1] == address)
            last = fields;
    return last;
}

}  // namespace

// A python3-websockets client reads the shortcut list and the Control menu, presses Ctrl+O and
// sees "add audio files" executed, then selects all songs of the library file through the Edit
// menu and reads every song line as selected.
TEST_F(MenuCommandPeerTest, APythonClientReadsTheListsPressesCtrlOAndSelectsAllSongs)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ShortcutKeyParameter::refresh();
    ControlMenuParameter::refreshMenuList();
    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    using SLCP = SongListControlParameter;
    const std::string selected = temp.file("selected"), ready = temp.file("ready");
    const std::string RS = "\x1e";
    std::string plan = "[{\"op\":\"connect\"}";
    const std::vector<std::pair<std::string, std::string>> registrations = {
        {ShortcutKeyParameter::kID_ShortcutKeys, "l"}, {ControlMenuParameter::kID_MenuList, "l"},
        {FileMenuParameter::kID_AddAudioFiles, "e"},   {ShortcutKeyParameter::kID_KeyCommand, "s"},
        {EditMenuParameter::kID_SelectAllSongs, "e"},  {SLCP::kID_WindowSize, "i"}};
    for (const auto& [address, letter] : registrations)
        plan += "," + Send({"registparam", address}) + "," + Step("recv_until", {"registered", address, letter, "0"});
    plan += "," + Send({"setvalue", ShortcutKeyParameter::kID_KeyCommand, "s", "79" + RS + "ctrlKey"});
    plan += "," + Step("recv_until", {"value", FileMenuParameter::kID_AddAudioFiles, "e", "0"});
    plan += "," + Send({"setvalue", SLCP::kID_WindowSize, "i", "3"});
    plan += "," + Send({"setvalue", EditMenuParameter::kID_SelectAllSongs, "e", "1"});
    plan += "," + Step("recv_until", {"value", EditMenuParameter::kID_SelectAllSongs, "e", "0"});
    plan += ",{\"op\":\"touch\",\"path\":" + Json(selected) + "},{\"op\":\"wait_file\",\"path\":" + Json(ready) + "}";
    // A second connection reads the lines as they are now: each registration ends with the value.
    plan += ",{\"op\":\"connect\",\"conn\":\"b\"}";
    for (int n = 0; n < 3; ++n)
        plan += "," + Send({"registparam", SLCP::kID_SongLine(n)}, "b") + "," +
                Step("recv_until", {"registered", SLCP::kID_SongLine(n), "s", "0"}, "b") +
                ",{\"op\":\"recv_n\",\"conn\":\"b\",\"n\":1}";
    plan += ",{\"op\":\"close\",\"conn\":\"a\"},{\"op\":\"close\",\"conn\":\"b\"}]";

    bool readyNow = false;
    const auto received = RunPeer(temp, port, plan, [&] {
        if (!readyNow && std::filesystem::exists(selected) && ParameterJobManager::getInstance()->waitUntilIdle(0)) {
            readyNow = true;
            testsupport::writeFile(ready, std::string("1"));
        }
    });

    // The shortcut list as the registration sent it: the table's rows under the four titles,
    // the framework's key texts on this system (the command modifier is Ctrl).
    const auto L = [](const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); };
    const std::string undo = commands->getUndoDescription().toStdString();
    const std::string redo = commands->getRedoDescription().toStdString();
    const Strings rows = {
        "#", L("Menu_Name_File"), "#",
        L("Menu_Item_Add") + RS + "ctrl + O", L("Menu_Item_OpenFolder") + RS + "ctrl + shift + O",
        L("Menu_Item_RemoveSongs") + RS + "delete", L("Menu_Item_Export") + RS + "ctrl + shift + E",
        L("Menu_Item_BurnDisc") + RS + "ctrl + shift + B",
        "#", L("Menu_Name_Edit"), "#",
        undo + RS + "ctrl + Z", redo + RS + "ctrl + shift + Z", L("Menu_Item_Cut") + RS + "ctrl + X",
        L("Menu_Item_Copy") + RS + "ctrl + C", L("Menu_Item_Paste") + RS + "ctrl + V",
        L("Menu_Item_SelectAll") + RS + "ctrl + A", L("Menu_Item_SelectAllMarks") + RS + "ctrl + shift + A",
        L("Menu_Item_Divide") + RS + "ctrl + D", L("Menu_Item_DivideAtMarks") + RS + "ctrl + shift + D",
        L("Menu_Item_RemoveAllMarks") + RS + "ctrl + shift + delete", L("Menu_Item_Combine") + RS + "ctrl + J",
        L("Menu_Item_ChannelLink") + RS + "ctrl + L", L("Menu_Item_BatchEditMetaData") + RS + "ctrl + shift + I",
        L("Menu_Item_Preferences") + RS + "ctrl + ,", L("Menu_Item_AddMark") + RS + "M",
        L("Menu_Item_EditSongName") + RS + "ctrl + T",
        "#", L("Menu_Name_View"), "#",
        L("Menu_Item_TogglePage") + RS + "ctrl + I",
        "#", L("Menu_Name_Controls"), "#",
        L("Menu_Item_SelectSongAbove") + RS + L("Symbol_Up"), L("Menu_Item_SelectSongBelow") + RS + L("Symbol_Down"),
        L("Menu_Item_PlaySelectedSong") + RS + L("Key_Symbol_Enter"),
        L("Menu_Item_Play") + "/" + L("Menu_Item_Pause") + RS + L("Key_Symbol_Space"),
        L("Menu_Item_Rec") + "/" + L("Menu_Item_RecStandby") + RS + "ctrl + R",
        L("Menu_Item_PlayFrom") + RS + "F", L("Menu_Item_PlayTo") + RS + "T",
        L("Menu_Item_NextMark") + RS + "ctrl + shift + " + L("Symbol_Right"),
        L("Menu_Item_PreviousMark") + RS + "ctrl + shift + " + L("Symbol_Left"),
        L("Menu_Item_NextSong") + RS + "ctrl + " + L("Symbol_Right"),
        L("Menu_Item_PreviousSong") + RS + "ctrl + " + L("Symbol_Left"),
        L("Menu_Item_Skip") + RS + L("Symbol_Right") + " (" + L("Key_HoldDown") + ")",
        L("Menu_Item_Rewind") + RS + L("Symbol_Left") + " (" + L("Key_HoldDown") + ")",
        L("Menu_Item_Skip1ms") + RS + "shift + " + L("Symbol_Right"),
        L("Menu_Item_Rewind1ms") + RS + "shift + " + L("Symbol_Left"),
        L("Menu_Item_Skip50ms") + RS + L("Symbol_Right"), L("Menu_Item_Rewind50ms") + RS + L("Symbol_Left"),
        L("Menu_Item_Skip1s") + RS + "alt + " + L("Symbol_Right"),
        L("Menu_Item_Rewind1s") + RS + "alt + " + L("Symbol_Left"), L("Menu_Item_DirectLocate") + RS + "G"};
    Strings list = Last(received, "type", ShortcutKeyParameter::kID_ShortcutKeys);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(Strings(list.begin() + 3, list.end()), rows);

    // The Control menu: stopped, so the Play text; ten lines and four separators.
    const Strings control = Last(received, "type", ControlMenuParameter::kID_MenuList);
    ASSERT_GE(control.size(), 4u);
    EXPECT_EQ(control.size() - 3, 14u);
    EXPECT_EQ(control[3], "1" + RS + L("Menu_Item_Play") + RS + ControlMenuParameter::kID_PlayPause + RS + "e");
    EXPECT_EQ(std::count(control.begin(), control.end(), "#"), 4);

    // Every song line of the window reads selected.
    int lines = 0;
    for (int n = 0; n < 3; ++n) {
        const Strings line = Last(received, "value", SLCP::kID_SongLine(n));
        ASSERT_EQ(line.size(), 4u) << n;
        EXPECT_EQ(line[3].substr(0, 2), "1" + RS) << line[3];
        ++lines;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(SLCP::getSelectedRecordIDs().size(), 3u);
    EXPECT_GE(actions->performed.load(), 1);
    EXPECT_FALSE(actions->offMessageThread.load());
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

// Two connections execute menu entries and refresh every menu while the library changes on the
// message thread: every command runs there, and the menus end well-formed.
TEST_F(MenuCommandPeerTest, TwoConnectionsExecuteAndRefreshWhileTheLibraryChanges)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);
    const Strings addresses = {EditMenuParameter::kID_SelectAllSongs, EditMenuParameter::kID_InvertSongSelection,
                               ControlMenuParameter::kID_Stop, ControlMenuParameter::kID_NextMark,
                               ControlMenuParameter::kID_NextSong, HelpMenuParameter::kID_UsersGuide,
                               FileMenuParameter::kID_AddAudioFiles, EditMenuParameter::kID_Undo,
                               "FileMenu/RefreshMenuList", "EditMenu/RefreshMenuList", "ControlMenu/RefreshMenuList",
                               "HelpMenu/RefreshMenuList"};
    std::string plan = "[{\"op\":\"connect\",\"conn\":\"a\"},{\"op\":\"connect\",\"conn\":\"b\"}";
    for (const char* conn : {"a", "b"})
        for (const std::string& a : addresses)
            plan += "," + Send({"registparam", a}, conn) + "," + Step("recv_until", {"registered", a, "e", "0"}, conn);
    for (const char* conn : {"a", "b"})
        for (const std::string& a : addresses)
            plan += ",{\"op\":\"send_many\",\"conn\":\"" + std::string(conn) + "\",\"fields\":[\"setvalue\"," + Json(a) +
                    ",\"e\",\"\"],\"count\":30}";
    plan += ",{\"op\":\"close\",\"conn\":\"a\"},{\"op\":\"close\",\"conn\":\"b\"}]";
    // The user's guide (always enabled) opens no browser here.
    platform::Launcher::setRecording(true);
    int added = 0;
    RunPeer(temp, port, plan, [&] {
        // The playlists change under the refreshes.
        if (added < 20) {
            Records more{managertest::Song("Added " + std::to_string(added))};
            manager->addSongs(nullptr, more, nullptr);
            if (added % 5 == 0)
                manager->getGroup(0)->create("List " + std::to_string(added));
            ++added;
        }
    });
    ASSERT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(60000));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return commands->getNumPendingRequests() == 0; }, 30000));
    platform::Launcher::clearRecordedRequests();
    platform::Launcher::setRecording(false);
    EXPECT_GT(actions->performed.load(), 0);
    EXPECT_FALSE(actions->offMessageThread.load());
    for (const char* prefix : {"FileMenu/", "EditMenu/", "ControlMenu/", "HelpMenu/"}) {
        Strings lines;
        P(std::string(prefix) + "MenuList")->GetTextChoices(lines);
        ASSERT_FALSE(lines.empty()) << prefix;
        EXPECT_NE(lines.back(), "#") << prefix;
        for (const std::string& line : lines)
            EXPECT_TRUE(line.empty() || line == "#" || std::count(line.begin(), line.end(), '\x1e') == 3) << line;
    }
    ExpectInvariants();
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

// The host's side of the menus: the updater started with its verbose argument, the web entries'
// addresses handed to the browser opener, and the warning box when there is no iTunes library
// file (the music folder is an empty one of the test's).
TEST_F(MenuCommandPeerTest, HelpEntriesLaunchAndTheITunesEntryWarnsWithoutTheLibraryFile)
{
    testsupport::TempDir temp;
    const std::string updater = temp.file(kUpdaterProgram);
    ASSERT_TRUE(testsupport::writeFile(updater, std::string("#!/bin/sh\nexit 0\n")));
    ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
    platform::Launcher::setRecording(true);
    platform::Launcher::clearRecordedRequests();
    platform::Launcher::setProgramsFolder(temp.path());
    for (const std::string* a : {&HelpMenuParameter::kID_CheckForUpdate, &HelpMenuParameter::kID_TonehavenWebSite,
                                 &HelpMenuParameter::kID_TonehavenTwitterAccount})
        P(*a)->Execute();
    const auto requests = platform::Launcher::recordedRequests();
    platform::Launcher::clearRecordedRequests();
    platform::Launcher::setRecording(false);
    platform::Launcher::setProgramsFolder("");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, updater);
    EXPECT_EQ(requests[0].arguments, Strings{kUpdaterArgumentVerbose});
    EXPECT_EQ(requests[1].name, kDefaultBrowserOpener);
    EXPECT_EQ(requests[1].arguments, Strings{MiscUtil::getLocalizedString("Link_OfficialWeb").toStdString()});
    EXPECT_EQ(requests[2].arguments, Strings{MiscUtil::getLocalizedString("Link_OfficialTwitter").toStdString()});

    const std::string music = temp.file("Musik ü");
    ASSERT_TRUE(std::filesystem::create_directory(music));
    ScopedEnv musicFolder("XDG_MUSIC_DIR", music.c_str());
    P(FileMenuParameter::kID_ImportItunesSong)->Execute();
    const auto text = [](const std::string& address) {
        const ParameterValue v = P(address)->GetValue();
        return std::string(v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "");
    };
    EXPECT_EQ(P(AlertParameter::kID_ShowAlertWindow)->GetValue().intValue, 1);
    EXPECT_EQ(P(AlertParameter::kID_IconType)->GetValue().intValue, AlertParameter::getIconTypeIndex(2));
    EXPECT_EQ(text(AlertParameter::kID_Title), MiscUtil::getLocalizedString("Menu_Item_ImportItunesSongs").toStdString());
    EXPECT_EQ(text(AlertParameter::kID_Message),
              MiscUtil::getLocalizedString("Import_ItunesLibraryFileNotFound").toStdString());
    EXPECT_EQ(library->GetNumRecords(), 3u) << "nothing imported";
}
