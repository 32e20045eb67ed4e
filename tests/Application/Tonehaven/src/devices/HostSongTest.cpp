// The host's current song and play order, skipping, seeking, markers, waveforms and the
// recorder, over the simulated hardware and (where the song list must be the shown one) a
// library in a temporary folder.
#include "HostFixture.h"

#include <cstdio>
#include <set>

#include "THParameterManager.h"
#include "TonehavenWaveformList.h"
#include "models/PlaylistManager.h"
#include "models/WaveformRepository.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "parameter/AudioRefreshParameters.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "commands/CommandManager.h"
#include "application/THPreferences.h"
#include "application/DialogUtil.h"

using hosttest::HostTest;
using hosttest::Set;
using hosttest::Value;
using Tonehaven::PlaylistManager;

namespace {

// Five songs of one second each, their files written; the host's order made of them.
class HostSongTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        OpenBuiltIn();
        for (int i = 0; i < 5; ++i) {
            paths.push_back(Wav("song " + std::to_string(i) + " \xc3\xa9.wav", 44100));
            ids.push_back(AddSong(paths.back(), 44100));
        }
        host->setShuffleSeed(20261215);
        ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[0], false));
    }
    int PositionOf(Poco::UInt64 id) const
    {
        const auto order = host->getPlayOrder();
        const auto at = std::find(order.begin(), order.end(), id);
        return at == order.end() ? -1 : int(at - order.begin());
    }

    std::vector<std::string> paths;
    std::vector<Poco::UInt64> ids;
};

TEST_F(HostSongTest, SkipSongFollowsRepeatModeCountAndUnplayableSongs)
{
    // A row added after the order was made: a current song outside the order.
    const Poco::UInt64 outside = AddSong(Wav("outside.wav", 44100), 44100);
    constexpr int kOutside = -1, kNone = -2;
    struct Case {
        bool repeat;
        int mode;
        bool skipUnplayable, forward;
        int count, from;
        std::set<int> missing;  // positions whose files are gone
        bool result;
        int expected;           // position in the order; kOutside: the outside song
        bool stopped;
    };
    const std::vector<Case> cases = {
        {false, 1, false, true, 0, 4, {}, false, 4, false},  // last song, no repeat: nothing
        {true, 1, false, true, 0, 4, {}, true, 0, false},    // repeat wraps to the first
        {true, 2, false, true, 0, 4, {}, true, 0, false},
        {true, 0, false, true, 0, 4, {}, true, 4, false},    // one-song mode: the same song again
        {false, 1, false, false, 0, 0, {}, true, 0, false},  // back from the first: reloaded
        {true, 1, false, false, 0, 0, {}, true, 4, false},   // repeat wraps back to the last
        {false, 1, false, true, 0, 1, {}, true, 2, false},
        {false, 1, true, true, 0, 1, {2, 3}, true, 4, false},     // missing files passed over
        {false, 1, false, true, 0, 1, {2}, true, 2, true},        // not passed: stops there
        {true, 1, true, true, 0, 3, {4, 0}, true, 1, false},      // passed over across the wrap
        {false, 1, true, true, 0, 0, {1, 2, 3, 4}, true, 4, true},  // none loads: stopped
        {false, 1, false, true, 3, 3, {}, true, 1, false},        // 3 in a list of 5 wraps
        {false, 1, false, false, 3, 1, {}, true, 3, false},
        {true, 1, false, true, 5, 2, {}, true, 2, false},
        {false, 1, false, true, 0, kOutside, {}, true, 0, false},  // outside: on to the first
        {false, 1, false, false, 0, kOutside, {}, true, 0, false}, // outside goes forward too
        {false, 1, false, true, 5, kOutside, {}, true, 0, false},  // a whole turn: one step
        {false, 1, false, true, 7, kOutside, {}, true, 1, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE("case " + std::to_string(n));
        host->setRepeat(c.repeat);
        host->setPlayerMode(CTHHost::ePlayerMode(c.mode));
        const auto order = host->getPlayOrder();
        ASSERT_EQ(order.size(), 5u);
        ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), c.from == kOutside ? outside : order[size_t(c.from)], false));
        ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
        for (int p : c.missing)
            ASSERT_EQ(std::rename(paths[size_t(std::find(ids.begin(), ids.end(), order[size_t(p)]) - ids.begin())].c_str(),
                                  (songs.file("aside " + std::to_string(p))).c_str()),
                      0);
        EXPECT_EQ(host->SkipSong(c.forward, c.skipUnplayable, c.count), c.result);
        for (int p : c.missing)
            std::rename(songs.file("aside " + std::to_string(p)).c_str(),
                        paths[size_t(std::find(ids.begin(), ids.end(), order[size_t(p)]) - ids.begin())].c_str());
        if (c.expected == kNone)
            continue;
        EXPECT_EQ(PositionOf(host->GetCurrentRecordID()), c.expected);
        EXPECT_EQ(host->GetPlayerStatus(), c.stopped ? CTHHost::kStopped : CTHHost::kPaused);
        if (c.result) {
            EXPECT_EQ(host->getPcmPlayer()->GetCurTimeSecond(), 0.0);
        }
    }
}

TEST_F(HostSongTest, ShufflesKeepTheCurrentSongFirstAndDifferWithinTheSameSecond)
{
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[3], false));
    host->setShuffleSeed(7);
    host->refreshShuffledIDs();
    const auto first = host->GetShufflePlayOrderList();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first.front(), ids[3]);
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), ids.begin()));
    // A second shuffle at once differs (the generator is not reseeded from the clock) ...
    std::set<std::vector<Poco::UInt64>> seen{first};
    for (int i = 0; i < 4; ++i) {
        host->refreshShuffledIDs();
        seen.insert(host->GetShufflePlayOrderList());
        EXPECT_EQ(host->GetShufflePlayOrderList().front(), ids[3]);
    }
    EXPECT_GT(seen.size(), 1u);
    // ... and the same seed repeats the same shuffle.
    host->setShuffleSeed(7);
    host->refreshShuffledIDs();
    EXPECT_EQ(host->GetShufflePlayOrderList(), first);

    // A list of one song stays as it is.
    TonehavenPlaylist single("Single");
    single.OpenTable(songs.file("single.db"), true);
    TonehavenPlaylistRecord r;
    list->ReadRecord(&r, Poco::Int64(ids[1]));
    single.WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
    const auto only = Poco::UInt64(single.GetLastInsertID());
    host->setPlayerMode(CTHHost::kShuffled);
    host->SetPlayerCurrentSong(&single, only, true);
    EXPECT_EQ(host->GetShufflePlayOrderList(), std::vector<Poco::UInt64>{only});
    EXPECT_EQ(host->getPlayOrder(), std::vector<Poco::UInt64>{only});
    host->SetPlayerCurrentSong(nullptr, 0, false);
}

TEST_F(HostSongTest, NoSongLeavesTheListWithoutCurrentSongAndStopped)
{
    Set(SongListControlParameter::kID_CurrentSong, 2);
    EXPECT_FALSE(host->SetPlayerCurrentSong(nullptr, 0, false));
    EXPECT_EQ(Value(SongListControlParameter::kID_CurrentSong), -1);
    EXPECT_EQ(host->GetCurrentRecordID(), 0u);
    EXPECT_EQ(host->getCurrentSongModel(), nullptr);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    EXPECT_FALSE(host->SetPlayerCurrentSong(list.get(), 999, false));  // a row the list lacks
    EXPECT_EQ(host->GetCurrentRecordID(), 0u);
}

TEST_F(HostSongTest, TheJogWheelCrossesSongsByModeAndLeavesAStoppedPlayerPaused)
{
    auto at = [&] { return host->getPcmPlayer()->GetCurTimeSecond(); };
    host->setPlayerMode(CTHHost::kOneSong);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[1], false));
    host->SkipByWheel(5, false);  // 5 units of 0.1 s
    EXPECT_NEAR(at(), 0.5, 1e-4);
    host->SkipByWheel(10, false);  // mode 0: clamped to the song's end
    EXPECT_EQ(host->GetCurrentRecordID(), ids[1]);
    EXPECT_NEAR(at(), 1.0, 1e-4);
    host->SkipByWheel(-30, false);
    EXPECT_NEAR(at(), 0.0, 1e-4);

    host->setPlayerMode(CTHHost::kListInOrder);
    host->SkipByWheel(15, true);  // staying in the song
    EXPECT_EQ(host->GetCurrentRecordID(), ids[1]);
    EXPECT_NEAR(at(), 1.0, 1e-4);
    host->SkipByWheel(3, false);  // past the end: the next song's start
    EXPECT_EQ(host->GetCurrentRecordID(), ids[2]);
    EXPECT_NEAR(at(), 0.0, 1e-4);
    host->SkipByWheel(-1, false);  // before the start: the previous song's end
    EXPECT_EQ(host->GetCurrentRecordID(), ids[1]);
    EXPECT_NEAR(at(), 1.0, 1e-4);

    // At the ends of the list there is no song to go to.
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[4], false));
    host->SkipByWheel(20, false);
    EXPECT_EQ(host->GetCurrentRecordID(), ids[4]);
    EXPECT_NEAR(at(), 1.0, 1e-4);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[0], false));
    host->SkipByWheel(-2, false);
    EXPECT_EQ(host->GetCurrentRecordID(), ids[0]);
    EXPECT_NEAR(at(), 0.0, 1e-4);

    host->SetPlayerStatus(CTHHost::kStopped);
    host->SkipByWheel(3, false);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);

    // The time bar and the dragged positions.
    host->SkipByTimeBar(0.25);
    EXPECT_NEAR(at(), 0.25, 1e-4);
    host->m_draggingSource = 2;
    host->SetDraggingValue(1.5, 2);
    int h = -1, m = -1;
    float s = -1.0f;
    host->GetCurTime(&h, &m, &s);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_NEAR(s, 1.0f, 1e-4f);  // the fraction clamped to 1
    EXPECT_FLOAT_EQ(host->GetCurTimeBarPosition(), 1.0f);
    host->m_draggingSource = 1;
    host->SetDraggingValue(5, 1);
    host->GetCurTime(&h, &m, &s);
    EXPECT_NEAR(s, 0.75f, 1e-4f);
    EXPECT_NEAR(host->GetCurTimeBarPosition(), 0.75f, 1e-4f);
    EXPECT_EQ(host->GetCurTimeBarPosition(), 0.0f) << "read once, then reset";
    host->m_draggingSource = 0;
    host->SetSkipByIdleLoop(false);  // applies the wheel's 5 units
    EXPECT_NEAR(at(), 0.75, 1e-4);
    host->GetCurTime(&h, &m, &s);
    EXPECT_NEAR(s, 0.75f, 1e-3f);
    EXPECT_NEAR(host->GetCurTimeBarPosition(), 0.75f, 1e-3f);
}

TEST_F(HostSongTest, MarkersActInTheEditViewAndDivisionNeedsAPositionInside)
{
    ViewMenuParameter::setup();
    Set(ViewMenuParameter::kID_SwitchView, 0);  // the player view; the edit view is the start
    const Poco::UInt64 marked = AddSong(paths[2], 44100, [](TonehavenPlaylistRecord& r) { r.Markers = "11025;33075;"; });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), marked, false));
    CAudioFilePlayerPcmOutputX& player = *host->getPcmPlayer();
    EXPECT_FALSE(host->canDivide()) << "at 0";
    EXPECT_TRUE(host->canDivideAtMarks());
    EXPECT_FALSE(host->JumpToNextMarker()) << "outside the edit view";
    Set(ViewMenuParameter::kID_SwitchView, 1);
    ASSERT_TRUE(host->JumpToNextMarker());
    EXPECT_NEAR(player.GetCurTimeSecond(), 0.25, 1e-4);
    EXPECT_TRUE(host->canDivide());
    ASSERT_TRUE(host->jumpToNextPoint());
    EXPECT_NEAR(player.GetCurTimeSecond(), 0.75, 1e-4);
    ASSERT_TRUE(host->jumpToPreviousPoint());
    EXPECT_NEAR(player.GetCurTimeSecond(), 0.25, 1e-4);
    host->SetCurTimeSecond(1.0);
    EXPECT_FALSE(host->canDivide()) << "at the end";

    // Without markers: within the first 0.8 s the previous point is the previous song, after
    // it the song's start.
    host->setRepeat(false);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[2], false));
    EXPECT_FALSE(host->canDivideAtMarks());
    host->SetCurTimeSecond(0.85);
    ASSERT_TRUE(host->jumpToPreviousPoint());
    EXPECT_EQ(host->GetCurrentRecordID(), ids[2]);
    EXPECT_NEAR(player.GetCurTimeSecond(), 0.0, 1e-4);
    host->SetCurTimeSecond(0.75);
    ASSERT_TRUE(host->jumpToPreviousPoint());
    EXPECT_EQ(host->GetCurrentRecordID(), ids[1]);
    // A marker at the very start is not inside the song.
    const Poco::UInt64 atStart = AddSong(paths[3], 44100, [](TonehavenPlaylistRecord& r) { r.Markers = "0;44100;"; });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), atStart, false));
    EXPECT_FALSE(host->canDivideAtMarks());
    Set(ViewMenuParameter::kID_SwitchView, 0);
}

TEST_F(HostSongTest, TheCommandFlagsFollowListStatusAndPosition)
{
    struct Bits {
        bool listEmpty, anySelected, notExporting, paused, playing, stoppable, atLast, atStart;
    };
    auto bits = [&] {
        Bits b{};
        host->GetBits(&b.listEmpty, &b.anySelected, &b.notExporting, &b.paused, &b.playing, &b.stoppable, &b.atLast,
                      &b.atStart);
        return b;
    };
    SongListControlParameter::selectedRecordIDs.clear();
    Bits b = bits();  // the first song, paused at 0
    EXPECT_FALSE(b.listEmpty);
    EXPECT_FALSE(b.anySelected);
    EXPECT_TRUE(b.notExporting);
    EXPECT_TRUE(b.paused);
    EXPECT_FALSE(b.playing);
    EXPECT_TRUE(b.stoppable);
    EXPECT_FALSE(b.atLast);
    EXPECT_TRUE(b.atStart);
    host->SetCurTimeSecond(0.5);
    EXPECT_FALSE(bits().atStart);
    SongListControlParameter::selectedRecordIDs.insert(ids[2]);
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), ids[4], false));
    host->SetPlayerStatus(CTHHost::kPlaying);
    b = bits();
    EXPECT_TRUE(b.anySelected);
    EXPECT_TRUE(b.playing);
    EXPECT_TRUE(b.atLast);
    host->setRepeat(true);  // a wrapping list has no last song
    EXPECT_FALSE(bits().atLast);
    host->setPlayerMode(CTHHost::kOneSong);
    EXPECT_TRUE(bits().atLast);
    host->SetPlayerStatus(CTHHost::kStopped);
    b = bits();
    EXPECT_FALSE(b.stoppable);
    Set(RecorderInformationParameter::kID_RecorderStatus, 1);
    EXPECT_TRUE(bits().stoppable);
    Set(RecorderInformationParameter::kID_RecorderStatus, 0);
    host->exportAboutToStart(nullptr);
    EXPECT_FALSE(bits().notExporting);
    host->exportEnded(nullptr, false);
    SongListControlParameter::selectedRecordIDs.clear();
    host->SetPlayerCurrentSong(nullptr, 0, false);
    host->SetPlayerCurrentSong(list.get(), 0, false);
    EXPECT_TRUE(bits().listEmpty == host->GetPlayOrderList().empty());
}

// A stored track gain of +3 dB under "Preferences/ReplayGain" 1 lifts a -6 dBFS sox tone to
// -3 dBFS in what the device receives (numpy).
TEST_F(HostTest, ATrackGainReachesTheDeviceThroughReplayGain)
{
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    PreferencesParameter::setup();
    testsupport::TempDir dir;
    const std::string wav = dir.file("Ton -6 dB.wav");
    testsupport::runOrFail("sox -D -n -r 44100 -b 24 -c 2 " + testsupport::shellQuote(wav) + " synth 2 sine 1000 vol -6dB");
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 512), "");
    host->setPlayerMode(CTHHost::kOneSong);
    Set(PreferencesParameter::kID_ReplayGain, 1);
    const Poco::UInt64 id = AddSong(wav, 44100, [](TonehavenPlaylistRecord& r) {
        r.TitleReplayGain = 3.0f;
        r.TitlePeakLevel = 0.5f;  // room for +6 dB: no limit
        r.BitsPerSample = Poco::UInt16(24);
    });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), id, false));
    CAudioFilePlayerPcmOutputX& player = *host->getPcmPlayer();
    device->clearCapture();
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetState() == 0; })) << "the song did not end";
    ASSERT_TRUE(device->step(2));
    const juce::var measured = MeasureTone(*device, dir);
    EXPECT_NEAR(double(measured.getProperty("dbfs", 0.0)), -3.0, 0.05) << juce::JSON::toString(measured);
    EXPECT_NEAR(double(measured.getProperty("freq", 0.0)), 1000.0, 0.01) << juce::JSON::toString(measured);
}

// ---- the recorder ---------------------------------------------------------------------------

class HostRecorderTest : public HostTest {
protected:
    // Stereo float input frames, each value a multiple of 2^-23 (exact in 24 bits).
    std::vector<float> Input(size_t frames)
    {
        std::vector<float> samples(frames * 2);
        uint32_t x = 12345;
        for (float& v : samples) {
            x = x * 1103515245u + 12345u;
            v = float(int32_t(x >> 8) % (1 << 22)) / float(1 << 23);
        }
        return samples;
    }
    // The samples in the input stream's physical format (float, or integers of its width).
    static std::vector<uint8_t> Bytes(const std::vector<float>& samples, const platform::AudioStreamBasicDescription& format)
    {
        if (format.mFormatFlags & platform::kAudioFormatFlagIsFloat)
            return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(samples.data()),
                                        reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
        const size_t width = format.mBytesPerFrame / format.mChannelsPerFrame;
        std::vector<uint8_t> bytes;
        for (const float v : samples) {
            const auto word = int64_t(std::lround(double(v) * double(int64_t(1) << (8 * width - 1))));
            for (size_t b = 0; b < width; ++b)
                bytes.push_back(uint8_t(uint64_t(word) >> (8 * b)));
        }
        return bytes;
    }
};

TEST_F(HostRecorderTest, StatusesChooseTheEngineAndTheFileFollows)
{
    const std::string path = songs.file("Aufnahme \xc3\xbc.wav");
    EXPECT_FALSE(host->setRecorderOutputFile(juce::String::fromUTF8(path.c_str()), "WAV", 44100, 24, 0.0))
        << "no device";
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 48000, 0, 0, 512), "");
    EXPECT_FALSE(host->setRecorderOutputFile(juce::String::fromUTF8(path.c_str()), "NOPE", 48000, 24, 0.0))
        << "no writer";
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);

    // Stopped before any sample: no file is left.
    ASSERT_TRUE(host->setRecorderOutputFile(juce::String::fromUTF8(path.c_str()), "WAV", 48000, 24, 0.0));
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmRecorder());
    host->SetRecorderStatus(1);
    host->SetRecorderStatus(0);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
    EXPECT_FALSE(juce::File(juce::String::fromUTF8(path.c_str())).exists());

    // Recording, then the monitor: the written file stays.
    ASSERT_TRUE(host->setRecorderOutputFile(juce::String::fromUTF8(path.c_str()), "WAV", 48000, 24, 0.0));
    host->SetRecorderStatus(2);
    EXPECT_EQ(host->getPcmRecorder()->GetState(), CAudioFileTransport::kStateRecording);
    ASSERT_TRUE(device->step(8));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->getPcmRecorder()->GetSamplesWritten() > 0; }, 30000));
    host->SetRecorderStatus(3);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmMonitor());
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
    EXPECT_TRUE(juce::File(juce::String::fromUTF8(path.c_str())).existsAsFile());
    host->SetRecorderStatus(3);  // again: the same monitor, restarted
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmMonitor());
    host->SetRecorderStatus(0);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());

    // The phono curve reaches both recorders and both monitors.
    host->SetInputPhonoEQ(2);
    for (CAudioFileTransport* engine : std::initializer_list<CAudioFileTransport*>{
             host->getPcmRecorder(), host->getDsdRecorder(), host->getPcmMonitor(), host->getDsdMonitor()})
        EXPECT_EQ(engine->GetDynamicControlParamsPtr()->GetPhonoEQType(), 2);

    // A DSD device takes the DSD recorder and monitor.
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 2822400, 0, 0, 0), "");
    host->SetRecorderStatus(3);
    EXPECT_EQ(host->getCurrentTransport(), host->getDsdMonitor());
    EXPECT_TRUE(host->setRecorderOutputFile(juce::String::fromUTF8(songs.file("dsd.dsf").c_str()), "DSF", 2822400, 1, 0.0));
    EXPECT_EQ(host->getCurrentTransport(), host->getDsdRecorder());
    host->SetRecorderStatus(0);
    EXPECT_EQ(host->getCurrentTransport(), host->getDsdPlayer());
    EXPECT_FALSE(juce::File(juce::String::fromUTF8(songs.file("dsd.dsf").c_str())).exists());
}

// The injected input recorded through the host into WAV and FLAC: ffprobe reads 2 channels at
// the rate and bits asked for, and the samples (sox) are the input's.
TEST_F(HostRecorderTest, TheInputIsRecordedIntoWavAndFlacAsInjected)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe missing";
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 512), "");
    const platform::AudioStreamBasicDescription inputFormat = device->physicalFormat(true);
    ASSERT_GE(inputFormat.mBitsPerChannel, 24u) << "the input must carry 24 bits";
    constexpr size_t kFrames = 512 * 20;
    const std::vector<float> input = Input(kFrames);
    for (const char* format : {"WAV", "FLAC"}) {
        SCOPED_TRACE(format);
        const std::string path = songs.file(std::string("rec \xc3\xb6.") + (format[0] == 'W' ? "wav" : "flac"));
        ASSERT_TRUE(host->setRecorderOutputFile(juce::String::fromUTF8(path.c_str()), format, 44100, 24, 0.0));
        host->SetRecorderStatus(2);
        ASSERT_TRUE(device->feedInput(0, Bytes(input, inputFormat)));
        ASSERT_TRUE(device->step(kFrames / 512 + 4));
        host->SetRecorderStatus(0);
        ASSERT_EQ(host->getRecorderOutputFile(), nullptr);

        const auto probe = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries "
                                            "stream=channels,sample_rate,bits_per_sample,bits_per_raw_sample "
                                            "-of default=nw=1 " + testsupport::shellQuote(path));
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("sample_rate=44100"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("=24"), std::string::npos) << probe.output;

        const auto raw = testsupport::run("sox " + testsupport::shellQuote(path) + " -t s32 " +
                                          testsupport::shellQuote(songs.file("rec.s32")));
        ASSERT_EQ(raw.exitCode, 0) << raw.output;
        const auto bytes = testsupport::readFile(songs.file("rec.s32"));
        std::vector<int32_t> recorded(bytes.size() / 4);
        std::memcpy(recorded.data(), bytes.data(), recorded.size() * 4);
        std::vector<int32_t> expected(input.size());
        for (size_t i = 0; i < input.size(); ++i)
            expected[i] = int32_t(std::lround(double(input[i]) * double(1 << 23))) * 256;
        // The input arrives from the first block on; the recording holds it, then silence.
        const auto at = std::search(recorded.begin(), recorded.end(), expected.begin(), expected.end());
        ASSERT_NE(at, recorded.end()) << recorded.size() << " samples recorded";
        EXPECT_LE(at - recorded.begin(), 512 * 2 * 2);
    }
}

// ---- the shown song list: window, play-order triggers, link errors, waveforms ---------------

class HostLibraryTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(library.path().c_str())));
        PlaylistManager::getInstance()->loadDatabase();
        SongInformationParameter::setRefreshHandler([this] { ++informationRefreshes; });
        lib = PlaylistManager::getInstance()->getLibraryPlaylist();
        ASSERT_NE(lib, nullptr);
        PlaylistManager::getInstance()->setCurrentPlaylist(lib);
    }
    void TearDown() override
    {
        if (host != nullptr) {
            host->RemoveListener(&listener);
            CTHHost::ReleaseInstance();
            host = nullptr;
        }
        PlaylistManager::deleteInstance();
        Tonehaven::WaveformRepository::deleteInstance();
        SongInformationParameter::setRefreshHandler(nullptr);
        PlaylistManager::setDatabaseFolder(juce::File());
        HostTest::TearDown();
    }
    // Library songs of the given files; their row IDs in the list's order.
    std::vector<Poco::UInt64> AddLibrarySongs(const std::vector<std::string>& files)
    {
        std::vector<TonehavenPlaylistRecord> records;
        for (const std::string& file : files) {
            TonehavenPlaylistRecord r;
            r.FilePaths = "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + file +
                          "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample "
                          "type=\"integer\">-1</StopSample></File></Track></Section></FileInfo>";
            r.FileFormat = "WAV";
            r.SampleRate = 44100;
            r.NumChannels = 2;
            r.Title = juce::File(juce::String::fromUTF8(file.c_str())).getFileName().toStdString();
            records.push_back(r);
        }
        PlaylistManager::getInstance()->addSongs(nullptr, records, nullptr);
        std::vector<Poco::UInt64> rows;
        lib->GetSortedIDs(rows, false);
        return rows;
    }
    std::string LibraryFile() const { return library.file("Tonehaven.db"); }

    testsupport::TempDir library;
    TonehavenPlaylist* lib = nullptr;
    int informationRefreshes = 0;
};

TEST_F(HostLibraryTest, TheListWindowFollowsTheCurrentSong)
{
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(songs.file("gone " + std::to_string(i) + ".wav"));
    const auto rows = AddLibrarySongs(files);
    ASSERT_EQ(rows.size(), 10u);
    // What the message loop does with the manager's posted request: the song list counts again.
    SongListControlParameter::numOfSongChanged();
    host->SetPlayerCurrentSong(lib, rows[0], false);
    ASSERT_EQ(host->GetPlayOrderList(), rows);
    struct Case {
        int window, offset, position, expected;
    };
    const std::vector<Case> cases = {
        {4, 0, 2, 0},   // inside the window: unchanged
        {4, 0, 4, 1},   // just below it: one line on
        {4, 0, 5, 5},   // further: the song's line on top
        {4, 0, 8, 6},   // near the end: the last window
        {4, 5, 2, 2},   // above it
        {0, 3, 9, 3},   // no window
        {12, 3, 9, 0},  // everything fits: the song list pins the offset to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Set(SongListControlParameter::kID_WindowSize, c.window);
        Set(SongListControlParameter::kID_LineOffset, c.offset);
        host->SetPlayerCurrentSong(lib, rows[size_t(c.position)], false);
        host->adjustCurSongOnSongList();
        EXPECT_EQ(Value(SongListControlParameter::kID_LineOffset), c.expected);
    }
}

TEST_F(HostLibraryTest, OrderTriggersSortAndShuffleTriggersAlsoReshuffle)
{
    const auto rows = AddLibrarySongs({songs.file("a.wav"), songs.file("b.wav"), songs.file("c.wav")});
    host->setShuffleSeed(3);
    host->setPlayerMode(CTHHost::kShuffled);
    host->SetPlayerCurrentSong(lib, rows[1], false);
    const auto shuffled = host->GetShufflePlayOrderList();
    ASSERT_EQ(shuffled.size(), 3u);
    EXPECT_EQ(shuffled.front(), rows[1]);
    const auto more = AddLibrarySongs({songs.file("d.wav"), songs.file("e.wav")});
    ASSERT_EQ(more.size(), 5u);
    auto* registry = THParameterManager::getInstance();
    registry->GetParameter(THParameterManager::addressToID(SongListControlParameter::kID_SortByTitle))->SetValue(ParameterValue(1));
    EXPECT_EQ(host->GetPlayOrderList().size(), 5u) << "a sort re-reads the visible IDs";
    EXPECT_EQ(host->GetShufflePlayOrderList(), shuffled) << "and leaves the shuffle";
    registry->GetParameter(THParameterManager::addressToID(SongListControlParameter::kID_NumOfSong))->SetValue(ParameterValue(5));
    const auto reshuffled = host->GetShufflePlayOrderList();
    ASSERT_EQ(reshuffled.size(), 5u);
    EXPECT_EQ(reshuffled.front(), rows[1]);
    EXPECT_EQ(host->getPlayOrder(), reshuffled);
    EXPECT_TRUE(std::is_permutation(reshuffled.begin(), reshuffled.end(), more.begin()));
}

// The job thread refreshes the play order while the message thread skips through it: the
// lists stay whole (run under ThreadSanitizer in a sanitizer build to see the guard).
TEST_F(HostLibraryTest, SkipsWhileTheJobThreadRefreshesThePlayOrder)
{
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(songs.file("s" + std::to_string(i) + ".wav"));
    const auto rows = AddLibrarySongs(files);
    host->setRepeat(true);
    host->setPlayerMode(CTHHost::kShuffled);
    host->SetPlayerCurrentSong(lib, rows[0], false);
    ParameterBase* sort = THParameterManager::getInstance()->GetParameter(
        THParameterManager::addressToID(SongListControlParameter::kID_NumOfSong));
    std::atomic<bool> done{false};
    std::thread job([&] {
        for (int i = 0; !done && i < 2000; ++i)
            sort->SetValue(ParameterValue(6));
    });
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(host->SkipNext(false));
    done = true;
    job.join();
    const auto order = host->getPlayOrder();
    EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), rows.begin()));
}

TEST_F(HostLibraryTest, TheLinkErrorIsWrittenOnlyWhenItChanges)
{
    if (!testsupport::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 missing";
    const std::string file = songs.file("sp\xc3\xa4ter.wav");
    const auto rows = AddLibrarySongs({file});
    // Every update of the library's rows counted by a trigger.
    auto sql = [&](const std::string& statement) {
        return testsupport::run("sqlite3 -batch " + testsupport::shellQuote(LibraryFile()) + " " +
                                testsupport::shellQuote(statement) + " </dev/null");
    };
    ASSERT_EQ(sql("CREATE TABLE Writes(n); INSERT INTO Writes VALUES (0); CREATE TRIGGER Counted AFTER UPDATE ON "
                  "Library BEGIN UPDATE Writes SET n = n + 1; END;")
                  .exitCode,
              0);
    auto state = [&] {
        return sql("SELECT (SELECT LinkError FROM Library WHERE rowid = " + std::to_string(rows[0]) +
                   ") || ' ' || (SELECT n FROM Writes)")
            .output;
    };
    EXPECT_FALSE(host->SetPlayerCurrentSong(lib, rows[0], false));  // the file is missing
    const std::string missing = state();
    EXPECT_EQ(missing.substr(0, 2), "1 ");
    EXPECT_NE(missing, "1 0\n");
    EXPECT_FALSE(host->SetPlayerCurrentSong(lib, rows[0], false));
    EXPECT_EQ(state(), missing) << "no change, no write";
    Wav("sp\xc3\xa4ter.wav", 44100);
    const int refreshes = informationRefreshes;
    EXPECT_TRUE(host->SetPlayerCurrentSong(lib, rows[0], false));
    EXPECT_EQ(state().substr(0, 2), "0 ");
    EXPECT_TRUE(host->SetPlayerCurrentSong(lib, rows[0], false));
    EXPECT_GT(informationRefreshes, refreshes) << "without a write the information refreshes";
    sql("DROP TRIGGER Counted; DROP TABLE Writes;");
}

TEST_F(HostLibraryTest, TheWaveformImagesRefreshOnceAfterTheLastPendingFile)
{
    const std::string first = Wav("w1.wav", 44100), second = Wav("w2.wav", 44100);
    auto* repository = Tonehaven::WaveformRepository::getInstance();
    std::vector<Poco::UInt64> waveformIDs;
    for (const std::string& path : {first, second}) {
        TonehavenWaveformListRecord row;
        row.AudioFilePath = path;
        repository->writeRecord(row);
        waveformIDs.push_back(repository->getAudioFileID(juce::File(juce::String::fromUTF8(path.c_str()))));
        ASSERT_NE(waveformIDs.back(), 0u);
    }
    // One song of the two files, one after the other.
    auto piece = [](const std::string& path) {
        return "<Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + path +
               "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample "
               "type=\"integer\">-1</StopSample></File></Track></Section>";
    };
    TonehavenPlaylistRecord r;
    r.FilePaths = "<FileInfo>" + piece(first) + piece(second) + "</FileInfo>";
    r.FileFormat = "WAV";
    r.SampleRate = 44100;
    r.NumChannels = 2;
    std::vector<TonehavenPlaylistRecord> records{r};
    PlaylistManager::getInstance()->addSongs(nullptr, records, nullptr);
    std::vector<Poco::UInt64> rows;
    lib->GetSortedIDs(rows, false);
    ASSERT_EQ(rows.size(), 1u);
    // Once the files are ready the host rebuilds the waveform images alone, not the whole
    // panel: each rebuild executes "WaveForm/WaveFormChanged".
    struct Rebuilds : ParameterBase::Listener {
        int count = 0;
        void ParameterExecuted(ParameterBase*) override { ++count; }
    } rebuilds;
    WaveFormParameter::setup();
    THParameter* changed =
        THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("WaveForm/WaveFormChanged"));
    ASSERT_NE(changed, nullptr);
    changed->AddListener(&rebuilds);
    host->SetPlayerCurrentSong(lib, rows[0], false);
    EXPECT_EQ(host->getPendingWaveformIDs(), std::set<Poco::UInt64>(waveformIDs.begin(), waveformIDs.end()));
    testsupport::pumpMessages(20);
    const int before = rebuilds.count;
    const int panelBefore = informationRefreshes;
    for (size_t i = 0; i < waveformIDs.size(); ++i) {
        TonehavenWaveformListRecord row;
        ASSERT_TRUE(repository->readRecord(row, waveformIDs[i]));
        row.WaveformFileStatus = TonehavenWaveformListRecord::kComplete;
        repository->writeRecord(row);
        testsupport::pumpMessages(20);
        EXPECT_EQ(rebuilds.count, before + int(i)) << "after file " << i;
    }
    ASSERT_TRUE(testsupport::pumpUntil([&] { return rebuilds.count == before + 1; }, 30000));
    EXPECT_EQ(informationRefreshes, panelBefore) << "the rest of the panel is not rebuilt";
    EXPECT_TRUE(host->getPendingWaveformIDs().empty());
    // Another song: nothing pending, no listening left over.
    host->SetPlayerCurrentSong(nullptr, 0, false);
    testsupport::pumpMessages(20);
    const int after = rebuilds.count;
    TonehavenWaveformListRecord row;
    ASSERT_TRUE(repository->readRecord(row, waveformIDs[0]));
    repository->writeRecord(row);
    testsupport::pumpMessages(20);
    EXPECT_EQ(rebuilds.count, after);
    changed->RemoveListener(&rebuilds);
}

// Bad input is passed over: a marker text with empty, negative, overlong and trailing entries
// keeps only its good positions; a playlist removed meanwhile leaves no current song.
TEST_F(HostSongTest, BadMarkersAndAVanishedRecordArePassedOver)
{
    const Poco::UInt64 marked =
        AddSong(paths[1], 44100, [](TonehavenPlaylistRecord& r) { r.Markers = "x;;-5;99999999999999999999;22050;"; });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), marked, false));
    CMarker* markers = host->getPcmPlayer()->GetMarkerPtr();
    ASSERT_EQ(markers->GetNumMarkers(), 1);
    EXPECT_DOUBLE_EQ(markers->GetMarkerTimeSecond(0), 0.5);

    list->DeleteRecord(Poco::Int64(ids[2]));
    EXPECT_FALSE(host->SetPlayerCurrentSong(list.get(), ids[2], false));
    EXPECT_EQ(host->GetCurrentRecordID(), 0u);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
}

}  // namespace

namespace {

std::string Sqlite(const std::string& file, const std::string& command)
{
    const auto result = testsupport::run("sqlite3 " + testsupport::shellQuote(file) + " " + testsupport::shellQuote(command) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// The rename waits until the name stood still for 200 ms, makes it unique in its group, is
// undone through the command manager, leaves an unchanged or empty name alone (republishing
// the names), renames the songs' album of a disc playlist, and renames nothing when the
// playlist went during the delay.
TEST_F(HostLibraryTest, TheDeferredRenameTakesTheLastUniqueNameAndIsUndone)
{
    SideBarParameter::setup();
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::CreateInstance();
    std::vector<SongListControlParameter::Refresh> refreshes;
    SongListControlParameter::setRefreshObserver([&](SongListControlParameter::Refresh r) { refreshes.push_back(r); });
    PlaylistManager* manager = PlaylistManager::getInstance();
    Tonehaven::PlaylistGroup* library = manager->getGroup(0);
    TonehavenPlaylist* rock = library->create("Rock");
    library->create("Jazz");
    ASSERT_TRUE(manager->setCurrentPlaylist(rock));
    const std::string before = Sqlite(LibraryFile(), ".dump");
    auto setName = [](const char* name) {
        THParameterManager::getInstance()
            ->GetParameter(THParameterManager::addressToID(SideBarParameter::kID_RenamePlaylist))
            ->SetValue(ParameterValue(name));
    };
    CTHHost::CTHHostPlaylistAction* action = host->getPlaylistAction();
    setName("Blues");
    action->start();
    setName("jazz");
    action->start();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !action->isTimerRunning(); }, 30000));
    EXPECT_EQ(rock->GetTableName(), "jazz 1");
    const std::string tables = Sqlite(LibraryFile(), ".tables");
    EXPECT_NE(tables.find("jazz 1"), std::string::npos) << tables;
    EXPECT_EQ(tables.find("Blues"), std::string::npos) << tables;
    ASSERT_TRUE(commands->undo());
    EXPECT_EQ(rock->GetTableName(), "Rock");
    EXPECT_EQ(Sqlite(LibraryFile(), ".dump"), before);

    // The same name, and an empty one: no step; the empty one republishes the names.
    commands->clearUndoHistory();
    setName("Rock");
    action->timerCallback();
    EXPECT_FALSE(commands->canUndo());
    refreshes.clear();
    setName("");
    action->timerCallback();
    EXPECT_FALSE(commands->canUndo());
    EXPECT_EQ(rock->GetTableName(), "Rock");
    EXPECT_EQ(refreshes, (std::vector<SongListControlParameter::Refresh>{SongListControlParameter::Refresh::SongListNames}));

    // Removed during the delay: the list shown afterwards keeps its name.
    setName("Gone");
    action->start();
    ASSERT_TRUE(library->remove("Rock"));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !action->isTimerRunning(); }, 30000));
    EXPECT_EQ(library->indexOf("Gone"), -1);
    EXPECT_FALSE(commands->canUndo());

    // A disc playlist: the name and the album of the songs whose album differs.
    Tonehaven::PlaylistGroup* discs = manager->getGroup(1);
    ASSERT_NE(discs, nullptr);
    TonehavenPlaylist* disc = discs->create("Disc");
    std::vector<TonehavenPlaylistRecord> records(3);
    records[0].SetAlbum("Old"), records[1].SetAlbum("Live \xc3\xa9"), records[2].SetAlbum("");
    for (size_t i = 0; i < records.size(); ++i)
        records[i].SongID = 100 + i;
    disc->WriteRecords(records);
    ASSERT_TRUE(manager->setCurrentPlaylist(disc));
    setName("Live \xc3\xa9");
    action->timerCallback();
    EXPECT_EQ(disc->GetTableName(), "Live \xc3\xa9");
    std::vector<TonehavenPlaylistRecord> after;
    disc->ReadRecords(&after);
    ASSERT_EQ(after.size(), 3u);
    for (const auto& r : after)
        EXPECT_EQ(r.GetAlbum(), "Live \xc3\xa9");
    SongListControlParameter::setRefreshObserver(nullptr);
    Tonehaven::CommandManager::ReleaseInstance();
}

// The song list selected at the last quit comes back at start; an index outside the library
// group's lists (negative, or one past them) selects the first list.
TEST_F(HostLibraryTest, TheRecentSongListIndexIsRestoredWithinTheLibraryLists)
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    manager->getGroup(0)->create("One");
    manager->getGroup(0)->create("Two");
    ASSERT_EQ(manager->getGroup(0)->getNumPlaylists(), 3);
    Set(SongListControlParameter::kID_SelectedSongList, 2);
    host->writeRecentTHPlaylistIndex();
    // The library is shown at start-up, until the restore.
    Set(SongListControlParameter::kID_SelectedSongList, 0);
    Tonehaven::ParameterStartUpUtil::processSetRecentSelectedSongList();
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 2);
    for (int stored : {3, -1, 1000}) {
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        preferences->WriteInteger("RecentTHPlayListKey", stored);
        CTHPreferences::ReleaseInstance();
        Set(SongListControlParameter::kID_SelectedSongList, 0);
        host->readRecentTHPlaylistIndex();
        EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 0) << stored;
    }
}

// The restore comes once a page has registered the song list's sort columns, and the page may
// be in use by then: songs selected in the list that the restore brings back stay selected,
// while a restore that changes the list clears the selection as choosing a list does.
TEST_F(HostLibraryTest, TheRecentSongListRestoreKeepsASelectionMadeInTheSameList)
{
    const std::vector<Poco::UInt64> ids = AddLibrarySongs({"/a.wav", "/b.wav", "/c.wav"});
    ASSERT_EQ(ids.size(), 3u);
    PlaylistManager::getInstance()->getGroup(0)->create("Other");
    struct Case {
        int stored;
        size_t selectedAfter;
    };
    for (const Case c : {Case{0, 2u}, Case{1, 0u}}) {
        SCOPED_TRACE(c.stored);
        Set(SongListControlParameter::kID_SelectedSongList, 0);
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        preferences->WriteInteger("RecentTHPlayListKey", c.stored);
        CTHPreferences::ReleaseInstance();
        Set(SongListControlParameter::kID_SetSelectedSong, 0);
        Set(SongListControlParameter::kID_AddSelectedSong, 2);
        ASSERT_EQ(SongListControlParameter::getSelectedRecordIDs().size(), 2u);
        host->readRecentTHPlaylistIndex();
        EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), c.stored);
        EXPECT_EQ(SongListControlParameter::getSelectedRecordIDs().size(), c.selectedAfter);
        if (c.selectedAfter == 2u) {
            EXPECT_EQ(SongListControlParameter::getSelectedRecordIDs(), (std::set<Poco::UInt64>{ids[0], ids[2]}));
        }
    }
}

// A song list chosen on the page before the late restore (a new list made and filled at once)
// is the user's choice: the restore leaves it and its selection, whatever list was stored.
TEST_F(HostLibraryTest, TheRecentSongListRestoreLeavesAListChosenBeforeIt)
{
    AddLibrarySongs({"/a.wav", "/b.wav"});
    PlaylistManager::getInstance()->getGroup(0)->create("Other");
    PlaylistManager::getInstance()->getGroup(0)->create("Third");
    for (const int stored : {0, 2}) {
        SCOPED_TRACE(stored);
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        preferences->WriteInteger("RecentTHPlayListKey", stored);
        CTHPreferences::ReleaseInstance();
        Set(SongListControlParameter::kID_SelectedSongList, 1);
        host->readRecentTHPlaylistIndex();
        EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 1);
    }
}

}  // namespace
