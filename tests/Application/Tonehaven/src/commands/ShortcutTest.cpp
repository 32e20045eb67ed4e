// The shortcut functions' guards against a stand-in host, the updater and the user's guide
// through the launcher, and key command texts reaching their commands: set on the
// parameter directly and by a python3-websockets client through the web edit server.
#include <gtest/gtest.h>

#include <chrono>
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
#include "WebSocketRequestHandler.h"
#include "gui/ActionManager.h"
#include "commands/KeyCommandUtil.h"
#include "commands/ShortcutFunctions.h"
#include "module/ParameterModules.h"
#include "platform/system/Launcher.h"
#include "platform/system/Resources.h"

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
        return testsupport::runPythonScript("tests/Application/Tonehaven/src/webserver/scripts/ws_plan.py",
                                            {std::to_string(port), planFile});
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
