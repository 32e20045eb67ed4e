// The DSD level chain: gain announcements, the minimum fade-out, the noiseless mute inside the
// chain, the per-block signal status, a gain change during a fade, and the real-time promise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DsdPlayerDynamicControl.h"
#include "RealTimeProbe.h"
#include "platform/system/RealTime.h"

namespace {

using Chain = CDsdPlayerDynamicControl;

struct Recorder : CDynamicControlListener {
    Recorder(std::vector<std::string>& log, std::string name, Chain* chain = nullptr)
        : log(log), name(std::move(name)), chain(chain) {}
    void OnGainChanged(float total) override
    {
        log.push_back(name + " " + std::to_string(int(std::lround(total * 10))));
        if (chain != nullptr)
            seenMaster.push_back(chain->GetMasterVolume());
    }
    std::vector<std::string>& log;
    std::string name;
    Chain* chain;
    std::vector<float> seenMaster;
};

// Runs `samples` frames of 1.0 through the chain in blocks; returns channel 0 and the statuses.
struct Blocks {
    std::vector<float> out;
    std::vector<int> statuses;
};
Blocks Feed(Chain& chain, uint32_t samples, uint32_t block = 4096)
{
    Blocks r;
    std::vector<float> a(block), b(block);
    for (uint32_t done = 0; done < samples; done += block) {
        const uint32_t n = std::min(block, samples - done);
        std::fill(a.begin(), a.end(), 1.0f);
        std::fill(b.begin(), b.end(), 1.0f);
        float* ch[2] = {a.data(), b.data()};
        Chain::SignalStatus status;
        EXPECT_EQ(chain.Process(ch, &status, n), n);
        r.out.insert(r.out.end(), a.begin(), a.begin() + n);
        r.statuses.push_back(status);
    }
    return r;
}

TEST(DsdPlayerDynamicControl, AnnouncesTheTotalGainOnEveryChangeInListenerOrder)
{
    Chain chain(2);
    std::vector<std::string> log;
    Recorder first(log, "a", &chain), second(log, "b");
    chain.AddListener(&first);
    chain.AddListener(&second);
    chain.SetGaindB(1.0f);
    chain.SetGaindB(1.0f);        // no change: nobody is told
    chain.SetReplayGain(-3.0f);   // -3 + 1 + 0
    chain.SetMasterVolume(1.0f);  // -3 + 1 + 1
    chain.SetMasterVolume(1.0f);
    chain.SetGaindB(NAN);  // refused
    EXPECT_EQ(log, (std::vector<std::string>{"a 10", "b 10", "a -20", "b -20", "a -10", "b -10"}));
    // Told before the chain stores the louder master volume.
    ASSERT_EQ(first.seenMaster.size(), 3u);
    EXPECT_EQ(first.seenMaster[2], 0.0f);
    EXPECT_EQ(chain.GetMasterVolume(), 1.0f);

    chain.AddListener(&second);
    chain.RemoveListener(&second);  // every entry
    log.clear();
    chain.SetGaindB(0.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"a -20"}));
}

TEST(DsdPlayerDynamicControl, AShortFadeOutReadsBackAsAskedButPlaysFiftyMilliseconds)
{
    const uint32_t rate = 2822400;
    Chain chain(2);
    chain.SetSampleRate(rate);
    chain.SetTotalTimeSecond(1.1);  // fades must leave a second of the song
    chain.SetFadeParams(0, 0.0f, 0, 0.0f);
    int inType, outType;
    float in, out;
    chain.GetFadeParams(inType, in, outType, out);
    EXPECT_EQ(outType, 0);
    EXPECT_EQ(out, 0.0f);
    chain.ForceMute(false);
    chain.SetCurTimeSecond(0.0);
    const uint32_t total = rate * 11 / 10, fade = rate / 20;
    const Blocks r = Feed(chain, total + 8192);
    EXPECT_EQ(r.out[total - fade - 100], 1.0f);
    EXPECT_NEAR(r.out[total - fade / 2], 0.5f, 0.01f);  // type 1: linear
    EXPECT_LT(r.out[total - 1], 0.001f);
    EXPECT_EQ(r.out[total + 10], 0.0f);
    EXPECT_EQ(r.statuses.front(), Chain::kUntouched);
    EXPECT_EQ(r.statuses.back(), Chain::kSilent);  // past the end: the player may finish

    // A longer fade-out is played as asked.
    chain.SetFadeParams(1, 0.01f, 1, 0.08f);
    chain.GetFadeParams(inType, in, outType, out);
    EXPECT_EQ(outType, 1);
    EXPECT_FLOAT_EQ(out, 0.08f);
}

// A song shorter than the second the fades otherwise leave still ends with the 50 ms fade-out;
// one shorter than 50 ms fades whole.
TEST(DsdPlayerDynamicControl, ASongShorterThanASecondStillFadesOut)
{
    const uint32_t rate = 2822400;
    for (const uint32_t total : {rate / 2, rate / 40}) {
        SCOPED_TRACE(total);
        Chain chain(2);
        chain.SetSampleRate(rate);
        chain.SetTotalTimeSecond(double(total) / rate);
        chain.SetFadeParams(0, 0.0f, 0, 0.0f);
        chain.ForceMute(false);
        chain.SetCurTimeSecond(0.0);
        const uint32_t fade = std::min(rate / 20, total);
        const Blocks r = Feed(chain, total + 8192);
        if (fade < total) {
            EXPECT_EQ(r.out[total - fade - 100], 1.0f);
        }
        EXPECT_NEAR(r.out[total - fade / 2], 0.5f, 0.01f);
        EXPECT_LT(r.out[total - 1], 0.001f);
        EXPECT_EQ(r.out[total + 10], 0.0f);
    }
}

TEST(DsdPlayerDynamicControl, MuteDuringTheFadeInReachesSilenceAsLongAfter)
{
    const uint32_t ms20 = 2822400 / 50;
    Chain chain(2);
    Blocks r = Feed(chain, 4096);
    EXPECT_EQ(r.out.back(), 0.0f);  // muted at construction
    EXPECT_EQ(r.statuses.back(), Chain::kSilent);
    chain.Mute(false);
    r = Feed(chain, ms20, ms20);
    EXPECT_EQ(r.statuses.back(), Chain::kChanged);
    const float reached = r.out.back();
    EXPECT_NEAR(reached, 0.4f, 0.001f);
    chain.Mute(true);
    r = Feed(chain, ms20, ms20);
    EXPECT_NEAR(r.out.front(), reached, 0.001f);
    EXPECT_LT(r.out.back(), 0.001f);
    EXPECT_EQ(r.statuses.back(), Chain::kChanged);  // became silent inside the block
    r = Feed(chain, 4096);
    EXPECT_EQ(r.statuses.back(), Chain::kSilent);
    EXPECT_EQ(r.out.back(), 0.0f);
}

TEST(DsdPlayerDynamicControl, SignalStatusFollowsTheMuteAndTheChain)
{
    Chain chain(2);
    chain.SetSampleRate(11289600);
    EXPECT_EQ(chain.GetNoiselessMute().GetFadeLength(), 564480u);
    chain.SetSampleRate(2822400);
    EXPECT_EQ(chain.GetNoiselessMute().GetFadeLength(), 141120u);
    EXPECT_EQ(Chain::GetNoiselessFadeTimeSecond(), 0.05);

    chain.ForceMute(false);
    EXPECT_EQ(Feed(chain, 4096).statuses.back(), Chain::kUntouched);
    chain.SetGaindB(-1.0f);
    EXPECT_EQ(Feed(chain, 4096).statuses.back(), Chain::kChanged);
    chain.SetGaindB(0.0f);
    EXPECT_EQ(Feed(chain, 4096).statuses.back(), Chain::kUntouched);
    // The fade-in ends inside a block: that block is "changed", the next untouched.
    chain.ForceMute(true);
    chain.Mute(false);
    const Blocks r = Feed(chain, 141120 + 4096, 141120 + 1000);
    EXPECT_EQ(r.statuses[0], Chain::kChanged);
    EXPECT_EQ(r.statuses[1], Chain::kUntouched);
}

// A gain change in the middle of a fade-in: the listener hears it once, the output never
// jumps beyond the new gain times the fade, and the fade still ends on time.
TEST(DsdPlayerDynamicControl, GainChangeInTheMiddleOfAFade)
{
    Chain chain(2);
    std::vector<std::string> log;
    Recorder listener(log, "l");
    chain.AddListener(&listener);
    chain.Mute(false);
    const uint32_t fade = 141120;
    Blocks r = Feed(chain, fade / 2, 1024);
    chain.SetGaindB(6.0f);
    const Blocks rest = Feed(chain, fade, 1024);
    EXPECT_EQ(log, (std::vector<std::string>{"l 60"}));
    const float g = std::pow(10.0f, 6.0f / 20.0f);
    for (size_t i = 0; i < rest.out.size(); ++i) {
        const float fadeLevel = std::min(1.0f, float(fade / 2 + i + 1) / float(fade));
        ASSERT_TRUE(std::isfinite(rest.out[i]));
        ASSERT_LE(rest.out[i], g * fadeLevel + 1e-4f) << i;
    }
    EXPECT_NEAR(rest.out.back(), g, 1e-4f);
    EXPECT_EQ(chain.GetNoiselessMute().GetCurrentStatus(), CNoiselessMuteController::kPassing);
}

TEST(DsdPlayerDynamicControl, ProcessAndMuteRequestsNeitherAllocateLockNorSleep)
{
    Chain chain(2);
    chain.SetGaindB(2.0f);
    chain.SetMasterVolume(-3.0f);
    std::vector<float> a(4096, 0.5f), b(4096, -0.5f);
    float* ch[2] = {a.data(), b.data()};
    Chain::SignalStatus status;
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int i = 0; i < 64; ++i) {
            if (i % 16 == 0)
                chain.Mute(i % 32 == 0 ? false : true);
            chain.Process(ch, &status, 4096);
        }
        chain.ForceMute(true);
        chain.Process(ch, &status, 4096);
    }
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.locks << " locks, "
                                  << counts.sleeps << " sleeps";
    EXPECT_EQ(status, Chain::kSilent);
}

}  // namespace
