// The host's audio callback and 50 ms timer (meters, song ends, scrubbing, the end of a rate
// switch) and its preferences, over the simulated hardware.
#include "HostFixture.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/THPreferences.h"
#include "parameter/AudioRefreshParameters.h"
#include "parameter/MasterVolumeParameter.h"
#include "parameter/RecSettingParameter.h"
#include "platform/system/Preferences.h"
#include "platform/system/RealTime.h"
#include "support/RealTimeProbe.h"
#include "support/ScopedEnv.h"

using hosttest::HostTest;
using hosttest::Set;
using hosttest::Value;

namespace {

// A transport that writes 0.5 into every output sample and reports fixed peaks.
class FillingTransport : public CAudioFileTransport {
public:
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    uint32_t Process(const float* const*, float* const* output, uint32_t frames) override
    {
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                output[c][i] = 0.5f;
        return frames;
    }
    void GetPeakLeveldB(float* levels) override { levels[0] = peaks[0], levels[1] = peaks[1]; }
    bool IsClippedInternally(int channel) override { return clipped[channel]; }
    double GetCurTimeSecond() const override { return 0.0; }
    double GetBufferFilledPercent() override { return 100.0; }
    double GetCurPositionPercent() const override { return 0.0; }
    CMarker* GetMarkerPtr() override { return nullptr; }
    float peaks[2] = {-200.0f, -200.0f};
    bool clipped[2] = {false, false};
};

TEST_F(HostTest, TheCallbackFillsTheBlockOrWritesSilenceOfTheDevicesKindWithoutAllocatingLockingOrSleeping)
{
    // A stepped clock: no IO thread calls the host meanwhile.
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 512), "");
    FillingTransport fake;
    constexpr int kFrames = 512;
    std::vector<std::vector<float>> buffers(3, std::vector<float>(kFrames));
    float* outputs[] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
    // Each case: the output enabled, the transport set, the outputs; the value every float
    // must hold afterwards (the buffers start at 0.25).
    struct Case {
        bool enabled, transport;
        int outputs;
        float expected;
    };
    const Case cases[] = {{true, true, 2, 0.5f}, {true, true, 3, 0.5f}, {true, true, 1, 0.0f},
                          {true, false, 2, 0.0f}, {false, true, 2, 0.0f}};
    rtprobe::reset();
    for (const Case& c : cases) {
        for (auto& b : buffers)
            std::fill(b.begin(), b.end(), 0.25f);
        host->setCurrentTransport(c.transport ? &fake : nullptr);
        if (!c.enabled)
            host->startRateSwitch(48000);
        {
            platform::RealTimeSection section;
            host->audioDeviceIOCallback(nullptr, 0, outputs, c.outputs, kFrames);
        }
        for (int ch = 0; ch < c.outputs; ++ch)
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ(buffers[size_t(ch)][size_t(i)], ch < 2 ? c.expected : 0.0f)
                    << "enabled " << c.enabled << " transport " << c.transport << " outputs " << c.outputs;
        if (!c.enabled)
            for (int tick = 0; tick < CTHHost::kRateSwitchTicks; ++tick)
                host->tickRateSwitch();
    }
    if (rtprobe::available()) {
        EXPECT_EQ(rtprobe::counts().total(), 0u);
    }
    host->setCurrentTransport(host->getPcmPlayer());
}

TEST_F(HostTest, APendingRateSwitchOnADsdDeviceWritesTheDsdSilenceByte)
{
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    manager->scanAllDevices();
    dac->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 2822400, 0, 0, 0), "");
    ASSERT_EQ(manager->getCurrentDevice()->getCurrentBitDepth(), 1);
    host->startRateSwitch(5644800);
    constexpr int kFrames = 512;
    std::vector<float> left(kFrames, 0.25f), right(kFrames, 0.25f);
    float* outputs[] = {left.data(), right.data()};
    host->audioDeviceIOCallback(nullptr, 0, outputs, 2, kFrames);
    for (const auto* channel : {&left, &right}) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(channel->data());
        for (int i = 0; i < kFrames / 8; ++i)
            ASSERT_EQ(bytes[i], 0x96) << i;
        // Past numSamples / 8 bytes the block is left as it was.
        EXPECT_EQ((*channel)[kFrames / 8 / 4 + 1], 0.25f);
    }
}

TEST(HostMeters, TheMeterRulesAndTheClipState)
{
    struct Case {
        double stored, peak, expected;
    };
    const Case meters[] = {{-10.0, -10.0, -10.0}, {-20.0, -3.0, -3.0},  {-6.0, -30.0, -7.5},  {0.0, -30.0, -1.5},
                           {-6.5, -30.0, -9.5},   {-48.0, -60.0, -200.0}, {-49.0, -60.0, -200.0},
                           {-200.0, -200.0, -200.0}, {-45.0, -200.0, -48.0}, {-60.0, -55.0, -200.0}};
    for (const Case& c : meters)
        EXPECT_EQ(CTHHost::nextMeterValue(c.stored, c.peak), c.expected) << c.stored << " " << c.peak;
    struct Clip {
        float left, right;
        bool clipLeft, clipRight;
        int expected;
    };
    const Clip clips[] = {{3.0f, -10.0f, false, false, 2}, {2.9f, -10.0f, false, false, 1}, {-10.0f, 0.1f, false, false, 1},
                          {0.0f, 0.0f, false, false, 0},   {-20.0f, -20.0f, false, true, 2}, {-20.0f, -20.0f, true, false, 2},
                          {-300.0f, -300.0f, false, false, 0}};
    for (const Clip& c : clips)
        EXPECT_EQ(CTHHost::clipStateFor(c.left, c.right, c.clipLeft, c.clipRight), c.expected) << c.left << " " << c.right;
}

TEST_F(HostTest, TheTimerUpdatesTheMetersClearsThemAtTenAndCompletesTheSwitchAtZero)
{
    LevelMeterParameter::setup();
    OpenBuiltIn();
    FillingTransport fake;
    fake.peaks[0] = -1.0f, fake.peaks[1] = 3.5f;
    host->setCurrentTransport(&fake);
    host->timerCallback();
    EXPECT_EQ(host->getLevelMeterValues(), (std::vector<double>{-1.0, 3.5}));
    EXPECT_EQ(host->getClipState(), 2);
    EXPECT_EQ(Value("LevelMeter/LevelMeterValueLch"), 2);
    EXPECT_EQ(Value("LevelMeter/LevelMeterValueRch"), 0);
    EXPECT_EQ(Value("LevelMeter/ClipStatus"), 2);

    fake.peaks[1] = -1.0f;
    host->startRateSwitch(48000);
    for (int countdown = CTHHost::kRateSwitchTicks; countdown >= 1; --countdown) {
        Set("LevelMeter/LevelMeterValueLch", 7);
        ASSERT_EQ(host->getRateSwitchCountdown(), countdown);
        host->timerCallback();
        if (countdown > 10)
            EXPECT_EQ(Value("LevelMeter/LevelMeterValueLch"), 2) << countdown;
        else if (countdown == 10)
            EXPECT_EQ(Value("LevelMeter/LevelMeterValueLch"), 21) << countdown;
        else
            EXPECT_EQ(Value("LevelMeter/LevelMeterValueLch"), 7) << countdown;
    }
    // The switch ended: the rate is set, the output on, the player current again.
    EXPECT_FALSE(host->isRateSwitchPending());
    EXPECT_TRUE(host->isAudioOutputEnabled());
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
    // A falling right meter: 3.5 dB drops 1.5 dB on each of the ten updating ticks.
    EXPECT_DOUBLE_EQ(host->getLevelMeterValues()[1], -1.0);
}

// Five songs of three seconds each, the first current; the device runs on its own clock.
class HostTimerSongTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        device = hal->addDevice(DeviceSpec::BuiltIn());
        manager->scanAllDevices();
        device->setClockMode(ClockMode::Stepped);
        ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 512), "");
        for (int i = 0; i < 5; ++i)
            ids.push_back(AddSong(Wav("song " + std::to_string(i) + " \xc3\xa9.wav", 44100, 3), 44100));
        ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[0], false));
    }
    // Plays the song from 0.2 s before its end until the player asks for the next one.
    ::testing::AssertionResult PlayToEnd(Poco::UInt64 id)
    {
        if (!host->SetPlayerCurrentSong(list.get(), id, false))
            return ::testing::AssertionFailure() << "no song";
        host->SetCurTimeSecond(2.8);
        host->SetPlayerStatus(CTHHost::kPlaying);
        CAudioFilePlayerBase* player = host->getCurrentPlayer();
        if (player == nullptr || !PlayUntil(*device, *player, [&] { return player->WantsNextSong(); }))
            return ::testing::AssertionFailure() << "the song did not end";
        return ::testing::AssertionSuccess();
    }
    std::vector<Poco::UInt64> ids;
    std::shared_ptr<SimDevice> device;
};

struct Holding : CTHHostListener {
    bool currentSongCanBeChanged(CTHHost*) override { return false; }
};

TEST_F(HostTimerSongTest, TheEndOfASongFollowsModeAndRepeat)
{
    constexpr int kPaused = CTHHost::kPaused, kPlaying = CTHHost::kPlaying;
    struct Case {
        int mode;
        bool repeat;
        int from;          // the song that ends
        int to, status;    // the song current afterwards (-1: another one) and the status
        bool atStart;      // its position near the start
    };
    const Case cases[] = {
        {1, false, 1, 2, kPlaying, true}, {1, false, 4, 0, kPaused, true}, {1, true, 4, 0, kPlaying, true},
        {2, true, 2, -1, kPlaying, true},  {0, true, 3, 3, kPlaying, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " repeat " << c.repeat << " from " << c.from);
        host->setPlayerMode(CTHHost::ePlayerMode(c.mode));
        host->setRepeat(c.repeat);
        ASSERT_TRUE(PlayToEnd(ids[size_t(c.from)]));
        host->timerCallback();
        if (c.to >= 0) {
            EXPECT_EQ(host->GetCurrentRecordID(), ids[size_t(c.to)]);
        } else {
            EXPECT_NE(host->GetCurrentRecordID(), ids[size_t(c.from)]);
        }
        EXPECT_EQ(host->GetPlayerStatus(), c.status);
        if (c.atStart) {
            EXPECT_LT(host->GetCurTimeSecond(), 1.0);
        }
        host->SetPlayerStatus(CTHHost::kStopped);
    }

    // A listener that holds the song keeps it at its end.
    Holding holding;
    host->AddListener(&holding);
    host->setPlayerMode(CTHHost::kListInOrder);
    host->setRepeat(false);
    ASSERT_TRUE(PlayToEnd(ids[1]));
    host->timerCallback();
    EXPECT_EQ(host->GetCurrentRecordID(), ids[1]);
    EXPECT_TRUE(host->getCurrentPlayer()->WantsNextSong());
    host->RemoveListener(&holding);
    host->SetPlayerStatus(CTHHost::kStopped);
}

TEST_F(HostTimerSongTest, RewindingPastTheStartGoesToTwoSecondsBeforeThePreviousSongsEnd)
{
    host->setPlayerMode(CTHHost::kListInOrder);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[2], false));
    host->SetCurTimeSecond(0.5);
    host->SetPlayerStatus(CTHHost::kPlaying);
    host->SetPlayerSpeedStatus(2);
    CAudioFilePlayerBase* player = host->getCurrentPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->WantsPreviousSong());
    host->timerCallback();
    EXPECT_EQ(host->GetCurrentRecordID(), ids[1]);
    EXPECT_NEAR(host->GetCurTimeSecond(), 1.0, 1e-3);
    host->SetPlayerStatus(CTHHost::kStopped);
}

TEST_F(HostTimerSongTest, PausedScrubbingMovesTenUnitsATickUnlessSomethingIsDragged)
{
    host->setPlayerMode(CTHHost::kOneSong);
    host->SetCurTimeSecond(1.5);
    host->SetPlayerStatus(CTHHost::kPaused);
    host->SetPlayerSpeedStatus(1);
    host->timerCallback();
    EXPECT_NEAR(host->GetCurTimeSecond(), 2.5, 1e-3);
    host->SetPlayerSpeedStatus(2);
    host->timerCallback();
    host->timerCallback();
    EXPECT_NEAR(host->GetCurTimeSecond(), 0.5, 1e-3);
    host->m_draggingSource = 1;
    host->timerCallback();
    EXPECT_NEAR(host->GetCurTimeSecond(), 0.5, 1e-3);
    host->m_draggingSource = 0;
}

// A sox tone at 44.1 kHz on a device at 48 kHz with the rate synchronised: twenty ticks of
// silence while the device is muted, then the device at 44100 Hz plays the tone at its level.
TEST_F(HostTest, ASynchronisedRateSwitchIsSilentForTwentyTicksThenPlaysTheToneAtItsRate)
{
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("Ton 44,1 kHz \xc3\xa4.wav");
    ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -b 24 -c 2 " + testsupport::shellQuote(wav) + " synth 2 sine 1000 vol -6dB")
                  .exitCode,
              0);
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "", 48000, 0, 0, 512), "");
    host->setPlayerMode(CTHHost::kOneSong);
    host->setSynchronizeSampleRate(true);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), AddSong(wav, 44100, [](TonehavenPlaylistRecord& r) {
                                               r.BitsPerSample = Poco::UInt16(24);
                                               r.SetTotalTime(2);
                                           }),
                                           false));
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_TRUE(host->isRateSwitchPending());
    device->clearCapture();
    for (int tick = 0; tick < CTHHost::kRateSwitchTicks; ++tick) {
        ASSERT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 48000.0) << tick;
        ASSERT_TRUE(device->step(2));
        host->timerCallback();
    }
    const auto silent = device->capturedBytes();
    ASSERT_FALSE(silent.empty());
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(host->isRateSwitchPending());
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);

    device->clearCapture();
    CAudioFilePlayerBase* player = host->getCurrentPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(PlayUntil(*device, *player, [&] { return player->GetState() == 0; })) << "the song did not end";
    const juce::var measured = MeasureTone(*device, dir);
    EXPECT_NEAR(double(measured.getProperty("freq", 0.0)), 1000.0, 0.01) << juce::JSON::toString(measured);
    EXPECT_NEAR(double(measured.getProperty("dbfs", 0.0)), -6.0, 0.05) << juce::JSON::toString(measured);
    EXPECT_GT(double(measured.getProperty("seconds", 0.0)), 1.5) << juce::JSON::toString(measured);
}

// ---- preferences ------------------------------------------------------------------------------

class HostPreferencesTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        MasterVolumeParameter::setup();
        PreferencesParameter::setup();
        SideBarParameter::setup();
        ViewMenuParameter::setup();
        BackgroundImageParameter::setup();
        RecSettingParameter::setup();
        MasterVolumeParameter::playbackVolume = 1.0f;
        MasterVolumeParameter::inputVolume = 0.35f;
    }
    static std::string File() { return platform::Preferences::fileOf(CTHPreferences::kDomain); }
};

TEST_F(HostPreferencesTest, AnEmptyStoreGivesTheDefaultsAndWritingStoresAllTwentyKeys)
{
    host->setPlayerMode(CTHHost::kShuffled);
    host->setRepeat(true);
    Set(ViewMenuParameter::kID_SwitchView, 0);
    host->ReadPreferences();
    EXPECT_EQ(host->getPlayerMode(), CTHHost::kListInOrder);
    EXPECT_FALSE(host->getRepeat());
    EXPECT_FALSE(host->getSynchronizeSampleRate());
    EXPECT_TRUE(host->getAutoUpdate());
    EXPECT_EQ(host->getPeakHoldPeakLevel(), 2000);
    EXPECT_FLOAT_EQ(MasterVolumeParameter::playbackVolume, 1.0f);
    EXPECT_FLOAT_EQ(MasterVolumeParameter::inputVolume, 0.35f);
    EXPECT_EQ(Value(ViewMenuParameter::kID_SwitchView), 1);
    EXPECT_EQ(host->GetPXCONV7SampleRate(), 5644800);
    EXPECT_EQ(host->GetIloIBufferSize(), 65536);

    host->setPlayerMode(CTHHost::kShuffled);
    host->setRepeat(true);
    host->SetConnectedIloI(true);
    MasterVolumeParameter::playbackVolume = 0.5f;
    MasterVolumeParameter::inputVolume = 0.123456f;
    Set(PreferencesParameter::kID_ReplayGain, 2);
    host->WritePreferences();
    // xmllint reads the file the store wrote, with every key.
    const auto keys = testsupport::run("xmllint --xpath '/preferences/*/@key' " + testsupport::shellQuote(File()) + " 2>&1");
    ASSERT_EQ(keys.exitCode, 0) << keys.output;
    for (const char* key : {"PlayerMode", "PlayerRepeat", "PlayerSynchronizeSampleRate", "PlayerPeakHoldPeakLevel",
                            "PlayerPeakHoldClipIndicator", "AutoUpdate", "ConnectedPXCONV7", "PXCONV7SampleRate",
                            "PXCONV7BufferSize", "ConnectedIloI", "IloISampleRate", "IloIBufferSize", "PlaybackVolume",
                            "ReplayGain", "ShowSideBar", "SwitchView", "BackGroundImage", "TotalRecTime",
                            "PXCONV7InputType", "PXCONV7InputLevel"})
        EXPECT_NE(keys.output.find("key=\"" + std::string(key) + "\""), std::string::npos) << key << "\n" << keys.output;
    const auto volume = testsupport::run("xmllint --xpath 'string(/preferences/integer[@key=\"PlaybackVolume\"])' " +
                                         testsupport::shellQuote(File()) + " 2>&1");
    EXPECT_EQ(volume.output, "5000\n") << volume.output;
    CTHPreferences* preferences = CTHPreferences::CreateInstance();
    EXPECT_EQ(preferences->ReadInteger("PlaybackVolume", -1), 5000);
    EXPECT_EQ(preferences->ReadInteger("PXCONV7InputLevel", -1), 1235);
    EXPECT_EQ(preferences->ReadInteger("PlayerMode", -1), 2);
    // "PlayerRepeat" 2 is off; the rest reads back.
    preferences->WriteInteger("PlayerRepeat", 2);
    CTHPreferences::ReleaseInstance();
    host->SetConnectedIloI(false);
    Set(PreferencesParameter::kID_ReplayGain, 0);
    host->ReadPreferences();
    EXPECT_EQ(host->getPlayerMode(), CTHHost::kShuffled);
    EXPECT_FALSE(host->getRepeat());
    EXPECT_TRUE(host->GetConnectedIloI());
    EXPECT_EQ(Value(PreferencesParameter::kID_ReplayGain), 2);
    EXPECT_FLOAT_EQ(MasterVolumeParameter::playbackVolume, 0.5f);
}

TEST_F(HostPreferencesTest, ADamagedFileGivesTheDefaults)
{
    ASSERT_TRUE(testsupport::writeFile(File(), std::vector<uint8_t>{'<', 'p', 'l', 'i', 's', 't', '>', '<', 'd', 'i'}));
    platform::Preferences::setFolder("");
    host->setPlayerMode(CTHHost::kShuffled);
    host->ReadPreferences();
    EXPECT_EQ(host->getPlayerMode(), CTHHost::kListInOrder);
    EXPECT_EQ(host->GetPXCONV7BufferSize(), 65536);
}

// The second process of the crash test: writes the preferences while the application holds
// the store, then dies without a chance to synchronise.
TEST(HostPreferencesChild, WriteAndDie)
{
    if (std::getenv("TH_HOST_PREFERENCES_CHILD") == nullptr)
        GTEST_SKIP() << "the crash test's second process";
    juce::MessageManager::getInstance();
    CTHPreferences::CreateInstance();
    CTHHost* host = CTHHost::CreateInstance();
    host->setPlayerMode(CTHHost::kOneSong);
    host->SetConnectedPXCONV7(true);
    MasterVolumeParameter::playbackVolume = 0.25f;
    host->WritePreferences();
    std::raise(SIGKILL);
}

TEST_F(HostPreferencesTest, AKillRightAfterWritingKeepsAllTwentyKeys)
{
    const auto child = testsupport::run("TH_HOST_PREFERENCES_CHILD=1 TONEHAVEN_PREFERENCES=" +
                                        testsupport::shellQuote(platform::Preferences::folder()) + " " +
                                        testsupport::shellQuote(juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                                                    .getFullPathName()
                                                                    .toStdString()) +
                                        " --gtest_filter=HostPreferencesChild.WriteAndDie 2>&1");
    ASSERT_NE(child.exitCode, 0) << child.output;
    platform::Preferences::setFolder("");
    host->ReadPreferences();
    EXPECT_EQ(host->getPlayerMode(), CTHHost::kOneSong);
    EXPECT_TRUE(host->GetConnectedPXCONV7());
    EXPECT_FLOAT_EQ(MasterVolumeParameter::playbackVolume, 0.25f);
}

}  // namespace

// The interface's view of the time display: a python3-websockets client registers
// "PlayerInformation/CurrentTime" while a song plays on the simulated device in real time and
// gets a push on every tick with the time moving on; with the player paused, "0:01.5" written to
// "PlayerInformation/ChangeTime" moves the player there, and every later push says so.
TEST_F(HostTest, APythonWebSocketClientSeesTheTimeAdvanceAndSeeksByText)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    TransportParameter::setup();
    OpenBuiltIn();
    const Poco::UInt64 id = AddSong(Wav("peer \xc3\xa9.wav", 44100, 4), 44100, [](TonehavenPlaylistRecord& r) { r.SetTotalTime(4); });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), id, false));

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    const std::string time = PlayerInformationParameter::kID_CurrentTime;
    const std::string played = temp.file("played"), paused = temp.file("paused");
    const std::string plan =
        "[{\"op\":\"connect\"},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + time + "\"]},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + PlayerInformationParameter::kID_ChangeTime + "\"]},"
        "{\"op\":\"recv_n\",\"n\":30},"
        "{\"op\":\"touch\",\"path\":\"" + played + "\"},"
        "{\"op\":\"wait_file\",\"path\":\"" + paused + "\"},"
        "{\"op\":\"send\",\"fields\":[\"setvalue\",\"" + PlayerInformationParameter::kID_ChangeTime + "\",\"s\",\"0:01.5\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + time + "\",\"s\",\"00:00:01.500\"]},"
        "{\"op\":\"recv_n\",\"n\":4},"
        "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    host->SetPlayerStatus(CTHHost::kPlaying);
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    bool pausedNow = false;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            if (!pausedNow && std::filesystem::exists(played)) {
                host->SetPlayerStatus(CTHHost::kPaused);
                pausedNow = true;
                testsupport::writeFile(paused, std::string("1"));
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_NEAR(host->GetCurTimeSecond(), 1.5, 1e-6);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);

    // The received lines in order: the registration's answer, then the pushes.
    std::vector<std::string> times;
    for (const auto& got : webtest::ReceivedMessages(result.output))
        if (got.size() == 4 && got[0] == "value" && got[1] == time)
            times.push_back(got[3]);
    // The text of a time as seconds ("HH:MM:SS.mmm").
    auto seconds = [](const std::string& text) {
        int h = 0, m = 0;
        double s = 0.0;
        return std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) == 3 ? h * 3600.0 + m * 60.0 + s : -1.0;
    };
    // The two registrations take up some of the first thirty lines; most are pushes.
    const auto seek = std::find(times.begin(), times.end(), "00:00:01.500");
    ASSERT_NE(seek, times.end());
    ASSERT_GE(seek - times.begin(), 15);
    ASSERT_EQ(times.end() - seek, 5);
    // While playing: a push every tick, never backwards, and the time moves on; then it
    // holds once the player pauses.
    for (auto t = times.begin() + 1; t != seek; ++t)
        EXPECT_GE(seconds(*t), seconds(*(t - 1))) << *(t - 1) << " then " << *t;
    EXPECT_GT(seconds(*(seek - 1)), seconds(times.front())) << times.front() << " … " << *(seek - 1);
    // After the seek every push says the new place: the player is paused there.
    EXPECT_EQ(std::vector<std::string>(seek, times.end()), std::vector<std::string>(5, "00:00:01.500"));

    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
    host->SetPlayerStatus(CTHHost::kStopped);
}

// A tick's pushes as a python3-websockets page gets them: while a song plays on the simulated
// device in real time, every change the ticks (and the start) make to the meters, the clip
// state, the time, the time bar and the player status reaches the page whole and in the order
// the values changed, as a listener of this process saw them change, tick after tick.
TEST_F(HostTest, APythonClientGetsEveryTicksPushesWholeAndInTheOrderTheyWereMade)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    using LM = LevelMeterParameter;
    using PI = PlayerInformationParameter;
    LM::setup();
    OpenBuiltIn();
    const Poco::UInt64 id =
        AddSong(Wav("ticks \xc3\xa9.wav", 44100, 4, true), 44100, [](TonehavenPlaylistRecord& r) { r.SetTotalTime(4); });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), id, false));

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);
    const std::vector<std::string> addresses = {LM::kID_LevelMeterValueLch, LM::kID_LevelMeterValueRch, LM::kID_ClipStatus,
                                                PI::kID_CurrentTime, PI::kID_CurrentTimeBarPosition, PI::kID_PlayerStatus};
    constexpr int kPushes = 40;
    const std::string ready = temp.file("ready");
    std::string plan = "[{\"op\":\"connect\"}";
    for (const std::string& address : addresses)
        plan += ",{\"op\":\"send\",\"fields\":[\"registparam\",\"" + address + "\"]}";
    // The last registration's value answer, then the pushes.
    plan += ",{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + addresses.back() + "\",\"l\",\"0\"]}"
            ",{\"op\":\"recv_n\",\"n\":1}"
            ",{\"op\":\"touch\",\"path\":\"" + ready + "\"}"
            ",{\"op\":\"recv_n\",\"n\":" + std::to_string(kPushes) + "},{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));

    // Sees each change on the thread that makes it, as the connection's listener does.
    struct Recorder : ParameterBase::Listener {
        void ParameterValueChanged(ParameterBase* p) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back({"value", static_cast<THParameter*>(p)->address,
                               WebSocketRequestHandler::typeLetter(p->GetParameterType()),
                               p->GetValue().ToString()});
        }
        std::mutex mutex;
        std::vector<std::vector<std::string>> changes;
    } recorder;
    std::vector<THParameter*> watched;  // each a THParameter: the recorder reads its address
    for (const std::string& address : addresses)
        watched.push_back(THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address)));

    // From before the page connects, on the ticks' thread between two ticks.
    for (THParameter* p : watched)
        p->AddListener(&recorder);
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    bool playing = false;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            if (!playing && std::filesystem::exists(ready)) {
                host->SetPlayerStatus(CTHHost::kPlaying);
                playing = true;
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    for (THParameter* p : watched)
        p->RemoveListener(&recorder);
    host->SetPlayerStatus(CTHHost::kStopped);
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(result.output.size() > 3000 ? result.output.size() - 3000 : 0);

    // The page's last kPushes lines are the pushes, a stretch of what the listener saw: the
    // time display is pushed on every tick, so a few ticks before the play come first.
    std::vector<webtest::PlanMessage> received = webtest::ReceivedMessages(result.output);
    ASSERT_GE(received.size(), size_t(kPushes));
    received.erase(received.begin(), received.end() - kPushes);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    const auto& seen = recorder.changes;
    ASSERT_GE(seen.size(), size_t(kPushes));
    const auto stretch = std::search(seen.begin(), seen.end(), received.begin(), received.end());
    EXPECT_NE(stretch, seen.end()) << "the page got " << ::testing::PrintToString(received);
    // The stretch holds the start and several playing ticks: the status, the meters' rise and
    // times that move on.
    const std::vector<std::string> started = {"value", PI::kID_PlayerStatus, "l", "0"};
    EXPECT_NE(std::find(received.begin(), received.end(), started), received.end()) << ::testing::PrintToString(received);
    std::set<std::string> times;
    bool metered = false;
    for (const auto& fields : received) {
        if (fields[1] == PI::kID_CurrentTime)
            times.insert(fields[3]);
        metered = metered || (fields[1] == LM::kID_LevelMeterValueLch && fields[3] != "21");
    }
    EXPECT_GE(times.size(), 4u) << ::testing::PrintToString(received);
    EXPECT_TRUE(metered) << ::testing::PrintToString(received);

    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

// The meters seen by a python3-websockets client: while a sox-made 1 kHz sine at -6 dBFS plays
// on the simulated device in real time, the host's timer moves both segment indexes to the
// tone's segment and the client is pushed that index; after the stop the meters fall, index by
// index, back to the empty meter (21).
TEST_F(HostTest, APythonWebSocketClientSeesTheMetersFollowAToneAndEmptyAfterTheStop)
{
    if (!testsupport::haveProgram("python3") || !testsupport::haveProgram("sox"))
        GTEST_SKIP() << "python3 or sox is not installed";
    using LM = LevelMeterParameter;
    LM::setup();
    OpenBuiltIn();
    testsupport::TempDir temp;
    const std::string wav = temp.file("Sinus -6 dBFS \xc3\xa9.wav");
    ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(wav) + " synth 20 sine 1000 vol -6dB")
                  .exitCode,
              0);
    const Poco::UInt64 id = AddSong(wav, 44100, [](TonehavenPlaylistRecord& r) { r.SetTotalTime(20); });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), id, false));

    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);
    const std::string left = LM::kID_LevelMeterValueLch, right = LM::kID_LevelMeterValueRch;
    const std::string ready = temp.file("ready"), stopped = temp.file("stopped");
    const std::string plan =
        "[{\"op\":\"connect\"},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + left + "\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + left + "\",\"i\",\"0\"]},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + right + "\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + right + "\",\"i\",\"0\"]},"
        "{\"op\":\"touch\",\"path\":\"" + ready + "\"},"
        "{\"op\":\"wait_file\",\"path\":\"" + stopped + "\"},"
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + left + "\",\"i\",\"21\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + right + "\",\"i\",\"21\"]},"
        "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    // Play once the client listens; stop after a second of the tone with the meters on its
    // segment (the same on both channels, as the tone is).
    int toneIndex = -1;
    bool playing = false, stoppedNow = false;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            if (!playing && std::filesystem::exists(ready)) {
                host->SetPlayerStatus(CTHHost::kPlaying);
                playing = true;
            }
            if (playing && !stoppedNow && host->GetCurTimeSecond() >= 1.0 && Value(left) < 21 &&
                Value(left) == Value(right)) {
                toneIndex = Value(left);
                host->SetPlayerStatus(CTHHost::kStopped);
                stoppedNow = true;
                testsupport::writeFile(stopped, std::string("1"));
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    // The tone's peak lies on the -6 dB bound: its segment is 5 (above the bound) or 6.
    EXPECT_TRUE(toneIndex == 5 || toneIndex == 6) << toneIndex;

    // The pushes of each meter, in order.
    std::map<std::string, std::vector<int>> pushes;
    for (const auto& got : webtest::ReceivedMessages(result.output))
        if (got.size() == 4 && got[0] == "value")
            pushes[got[1]].push_back(std::atoi(got[3].c_str()));
    for (const std::string& meter : {left, right}) {
        SCOPED_TRACE(meter);
        const std::vector<int>& seen = pushes[meter];
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 21);
        // The tone's segment came; after its last push the meter only falls.
        const auto last = std::find(seen.rbegin(), seen.rend(), toneIndex);
        ASSERT_NE(last, seen.rend()) << ::testing::PrintToString(seen);
        EXPECT_TRUE(std::is_sorted(last.base() - 1, seen.end())) << ::testing::PrintToString(seen);
    }

    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
}
