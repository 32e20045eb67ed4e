#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "DcCutFilter.h"
#include "FadeControl.h"
#include "GainControl.h"
#include "PanControl.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DcCutCase {
    uint32_t rate;
    int mode;
    double r;
};

TEST(DcCutFilter, CoefficientByRateAndMode)
{
    // The PCM coefficient is designed for 48 kHz and serves every PCM rate.
    const DcCutCase cases[] = {
        {44100, 1, CDcCutFilter::kPcmCoefficient}, {48000, 2, CDcCutFilter::kPcmCoefficient},
        {96000, 1, CDcCutFilter::kPcmCoefficient}, {384000, 1, CDcCutFilter::kPcmCoefficient},
        {2822400, 1, CDcCutFilter::kDsdCoefficient}, {5644800, 1, CDcCutFilter::kDsdCoefficient},
        {11289600, 1, CDcCutFilter::kDsdCoefficient}, {96000, 0, 1.0}, {5644800, 0, 1.0},
    };
    for (const auto& tc : cases) {
        CDcCutFilter f(2);
        f.SetSampleRate(tc.rate);
        f.SetDcCutMode(tc.mode);
        EXPECT_EQ(f.GetCoefficient(), tc.r) << tc.rate << " mode " << tc.mode;
    }
    EXPECT_DOUBLE_EQ(CDcCutFilter::kPcmCoefficient, std::exp(-2 * std::numbers::pi / 48000));
    EXPECT_NEAR(CDcCutFilter::kDsdCoefficient, std::exp(-2 * std::numbers::pi / 2822400), 1e-15);

    CDcCutFilter f(1);
    f.SetSampleRate(0);  // refused
    EXPECT_EQ(f.GetSampleRate(), 44100u);
}

TEST(DcCutFilter, RemovesDcAndClearsItsHistoryOnChange)
{
    CDcCutFilter f(2);
    f.SetDcCutMode(1);
    std::vector<float> a(48000, 0.5f), b(48000, -0.25f);
    float* data[2] = {a.data(), nullptr};  // a null channel is skipped
    f.Process(data, 48000);
    const double r = CDcCutFilter::kPcmCoefficient;
    EXPECT_FLOAT_EQ(a[0], 0.5f);
    EXPECT_FLOAT_EQ(a[1], float(r * 0.5));
    EXPECT_NEAR(a[47999], 0.5 * std::pow(r, 47999), 1e-6);  // about 1 Hz corner: decays
    data[1] = b.data();
    f.SetSampleRate(96000);  // clears the history: the first sample passes whole again
    f.Process(data, 1);
    EXPECT_FLOAT_EQ(b[0], -0.25f);
    EXPECT_FLOAT_EQ(a[0], 0.5f);

    f.SetDcCutMode(0);  // off: untouched
    std::vector<float> c(4, 0.7f);
    float* off[2] = {c.data(), c.data()};
    f.Process(off, 4);
    EXPECT_EQ(c[3], 0.7f);
}

TEST(DcCutFilter, NonFiniteSamplesLeaveNoNaNBehind)
{
    CDcCutFilter f(1);
    f.SetDcCutMode(1);
    std::vector<float> x(1000, 0.1f);
    x[10] = kNaN;
    x[20] = std::numeric_limits<float>::infinity();
    float* data[1] = {x.data()};
    f.Process(data, 1000);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
    std::vector<float> later(100, 0.0f);
    data[0] = later.data();
    f.Process(data, 100);
    EXPECT_LT(std::fabs(later[99]), 0.2f);
}

TEST(GainControl, ScalesByTheAmplitudeOfItsGain)
{
    CGainControl g(2);
    std::vector<float> a(8, 0.25f), b(8, -0.25f);
    float* data[2] = {a.data(), b.data()};
    EXPECT_EQ(g.SetGaindB(6.0206f), 6.0206f);
    g.Process(data, 8);
    EXPECT_NEAR(a[7], 0.5f, 1e-5f);
    EXPECT_NEAR(b[0], -0.5f, 1e-5f);
    EXPECT_EQ(g.SetGaindB(kNaN), 6.0206f);  // refused
    EXPECT_EQ(g.SetGaindB(std::numeric_limits<float>::infinity()), 6.0206f);
    g.SetGaindB(0.0f);
    EXPECT_EQ(g.GetAmplitude(), 1.0f);
}

struct PanCase {
    int channels;
    float pan;
    float stored;
    bool bypass;
    double left, right;
};

TEST(PanControl, ConstantPowerLaw)
{
    const double s = std::numbers::sqrt2;
    const double a = 3 * std::numbers::pi / 8;
    const PanCase cases[] = {
        {2, 0.5f, 0.5f, false, std::cos(a) * s, std::sin(a) * s},  // 0.541, 1.307
        {2, -0.5f, -0.5f, false, std::sin(a) * s, std::cos(a) * s},
        {2, -2.0f, -1.0f, false, s, 0.0},
        {2, 1.0f, 1.0f, false, 0.0, s},
        {2, 0.0f, 0.0f, true, 1.0, 1.0},
        {2, kNaN, 0.0f, true, 1.0, 1.0},
        {1, 0.5f, 0.0f, true, 1.0, 1.0},
        {4, 0.5f, 0.5f, false, std::cos(a) * s, std::sin(a) * s},  // the first two channels
    };
    for (const auto& tc : cases) {
        CPanControl p(tc.channels);
        EXPECT_EQ(p.SetPan(tc.pan), tc.stored) << tc.pan;
        EXPECT_EQ(p.IsBypassed(), tc.bypass) << tc.pan;
        EXPECT_NEAR(p.GetLeftGain(), tc.left, 1e-6) << tc.pan;
        EXPECT_NEAR(p.GetRightGain(), tc.right, 1e-6) << tc.pan;
        // Power is kept: left^2 + right^2 = 2.
        EXPECT_NEAR(p.GetLeftGain() * p.GetLeftGain() + p.GetRightGain() * p.GetRightGain(), 2.0, 1e-5);
    }
    CPanControl p(2);
    p.SetPan(0.5f);
    std::vector<float> l(4, 1.0f), r(4, 1.0f);
    float* data[2] = {l.data(), r.data()};
    p.Process(data, 4);
    EXPECT_NEAR(l[3], 0.541, 1e-3);
    EXPECT_NEAR(r[3], 1.307, 1e-3);
}

struct FitCase {
    double length, in, out;
    double fittedIn, fittedOut;
};

TEST(FadeControl, FadesThatDoNotFitAreShortenedAlike)
{
    const FitCase cases[] = {
        {10, 5, 5, 4.5, 4.5},  // the song less one second: 9 s for both
        {10, 3, 3, 3, 3},      // they fit
        {6, 4.5, 0.2, 4.5, 0.2},
        {6, 8, 0.2, 5, 0},     // the short fade vanishes, the long one fills the room
        {0.5, 2, 2, 0, 0},     // no room at all
        {10, 5, -3, 5, 0},     // a negative time is no fade
    };
    for (const auto& tc : cases) {
        CFadeControl f(2);
        f.SetTotalTimeSecond(tc.length);
        f.SetFadeParams(1, tc.in, 2, tc.out);
        EXPECT_DOUBLE_EQ(f.GetFadeInTimeSecond(), tc.fittedIn) << tc.length << " " << tc.in << " " << tc.out;
        EXPECT_DOUBLE_EQ(f.GetFadeOutTimeSecond(), tc.fittedOut) << tc.length << " " << tc.in << " " << tc.out;
    }
    // A minimum fade-out survives the fitting; a song shorter than it fades whole, and the
    // fade-in gives way.
    const FitCase minimum[] = {
        {0.5, 0, 0.05, 0, 0.05},   // shorter than a second: the minimum all the same
        {0.5, 0.2, 0.05, 0, 0.05}, // no room for the fade-in past the second's rule
        {0.03, 0, 0.05, 0, 0.03},  // shorter than the minimum: fades whole
        {10, 0, 0.2, 0, 0.2},      // longer than the minimum: as asked
    };
    for (const auto& tc : minimum) {
        CFadeControl f(2);
        f.SetSampleRate(48000);
        f.SetMinimumFadeOutSecond(0.05);
        f.SetTotalTimeSecond(tc.length);
        f.SetFadeParams(1, tc.in, 1, tc.out);
        EXPECT_DOUBLE_EQ(f.GetFadeInTimeSecond(), tc.fittedIn) << tc.length << " " << tc.in << " " << tc.out;
        EXPECT_DOUBLE_EQ(f.GetFadeOutTimeSecond(), tc.fittedOut) << tc.length << " " << tc.in << " " << tc.out;
    }
    CFadeControl f(1);
    f.SetTotalTimeSecond(10);
    f.SetFadeParams(0, 5, 0, 5);  // type 0: no fades whatever the times
    EXPECT_EQ(f.GetFadeInStopSample(), 0);
    EXPECT_EQ(f.GetFadeOutStartSample(), 441000);
}

TEST(FadeControl, LongFadesAtDsdRatesAreExact)
{
    // 200 s at 11.2896 MHz is 2257920000 samples: beyond a signed 32-bit count.
    CFadeControl f(1);
    f.SetSampleRate(11289600);
    f.SetTotalTimeSecond(1000);
    f.SetFadeParams(1, 200, 1, 200);
    EXPECT_EQ(f.GetFadeInStopSample(), 2257920000);
    EXPECT_EQ(f.GetFadeOutStartSample(), int64_t(11289600) * 800);
    EXPECT_DOUBLE_EQ(f.GetFadeInTimeSecond(), 200.0);

    std::vector<float> x(64, 1.0f);
    float* data[1] = {x.data()};
    f.SetCurTimeSecond(150);  // three quarters into the fade-in
    EXPECT_EQ(f.GetCurrentFadeStatus(), 1);
    f.Process(data, 64);
    EXPECT_NEAR(x[0], 0.75f, 1e-4f);
    f.SetCurTimeSecond(900);  // half-way through the fade-out
    x.assign(64, 1.0f);
    f.Process(data, 64);
    EXPECT_NEAR(x[0], 0.5f, 1e-4f);
}

TEST(FadeControl, NewRateRescalesPositionAndOffset)
{
    CFadeControl f(1);
    f.SetCurTimeSecond(2.0);
    f.SetDelayOffsetSecond(0.5);
    EXPECT_EQ(f.GetPosition(), 88200);
    EXPECT_EQ(f.GetDelayOffset(), 22050);
    f.SetSampleRate(96000);
    EXPECT_EQ(f.GetPosition(), 192000);
    EXPECT_EQ(f.GetDelayOffset(), 48000);
    f.SetSampleRate(0);  // refused
    EXPECT_EQ(f.GetSampleRate(), 96000u);
    EXPECT_EQ(f.GetPosition(), 192000);
    f.SetCurTimeSecond(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(f.GetPosition(), 0);
}

}  // namespace
