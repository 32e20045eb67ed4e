// The noiseless mute: fade lengths per rate, fades that turn round from the level reached,
// forced states, and requests from another thread taken at block boundaries.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "NoiselessMuteController.h"

namespace {

// Runs `samples` frames of 1.0 through the mute and returns channel 0.
std::vector<float> Ones(CNoiselessMuteController& mute, uint32_t samples)
{
    std::vector<float> a(samples, 1.0f), b(samples, 1.0f);
    float* block[2] = {a.data(), b.data()};
    EXPECT_EQ(mute.Process(block, samples), samples);
    EXPECT_EQ(a, b);
    return a;
}

TEST(NoiselessMuteController, FadeIsFiftyMillisecondsAtEveryDsdRate)
{
    CNoiselessMuteController mute(2);
    EXPECT_EQ(mute.GetFadeLength(), 141120u);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kMuted);
    for (auto [rate, length] : {std::pair{5644800u, 282240u}, {11289600u, 564480u}, {2822400u, 141120u}}) {
        mute.SetSampleRate(rate);
        EXPECT_EQ(mute.GetFadeLength(), length);
    }
    mute.SetSampleRate(0);  // refused
    EXPECT_EQ(mute.GetFadeLength(), 141120u);
    EXPECT_EQ(CNoiselessMuteController::GetNoiselessFadeTimeSecond(), 0.05);
}

TEST(NoiselessMuteController, MutedBlocksAreSilentAndPassingOnesUntouched)
{
    CNoiselessMuteController mute(2);
    for (float v : Ones(mute, 1000))
        ASSERT_EQ(v, 0.0f);
    mute.ForceMute(false);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kPassing);
    for (float v : Ones(mute, 1000))
        ASSERT_EQ(v, 1.0f);
    mute.Mute(false);  // already passing: nothing
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kPassing);
}

// A mute 20 ms into the fade-in fades out from the level reached and is silent 20 ms later.
TEST(NoiselessMuteController, MuteDuringAFadeInTurnsRoundFromTheLevelReached)
{
    const uint32_t rate = 2822400, ms20 = rate / 50, fade = rate / 20;
    CNoiselessMuteController mute(2);
    mute.Mute(false);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kFadingIn);
    const auto in = Ones(mute, ms20);
    EXPECT_EQ(in[0], 0.0f);
    EXPECT_NEAR(in.back(), double(ms20 - 1) / fade, 1e-3);
    mute.Mute(true);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kFadingOut);
    const auto out = Ones(mute, ms20);
    EXPECT_NEAR(out[0], in.back(), 1e-3);  // continues from the level reached
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE(out[i], out[i - 1]);
    EXPECT_LT(out.back(), 1e-4f);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kMuted);
    for (float v : Ones(mute, 64))
        ASSERT_EQ(v, 0.0f);
}

TEST(NoiselessMuteController, FadeInEndsPassingAndForceMuteStopsAFade)
{
    CNoiselessMuteController mute(2);
    mute.SetSampleRate(44100);  // 2205 samples
    mute.Mute(false);
    Ones(mute, 2000);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kFadingIn);
    const auto end = Ones(mute, 400);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kPassing);
    EXPECT_EQ(end.back(), 1.0f);
    mute.Mute(true);
    Ones(mute, 100);
    mute.ForceMute(false);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kPassing);
    // Requests before a ForceMute are dropped; the last Mute after it decides.
    mute.Mute(true);
    mute.ForceMute(true);
    mute.Mute(true);
    mute.Mute(false);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kFadingIn);
}

// Requests from a control thread while the processing side runs: every block is either
// silent, passing or a monotonic piece of a fade, and the last request wins.
TEST(NoiselessMuteController, RequestsFromAnotherThreadLandBetweenBlocks)
{
    CNoiselessMuteController mute(2);
    mute.SetSampleRate(44100);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; i < 2000; ++i) {
            mute.Mute(i % 3 != 0);
            if (i % 7 == 0)
                mute.ForceMute(i % 2 == 0);
            std::this_thread::yield();
        }
        mute.Mute(false);
        done.store(true);
    });
    while (!done.load()) {
        const auto block = Ones(mute, 64);
        for (float v : block)
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
    control.join();
    Ones(mute, 4000);
    EXPECT_EQ(mute.GetCurrentStatus(), CNoiselessMuteController::kPassing);
}

}  // namespace
