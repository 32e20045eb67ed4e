// The DSD-output player driven as the host drives it: the test thread is the audio thread and
// calls Process block by block while the player's reader thread fills the ring.
#include "AudioFilePlayerDsdOutputX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "AudioFilePlayerDsdOutputPcmBufferingRev2.h"
#include "DsdPlayerDynamicControl.h"
#include "DsdPlayerTestSupport.h"
#include "RealTimeProbe.h"
#include "file/AudioPlayerInput.h"
#include "platform/system/RealTime.h"

namespace {

using namespace dsdplayertest;

class Listener : public CAudioFileTransportListener {
public:
    void OnAudioFileTransportStopped(CAudioFileTransport*) override { ++stopped; }
    void OnAudioFileTransportErrorOccured(CAudioFileTransport*) override { ++errors; }
    std::atomic<int> stopped{0}, errors{0};
};

// The audio side: calls Process and keeps what reached the device.
struct Device {
    explicit Device(CAudioFilePlayerDsdOutputX& p) : player(p) {}

    // One callback; returns what Process returned.
    uint32_t Block()
    {
        std::vector<uint8_t> l(kBlock / 8, 0), r(kBlock / 8, 0);
        uint8_t* ptrs[2] = {l.data(), r.data()};
        const uint32_t n = player.Process(nullptr, reinterpret_cast<float* const*>(ptrs), kBlock);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        return n;
    }
    // Plays blocks until done() holds (checked between blocks) or the time runs out; a block
    // that made nothing waits a little, as a real device would run on.
    bool RunUntil(const std::function<bool()>& done, double seconds = 30.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                std::printf("timed out: state %d buffering %d filled %u time %f muted %d\n", player.GetState(), player.IsBuffering(),
                            player.GetRing().GetBufferFilledSizePerCh(), player.GetCurTimeSecond(), player.AllChannelsMuted());
                return false;
            }
            // Paced a little, so that the reader thread is never outrun.
            std::this_thread::sleep_for(std::chrono::microseconds(Block() == 0 ? 200 : 50));
        }
        return true;
    }
    void Blocks(int n)
    {
        for (int i = 0; i < n; ++i)
            Block();
    }
    size_t BytesSoFar() const { return left.size(); }

    CAudioFilePlayerDsdOutputX& player;
    std::vector<uint8_t> left, right;
};

// The longest stretch of the song's bytes found unchanged, in song bytes [first, last).
struct Match {
    size_t first = 0, last = 0;
};

Match FindSong(const std::vector<uint8_t>& song, const std::vector<uint8_t>& out, size_t probe)
{
    Match m;
    const auto it = std::search(out.begin(), out.end(), song.begin() + probe, song.begin() + probe + 32);
    if (it == out.end())
        return m;
    const size_t at = size_t(it - out.begin());
    size_t first = probe, last = probe;
    while (first > 0 && at - (probe - first) > 0 && out[at - (probe - first) - 1] == song[first - 1])
        --first;
    while (last < song.size() && at + (last - probe) < out.size() && out[at + (last - probe)] == song[last])
        ++last;
    return {first, last};
}

void HangFrom(DsdSong& song, int64_t sample)
{
    song.hangAt = sample;
    song.hang = true;
}

struct Fixture {
    // `arm` sets the song's faults before the reader starts: the ring holds more than a short
    // song, so a reader left to run first may already be past them.
    explicit Fixture(double seconds, uint32_t songRate = kDsd64, uint32_t deviceRate = kDsd64,
                     const std::function<void(DsdSong&)>& arm = {})
        : songL(DsdTone(songRate, seconds, 1000.0, 0.5)),
          songR(DsdTone(songRate, seconds, 1500.0, 0.5)),
          song(songRate, {songL, songR}),
          player(2),
          device(player)
    {
        if (arm)
            arm(song);
        player.AddListener(&listener);
        player.SetOutputSampleRate(float(deviceRate));
        EXPECT_TRUE(player.SetPlayerInput(&song));
    }
    ~Fixture()
    {
        song.hang = false;
        player.EjectInputFile();
    }
    bool WaitForState(int32_t state, double seconds = 30.0)
    {
        return device.RunUntil([&] { return player.GetState() == state; }, seconds);
    }

    std::vector<uint8_t> songL, songR;
    DsdSong song;
    CAudioFilePlayerDsdOutputX player;
    Listener listener;
    Device device;
};

TEST(AudioFilePlayerDsdOutputX, ConstructionValues)
{
    CAudioFilePlayerDsdOutputX player(2);
    EXPECT_EQ(player.GetRelocationDelay(), 197568u);
    EXPECT_EQ(player.GetPrefillThreshold(), 0x100000u);
    EXPECT_EQ(player.GetRing().GetBufferSizePerCh(), 0x400000u);
    EXPECT_TRUE(player.AllChannelsMuted());
    EXPECT_EQ(player.GetCurTimeSecond(), 0.0);
    EXPECT_FALSE(player.IsPlaying());
    // Without a reader thread every block is the silence pattern.
    Device device(player);
    EXPECT_EQ(device.Block(), 0u);
    EXPECT_TRUE(std::all_of(device.left.begin(), device.left.end(), [](uint8_t b) { return b == 0x96; }));
}

TEST(AudioFilePlayerDsdOutputX, UnitySongPassesBitExactBetweenFadeInAndFadeOut)
{
    Fixture f(3.0);
    EXPECT_TRUE(f.player.GetBuffering() != nullptr);
    f.player.Play();
    ASSERT_TRUE(f.device.RunUntil([&] { return f.listener.stopped.load() > 0; }));
    EXPECT_EQ(f.player.GetState(), 0);
    EXPECT_EQ(f.player.GetCurTimeSecond(), 0.0);  // back at the start
    const size_t bytesPerSecond = kDsd64 / 8;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& song = c == 0 ? f.songL : f.songR;
        const Match m = FindSong(song, c == 0 ? f.device.left : f.device.right, song.size() / 2);
        // From the change to the direct path after the fade-in (the switch waits for a long bit
        // match) until the fade-out of the last 50 ms.
        EXPECT_LT(m.first, bytesPerSecond * 3 / 10);
        EXPECT_GT(m.last, song.size() - bytesPerSecond / 10);
        EXPECT_LE(m.last, song.size() - bytesPerSecond / 20 + 512);
    }
}

// Plays until the state is 1 and the output has moved on from silence for a while.
void StartPlaying(Fixture& f)
{
    f.player.Play();
    ASSERT_TRUE(f.WaitForState(CAudioFileTransport::kStatePlaying));
    f.device.Blocks(100);  // 0.15 s
}

bool AllSilence(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](uint8_t b) { return b == 0x96; });
}

TEST(AudioFilePlayerDsdOutputX, PauseFadesAndStopsOnlyOnceMuted)
{
    Fixture f(3.0);
    StartPlaying(f);
    EXPECT_FALSE(f.player.AllChannelsMuted());
    f.player.Pause();
    EXPECT_EQ(f.player.GetState(), 1);  // the request waits for the audio thread
    const size_t before = f.device.BytesSoFar();
    ASSERT_TRUE(f.WaitForState(0));
    const size_t fadeBytes = f.device.BytesSoFar() - before;
    EXPECT_GE(fadeBytes, size_t(kDsd64 / 8 / 20));  // at least the 50 ms fade
    EXPECT_TRUE(f.player.AllChannelsMuted());
    const double paused = f.player.GetCurTimeSecond();
    f.device.Blocks(50);
    EXPECT_TRUE(AllSilence(f.device.left, f.device.BytesSoFar() - 50 * kBlock / 8, f.device.BytesSoFar()));
    EXPECT_EQ(f.player.GetCurTimeSecond(), paused);
    // Play again: from silence, fading in.
    f.player.Play();
    ASSERT_TRUE(f.WaitForState(1));
    f.device.Blocks(20);
    EXPECT_GT(f.player.GetCurTimeSecond(), paused);
}

TEST(AudioFilePlayerDsdOutputX, SeekShowsItsTargetAtOnceAndJumpsAfterSeventyMilliseconds)
{
    Fixture f(4.0);
    StartPlaying(f);
    f.player.SetCurTimeSecond(2.5);
    EXPECT_DOUBLE_EQ(f.player.GetCurTimeSecond(), 2.5);
    ASSERT_TRUE(f.WaitForState(0));
    EXPECT_DOUBLE_EQ(f.player.GetCurTimeSecond(), 2.5);
    const size_t stoppedAt = f.device.BytesSoFar();
    ASSERT_TRUE(f.WaitForState(1));
    // Between the fade-out and the resumed play: the relocation delay and the prefill, silent.
    const size_t silent = f.device.BytesSoFar() - stoppedAt;
    EXPECT_GE(silent * 8, f.player.GetRelocationDelay());
    f.device.Blocks(10);
    EXPECT_GE(f.player.GetCurTimeSecond(), 2.5);
    EXPECT_LT(f.player.GetCurTimeSecond(), 2.6);
    // The song's bytes from 2.5 s on reach the output.
    f.device.Blocks(300);
    const Match m = FindSong(f.songL, f.device.left, size_t(2.5 * kDsd64 / 8) + 100000);
    EXPECT_GT(m.last - m.first, 30000u);
}

TEST(AudioFilePlayerDsdOutputX, PlayFromPlaysAtMostItsLengthAndReturns)
{
    Fixture f(3.0);
    f.player.SetCurTimeSecond(0.5);
    f.device.Blocks(80);  // the relocation is carried out
    ASSERT_DOUBLE_EQ(f.player.GetCurTimeSecond(), 0.5);
    f.player.PlayFrom();
    EXPECT_EQ(f.player.GetState(), CAudioFilePlayerDsdOutputX::kStatePlayFromRequested);
    EXPECT_FALSE(f.player.IsPlaying());
    double furthest = 0.0;
    ASSERT_TRUE(f.device.RunUntil([&] {
        furthest = std::max(furthest, f.player.GetState() == 6 ? f.player.GetCurTimeSecond() : 0.0);
        return f.listener.stopped.load() > 0;
    }));
    EXPECT_GT(furthest, 0.5 + 1.8);
    EXPECT_LE(furthest, 0.5 + 1.95 + 0.01);
    f.device.Blocks(80);
    EXPECT_EQ(f.player.GetState(), 0);
    EXPECT_DOUBLE_EQ(f.player.GetCurTimeSecond(), 0.5);
}

TEST(AudioFilePlayerDsdOutputX, PlayToPlaysUpToItsOriginWithoutFadeOut)
{
    Fixture f(3.0);
    f.player.SetCurTimeSecond(1.2);
    f.device.Blocks(80);
    f.player.PlayTo();
    EXPECT_EQ(f.player.GetState(), CAudioFilePlayerDsdOutputX::kStatePlayToRequested);
    EXPECT_NEAR(f.player.GetCurTimeSecond(), 0.0, 1e-9);
    size_t firstSound = 0;
    ASSERT_TRUE(f.device.RunUntil([&] {
        if (firstSound == 0 && f.player.GetState() == 7)
            firstSound = f.device.BytesSoFar();
        return f.listener.stopped.load() > 0;
    }));
    EXPECT_EQ(f.player.GetState(), 0);
    EXPECT_NEAR(f.player.GetCurTimeSecond(), 1.2, 1e-6);
    // 1.2 s of output in the preview state, ending at once.
    const double played = double(f.device.BytesSoFar() - firstSound) * 8 / kDsd64;
    EXPECT_NEAR(played, 1.2, 0.01);
}

TEST(AudioFilePlayerDsdOutputX, FastForwardFromTheStartStaysAtTheStart)
{
    Fixture f(8.0);
    f.player.FastForward();
    EXPECT_EQ(f.player.GetState(), CAudioFileTransport::kStateFastForward);
    EXPECT_LT(f.player.GetCurTimeSecond(), 0.01);
    ASSERT_TRUE(f.device.RunUntil([&] { return f.player.GetCurTimeSecond() > 3.0; }));
    f.player.Play();  // back to play where the search stands
    EXPECT_EQ(f.player.GetState(), 1);
    EXPECT_GT(f.player.GetCurTimeSecond(), 3.0);
}

// Skip search is in force when its relocation empties the ring, so the reader refills it
// skipping from its first block on: what a stopped player has read ahead is never followed by
// more read at normal speed.
TEST(AudioFilePlayerDsdOutputX, SkipSearchIsInForceWhenItsRelocationIsMade)
{
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "fast forward" : "rewind");
        std::atomic<int32_t> stateAtSeek{-1};
        Fixture f(1.0);
        // The reader of a stopped player never seeks: the first seek is the search's relocation.
        f.song.onSeek = [&] {
            int32_t none = -1;
            stateAtSeek.compare_exchange_strong(none, f.player.GetState());
        };
        if (forward)
            f.player.FastForward();
        else
            f.player.Rewind();
        EXPECT_EQ(stateAtSeek.load(), forward ? CAudioFileTransport::kStateFastForward : CAudioFileTransport::kStateRewind);
    }
}

// What was heard before the search started does not count: after 0.7 s of play, fast forward
// and rewind each jump for the first time once 0.5 s of the search has been heard.
TEST(AudioFilePlayerDsdOutputX, SkipSearchFirstJumpsAfterHalfASecondHeard)
{
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "fast forward" : "rewind");
        // Room for the whole search inside the song: forward from 1.2 s, back from 6.7 s.
        Fixture f(7.5);
        const double from = forward ? 0.5 : 6.0;
        f.player.RelocateNow(from);
        StartPlaying(f);
        ASSERT_TRUE(f.device.RunUntil([&] { return f.player.GetCurTimeSecond() > from + 0.7; }));
        const double before = f.player.GetCurTimeSecond();
        if (forward)
            f.player.FastForward();
        else
            f.player.Rewind();
        double last = f.player.GetCurTimeSecond();
        EXPECT_NEAR(last, before + (forward ? 2.0 : -3.0), 0.01);
        // Block by block, counting what the search lets be heard, until the position jumps.
        uint64_t heard = 0;
        double now = last;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::abs(now - last) < 1.0 && std::chrono::steady_clock::now() < end) {
            last = now;
            const uint32_t n = f.device.Block();
            heard += n;
            std::this_thread::sleep_for(std::chrono::microseconds(n == 0 ? 200 : 50));
            now = f.player.GetCurTimeSecond();
        }
        ASSERT_GE(std::abs(now - last), 1.0) << "no jump";
        const auto half = uint64_t(kDsd64 / 2);
        EXPECT_GT(heard, half);
        EXPECT_LE(heard, half + kBlock);
        EXPECT_NEAR(now - last, forward ? 3.0 : -3.0, 0.01);
    }
}

TEST(AudioFilePlayerDsdOutputX, DeviceRateChangeRestartsAtTheStart)
{
    Fixture f(3.0);
    StartPlaying(f);
    EXPECT_GT(f.player.GetCurTimeSecond(), 0.0);
    EXPECT_EQ(f.player.SetOutputSampleRate(5644800.0f), 5644800.0f);
    EXPECT_EQ(f.player.GetState(), 0);
    EXPECT_EQ(f.player.GetCurTimeSecond(), 0.0);
    EXPECT_EQ(f.player.GetRelocationDelay(), 5644800u * 70 / 1000);
}

TEST(AudioFilePlayerDsdOutputX, ContinuousPlaybackAsksForTheNextSongOnceMuted)
{
    Fixture f(1.0);
    f.player.SetContinuousPlayback(true);
    f.player.Play();
    ASSERT_TRUE(f.device.RunUntil([&] { return f.player.WantsNextSong(); }));
    EXPECT_TRUE(f.player.AllChannelsMuted());
    EXPECT_EQ(f.listener.stopped.load(), 0);
}

TEST(AudioFilePlayerDsdOutputX, RequestsThePoolRefusesAreCoalescedNotLost)
{
    Fixture f(3.0);
    f.device.Blocks(80);
    CPlayerStatusPoolTH& pool = f.player.GetStatusPool();
    int queued = 0;
    while ((queued % 2 == 0 ? pool.AddPlay(0) : pool.AddPause()))
        ++queued;
    EXPECT_EQ(queued, CPlayerStatusPool::kMaxWaiting);  // the last one waiting is a play
    // The pause does not fit; it is not lost: the waiting requests give way to it.
    f.player.Pause();
    EXPECT_EQ(f.player.GetCoalescedRequests(), 1u);
    f.device.Blocks(200);
    EXPECT_EQ(f.player.GetState(), 0);
    EXPECT_EQ(f.player.GetStatusPool().GetNumUpcomingStatus(), 0);
}

// The device goes away: no block comes any more to carry a pause's fade, yet the player stops
// at once, keeps its place (or the place a waiting seek asked for) and tells its listeners once.
TEST(AudioFilePlayerDsdOutputX, OutputThatStopsForGoodStopsThePlayerAtOnce)
{
    for (const bool seekWaiting : {false, true}) {
        SCOPED_TRACE(seekWaiting ? "seek waiting" : "playing");
        Fixture f(4.0);
        StartPlaying(f);
        const double at = f.player.GetCurTimeSecond();
        f.player.Pause();  // asked for, never carried out: Process is not called again
        if (seekWaiting)
            f.player.SetCurTimeSecond(2.5);
        EXPECT_EQ(f.player.GetState(), 1);
        EXPECT_FALSE(f.player.CanEjectCurrentSong());
        f.player.OutputStopped();
        EXPECT_EQ(f.player.GetState(), 0);
        EXPECT_EQ(f.listener.stopped.load(), 1);
        EXPECT_NEAR(f.player.GetCurTimeSecond(), seekWaiting ? 2.5 : at, 0.01);
        EXPECT_TRUE(f.player.CanEjectCurrentSong());
        f.player.OutputStopped();  // once stopped, nothing more to tell
        EXPECT_EQ(f.listener.stopped.load(), 1);
        // A new device: silence until played again, then the song from where it stopped.
        f.device.Blocks(4);
        EXPECT_TRUE(AllSilence(f.device.left, f.device.BytesSoFar() - 4 * kBlock / 8, f.device.BytesSoFar()));
        f.player.Play();
        ASSERT_TRUE(f.WaitForState(1));
        f.device.Blocks(400);
        const Match m = FindSong(f.songL, f.device.left, size_t((seekWaiting ? 2.5 : at) * kDsd64 / 8) + 100000);
        EXPECT_GT(m.last - m.first, 50000u);
    }
}

TEST(AudioFilePlayerDsdOutputX, ReadErrorTellsTheListenersThenSilence)
{
    // Two seconds read, then the error.
    Fixture f(3.0, kDsd64, kDsd64, [](DsdSong& song) { song.failAt = int64_t(kDsd64) * 2; });
    f.player.Play();
    ASSERT_TRUE(f.device.RunUntil([&] { return f.listener.errors.load() > 0; }));
    EXPECT_EQ(f.player.GetPlayerInput(), nullptr);
    EXPECT_EQ(f.player.GetState(), 0);
    f.device.Blocks(4);
    EXPECT_TRUE(AllSilence(f.device.left, f.device.BytesSoFar() - 4 * kBlock / 8, f.device.BytesSoFar()));
}

TEST(AudioFilePlayerDsdOutputX, UnderrunIsSilenceThenPrefillThenFadeIn)
{
    // The reader stops delivering at 3.5 s.
    Fixture f(6.0, kDsd64, kDsd64, [](DsdSong& song) { HangFrom(song, int64_t(kDsd64) * 7 / 2); });
    StartPlaying(f);
    ASSERT_TRUE(f.device.RunUntil([&] { return f.player.IsBuffering(); }));
    f.device.Blocks(10);
    EXPECT_TRUE(AllSilence(f.device.left, f.device.BytesSoFar() - 10 * kBlock / 8, f.device.BytesSoFar()));
    f.song.hang = false;
    ASSERT_TRUE(f.device.RunUntil([&] { return !f.player.IsBuffering(); }));
    EXPECT_EQ(f.player.GetDsdDynamicControl()->GetCurrentSignalStatus(), 0);  // muted until the next block
    f.device.Blocks(200);
    EXPECT_EQ(f.player.GetState(), 1);
    EXPECT_FALSE(f.player.AllChannelsMuted());
}

TEST(AudioFilePlayerDsdOutputX, StopWhileTheReaderHangsIsBoundedAndReported)
{
    Fixture f(3.0, kDsd64, kDsd64, [](DsdSong& song) { HangFrom(song, int64_t(kDsd64)); });
    f.player.SetStopTimeoutMs(300);  // the test's bound in place of the 5000 ms
    for (int i = 0; i < 30000 && !f.song.hanging; ++i)  // the reader reaches the hang
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(f.song.hanging.load());
    // The reader hangs until after this returns: that it returns at all is the bound (its
    // polls, not a clock a loaded machine would stretch, are what is counted).
    EXPECT_FALSE(f.player.EjectInputFile());  // the song is kept: the thread may still read it
    f.song.hang = false;
    f.player.SetStopTimeoutMs(CAudioFilePlayerBase::kStopTimeoutMs);  // a thread that can end has all of it
    EXPECT_TRUE(f.player.EjectInputFile());
}

TEST(AudioFilePlayerDsdOutputX, ProcessNeitherAllocatesLocksNorSleeps)
{
    Fixture f(4.0);
    StartPlaying(f);
    std::vector<uint8_t> l(kBlock / 8), r(kBlock / 8);
    uint8_t* ptrs[2] = {l.data(), r.data()};
    // Direct, then re-modulated, then fading out for a pause: each stretch under the probe
    // (the requests themselves come from outside).
    const std::function<void()> between[] = {
        [&] { f.player.GetDsdDynamicControl()->SetGaindB(-3.0f); }, [&] { f.player.Pause(); }, [] {}};
    for (const auto& request : between) {
        rtprobe::reset();
        {
            platform::RealTimeSection section;
            for (int i = 0; i < 120; ++i)
                f.player.Process(nullptr, reinterpret_cast<float* const*>(ptrs), kBlock);
        }
        const rtprobe::Counts c = rtprobe::counts();
        EXPECT_EQ(c.allocations, 0u);
        EXPECT_EQ(c.locks, 0u);
        EXPECT_EQ(c.sleeps, 0u);
        request();
    }
    EXPECT_EQ(f.player.GetState(), 0);
}

TEST(AudioFilePlayerDsdOutputX, PcmSongIsModulated)
{
    // A PCM song: the ring runs in PCM mode and the output is re-modulated, never direct.
    class Sine : public CAudioPlayerInput {
    public:
        uint32_t GetSampleRate() const override { return 44100; }
        uint16_t GetBitsPerSample() const override { return 32; }
        uint16_t GetNumChannels() const override { return 2; }
        int64_t GetNumSamples() const override { return 44100 * 2; }
        int64_t GetCurSamplePosition() const override { return m_position; }
        int64_t SetCurSamplePosition(int64_t p) override { return m_position = std::clamp<int64_t>(p, 0, GetNumSamples()); }
        uint32_t ReadAudioData(float** ch, uint32_t count, uint32_t offset) override
        {
            const auto n = uint32_t(std::min<int64_t>(count, GetNumSamples() - m_position));
            for (uint32_t i = 0; i < n; ++i)
                ch[0][offset + i] = ch[1][offset + i] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(m_position + i) / 44100));
            m_position += n;
            return n;
        }

    private:
        int64_t m_position = 0;
    } sine;
    CAudioFilePlayerDsdOutputX player(2);
    Listener listener;
    player.AddListener(&listener);
    player.SetOutputSampleRate(float(kDsd64));
    ASSERT_TRUE(player.SetPlayerInput(&sine));
    EXPECT_NE(dynamic_cast<CAudioFilePlayerDsdOutputPcmBufferingRev2*>(player.GetBuffering()), nullptr);
    EXPECT_FALSE(player.GetRing().IsBufferModeDsd());
    Device device(player);
    player.Play();
    ASSERT_TRUE(device.RunUntil([&] { return listener.stopped.load() > 0; }));
    // Ones density of the middle second follows the tone: about half on average.
    size_t ones = 0;
    const size_t from = kDsd64 / 8 / 2, to = from + kDsd64 / 8;
    for (size_t i = from; i < to; ++i)
        ones += size_t(__builtin_popcount(device.left[i]));
    EXPECT_NEAR(double(ones) / ((to - from) * 8), 0.5, 0.01);
    EXPECT_FALSE(AllSilence(device.left, from, to));
    player.EjectInputFile();
}

TEST(AudioFilePlayerDsdOutputX, PcmRateItCannotConvertIsReportedAndLeavesItIdle)
{
    class Odd : public CAudioPlayerInput {
    public:
        uint32_t GetSampleRate() const override { return 44101; }
        uint16_t GetBitsPerSample() const override { return 32; }
        uint16_t GetNumChannels() const override { return 2; }
        int64_t GetNumSamples() const override { return 44101; }
        int64_t GetCurSamplePosition() const override { return 0; }
        int64_t SetCurSamplePosition(int64_t) override { return 0; }
    } odd;
    CAudioFilePlayerDsdOutputX player(2);
    Listener listener;
    player.AddListener(&listener);
    player.SetOutputSampleRate(float(kDsd64));
    player.SetPlayerInput(&odd);
    Device device(player);
    ASSERT_TRUE(device.RunUntil([&] { return listener.errors.load() > 0; }));
    EXPECT_EQ(player.GetPlayerInput(), nullptr);
    EXPECT_EQ(player.GetState(), 0);
    device.Blocks(2);
    EXPECT_TRUE(AllSilence(device.left, 0, device.BytesSoFar()));
}

TEST(AudioFilePlayerDsdOutputX, SlowDrivePrefillsThreeMebibytes)
{
    DsdSong song(kDsd64, {DsdTone(kDsd64, 0.2, 1000.0, 0.5), DsdTone(kDsd64, 0.2, 1000.0, 0.5)});
    song.slowDrive = true;
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(kDsd64));
    ASSERT_TRUE(player.SetPlayerInput(&song));
    EXPECT_EQ(player.GetPrefillThreshold(), 0x300000u);
    player.EjectInputFile();
}

}  // namespace
