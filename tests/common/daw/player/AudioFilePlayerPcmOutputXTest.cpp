#include "AudioFilePlayerPcmOutputX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <xmmintrin.h>

#include "ConverterRateClasses.h"
#include "PlayerTestInputs.h"
#include "RealTimeFsConverterPcmOutputHQ.h"
#include "RealTimeFsConverterPcmOutputRev2.h"
#include "RealTimeProbe.h"
#include "platform/system/RealTime.h"

namespace th_test_daw_player_audio_file_player_pcm_output_x {

using playertest::SineInput;
using playertest::WaitFor;

namespace {

class Player : public CAudioFilePlayerPcmOutputX {
public:
    Player() : CAudioFilePlayerPcmOutputX(2) { SetHighQualityMode(true); }
    using CAudioFilePlayerPcmOutputX::IsBuffering;
};

struct Listener : CAudioFileTransportListener {
    void OnAudioFileTransportStopped(CAudioFileTransport*) override { stopped.fetch_add(1); }
    void OnAudioFileTransportErrorOccured(CAudioFileTransport*) override { errors.fetch_add(1); }
    std::atomic<int> stopped{0}, errors{0};
};

// The device side: the test thread calls Process block by block, as an IO thread would.
struct Device {
    explicit Device(uint32_t block = 512) : left(block), right(block), out{left.data(), right.data()} {}
    // One block; returns the frames the player delivered.
    uint32_t Cycle(CAudioFilePlayerPcmOutputX& player)
    {
        platform::RealTimeSection section;
        return player.Process(nullptr, out, uint32_t(left.size()));
    }
    // n blocks, keeping both channels.
    void Run(CAudioFilePlayerPcmOutputX& player, size_t blocks, std::vector<float>* l = nullptr,
             std::vector<float>* r = nullptr)
    {
        for (size_t b = 0; b < blocks; ++b) {
            Cycle(player);
            if (l)
                l->insert(l->end(), left.begin(), left.end());
            if (r)
                r->insert(r->end(), right.begin(), right.end());
        }
    }
    std::vector<float> left, right;
    float* out[2];
};

bool AllZero(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

double ToneFrequency(const std::vector<float>& v, double rate)
{
    std::vector<double> crossings;
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i] < 0.0f && v[i + 1] >= 0.0f)
            crossings.push_back(double(i) + v[i] / (v[i] - v[i + 1]));
    if (crossings.size() < 2)
        return 0.0;
    return rate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

}  // namespace

// High quality takes the HQ converter only when both rates are at most 192 kHz.
TEST(AudioFilePlayerPcmOutputX, ChoosesTheConverterByQualityAndRates)
{
    struct Case {
        bool hq;
        uint32_t in;
        float out;
        bool expectHQ;
    } cases[] = {
        {true, 96000, 48000.0f, true},   {true, 44100, 192000.0f, true}, {true, 44100, 352800.0f, false},
        {true, 2822400, 44100.0f, false}, {false, 96000, 48000.0f, false}, {true, 64000, 48000.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hq << " " << c.in << " -> " << c.out);
        SineInput song(c.in, 0.5);
        Player player;
        player.SetHighQualityMode(c.hq);
        player.SetOutputSampleRate(c.out);
        ASSERT_TRUE(player.SetPlayerInput(&song));
        const auto* conv = player.GetConverter();
        EXPECT_EQ(dynamic_cast<const CRealTimeFsConverterPcmOutputHQ*>(conv) != nullptr, c.expectHQ);
        EXPECT_EQ(conv->GetInputSampleRate(), c.in);
        EXPECT_EQ(conv->GetOutputSampleRate(), uint32_t(c.out));
        EXPECT_TRUE(conv->IsConversionAvailable());
        if (c.in == 96000 && c.expectHQ) {
            const auto* hq = static_cast<const CRealTimeFsConverterPcmOutputHQ*>(conv);
            EXPECT_NE(dynamic_cast<const CConverter88_2kHz_To_44_1kHz*>(hq->GetStage()), nullptr);
        }
        EXPECT_TRUE(player.EjectInputFile());
    }
}

// 44.1 kHz on a 44.1 kHz device passes unconverted and unfaded, sample for sample.
TEST(AudioFilePlayerPcmOutputX, PlaysEqualRatesUnchanged)
{
    SineInput song(44100, 2.0);
    Player player;
    ASSERT_TRUE(player.SetPlayerInput(&song));
    EXPECT_FALSE(player.GetConverter()->IsProcessRequired());
    Device device;
    // Before buffering completes (and before Play) a block is silence and delivers nothing.
    EXPECT_EQ(device.Cycle(player), 0u);
    EXPECT_TRUE(AllZero(device.left));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    std::vector<float> l, r;
    device.Run(player, 88200 / 512, &l, &r);
    size_t mismatches = 0;
    for (size_t i = 0; i < l.size(); ++i)
        mismatches += (l[i] != song.Value(int64_t(i), 0)) + (r[i] != song.Value(int64_t(i), 1));
    EXPECT_EQ(mismatches, 0u);
    EXPECT_NEAR(player.GetCurTimeSecond(), double(l.size()) / 44100, 1e-9);
}

// The reader prefills 262144 frames (786432 from a slow drive) before the output sounds.
TEST(AudioFilePlayerPcmOutputX, PrefillsTheThresholdBeforeSounding)
{
    for (bool slow : {false, true}) {
        SineInput song(44100, 60.0);
        Player player;
        song.slowDrive = slow;
        ASSERT_TRUE(player.SetPlayerInput(&song));
        const uint32_t threshold = slow ? 786432u : 262144u;
        EXPECT_EQ(player.GetPrefillThreshold(), threshold);
        ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
        EXPECT_GE(player.GetRingFilledFrames(), threshold);
        // The reader stops short of the ring's end and never writes more than 4095 a block.
        ASSERT_TRUE(WaitFor([&] { return player.GetRingFilledFrames() > 0x100000 - 4096 - 130; }));
        EXPECT_LE(player.GetRingFilledFrames(), 0x100000u - 2);
    }
}

// DSD songs played as PCM fade in over 512 samples and fade out to 0 at the last sample;
// PCM songs are not faded.
TEST(AudioFilePlayerPcmOutputX, FadesDsdSongsOnly)
{
    for (uint16_t bits : {uint16_t(1), uint16_t(32)}) {
        SineInput song(44100, 0.5, 2, bits, 1000.0, 0.25);
        Player player;
        song.constant = true;
        ASSERT_TRUE(player.SetPlayerInput(&song));
        player.Play();
        ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
        Device device;
        std::vector<float> l;
        device.Run(player, 22050 / 512 + 1, &l);
        ASSERT_GE(l.size(), 22050u);
        if (bits == 32) {
            EXPECT_EQ(l[0], 0.25f);
            EXPECT_EQ(l[22049], 0.25f);
            continue;
        }
        EXPECT_EQ(l[0], 0.0f);
        EXPECT_NEAR(l[256], 0.125f, 1e-6f);
        EXPECT_EQ(l[600], 0.25f);
        EXPECT_EQ(l[22049 - 600], 0.25f);
        EXPECT_NEAR(l[22049 - 256], 0.25f * 257 / 512, 0.002f);
        EXPECT_NEAR(l[22049], 0.0f, 0.25f / 512 + 1e-6f);
    }
}

// The reader has filled the ring as far as it goes: with 128 frames or less free it writes
// nothing more.
bool RingFull(const CAudioFilePlayerPcmOutputX& player)
{
    return player.GetRingFilledFrames() + 130 >= CAudioFilePlayerPcmOutputX::kRingFrames;
}

// Fast forward moves the reader 3 s ahead for each half second written. The search (and the
// play after it, and rewind) is in force when its relocation empties the ring, so what a
// stopped player has read ahead at normal speed is never heard first, nor a skip after play.
TEST(AudioFilePlayerPcmOutputX, FastForwardReadsHalfASecondPerThreeSeconds)
{
    SineInput song(44100, 600.0);
    std::atomic<int32_t> stateAtSeek{-1};
    Player player;
    // The state in force when the song is first sought after `stateAtSeek` is cleared.
    song.onSeek = [&] {
        int32_t none = -1;
        stateAtSeek.compare_exchange_strong(none, player.GetState());
    };
    ASSERT_TRUE(player.SetPlayerInput(&song));
    stateAtSeek = -1;  // the reader of a stopped player never seeks: the next seek is ours
    player.FastForward();  // at 0 s: from 0 s
    EXPECT_EQ(stateAtSeek.load(), CAudioFileTransport::kStateFastForward);
    EXPECT_EQ(player.GetCurTimeSecond(), 0.0);
    ASSERT_TRUE(WaitFor([&] { return RingFull(player); }));
    const double written = double(player.GetRingFilledFrames()) / 44100;
    const double jumps = std::floor(written / 0.5 - 1e-9);
    EXPECT_NEAR(song.GetCurTimeSecond(), written + 3.0 * jumps, 0.2);

    // A full ring's reader seeks no more, and one playing never: the next seeks are the
    // relocations of Play and Rewind.
    stateAtSeek = -1;
    player.Play();
    EXPECT_EQ(stateAtSeek.load(), CAudioFileTransport::kStatePlaying);
    stateAtSeek = -1;
    player.Rewind();
    EXPECT_EQ(stateAtSeek.load(), CAudioFileTransport::kStateRewind);
}

// A reader that stalls mutes the output until the threshold is buffered again; then play
// goes on where it stopped.
TEST(AudioFilePlayerPcmOutputX, StalledReaderMutesUntilRefilled)
{
    SineInput song(44100, 120.0);
    Player player;
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.Play();
    // The reader has filled the ring as far as it goes and reads no more: nothing is read
    // past `before` once the stall is armed.
    ASSERT_TRUE(WaitFor([&] { return RingFull(player); }));
    song.stall = true;
    Device device(4096);
    const int64_t before = song.GetCurSamplePosition();
    std::vector<float> l;
    device.Run(player, 0x100000 / 4096 + 4, &l);
    EXPECT_TRUE(player.IsBuffering());
    EXPECT_TRUE(AllZero(device.left));
    const int64_t played = player.GetPlayedSamples();
    EXPECT_EQ(played, before);
    song.stall = false;
    // Muted until 262144 frames are buffered again.
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    EXPECT_GE(player.GetRingFilledFrames(), 262144u);
    device.Cycle(player);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(device.left[i], song.Value(played + int64_t(i), 0)) << i;
}

// A read error mid-song: state 0, the listeners told, silence.
TEST(AudioFilePlayerPcmOutputX, ReadErrorStopsAndTellsListeners)
{
    SineInput song(44100, 60.0);
    Player player;
    Listener listener;
    player.AddListener(&listener);
    song.errorAt = 441000;
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return listener.errors.load() == 1; }));
    EXPECT_EQ(player.GetState(), 0);
    EXPECT_TRUE(player.HasReadError());
    ASSERT_TRUE(WaitFor([&] { return !player.IsThreadRunning(); }));
    Device device;
    EXPECT_EQ(device.Cycle(player), 0u);
    EXPECT_TRUE(AllZero(device.left));
    player.RemoveListener(&listener);
}

// The song ends: without continuous playback the player stops and says so.
TEST(AudioFilePlayerPcmOutputX, EndOfSongStopsAndTellsListeners)
{
    SineInput song(44100, 0.2);
    Player player;
    Listener listener;
    player.AddListener(&listener);
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    Device device;
    std::vector<float> l;
    device.Run(player, 20, &l);
    ASSERT_TRUE(WaitFor([&] { return listener.stopped.load() == 1; }));
    EXPECT_EQ(player.GetState(), 0);
    EXPECT_NE(l[8819], 0.0f);
    EXPECT_EQ(l[8820], 0.0f);
    player.RemoveListener(&listener);
}

// The device changes rate mid-play: the converter follows and the tone keeps its pitch.
TEST(AudioFilePlayerPcmOutputX, FollowsADeviceRateChange)
{
    SineInput song(44100, 30.0);
    Player player;
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    Device device;
    device.Run(player, 50);
    EXPECT_EQ(player.SetOutputSampleRate(48000.0f), 48000.0f);
    EXPECT_EQ(player.GetConverter()->GetOutputSampleRate(), 48000u);
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    std::vector<float> l;
    device.Run(player, 200, &l);
    EXPECT_NEAR(ToneFrequency(std::vector<float>(l.begin() + 4096, l.end()), 48000.0), 1000.0, 0.01);
}

// Relocation, volume and skip search while the reader runs: the audio thread neither
// allocates, locks nor sleeps.
TEST(AudioFilePlayerPcmOutputX, AudioThreadNeitherAllocatesLocksNorSleeps)
{
    SineInput song(96000, 60.0);
    Player player;
    player.SetOutputSampleRate(48000.0f);
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};
    rtprobe::reset();
    std::thread io([&] {
        Device device;
        while (!done.load())
            delivered += device.Cycle(player);
    });
    for (int i = 0; i < 5; ++i) {
        player.SetCurTimeSecond(5.0 * i);
        player.SetMasterVolume(-6.0f * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    player.FastForward();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    player.Pause();
    player.Play();
    // However the threads were scheduled, the IO thread has sounded some of it.
    EXPECT_TRUE(WaitFor([&] { return delivered.load() > 0; }));
    done = true;
    io.join();
    const rtprobe::Counts counts = rtprobe::counts();
    EXPECT_GT(delivered.load(), 0u);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.sleeps, 0u);
}

// A reader blocked inside a read: the bounded stop gives up and reports, and nothing the
// thread uses is replaced under it.
TEST(AudioFilePlayerPcmOutputX, BoundedStopLeavesABlockedReaderAlone)
{
    SineInput song(44100, 60.0);
    Player player;
    player.SetHighQualityMode(false);
    player.SetStopTimeoutMs(300);  // the test's bound in place of the 5000 ms
    // Armed before the song is set, so a reader that fills its ring at once still meets it.
    song.blockFrom = 44100;
    song.block = true;
    ASSERT_TRUE(player.SetPlayerInput(&song));
    ASSERT_TRUE(WaitFor([&] { return song.blocked.load(); }));
    const auto* before = player.GetConverter();
    // Rebuilding the converter first stops the thread: it cannot.
    EXPECT_EQ(player.SetOutputSampleRate(48000.0f), 44100.0f);
    EXPECT_TRUE(player.IsThreadRunning());
    EXPECT_EQ(player.GetConverter(), before);
    EXPECT_EQ(player.GetConverter()->GetOutputSampleRate(), 44100u);
    song.Release();
    player.SetStopTimeoutMs(CAudioFilePlayerBase::kStopTimeoutMs);  // a thread that can end has all of it
    EXPECT_TRUE(player.EjectInputFile());
}

// A pair no converter can design is refused like an unreadable song, never played at a wrong
// rate: state 0, the listeners told, silence.
TEST(AudioFilePlayerPcmOutputX, RefusesAPairNoConverterServes)
{
    SineInput song(44100, 5.0);
    Player player;
    Listener listener;
    player.AddListener(&listener);
    player.SetOutputSampleRate(1.0f);
    ASSERT_TRUE(player.SetPlayerInput(&song));
    EXPECT_FALSE(player.GetConverter()->IsConversionAvailable());
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return listener.errors.load() == 1; }));
    EXPECT_EQ(player.GetState(), 0);
    Device device;
    EXPECT_EQ(device.Cycle(player), 0u);
    EXPECT_TRUE(AllZero(device.left));
    player.RemoveListener(&listener);
}

// A float song with NaN and infinities in the middle, played through a rate converter with DC
// cut and the phono equaliser on: every output sample is finite, and once the bad samples have
// passed the tone comes back as before.
TEST(AudioFilePlayerPcmOutputX, NonFiniteSamplesNeverReachTheFiltersState)
{
    class Poisoned : public SineInput {
    public:
        Poisoned() : SineInput(44100, 3.0) {}
        uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
        {
            const int64_t pos = GetCurSamplePosition();
            const uint32_t n = SineInput::ReadAudioData(channels, count, offset);
            const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 3.0e38f};
            for (uint32_t i = 0; i < n; ++i)
                if (pos + i >= 44100 && pos + i < 44100 + 256)
                    for (uint16_t c = 0; c < 2; ++c)
                        if (channels[c] != nullptr)
                            channels[c][offset + i] = bad[(pos + i + c) % 4];
            return n;
        }
    };
    Poisoned song;
    Player player;
    player.SetOutputSampleRate(48000.0f);
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.GetDynamicControl()->SetDcCutMode(1);
    player.GetDynamicControl()->SetPhonoEQType(2);  // RIAA with its DC cut
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    Device device;
    std::vector<float> l, r;
    device.Run(player, size_t(2.5 * 48000) / 512, &l, &r);
    ASSERT_GT(l.size(), size_t(2.2 * 48000));
    size_t nonFinite = 0;
    for (size_t i = 0; i < l.size(); ++i)
        nonFinite += !std::isfinite(l[i]) + !std::isfinite(r[i]);
    EXPECT_EQ(nonFinite, 0u);
    // Before the bad samples and a second after them: the same tone at about the same level.
    auto rms = [](const std::vector<float>& v, size_t from, size_t n) {
        double sum = 0.0;
        for (size_t i = from; i < from + n; ++i)
            sum += double(v[i]) * v[i];
        return std::sqrt(sum / double(n));
    };
    const std::vector<float> before(l.begin() + 24000, l.begin() + 43000);
    const std::vector<float> after(l.begin() + 2 * 48000 + 4000, l.begin() + 2 * 48000 + 23000);
    const double level = rms(l, 24000, 19000);
    EXPECT_GT(level, 0.01);
    EXPECT_NEAR(rms(l, 2 * 48000 + 4000, 19000), level, level * 0.05);
    EXPECT_NEAR(ToneFrequency(after, 48000.0), ToneFrequency(before, 48000.0), 1.0);
    EXPECT_TRUE(player.EjectInputFile());
}

// Audio threads flush denormals: the player's reader thread and the device's IO thread.
TEST(AudioFilePlayerPcmOutputX, ThreadsFlushDenormals)
{
    struct Probe : CThread {
        void Run() override { mxcsr = _mm_getcsr(); }
        unsigned mxcsr = 0;
    } probe;
    ASSERT_EQ(probe.StartThread(0), 0);
    ASSERT_TRUE(probe.StopThread(-1));
    EXPECT_EQ(probe.mxcsr & 0x8040u, 0x8040u);  // FTZ and DAZ
}

}  // namespace th_test_daw_player_audio_file_player_pcm_output_x
