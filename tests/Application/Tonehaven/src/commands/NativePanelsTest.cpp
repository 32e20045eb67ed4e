// The four panels of the native window driven as a user would: synthetic mouse and key events
// on panels added to the desktop (never shown), long presses timed by the panel's own timer
// while the test runs the message loop, and the host playing songs of a real library file on
// the simulated device. A python3-websockets client watches the speed status while the
// transport panel's fast-forward segment is held.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "ActionTestSupport.h"
#include "ParameterJobManager.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/MiscUtil.h"
#include "devices/THAudioDeviceManager.h"
#include "export/ExportManager.h"
#include "gui/CTHLayerInfo.h"
#include "gui/CTHLayerList.h"
#include "gui/CTHLayerRight.h"
#include "gui/CTHLayerTransport.h"
#include "gui/ProcessControlQuit.h"
#include "gui/dialogs/DialogManager.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"
#include "platform/system/Resources.h"
#include "support/AudioPeers.h"
#include "support/ScopedEnv.h"
#include "support/XErrorSupport.h"

using namespace Tonehaven;

namespace {

constexpr const char* kSpeedStatus = "PlayerInformation/PlayerSpeedStatus";

// The command target of the tests: records what the panels invoke.
struct CommandRecorder : juce::ApplicationCommandTarget {
    static std::vector<int> ids()
    {
        std::vector<int> all = {1, 4, 6, 7, 18, 20, 21, 22, 24, 35};
        for (int i = 0; i < 8; ++i)
            all.insert(all.end(), {512 + i, 768 + i});
        return all;
    }
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override
    {
        for (int id : ids())
            commands.add(id);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        info.setInfo("Command " + juce::String(id), {}, "Test", 0);
    }
    bool perform(const InvocationInfo& info) override
    {
        invoked.push_back(info.commandID);
        return true;
    }
    std::vector<int> take() { return std::exchange(invoked, {}); }
    std::vector<int> invoked;
};

juce::MouseEvent Event(juce::Component& c, juce::Point<int> at, juce::ModifierKeys extra = {}, bool right = false)
{
    const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::ModifierKeys mods((right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier) |
                                  extra.getRawFlags());
    const juce::Point<float> p = at.toFloat();
    return juce::MouseEvent(source, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}

// A press and release at one point.
void Click(juce::Component& c, juce::Point<int> at, juce::ModifierKeys extra = {}, bool right = false)
{
    c.mouseDown(Event(c, at, extra, right));
    c.mouseUp(Event(c, at, extra, right));
}

// The transport strip's segments (rewind, stop, play/pause, fast forward) at their middles.
const juce::Point<int> kRewind{40, 50}, kStop{80, 50}, kPlay{120, 50}, kForward{160, 50};

// The host over the simulated device with songs of a real library ("Tonehaven.db" in a
// per-user folder with a non-ASCII name), the command manager with the recording target, and
// the parameter modules the panels and the host read.
class NativePanelsTest : public SimHardwareTest {
protected:
    void SetUp() override
    {
        SimHardwareTest::SetUp();
        testsupport::useAsMessageThread();
        testsupport::tolerateXErrors();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        PlayerInformationParameter::setup();
        RecorderInformationParameter::setup();
        ProcessControlParameter::setup();
        ProgressWindowParameter::setup();
        AlertParameter::setup();
        SongListControlParameter::setup();
        PlaylistManager::setDatabaseFolder(folder);
        devices = CTHAudioDeviceManager::getInstance();
        devices->initialize();
        host = CTHHost::CreateInstance();
        commands = CommandManager::CreateInstance();
        commands->registerAllCommandsForTarget(&recorder);
        commands->setFirstCommandTarget(&recorder);
        manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        library = manager->getLibraryPlaylist();
    }
    void TearDown() override
    {
        testsupport::pumpMessages(5);
        if (host != nullptr)
            host->SetPlayerStatus(CTHHost::kStopped);
        commands->setFirstCommandTarget(nullptr);
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        CommandManager::ReleaseInstance();
        delete CTHAudioDeviceManager::getInstanceWithoutCreating();
        deleteQuitTimers();
        WebSocketRequestHandler::enableSocket = true;
        SongListControlParameter::selectedRecordIDs.clear();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
        platform::setResourcesFolder("");
        SimHardwareTest::TearDown();
    }

    // Opens the built-in output at 44.1 kHz; its clock moves only when the test steps it, so
    // a song never ends while a test looks at it.
    void OpenDevice()
    {
        device = hal->addDevice(platform::sim::DeviceSpec::BuiltIn());
        devices->scanAllDevices();
        device->setClockMode(platform::sim::ClockMode::Stepped);
        ASSERT_EQ(devices->open("Built-in Audio", "", 44100, 0, 0, 512), "");
    }

    // A song made by sox (2 s of a tone), added to the library; its row.
    TonehavenPlaylistRecord AddSong(const std::string& name, int channels = 2, const std::string& extra = "")
    {
        const std::string path = dir.file(name + ".wav");
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c " + std::to_string(channels) + " " + testsupport::shellQuote(path) +
                               " synth 2 sine 440 vol 0.5" + extra);
        return AddFile(path, name, "WAV", 44100, channels, 16);
    }
    TonehavenPlaylistRecord AddFile(const std::string& path, const std::string& title, const char* format, int rate,
                                    int channels, int bits)
    {
        TonehavenPlaylistRecord r;
        r.FilePaths = managertest::FilePaths(path);
        r.Title = title;
        r.FileFormat = format;
        r.SampleRate = rate;
        r.NumChannels = Poco::UInt16(channels);
        r.BitsPerSample = Poco::UInt16(bits);
        r.SetTotalTime(2);
        std::vector<TonehavenPlaylistRecord> rows{r};
        manager->addSongs(library, rows, nullptr);
        return rows[0];
    }
    // Three songs in the library, shown as the current list; the first is current.
    std::vector<Poco::UInt64> ThreeSongs()
    {
        std::vector<Poco::UInt64> ids;
        for (const char* name : {"один", "två", "three"})
            ids.push_back(Poco::UInt64(AddSong(name).Id));
        manager->setCurrentPlaylist(library);
        host->refreshVisibleIDs();
        EXPECT_TRUE(host->SetPlayerCurrentSong(library, ids[0], false));
        return ids;
    }
    int Speed() const { return host->GetPlayerSpeedStatus(); }

    testsupport::TempDir dir, preferences;
    ScopedEnv preferencesEnv{"TONEHAVEN_PREFERENCES", preferences.path().c_str()};
    juce::File folder{juce::String::fromUTF8((dir.path() + "/Tönehaven ライブラリ").c_str())};
    CTHAudioDeviceManager* devices = nullptr;
    std::shared_ptr<platform::sim::SimDevice> device;
    CTHHost* host = nullptr;
    CommandManager* commands = nullptr;
    PlaylistManager* manager = nullptr;
    TonehavenPlaylist* library = nullptr;
    CommandRecorder recorder;
};

// The transport panel with a strip geometry taken from a test image (the panels have none).
struct TransportPanel {
    TransportPanel()
    {
        juce::Image background(juce::Image::RGB, 320, 290, true);
        panel.setBackgroundImage(background);
        auto& t = panel.getTransportButton();
        t.m_frameWidth = 199;
        t.m_frameHeight = 105;
        t.setSize(199, 105);
        panel.getJogWheel().setSize(40, 40);
        panel.getButton().setSize(150, 40);
        panel.getFromToPlayButton().m_frameWidth = 197;
        panel.getFromToPlayButton().m_frameHeight = 47;
        panel.getFromToPlayButton().setSize(197, 47);
        panel.addToDesktop(0);
    }
    CTHLayerTransport panel;
};

TEST_F(NativePanelsTest, TransportPressesHoldsDragsAndTheModeEnablement)
{
    OpenDevice();
    const auto ids = ThreeSongs();
    TransportPanel t;
    auto& panel = t.panel;
    auto& strip = panel.getTransportButton();
    EXPECT_EQ(panel.getWidth(), 320);
    // All four start disabled; mode 0 enables only the jog wheel and the transport strip.
    EXPECT_FALSE(strip.isEnabled());
    for (int mode : {0, 1, 0}) {
        panel.OnTHHostModeChanged(host, mode);
        EXPECT_EQ(panel.getJogWheel().isEnabled(), mode == 0);
        EXPECT_EQ(strip.isEnabled(), mode == 0);
        EXPECT_FALSE(panel.getButton().isEnabled());
        EXPECT_FALSE(panel.getFromToPlayButton().isEnabled());
    }

    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    // A short press of fast forward jumps to the next song at normal speed.
    Click(strip, kForward);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return host->GetCurrentRecordID() == ids[1]; }, 30000));
    EXPECT_EQ(Speed(), 0);
    EXPECT_FALSE(panel.isLongPress());

    // Held past the timer: fast forward until the release, which returns to normal speed
    // without a jump. (While the message loop runs, the host's own timer may scan across a
    // song's edge; which song is current after a hold is the host's matter.)
    strip.mouseDown(Event(strip, kForward));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return panel.isLongPress(); }, 30000));
    EXPECT_EQ(Speed(), 1);
    const Poco::UInt64 held = host->GetCurrentRecordID();
    strip.mouseUp(Event(strip, kForward));
    EXPECT_EQ(Speed(), 0);
    EXPECT_FALSE(panel.isLongPress());
    EXPECT_EQ(host->GetCurrentRecordID(), held);

    // A held rewind: dragging out returns to normal speed, back in resumes rewinding.
    strip.mouseDown(Event(strip, kRewind));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return panel.isLongPress(); }, 30000));
    EXPECT_EQ(Speed(), 2);
    strip.mouseDrag(Event(strip, kStop));
    EXPECT_EQ(Speed(), 0);
    strip.mouseDrag(Event(strip, kRewind));
    EXPECT_EQ(Speed(), 2);
    const Poco::UInt64 rewound = host->GetCurrentRecordID();
    strip.mouseUp(Event(strip, kRewind));
    EXPECT_EQ(Speed(), 0);
    EXPECT_FALSE(panel.isLongPress());
    EXPECT_EQ(host->GetCurrentRecordID(), rewound);

    // Play/pause goes through the command manager; stop stops player and recorder.
    recorder.take();
    Click(strip, kPlay);
    EXPECT_EQ(recorder.take(), std::vector<int>{CTHLayerTransport::kCommandPlayPause});
    ASSERT_TRUE(host->SetPlayerCurrentSong(library, ids[1], false));
    Click(strip, kStop);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    EXPECT_EQ(host->GetRecorderStatus(), 0);
    // Rewind while stopped goes back a song.
    Click(strip, kRewind);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return host->GetCurrentRecordID() == ids[0]; }, 30000));
    // The divide button is never enabled: a press invokes nothing.
    Click(panel.getButton(), {20, 15});
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(NativePanelsTest, TransportJogAndPlayFromToRules)
{
    OpenDevice();
    ThreeSongs();
    TransportPanel t;
    auto& panel = t.panel;
    panel.OnTHHostModeChanged(host, 0);
    auto& jog = panel.getJogWheel();
    host->SetPlayerStatus(CTHHost::kStopped);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);

    // +4 units of drag give a dragging value of -2; the release skips and ends in pause.
    jog.mouseDown(Event(jog, {20, 10}));
    EXPECT_EQ(host->m_draggingSource, 1);
    jog.mouseDrag(Event(jog, {20, 14}));
    EXPECT_DOUBLE_EQ(panel.getJogTotal(), -2.0);
    jog.mouseUp(Event(jog, {20, 14}));
    EXPECT_EQ(host->m_draggingSource, 0);
    EXPECT_DOUBLE_EQ(panel.getJogTotal(), 0.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);

    // A wheel turn while stopped also ends in pause.
    host->SetPlayerStatus(CTHHost::kStopped);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    jog.mouseWheelMove(Event(jog, {20, 20}), wheel);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);

    // Play-from/play-to: ignored while playing (and stopped), taken while paused.
    auto& fromTo = panel.getFromToPlayButton();
    host->SetPlayerStatus(CTHHost::kPlaying);
    panel.OnTfcComponentValueChanged(&fromTo, 1.0);
    EXPECT_EQ(host->GetFromToPlayStatus(), 0);
    host->SetPlayerStatus(CTHHost::kPaused);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    panel.OnTfcComponentValueChanged(&fromTo, 2.0);
    EXPECT_EQ(host->GetFromToPlayStatus(), 2);

    // Disabled (exporting): neither jog nor wheel nor strip reach the host.
    panel.OnTHHostModeChanged(host, 1);
    host->SetPlayerStatus(CTHHost::kStopped);
    jog.mouseDown(Event(jog, {20, 10}));
    jog.mouseDrag(Event(jog, {20, 30}));
    jog.mouseUp(Event(jog, {20, 30}));
    jog.mouseWheelMove(Event(jog, {20, 20}), wheel);
    EXPECT_EQ(host->m_draggingSource, 0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
}

// The python3-websockets client registered on the speed status sees 1 while the fast-forward
// segment is held and 0 after the release.
TEST_F(NativePanelsTest, APythonWebSocketClientSeesTheHeldFastForward)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    OpenDevice();
    ThreeSongs();
    TransportPanel t;
    auto& strip = t.panel.getTransportButton();
    t.panel.OnTHHostModeChanged(host, 0);
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);
    const std::string registered = temp.file("registered");
    const std::string plan =
        std::string("[{\"op\":\"connect\"},") + "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + kSpeedStatus + "\"]}," +
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + kSpeedStatus + "\",\"l\",\"0\"]}," +
        "{\"op\":\"touch\",\"path\":\"" + registered + "\"}," +
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + kSpeedStatus + "\",\"l\",\"1\"]}," +
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + kSpeedStatus + "\",\"l\",\"0\"]}," + "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    enum { kWaiting, kHolding, kReleased } step = kWaiting;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            if (step == kWaiting && std::filesystem::exists(registered)) {
                strip.mouseDown(Event(strip, kForward));
                step = kHolding;
            } else if (step == kHolding && t.panel.isLongPress()) {
                EXPECT_EQ(Speed(), 1);
                strip.mouseUp(Event(strip, kForward));
                step = kReleased;
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_EQ(step, kReleased);
    EXPECT_EQ(Speed(), 0);
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

// A session that only says what it is; the progress window says it processes.
class NamedSession : public ExportSession {
public:
    NamedSession(const char* key, uint32_t rate) : m_key(key), m_rate(rate) {}
    const char* getSessionNameKey() override { return m_key; }
    bool start() override { return true; }
    void cancel() override {}
    uint32_t getOutputSampleRate() override { return m_rate; }

protected:
    bool doPrepare() override { return true; }

private:
    const char* m_key;
    uint32_t m_rate;
};

void SetParameter(const std::string& address, int value)
{
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->SetValue(ParameterValue(value));
}

// Every command entry of a menu and its submenus, in order; -1 for a separator.
std::vector<int> MenuCommands(const juce::PopupMenu& menu, juce::StringArray* texts = nullptr)
{
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (texts != nullptr)
            texts->add(item.text);
        if (item.isSeparator)
            ids.push_back(-1);
        else if (item.subMenu != nullptr)
            for (int id : MenuCommands(*item.subMenu))
                ids.push_back(id);
        else if (item.commandManager != nullptr)
            ids.push_back(item.itemID);
    }
    return ids;
}

TEST_F(NativePanelsTest, RightPanelMenuPeakHoldsAndExportAnimations)
{
    DialogManager::CreateInstance();
    ExportManager* exports = ExportManager::CreateInstance();
    {
        CTHLayerRight panel;
        panel.setBackgroundImage(juce::Image(juce::Image::RGB, 80, 520, true));
        panel.addToDesktop(0);
        for (int c = 0; c < 2; ++c)
            panel.getMeter(c).setSize(20, 230);
        panel.getButton().setSize(60, 30);
        panel.getButton().m_stateCount = 9;  // one frame per hold time and the reset look

        juce::StringArray texts;
        std::vector<int> expected;
        for (int first : {512, 768})
            for (int i = 0; i < 8; ++i)
                expected.push_back(first + i);
        expected.push_back(-1);
        EXPECT_EQ(MenuCommands(panel.createHoldTimeMenu(), &texts), expected);
        juce::StringArray expectedTexts;
        expectedTexts.add(MiscUtil::getLocalizedString("Menu_Item_PeakHold"));
        expectedTexts.add(MiscUtil::getLocalizedString("Menu_Item_ClipHold"));
        expectedTexts.add("");
        expectedTexts.add(MiscUtil::getLocalizedString("Button_Cancel"));
        EXPECT_EQ(texts, expectedTexts);

        // The meters carry the panel's own 21 segments: 1.5 dB steps down to -12 dB, 3 dB below.
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(panel.getMeter(c).m_segmentCount, 21);
            EXPECT_EQ(panel.getMeter(c).m_segmentPositions, s_aiMeterPos);
        }
        EXPECT_EQ(s_aiMeterPos[0], 220);
        EXPECT_EQ(s_aiMeterPos[20], 7);
        for (int i = 1; i < 21; ++i) {
            EXPECT_LT(s_aiMeterPos[i], s_aiMeterPos[i - 1]);
            EXPECT_FLOAT_EQ(s_afMeterGain[i - 1] - s_afMeterGain[i], s_afMeterGain[i] >= -12.0f ? 1.5f : 3.0f) << i;
        }
        EXPECT_FLOAT_EQ(s_afMeterGain[0], 1.5f);

        // A plain click between the meters clears both peak holds; a control-click opens the
        // menu; outside the area nothing happens.
        auto holdPeaks = [&] {
            for (int c = 0; c < 2; ++c)
                panel.getMeter(c).m_peakSegment = 3;
        };
        const juce::Point<int> between{40, 120};
        ASSERT_TRUE(panel.getMeterArea().contains(between));
        holdPeaks();
        Click(panel, between);
        EXPECT_EQ(panel.getMeter(0).GetPeakSegment(), 21);
        EXPECT_EQ(panel.getMeter(1).GetPeakSegment(), 21);
        EXPECT_EQ(panel.getButton().GetState(), 1);
        holdPeaks();
        Click(panel, between, juce::ModifierKeys::ctrlModifier);
        EXPECT_EQ(panel.getNumHoldTimeMenusShown(), 1);
        EXPECT_EQ(panel.getMeter(0).GetPeakSegment(), 3);
        Click(panel, between, {}, true);
        EXPECT_EQ(panel.getNumHoldTimeMenusShown(), 2);
        Click(panel, {70, 400});
        EXPECT_EQ(panel.getNumHoldTimeMenusShown(), 2);
        EXPECT_EQ(panel.getMeter(0).GetPeakSegment(), 3);
        juce::PopupMenu::dismissAllActiveMenus();
        testsupport::pumpMessages(20);
        // On a meter: a plain release clears, a control-click opens the menu.
        Click(panel.getMeter(1), {5, 5});
        EXPECT_EQ(panel.getMeter(0).GetPeakSegment(), 21);
        Click(panel.getMeter(1), {5, 5}, juce::ModifierKeys::ctrlModifier);
        EXPECT_EQ(panel.getNumHoldTimeMenusShown(), 3);
        juce::PopupMenu::dismissAllActiveMenus();
        testsupport::pumpMessages(20);
        // The push button acts on press.
        holdPeaks();
        Click(panel.getButton(), {20, 10});
        EXPECT_EQ(panel.getMeter(1).GetPeakSegment(), 21);

        // The export and burn buttons invoke their commands.
        recorder.take();
        panel.getExportButton().triggerClick();
        panel.getBurnButton().triggerClick();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return recorder.invoked.size() >= 2; }, 30000));
        EXPECT_EQ(recorder.take(), (std::vector<int>{6, 7}));

        // The animations by session class: export for a file export, burn for a disc burn.
        namespace Keys = ExportSessionNameKeys;
        const std::vector<std::tuple<const char*, bool, bool>> cases = {{Keys::kFileExport, true, false},
                                                                        {Keys::kDiscBurn, false, true},
                                                                        {Keys::kDiscErase, false, false},
                                                                        {Keys::kNormalize, false, false}};
        for (const auto& [key, exportAnimates, burnAnimates] : cases) {
            SetParameter("ProgressWindow/ShowProgressWindow", 0);
            ASSERT_TRUE(exports->start(new NamedSession(key, 44100))) << key;
            panel.exportAboutToStart(exports->getCurrentSession());
            EXPECT_EQ(panel.getExportButton().animationState() == ExportButton::kFadingIn, exportAnimates) << key;
            EXPECT_EQ(panel.getBurnButton().animationState() == ExportButton::kFadingIn, burnAnimates) << key;
            // The session has stopped processing by the time it ends: its animation stops all
            // the same.
            SetParameter("ProgressWindow/ShowProgressWindow", 0);
            panel.exportEnded(exports->getCurrentSession(), false);
            EXPECT_NE(panel.getExportButton().animationState(), ExportButton::kFadingIn) << key;
            EXPECT_NE(panel.getBurnButton().animationState(), ExportButton::kFadingIn) << key;
        }
    }
    SetParameter("ProgressWindow/ShowProgressWindow", 0);
    ExportManager::ReleaseInstance();
    DialogManager::ReleaseInstance();
}

TEST_F(NativePanelsTest, SongInformationFormatsDeviceExportAndTimeSlider)
{
    const std::string mp3 = dir.file("lossy.mp3");
    testsupport::runOrFail("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 -b:a 320k " +
                           testsupport::shellQuote(mp3));
    struct Case {
        TonehavenPlaylistRecord row;
        const char* channels;
        const char* bits;
    };
    std::vector<Case> cases = {{AddSong("mono", 1), "MONO", "16 bit"},
                               {AddSong("six", 6), "MULTI", "16 bit"},
                               {AddFile(mp3, "lossy", "MP3", 44100, 2, 0), "STEREO", "320 kbps"}};
    {
        const std::string deep = dir.file("deep.wav");
        testsupport::runOrFail("sox -n -r 96000 -b 24 -c 2 " + testsupport::shellQuote(deep) + " synth 1 sine 440");
        cases.push_back({AddFile(deep, "deep", "WAV", 96000, 2, 24), "STEREO", "24 bit"});
    }
    CTHLayerInfo panel;
    panel.addToDesktop(0);
    // Without a device: "No Device" once the panel's 5 ms timer has run, no player icon.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return panel.getLabel(0).getText() == "No Device"; }, 30000));
    EXPECT_FALSE(panel.getPlayerIcon().isVisible());
    EXPECT_EQ(panel.getField(3).getText(), "--:--:--.---");
    EXPECT_EQ(panel.getLabel(8).getText(), "");

    for (const auto& c : cases) {
        ASSERT_TRUE(host->SetPlayerCurrentSong(library, Poco::UInt64(c.row.Id), false)) << c.row.Title;
        panel.refreshSongInfo();
        EXPECT_EQ(panel.getLabel(6).getText(), c.channels) << c.row.Title;
        EXPECT_EQ(panel.getLabel(8).getText(), c.bits) << c.row.Title;
        const auto song = host->getCurrentSongModel();
        ASSERT_NE(song, nullptr);
        for (int field : {0, 4, 16})
            EXPECT_EQ(panel.getField(field).getText(), song->getText(TrackInfo::kSongName));
        for (int field : {1, 5})
            EXPECT_EQ(panel.getField(field).getText(), juce::String::fromUTF8(c.row.Title.c_str()));
        EXPECT_EQ(panel.getLabel(5).getText(), juce::String(c.row.FileFormat));
        EXPECT_EQ(panel.getLabel(7).getText(), MiscUtil::convertSampleRateToString(c.row.SampleRate, true));
        EXPECT_TRUE(panel.getFormatButton(0).isEnabled());
    }

    // The pages: each button shows its own container only.
    for (int page : {1, 2, 0}) {
        panel.getPageButton(page).triggerClick();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return panel.getCurrentPage() == page; }, 30000));
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(panel.getPage(other).isVisible(), other == page);
    }

    // With the device running: its rate, the player icon, a time and an enabled slider.
    OpenDevice();
    panel.refresh();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return panel.getLabel(0).getText() == "44.1kHz"; }, 30000));
    EXPECT_TRUE(panel.getPlayerIcon().isVisible());
    EXPECT_FALSE(panel.getConverterIcon().isVisible());
    EXPECT_TRUE(panel.isTimeShown());
    EXPECT_TRUE(panel.getField(0).isEditableOnSingleClick());

    // Dragging the time slider seeks on release; not while play-from is active.
    ASSERT_TRUE(host->SetPlayerCurrentSong(library, Poco::UInt64(cases[0].row.Id), false));
    panel.refresh();
    auto& slider = panel.getTimeSlider();
    ASSERT_TRUE(slider.isEnabled());
    slider.setSize(212, 12);
    const double before = host->GetCurTimeSecond();
    SetParameter("PlayerInformation/FromToPlayStatus", 1);
    slider.mouseDown(Event(slider, {20, 5}));
    slider.mouseDrag(Event(slider, {106, 5}));
    slider.mouseUp(Event(slider, {106, 5}));
    EXPECT_DOUBLE_EQ(host->GetCurTimeSecond(), before);
    SetParameter("PlayerInformation/FromToPlayStatus", 0);
    slider.mouseDown(Event(slider, {20, 5}));
    slider.mouseDrag(Event(slider, {106, 5}));
    slider.mouseUp(Event(slider, {106, 5}));
    EXPECT_GT(host->GetCurTimeSecond(), before + 0.5);
    EXPECT_EQ(host->m_draggingSource, 0);

    // During an export: the session's output rate and the converter icon, fields locked.
    DialogManager::CreateInstance();
    ExportManager* exports = ExportManager::CreateInstance();
    SetParameter("ProgressWindow/ShowProgressWindow", 0);
    ASSERT_TRUE(exports->start(new NamedSession(ExportSessionNameKeys::kFileExport, 88200)));
    host->exportAboutToStart(exports->getCurrentSession());
    panel.OnTHHostModeChanged(host, 1);
    EXPECT_EQ(panel.getLabel(0).getText(), "88.2kHz");
    EXPECT_TRUE(panel.getConverterIcon().isVisible());
    EXPECT_TRUE(panel.getConverterIcon().IsAnimating());
    EXPECT_FALSE(panel.getPlayerIcon().isVisible());
    EXPECT_FALSE(panel.getField(0).isEditableOnSingleClick());
    EXPECT_FALSE(panel.getPictureView().isEnabled());
    SetParameter("ProgressWindow/ShowProgressWindow", 0);
    host->exportEnded(exports->getCurrentSession(), false);
    panel.OnTHHostModeChanged(host, 0);
    EXPECT_FALSE(panel.getConverterIcon().IsAnimating());
    ExportManager::ReleaseInstance();
    DialogManager::ReleaseInstance();
}

TEST_F(NativePanelsTest, SongListButtonsFieldsKeysAndTheListBox)
{
    host->setPlayerMode(CTHHost::kOneSong);
    CTHLayerList panel;
    panel.setImages(juce::Image(juce::Image::RGB, 540, 40, true), juce::Image(juce::Image::RGB, 540, 1, true),
                    juce::Image(juce::Image::RGB, 540, 20, true));
    panel.setSize(540, 300);
    panel.addToDesktop(0);
    EXPECT_EQ(panel.getListBox().getHeight(), 300 - 57 - 20);

    // Enablement by selection and mode.
    EXPECT_TRUE(panel.getCommandButton(0).isEnabled());
    EXPECT_FALSE(panel.getCommandButton(1).isEnabled());
    SongListControlParameter::canCombine = true;
    SongListControlParameter::canChannelLink = false;
    panel.RefreshButtons();
    EXPECT_EQ(panel.getCommandButton(2).isEnabled(), SongListControlParameter::canCombineSelectedSongs());
    EXPECT_EQ(panel.getCommandButton(3).isEnabled(), SongListControlParameter::canChannelLinkSelectedSongs());
    panel.OnTHHostModeChanged(host, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(panel.getCommandButton(i).isEnabled()) << i;
    EXPECT_FALSE(panel.getRepeatButton().isEnabled());
    EXPECT_FALSE(panel.getPlayModeButton().isEnabled());
    panel.OnTHHostModeChanged(host, 0);
    EXPECT_TRUE(panel.getCommandButton(0).isEnabled());
    EXPECT_TRUE(panel.getPlayModeButton().isEnabled());

    // Add invokes command 1; the play-mode button steps the host's mode 1, then 2.
    recorder.take();
    panel.getCommandButton(0).triggerClick();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !recorder.invoked.empty(); }, 30000));
    EXPECT_EQ(recorder.take(), std::vector<int>{1});
    for (auto mode : {CTHHost::kListInOrder, CTHHost::kShuffled}) {
        panel.getPlayModeButton().triggerClick();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return host->getPlayerMode() == mode; }, 30000)) << int(mode);
    }
    panel.getRepeatButton().triggerClick();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return host->getRepeat(); }, 30000));

    // Delete removes songs; with Control (the command key here) and Shift, all marks.
    const juce::ModifierKeys commandShift(juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, commandShift, 0)));
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(recorder.take(), (std::vector<int>{4, 20, 4}));

    // A drag over a field holds the host on an ended song until the release.
    auto& fadeIn = panel.getLabel(CTHLayerList::kFadeIn);
    fadeIn.setText("2.5", juce::dontSendNotification);
    fadeIn.mouseDown(Event(fadeIn, {5, 5}));
    EXPECT_FLOAT_EQ(panel.getStartValue(CTHLayerList::kFadeIn), 2.5f);
    EXPECT_TRUE(panel.currentSongCanBeChanged(host));
    fadeIn.mouseDrag(Event(fadeIn, {5, 25}));
    EXPECT_FALSE(panel.currentSongCanBeChanged(host));
    fadeIn.mouseUp(Event(fadeIn, {5, 25}));
    EXPECT_TRUE(panel.currentSongCanBeChanged(host));

    // Return reads the field by the song information's rules and trusts nothing else.
    const std::vector<std::tuple<int, juce::String, std::optional<float>>> texts = {
        {CTHLayerList::kBalance, "L50", -0.5f},  {CTHLayerList::kBalance, "R30", 0.3f},
        {CTHLayerList::kBalance, "C", 0.0f},     {CTHLayerList::kBalance, "x1", std::nullopt},
        {CTHLayerList::kGain, "-3.5", -3.5f},    {CTHLayerList::kGain, "nan", std::nullopt},
        {CTHLayerList::kGain, "1e999", std::nullopt}, {CTHLayerList::kGain, "99", std::nullopt},
        {CTHLayerList::kGain, "1.2.3", std::nullopt}, {CTHLayerList::kFadeIn, "2.5", 2.5f},
        {CTHLayerList::kFadeOut, "-1", std::nullopt}, {CTHLayerList::kFadeOut, "", std::nullopt},
        {CTHLayerList::kGain, juce::String::repeatedString("9", 1 << 20), std::nullopt},
    };
    for (const auto& [field, text, value] : texts) {
        panel.getLabel(field).setText(text, juce::dontSendNotification);
        panel.OnTfcComponentEditorReturnKeyPressed(&panel.getLabel(field));
        const auto read = panel.getLastReadValue(field);
        ASSERT_EQ(read.has_value(), value.has_value()) << text.substring(0, 20);
        if (value) {
            EXPECT_NEAR(*read, *value, 1e-6) << text;
        }
    }

    // The list box: no rows, no file drags, auto-scroll directions by the drag position.
    auto& list = panel.getListBox();
    EXPECT_EQ(list.getNumRows(), 0);
    EXPECT_FALSE(list.isInterestedInFileDrag(juce::StringArray(juce::String(dir.file("song.wav")))));
    list.fileDragEnter({}, 10, 10);
    EXPECT_TRUE(list.isFileDragActive());
    list.fileDragMove({}, 10, list.getHeight() - 2);
    EXPECT_FALSE(list.isAutoScrollingUp());
    EXPECT_TRUE(list.isTimerRunning());
    list.fileDragMove({}, 10, 50);
    EXPECT_FALSE(list.isTimerRunning());
    list.fileDragMove({}, 10, 2);
    EXPECT_TRUE(list.isAutoScrollingUp());
    list.fileDragExit({});
    EXPECT_FALSE(list.isTimerRunning());
    EXPECT_FALSE(list.isFileDragActive());
    EXPECT_EQ(list.getDropRow(), -1);
}

// Host notifications from the parameter job's thread reach the panels on the message thread.
TEST_F(NativePanelsTest, NotificationsFromAnotherThreadAreCarriedToTheMessageThread)
{
    CTHLayerList list;
    CTHLayerInfo info;
    TransportPanel t;
    std::thread other([&] {
        list.OnTHHostModeChanged(host, 1);
        t.panel.OnTHHostModeChanged(host, 0);
        info.OnTHHostModeChanged(host, 1);
        list.OnTHHostCurPlayTrackChanged(host, 0);
        list.OnTHHostPlayerStatusChanged(host, 0);
    });
    other.join();
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return !list.getRepeatButton().isEnabled() && t.panel.getJogWheel().isEnabled() &&
                     info.getConverterIcon().IsAnimating(); },
        30000));
    info.OnTHHostModeChanged(host, 0);
}

}  // namespace
