#include "DynamicControlForPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AudioPlayerVolume.h"
#include "platform/system/RealTime.h"
#include "RealTimeProbe.h"

namespace {

// Channels of constant samples, processed in place.
struct Channels {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Channels(int channels, size_t frames, float value) : data(channels, std::vector<float>(frames, value))
    {
        for (auto& c : data)
            ptrs.push_back(c.data());
    }
    float* const* get() { return ptrs.data(); }
};

// The gains a unit signal comes out with, one per frame.
std::vector<float> Gains(AudioPlayerVolume& v, size_t frames)
{
    Channels ch(1, frames, 1.0f);
    v.Process(ch.get(), uint32_t(frames));
    return ch.data[0];
}

TEST(AudioPlayerVolume, StartsAtUnityAndIsBypassedUntilAChange)
{
    AudioPlayerVolume v(2);
    EXPECT_TRUE(v.CanBypass());
    EXPECT_EQ(v.GetCurrentGain(), 1.0f);
    // The first change ramps from unity: it never dips toward silence.
    v.SetMasterVolume(-6.0f);
    EXPECT_FALSE(v.CanBypass());
    const auto g = Gains(v, 8);
    EXPECT_FLOAT_EQ(g[0], 1.0f);
    EXPECT_LT(g[7], 1.0f);
    EXPECT_GT(g[7], 0.99f);
    // Back at unity after the ramp: bypassed again.
    v.SetMasterVolume(0.0f);
    Gains(v, 44100);
    EXPECT_TRUE(v.CanBypass());
}

TEST(AudioPlayerVolume, MasterVolumeRampsTwentyPerSecondWithoutOvershoot)
{
    struct Case {
        float fromdB, todB;
        uint32_t rate;
        size_t rampFrames;  // first frame at the target
        float target;
    };
    const Case cases[] = {
        {0.0f, -20.0f, 44100, 1985, 0.1f},     // 0.9 / (20 / 44100) = 1984.5
        {-20.0f, 0.0f, 44100, 1985, 1.0f},
        {0.0f, -200.0f, 48000, 2400, 0.0f},    // the mute: exactly 0.0
        {0.0f, -250.0f, 96000, 4800, 0.0f},
    };
    for (const auto& c : cases) {
        AudioPlayerVolume v(1);
        v.SetSampleRate(c.rate);
        v.SetMasterVolume(c.fromdB);
        Gains(v, c.rate);  // settle
        v.SetMasterVolume(c.todB);
        const auto g = Gains(v, c.rampFrames + 100);
        const bool down = c.target < g[0];
        for (size_t i = 1; i < g.size(); ++i) {
            if (down) {
                EXPECT_LE(g[i], g[i - 1]);
                EXPECT_GE(g[i], c.target);
            } else {
                EXPECT_GE(g[i], g[i - 1]);
                EXPECT_LE(g[i], c.target);
            }
        }
        EXPECT_NE(g[c.rampFrames - 1], c.target) << c.todB;
        EXPECT_EQ(g[c.rampFrames], c.target) << c.todB;
        EXPECT_EQ(g.back(), c.target);
        EXPECT_NEAR(std::fabs(g[1] - g[0]), 20.0 / c.rate, 1e-6);
    }
}

TEST(AudioPlayerVolume, ReplayGainJumpsAndTheRateChangesTheStep)
{
    AudioPlayerVolume v(1);
    EXPECT_EQ(v.SetReplayGain(-6.0206f), -6.0206f);
    EXPECT_EQ(v.SetReplayGain(NAN), -6.0206f);
    auto g = Gains(v, 4);
    EXPECT_NEAR(g[0], 0.5f, 1e-6);
    EXPECT_EQ(g[0], g[3]);
    // A master change after it ramps from the jumped gain, at the new rate's step.
    EXPECT_EQ(v.SetSampleRate(0), 44100u);
    EXPECT_EQ(v.SetSampleRate(20000), 20000u);
    v.SetMasterVolume(6.0206f);
    g = Gains(v, 3);
    EXPECT_NEAR(g[0], 0.5f, 1e-6);
    EXPECT_NEAR(g[1] - g[0], 0.001f, 1e-6);
}

TEST(AudioPlayerVolume, FourFrameBlocksEqualSingleFramesAndChannelsPastTheFourthPass)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const size_t n = 3001;
    Channels a(6, n, 0.0f);
    for (auto& c : a.data)
        for (auto& s : c)
            s = dist(rng);
    Channels b = a;
    b.ptrs.clear();
    for (auto& c : b.data)
        b.ptrs.push_back(c.data());
    const auto source = a.data;

    AudioPlayerVolume blocks(6), single(6);
    for (AudioPlayerVolume* v : {&blocks, &single}) {
        v->SetMasterVolume(-12.0f);
        v->SetReplayGain(3.0f);
    }
    blocks.SetMasterVolume(-30.0f);
    single.SetMasterVolume(-30.0f);
    // Uneven block sizes leave frames over for the one-by-one path.
    for (size_t done = 0, k = 0; done < n; ++k) {
        const uint32_t count = uint32_t(std::min<size_t>(n - done, 4 * k + 3));
        float* p[6];
        for (int c = 0; c < 6; ++c)
            p[c] = a.data[c].data() + done;
        blocks.Process(p, count);
        done += count;
    }
    for (size_t i = 0; i < n; ++i) {
        float* p[6];
        for (int c = 0; c < 6; ++c)
            p[c] = b.data[c].data() + i;
        single.Process(p, 1);
    }
    for (int c = 0; c < 6; ++c)
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(a.data[c][i], b.data[c][i]) << "channel " << c << " frame " << i;
    EXPECT_NE(a.data[3], source[3]);
    EXPECT_EQ(a.data[4], source[4]);
    EXPECT_EQ(a.data[5], source[5]);
}

TEST(AudioPlayerVolume, WithoutChannelsTheGainStillAdvances)
{
    AudioPlayerVolume v(0);
    v.SetMasterVolume(-20.0f);
    v.Process(nullptr, 1985);
    EXPECT_EQ(v.GetCurrentGain(), v.GetTargetGain());
}

TEST(DynamicControlForPlayer, VolumeFollowsTheChainAndChangesTheStatus)
{
    DynamicControlForPlayer d(2);
    Channels ch(2, 64, 0.5f);
    EXPECT_EQ(d.Process(ch.get(), 64), 64u);
    EXPECT_EQ(ch.data[0][63], 0.5f);
    EXPECT_EQ(d.GetCurrentSignalStatus(), 2);

    d.SetGaindB(6.0206f);
    d.SetReplayGain(-6.0206f);
    Channels in(2, 64, 0.25f), out(2, 64, 0.0f);
    EXPECT_EQ(d.Process(in.get(), out.get(), 64), 64u);
    EXPECT_NEAR(out.data[1][10], 0.25f, 1e-6);
    EXPECT_EQ(in.data[0][10], 0.25f);
    EXPECT_EQ(d.GetCurrentSignalStatus(), 1);

    // With the chain at rest only the volume stage makes the signal "changed".
    d.SetGaindB(0.0f);
    d.Process(ch.get(), 64);
    EXPECT_EQ(d.GetCurrentSignalStatus(), 1);
    d.SetReplayGain(0.0f);
    d.Process(ch.get(), 64);
    EXPECT_EQ(d.GetCurrentSignalStatus(), 2);
}

TEST(DynamicControlForPlayer, PeakRisesWithTheMasterVolumeAtOnce)
{
    DynamicControlForPlayer d(2);
    d.SetSampleRate(44100);
    Channels ch(2, 256, 0.5f);
    d.Process(ch.get(), 256);
    const float before = d.GetPeakLeveldB(0);  // the meter's scale is stepped: about -6 dB
    EXPECT_NEAR(before, -6.0f, 0.1);
    d.SetMasterVolume(6.0f);
    Channels again(2, 256, 0.5f);
    d.Process(again.get(), 256);  // the ramp has just begun
    EXPECT_LT(again.data[0][255], 0.6f);
    EXPECT_NEAR(d.GetPeakLeveldB(0) - before, 6.0f, 1e-3);
    EXPECT_EQ(d.GetMasterVolume(), 6.0f);
    // No peak stays "no peak".
    EXPECT_EQ(d.GetPeakLeveldB(0), CDynamicControl::kNoPeakdB);
}

TEST(DynamicControlForPlayer, ProcessNeitherAllocatesLocksNorSleeps)
{
    DynamicControlForPlayer d(2);
    Channels ch(2, 512, 0.25f);
    d.SetMasterVolume(-10.0f);
    d.SetReplayGain(-3.0f);
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int i = 0; i < 16; ++i) {
            d.Process(ch.get(), 511);
            d.GetCurrentSignalStatus();
        }
    }
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.locks << " locks, "
                                  << counts.sleeps << " sleeps";
}

}  // namespace
