#include "AudioFilePlayerBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "RealTimeProbe.h"
#include "file/AudioPlayerInput.h"
#include "platform/system/RealTime.h"

namespace th_test_daw_player_audio_file_player_base {

namespace {

// A song of a given rate and length; its samples are the player's business.
class TimedInput : public CAudioPlayerInput {
public:
    TimedInput(uint32_t rate, double seconds) : m_rate(rate), m_samples(int64_t(rate * seconds)) {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return 32; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return m_samples; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t position) override
    {
        m_position = std::clamp<int64_t>(position, 0, m_samples);
        return m_position;
    }
    void GiveInternalProcessPriority() override { ++priorityGiven; }
    bool NeedsReloadWhenAudioDeviceSampleRateChanged() const override { return needsReload; }
    void Reload() override { ++reloads; }

    int priorityGiven = 0, reloads = 0;
    bool needsReload = false;

private:
    uint32_t m_rate;
    int64_t m_samples;
    int64_t m_position = 0;
};

// A player whose "ring" is the song itself: every frame inside the song sounds as 0.5, so a
// test counts what was heard. The reader thread only ends buffering (unless held) and carries
// out the audio thread's requests.
class MemoryPlayer : public CAudioFilePlayerBase {
public:
    MemoryPlayer() : CAudioFilePlayerBase(2) { m_dynamicControl = std::make_unique<DynamicControlForPlayer>(2); }
    ~MemoryPlayer() override { StopThread(kStopTimeoutMs); }

    void Run() override
    {
        while (stuck)  // a reader blocked in a read
            Sleep(1);
        while (!ThreadShouldExit()) {
            if (!holdBuffering)
                SetBuffering(false);
            ServiceRequests();
            Sleep(1);
        }
    }
    double SetCurTimeSecond(double seconds) override
    {
        if (CAudioPlayerInput* input = GetPlayerInput()) {
            const double reached = input->SetCurTimeSecond(std::max(seconds, 0.0));
            m_readFrame.store(input->GetCurSamplePosition());
            RestartPlayCount(reached);
        }
        ++seeks;
        return CAudioFilePlayerBase::SetCurTimeSecond(seconds);
    }
    double GetBufferFilledPercent() override { return bufferFilled; }

    uint32_t ProcessPlay(float* const* output, uint32_t frames) override
    {
        const CAudioPlayerInput* input = GetPlayerInput();
        const int64_t left = input->GetNumSamples() - m_readFrame.load();
        const auto n = uint32_t(std::clamp<int64_t>(left, 0, frames));
        for (int c = 0; c < 2; ++c)
            std::fill(output[c], output[c] + n, 0.5f);
        FillSilence(output, frames - n, n);
        m_dynamicControl->Process(output, n);
        m_readFrame.fetch_add(n);
        AddFramesPlayed(n);
        return n;
    }
    void SetupConverter(bool highQuality) override
    {
        ++setups;
        lastHighQuality = highQuality;
    }
    void FillSilence(float* const* output, uint32_t frames, uint32_t offset) override
    {
        for (int c = 0; c < 2; ++c)
            std::fill(output[c] + offset, output[c] + offset + frames, 0.0f);
    }
    int GetThreadPriority() const override { return 3; }
    bool ReachedEndOfAudioFile() override
    {
        const CAudioPlayerInput* input = GetPlayerInput();
        const int32_t state = GetState();
        return input != nullptr && m_readFrame.load() >= input->GetNumSamples() &&
               (state == kStatePlaying || state == kStateFastForward);
    }

    using CAudioFilePlayerBase::SetState;

    std::atomic<bool> holdBuffering{false};
    std::atomic<bool> stuck{false};
    std::atomic<int> seeks{0};
    int setups = 0;
    bool lastHighQuality = false;
    double bufferFilled = 100.0;

private:
    std::atomic<int64_t> m_readFrame{0};
};

class StopCounter : public CAudioFileTransportListener {
public:
    void OnAudioFileTransportStopped(CAudioFileTransport*) override { ++stopped; }
    std::atomic<int> stopped{0};
};

bool WaitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Output blocks as the audio thread hands them over.
struct Output {
    std::vector<float> left, right;
    float* ptrs[2];
    explicit Output(uint32_t frames) : left(frames, 9.0f), right(frames, 9.0f), ptrs{left.data(), right.data()} {}
    size_t Sounding() const { return size_t(std::count(left.begin(), left.end(), 0.5f)); }
    bool Silent() const
    {
        return std::all_of(left.begin(), left.end(), [](float s) { return s == 0.0f; }) &&
               std::all_of(right.begin(), right.end(), [](float s) { return s == 0.0f; });
    }
};

// A player with a song loaded and its reader thread past buffering.
struct Loaded {
    TimedInput input;
    MemoryPlayer player;
    explicit Loaded(double seconds = 30.0, uint32_t rate = 44100) : input(rate, seconds)
    {
        EXPECT_TRUE(player.SetPlayerInput(&input));
        EXPECT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    }
    // Runs blocks until `frames` frames were asked for; returns the frames heard.
    size_t Run(uint32_t frames, uint32_t block = 512)
    {
        size_t heard = 0;
        for (uint32_t done = 0; done < frames; done += block) {
            Output out(std::min(block, frames - done));
            player.Process(nullptr, out.ptrs, uint32_t(out.left.size()));
            heard += out.Sounding();
        }
        return heard;
    }
};

TEST(AudioFilePlayerBase, SetPlayerInputAcceptsOnlyRatesFromCdToDsd256)
{
    const std::pair<uint32_t, bool> cases[] = {{32000, false}, {22579200, false}, {44100, true}, {11289600, true}};
    for (const auto& [rate, accepted] : cases) {
        TimedInput input(rate, 1.0);
        MemoryPlayer player;
        EXPECT_EQ(player.SetPlayerInput(&input), accepted) << rate;
        EXPECT_EQ(player.GetPlayerInput() == &input, accepted) << rate;
        EXPECT_EQ(player.IsThreadRunning(), accepted) << rate;
        EXPECT_EQ(player.GetInputSampleRate(), accepted ? rate : 2822400u) << rate;
        EXPECT_EQ(player.setups, accepted ? 1 : 0) << rate;
        EXPECT_EQ(input.priorityGiven, accepted ? 1 : 0) << rate;
    }
    MemoryPlayer player;
    EXPECT_FALSE(player.SetPlayerInput(nullptr));
}

TEST(AudioFilePlayerBase, EjectForgetsTheSongAndItsMarkers)
{
    Loaded l;
    l.player.GetMarkerPtr()->Add(10.0);
    l.player.SetReplayGain(-5.0f);
    l.player.Play();
    EXPECT_TRUE(l.player.EjectInputFile());
    EXPECT_EQ(l.player.GetState(), 0);
    EXPECT_EQ(l.player.GetPlayerInput(), nullptr);
    EXPECT_FALSE(l.player.IsThreadRunning());
    EXPECT_EQ(l.player.GetMarkerPtr()->GetNumMarkers(), 0);
    EXPECT_EQ(l.player.GetDynamicControl()->GetReplayGain(), 0.0f);
    EXPECT_EQ(l.player.GetCurTimeSecond(), 0.0);
    EXPECT_TRUE(l.player.IsStopped());
}

TEST(AudioFilePlayerBase, ProcessIsSilentUntilBufferedAndOutsidePlay)
{
    TimedInput input(44100, 10.0);
    MemoryPlayer player;
    Output out(256);
    EXPECT_EQ(player.Process(nullptr, out.ptrs, 256), 0u);  // no thread
    EXPECT_TRUE(out.Silent());

    player.holdBuffering = true;
    ASSERT_TRUE(player.SetPlayerInput(&input));
    player.Play();
    Output held(256);
    EXPECT_EQ(player.Process(nullptr, held.ptrs, 256), 0u);
    EXPECT_TRUE(held.Silent());
    EXPECT_EQ(player.GetCurTimeSecond(), 0.0);

    player.holdBuffering = false;
    ASSERT_TRUE(WaitFor([&] { return !player.IsBuffering(); }));
    Output playing(256);
    EXPECT_EQ(player.Process(nullptr, playing.ptrs, 256), 256u);
    EXPECT_EQ(playing.Sounding(), 256u);
    EXPECT_DOUBLE_EQ(player.GetCurTimeSecond(), 256.0 / 44100.0);

    player.Pause();
    Output paused(256);
    EXPECT_EQ(player.Process(nullptr, paused.ptrs, 256), 0u);
    EXPECT_TRUE(paused.Silent());
    EXPECT_DOUBLE_EQ(player.GetCurTimeSecond(), 256.0 / 44100.0);
}

TEST(AudioFilePlayerBase, TransportMovesThePosition)
{
    Loaded l(30.0);
    MemoryPlayer& p = l.player;
    // Play needs nothing; fast forward from the start stays at the start.
    p.FastForward();
    EXPECT_EQ(p.GetState(), 4);
    EXPECT_EQ(p.GetCurTimeSecond(), 0.0);
    p.Pause();
    p.SetCurTimeSecond(10.0);
    p.FastForward();
    EXPECT_EQ(p.GetState(), 4);
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 12.0);
    p.FastForward();  // already searching: no further jump
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 12.0);
    p.Rewind();
    EXPECT_EQ(p.GetState(), 5);
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 9.0);
    const int seeks = p.seeks;
    p.Play();  // from a search: re-seeks where the search is
    EXPECT_EQ(p.GetState(), 1);
    EXPECT_EQ(p.seeks, seeks + 1);
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 9.0);

    EXPECT_DOUBLE_EQ(p.SetCurPositionPercent(50.0), 50.0);
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 15.0);
    p.SetCurTimeSecond(45.0);  // beyond the end: the end
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 30.0);
    EXPECT_DOUBLE_EQ(p.GetCurPositionPercent(), 100.0);

    p.Stop();
    EXPECT_EQ(p.GetState(), 0);
    EXPECT_EQ(p.GetCurTimeSecond(), 0.0);
    EXPECT_TRUE(p.IsStopped());
}

TEST(AudioFilePlayerBase, SkipSearchHearsHalfASecondPerThreeSecondJump)
{
    struct Case {
        double start;
        bool forward;
        double after;  // after 1.6 s heard in blocks of 0.1 s: jumps after blocks 6, 11 and 16
    };
    const Case cases[] = {{10.0, true, 12.0 + 1.6 + 9.0}, {30.0, false, 27.0 + 1.6 - 9.0}};
    for (const auto& c : cases) {
        Loaded l(60.0);
        l.player.SetCurTimeSecond(c.start);
        c.forward ? l.player.FastForward() : l.player.Rewind();
        EXPECT_EQ(l.Run(16 * 4410, 4410), 16u * 4410u);
        EXPECT_NEAR(l.player.GetCurTimeSecond(), c.after, 1e-9) << c.forward;
    }
}

TEST(AudioFilePlayerBase, WantsPreviousSongOnlyWhenRewindingThroughTheFirstSecond)
{
    struct Case {
        bool continuous;
        int32_t state;
        double position;
        bool wants;
    };
    const Case cases[] = {{true, 5, 0.5, true},   {true, 5, 1.0, true},  {true, 5, 1.5, false},
                          {false, 5, 0.5, false}, {true, 1, 0.5, false}, {true, 0, 0.0, false}};
    Loaded l(10.0);
    for (const auto& c : cases) {
        l.player.SetContinuousPlayback(c.continuous);
        l.player.SetCurTimeSecond(c.position);
        l.player.SetState(c.state);
        EXPECT_EQ(l.player.WantsPreviousSong(), c.wants) << c.continuous << " " << c.state << " " << c.position;
    }
    l.player.EjectInputFile();
    l.player.SetContinuousPlayback(true);
    l.player.SetState(5);
    EXPECT_FALSE(l.player.WantsPreviousSong());
}

TEST(AudioFilePlayerBase, WantsNextSongAtTheEndWithContinuousPlayback)
{
    Loaded l(1.0);
    l.player.Play();
    l.Run(44100 + 512);
    EXPECT_FALSE(l.player.WantsNextSong());
    l.player.SetContinuousPlayback(true);
    EXPECT_TRUE(l.player.GetContinuousPlayback());
    EXPECT_TRUE(l.player.WantsNextSong());
}

TEST(AudioFilePlayerBase, PlayFromPlaysAtMostTwoSecondsAndReturns)
{
    struct Case {
        double start;
        size_t heard;
    };
    const Case cases[] = {{9.0, 44100}, {3.0, 88200}};
    for (const auto& c : cases) {
        Loaded l(10.0);
        StopCounter listener;
        l.player.AddListener(&listener);
        l.player.SetCurTimeSecond(c.start);
        l.player.PlayFrom();
        EXPECT_EQ(l.player.GetState(), 6);
        EXPECT_TRUE(l.player.IsPlayingFrom());
        EXPECT_EQ(l.Run(3 * 44100), c.heard) << c.start;
        EXPECT_EQ(l.player.GetState(), 0);
        EXPECT_TRUE(WaitFor([&] { return listener.stopped == 1; }));
        EXPECT_DOUBLE_EQ(l.player.GetCurTimeSecond(), c.start);
        l.player.RemoveListener(&listener);
    }
}

TEST(AudioFilePlayerBase, PlayToLeadsUpToThePositionAndStaysPaused)
{
    struct Case {
        double position;
        double from;
        size_t heard;
    };
    const Case cases[] = {{1.5, 0.0, 66150}, {5.0, 3.0, 88200}};
    for (const auto& c : cases) {
        Loaded l(10.0);
        StopCounter listener;
        l.player.AddListener(&listener);
        l.player.SetCurTimeSecond(c.position);
        l.player.PlayTo();
        EXPECT_EQ(l.player.GetState(), 7);
        EXPECT_DOUBLE_EQ(l.player.GetCurTimeSecond(), c.from);
        EXPECT_EQ(l.Run(3 * 44100), c.heard) << c.position;
        EXPECT_TRUE(WaitFor([&] { return listener.stopped == 1; }));
        EXPECT_EQ(l.player.GetState(), 0);
        EXPECT_NEAR(l.player.GetCurTimeSecond(), c.position, 1e-9);
        l.player.RemoveListener(&listener);
    }
}

TEST(AudioFilePlayerBase, MarkerNavigation)
{
    Loaded l(60.0);
    MemoryPlayer& p = l.player;
    p.GetMarkerPtr()->Add(10.0);
    p.GetMarkerPtr()->Add(20.0);

    struct Case {
        double position;
        bool running;
        double target;
    };
    const Case cases[] = {{20.5, true, 10.0}, {20.0, false, 10.0}, {25.0, false, 20.0},
                          {10.5, true, 0.0},  {12.0, true, 10.0},  {5.0, false, 0.0}};
    for (const auto& c : cases) {
        p.Stop();
        p.SetCurTimeSecond(c.position);
        if (c.running)
            p.Play();
        EXPECT_TRUE(p.JumpToPreviousMarker());
        EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), c.target) << c.position << " " << c.running;
    }

    p.Stop();
    EXPECT_FALSE(p.JumpToMarker(2));
    EXPECT_TRUE(p.JumpToMarker(1));
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 20.0);
    EXPECT_EQ(p.GetCurrentMarkerIndex(), 1);
    EXPECT_TRUE(p.JumpToMarker(-1));
    EXPECT_EQ(p.GetCurTimeSecond(), 0.0);
    EXPECT_EQ(p.GetCurrentMarkerIndex(), -1);
    EXPECT_TRUE(p.JumpToNextMarker());
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 10.0);
    EXPECT_TRUE(p.JumpToNextMarker());
    EXPECT_DOUBLE_EQ(p.GetCurTimeSecond(), 20.0);
    EXPECT_FALSE(p.JumpToNextMarker());
    // A plain seek forgets the jump.
    p.SetCurTimeSecond(15.0);
    EXPECT_EQ(p.GetCurrentMarkerIndex(), 0);

    l.player.EjectInputFile();
    EXPECT_FALSE(p.JumpToMarker(0));
    EXPECT_FALSE(p.JumpToPreviousMarker());
}

TEST(AudioFilePlayerBase, OutputRateAndQualityRebuildTheConverter)
{
    Loaded l(10.0, 96000);
    MemoryPlayer& p = l.player;
    l.input.needsReload = true;
    p.SetCurTimeSecond(4.0);
    p.Play();
    EXPECT_EQ(p.SetOutputSampleRate(44100.0f), 44100.0f);  // unchanged: nothing happens
    EXPECT_EQ(p.setups, 1);
    EXPECT_EQ(p.GetState(), 1);
    EXPECT_EQ(p.SetOutputSampleRate(48000.0f), 48000.0f);
    EXPECT_EQ(p.setups, 2);
    EXPECT_EQ(l.input.reloads, 1);
    EXPECT_EQ(p.GetState(), 0);
    EXPECT_EQ(p.GetCurTimeSecond(), 0.0);
    EXPECT_TRUE(p.IsThreadRunning());

    p.SetHighQualityMode(true);
    p.SetHighQualityMode(true);
    EXPECT_EQ(p.setups, 4);
    EXPECT_TRUE(p.lastHighQuality);
    EXPECT_TRUE(p.IsThreadRunning());
}

TEST(AudioFilePlayerBase, AReaderThatCannotStopKeepsItsSong)
{
    TimedInput input(44100, 10.0), next(48000, 10.0);
    MemoryPlayer player;
    player.stuck = true;
    player.SetStopTimeoutMs(300);  // the test's bound in place of the 5000 ms
    ASSERT_TRUE(player.SetPlayerInput(&input));
    player.Play();
    // The stop waits its bound, reports and frees nothing under the running thread.
    EXPECT_FALSE(player.EjectInputFile());
    EXPECT_EQ(player.GetPlayerInput(), &input);
    EXPECT_EQ(player.GetState(), 0);
    player.stuck = false;
    player.SetStopTimeoutMs(CAudioFilePlayerBase::kStopTimeoutMs);  // a thread that can end has all of it
    EXPECT_TRUE(player.SetPlayerInput(&next));
    EXPECT_EQ(player.GetInputSampleRate(), 48000u);
}

TEST(AudioFilePlayerBase, BusyWhilePlayingOnAThinBuffer)
{
    Loaded l(10.0);
    l.player.bufferFilled = 40.0;
    EXPECT_FALSE(l.player.IsBusy());
    l.player.Play();
    EXPECT_TRUE(l.player.IsBusy());
    l.player.bufferFilled = 50.0;
    EXPECT_FALSE(l.player.IsBusy());
}

TEST(AudioFilePlayerBase, VolumeAndPeaksGoThroughTheLevelChain)
{
    Loaded l(10.0);
    l.player.SetMasterVolume(-6.0f);
    EXPECT_EQ(l.player.GetMasterVolume(), -6.0f);
    EXPECT_EQ(l.player.GetDynamicControlParamsPtr(), l.player.GetDynamicControl());
    l.player.Play();
    l.Run(44100);
    float peaks[2] = {0.0f, 0.0f};
    l.player.GetPeakLeveldB(peaks);
    EXPECT_NEAR(peaks[0], -6.0f - 6.0f, 0.2f);  // 0.5 is about -6 dB, plus the master volume
    EXPECT_NEAR(peaks[1], peaks[0], 1e-6);
    l.Run(512);
    l.player.Stop();
    l.player.GetPeakLeveldB(peaks);
    EXPECT_EQ(peaks[0], CDynamicControl::kNoPeakdB);
}

TEST(AudioFilePlayerBase, ProcessNeitherAllocatesLocksNorSleeps)
{
    Loaded l(20.0);
    l.player.SetMasterVolume(-3.0f);
    l.player.SetCurTimeSecond(5.0);
    Output out(512);
    auto run = [&](int blocks) {
        platform::RealTimeSection section;
        for (int i = 0; i < blocks; ++i)
            l.player.Process(nullptr, out.ptrs, 512);
    };
    rtprobe::reset();
    l.player.Play();
    run(100);
    l.player.FastForward();
    run(100);
    l.player.Rewind();
    run(100);
    l.player.Pause();
    l.player.PlayFrom();
    run(200);  // the preview ends inside
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.locks << " locks, "
                                  << counts.sleeps << " sleeps";
}

}  // namespace

}  // namespace th_test_daw_player_audio_file_player_base
