#include "DynamicControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "util/PcmUtil.h"

namespace {

// A stereo block of constant samples, processed in place by the chain.
struct Block {
    std::vector<float> left, right;
    float* data[2];
    Block(size_t n, float l, float r) : left(n, l), right(n, r), data{left.data(), right.data()} {}
};

struct ChainCase {
    const char* name;
    std::function<void(CDynamicControl&)> set;
    float left, right;  // input
    float outLeft, outRight;  // the last sample of 1000 after processing
};

TEST(DynamicControl, EachControlOfTheChain)
{
    const double r = 0.999869108873092;
    const double s = std::numbers::sqrt2, a = 3 * std::numbers::pi / 8;
    const ChainCase cases[] = {
        {"nothing", [](CDynamicControl&) {}, 0.25f, -0.5f, 0.25f, -0.5f},
        {"invert", [](CDynamicControl& d) { d.SetInvert(true); }, 0.25f, -0.5f, -0.25f, 0.5f},
        {"dcCut", [](CDynamicControl& d) { d.SetDcCutMode(1); }, 0.5f, 0.5f, float(0.5 * std::pow(r, 999)),
         float(0.5 * std::pow(r, 999))},
        {"gain", [](CDynamicControl& d) { d.SetGaindB(6.0206f); }, 0.25f, -0.25f, 0.5f, -0.5f},
        {"pan", [](CDynamicControl& d) { d.SetPan(0.5f); }, 0.5f, 0.5f, float(0.5 * std::cos(a) * s),
         float(0.5 * std::sin(a) * s)},
        {"panFullLeft", [](CDynamicControl& d) { d.SetPan(-2.0f); }, 0.5f, 0.5f, float(0.5 * s), 0.0f},
        // A 1 s linear fade-in: sample 999 of the song is 999/44100 of the way in.
        {"fade", [](CDynamicControl& d) { d.SetTotalTimeSecond(10); d.SetFadeParams(1, 1.0f, 0, 0.0f); },
         1.0f, 1.0f, 999.0f / 44100.0f, 999.0f / 44100.0f},
        // In chain order: inverted, doubled, panned.
        {"invertGainPan",
         [](CDynamicControl& d) { d.SetInvert(true); d.SetGaindB(6.0206f); d.SetPan(0.5f); }, 0.25f, 0.25f,
         float(-0.5 * std::cos(a) * s), float(-0.5 * std::sin(a) * s)},
    };
    for (const auto& tc : cases) {
        CDynamicControl chain(2);
        tc.set(chain);
        Block b(1000, tc.left, tc.right);
        EXPECT_EQ(chain.Process(b.data, 1000), 1000u);
        EXPECT_NEAR(b.left[999], tc.outLeft, 1e-5) << tc.name;
        EXPECT_NEAR(b.right[999], tc.outRight, 1e-5) << tc.name;
    }
}

TEST(DynamicControl, PhonoEqualiserChangesTheSignal)
{
    CDynamicControl chain(1);
    chain.SetPhonoEQType(1);
    EXPECT_EQ(chain.GetPhonoEQType(), 1);
    std::vector<float> x(4410);
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = float(0.1 * std::sin(2 * std::numbers::pi * 1000.0 * double(j) / 44100.0));
    const std::vector<float> before = x;
    float* data[1] = {x.data()};
    chain.Process(data, uint32_t(x.size()));
    EXPECT_NE(x, before);
}

struct DirectCase {
    const char* name;
    std::function<void(CDynamicControl&)> set;
    bool direct;
};

TEST(DynamicControl, DirectModeIsSuggestedOnlyWhenNothingChangesTheLevel)
{
    const DirectCase cases[] = {
        {"fresh", [](CDynamicControl&) {}, true},
        {"gain0.01", [](CDynamicControl& d) { d.SetGaindB(0.01f); }, false},
        {"pan-0.001", [](CDynamicControl& d) { d.SetPan(-0.001f); }, false},
        {"dcCut", [](CDynamicControl& d) { d.SetDcCutMode(1); }, false},
        {"phono", [](CDynamicControl& d) { d.SetPhonoEQType(1); }, false},
        {"fadeAlone", [](CDynamicControl& d) { d.SetTotalTimeSecond(60); d.SetFadeParams(1, 3, 2, 3); }, true},
        {"invertAlone", [](CDynamicControl& d) { d.SetInvert(true); }, true},
        {"gainBackToZero", [](CDynamicControl& d) { d.SetGaindB(3); d.SetGaindB(0); }, true},
        {"nanGainRefused", [](CDynamicControl& d) { d.SetGaindB(std::numeric_limits<float>::quiet_NaN()); }, true},
    };
    for (const auto& tc : cases) {
        CDynamicControl chain(2);
        tc.set(chain);
        EXPECT_EQ(chain.DirectModeIsSuggested(), tc.direct) << tc.name;
    }
}

struct RateCase {
    uint32_t rate;
    double r;
};

// The DC cut's coefficient is the one designed for 48 kHz at every PCM rate.
TEST(DynamicControl, DcCutCoefficientByRate)
{
    const RateCase cases[] = {
        {44100, 0.999869108873092}, {96000, 0.999869108873092}, {5644800, 0.999997773817208}};
    for (const auto& tc : cases) {
        CDynamicControl chain(1);
        chain.SetSampleRate(tc.rate);
        chain.SetDcCutMode(1);
        std::vector<float> x(2, 1.0f);
        float* data[1] = {x.data()};
        chain.Process(data, 2);
        EXPECT_EQ(x[1], float(tc.r)) << tc.rate;
    }
    CDynamicControl chain(1);
    chain.SetSampleRate(5644800);
    chain.SetSampleRate(0);  // refused: the rate stays
    chain.SetDcCutMode(1);
    std::vector<float> x(2, 1.0f);
    float* data[1] = {x.data()};
    chain.Process(data, 2);
    EXPECT_EQ(x[1], float(0.999997773817208));
}

TEST(DynamicControl, FadesThatDoNotFitAreShortenedAlike)
{
    CDynamicControl chain(2);
    chain.SetTotalTimeSecond(10);
    chain.SetFadeParams(1, 5, 2, 5);
    int inType = 0, outType = 0;
    float in = 0, out = 0;
    chain.GetFadeParams(inType, in, outType, out);
    EXPECT_EQ(inType, 1);
    EXPECT_EQ(outType, 2);
    EXPECT_FLOAT_EQ(in, 4.5f);
    EXPECT_FLOAT_EQ(out, 4.5f);
    EXPECT_DOUBLE_EQ(chain.GetFadeInTimeSecond(), 4.5);
    EXPECT_EQ(chain.GetFadeInStopSample(), 198450);
    EXPECT_EQ(chain.GetFadeOutStartSample(), 441000 - 198450);

    // 200 s at 11.2896 MHz: a 64-bit count.
    chain.SetSampleRate(11289600);
    chain.SetTotalTimeSecond(1000);
    chain.SetFadeParams(1, 200, 1, 200);
    EXPECT_EQ(chain.GetFadeInStopSample(), 2257920000);
}

TEST(DynamicControl, SignalStatusFollowsThePositionAndTheSettings)
{
    CDynamicControl chain(2);
    chain.SetTotalTimeSecond(10);
    chain.SetFadeParams(1, 1, 1, 1);
    chain.SetDelayOffsetSeconds(0.5);  // the stream runs half a second ahead of the song
    chain.SetCurTimeSecond(0.25);
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 0);  // before the song's start
    chain.SetCurTimeSecond(0.5);
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 1);  // its first fade-in sample
    chain.SetCurTimeSecond(5.5);
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 2);  // mid-song, nothing else set
    chain.SetGaindB(-1);
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 1);
    chain.SetGaindB(0);
    chain.SetCurTimeSecond(10.2);
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 1);  // in the fade-out
    chain.SetCurTimeSecond(10.6);
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 0);  // after the end

    // Processing advances the position: 22050 frames from 0.25 s reach the song's start.
    chain.SetCurTimeSecond(0.25);
    Block b(22050, 1.0f, 1.0f);
    chain.Process(b.data, 22050);
    EXPECT_EQ(b.left[100], 0.0f);  // silent before the fade-in
    EXPECT_EQ(chain.GetCurrentSignalStatus(), 1);
}

TEST(DynamicControl, NewRateRescalesFadePositionAndOffset)
{
    CDynamicControl chain(1);
    chain.SetTotalTimeSecond(10);
    chain.SetFadeParams(1, 1.5f, 0, 0);
    chain.SetCurTimeSecond(2.0);
    chain.SetDelayOffsetSeconds(1.0);  // 1 s into the song: two thirds of the fade-in
    chain.SetSampleRate(88200);
    std::vector<float> x(1, 1.0f);
    float* data[1] = {x.data()};
    chain.Process(data, 1);
    EXPECT_NEAR(x[0], 1.0 / 1.5, 1e-4);
    EXPECT_EQ(chain.GetFadeInStopSample(), 132300);
}

TEST(DynamicControl, PeakIsReadOutOnceThenMinus200)
{
    CDynamicControl chain(6);  // more than four channels: four
    EXPECT_EQ(chain.GetNumChannels(), 4);
    std::vector<float> a(64, 0.5f), b(64, -0.25f), c(64, 0.0f);
    float* data[4] = {a.data(), b.data(), c.data(), nullptr};
    chain.Process(data, 64);
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(0), CPcmUtil::GetPeakLeveldB(a.data(), 64));
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(0), -200.0f);
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(1), CPcmUtil::GetPeakLeveldB(b.data(), 64));
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(3), -200.0f);  // a skipped channel
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(4), -200.0f);
    chain.Process(data, 64);
    chain.ResetPeakLeveldB();
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(0), -200.0f);
    chain.Process(data, 64);
    chain.Reset();
    EXPECT_FLOAT_EQ(chain.GetPeakLeveldB(0), -200.0f);
}

TEST(DynamicControl, InvertOnlyAndCopyingProcess)
{
    CDynamicControl chain(2);
    chain.SetInvert(true);
    chain.SetGaindB(6.0206f);  // not applied by the inverter alone
    std::vector<uint8_t> d0{0x96, 0x0F}, d1{0x00, 0xFF};
    uint8_t* dsd[2] = {d0.data(), d1.data()};
    chain.ProcessInvertOnly(dsd, 16);
    EXPECT_EQ(d0, (std::vector<uint8_t>{0x69, 0xF0}));
    EXPECT_EQ(d1, (std::vector<uint8_t>{0xFF, 0x00}));
    std::vector<float> f(4, 0.25f);
    float* fl[2] = {f.data(), nullptr};
    chain.ProcessInvertOnly(fl, 4);
    EXPECT_EQ(f[3], -0.25f);
    std::vector<int32_t> n(2, 100);
    int32_t* in[2] = {n.data(), nullptr};
    chain.ProcessInvertOnly(in, 2);
    EXPECT_EQ(n[0], -101);  // the complement

    const std::vector<float> src(8, 0.25f);
    std::vector<float> dst(8, 9.0f);
    const float* s[2] = {src.data(), src.data()};
    float* o[2] = {dst.data(), nullptr};
    chain.Process(s, o, 8);
    EXPECT_NEAR(dst[7], -0.5f, 1e-5f);
    EXPECT_EQ(src[7], 0.25f);
}

}  // namespace
