#include "MasteringLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FaderIPP.h"
#include "VolumeControl.h"
#include "support/TestSupport.h"

namespace th_test_corvana_mastering_limiter {

namespace {

using Stereo = std::vector<std::vector<double>>;

Stereo Sine(size_t n, double amplitude, double hz, double rate)
{
    Stereo s(2, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i)
        s[0][i] = s[1][i] = amplitude * std::sin(2 * M_PI * hz * double(i) / rate);
    return s;
}

// Runs the limiter over a copy of the signal in calls of the given sizes (cycled).
Stereo Limit(MasteringLimiter& lim, Stereo s, const std::vector<size_t>& calls)
{
    size_t at = 0, i = 0;
    while (at < s[0].size()) {
        const size_t n = std::min(calls[i++ % calls.size()], s[0].size() - at);
        double* ch[2] = {s[0].data() + at, s[1].data() + at};
        lim.Process(ch, unsigned(n));
        at += n;
    }
    return s;
}

double PeakOf(const std::vector<double>& x, size_t from)
{
    double p = 0;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

}  // namespace

TEST(MasteringLimiter, BlockWindowAndReleaseFollowTheRate)
{
    MasteringLimiter lim(2);
    EXPECT_EQ(lim.GetBlockLength(), 512u);
    for (unsigned rate : {352800u, 384000u}) {
        ASSERT_TRUE(lim.SetSampleRate(rate));
        const unsigned L = rate == 352800 ? 470 : 512;
        EXPECT_EQ(lim.GetBlockLength(), L);
        double sum = 0;
        for (double w : lim.GetWindow())
            sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-15);
        if (L < 512) {
            EXPECT_EQ(lim.GetWindow()[L + 1], 0.0);
        }
        EXPECT_NEAR(lim.GetWindow()[0], (1 - std::cos(2 * M_PI / (L + 2))) / (L + 2), 1e-18);
        EXPECT_FLOAT_EQ(lim.GetReleaseCoefficient(), float(std::pow(0.1, 1000.0 / (rate * 100.0))));
    }
    // Other rates are refused and change nothing.
    for (unsigned bad : {0u, 44100u, 96000u, 705600u}) {
        EXPECT_FALSE(lim.SetSampleRate(bad));
        EXPECT_EQ(lim.GetSampleRate(), 384000u);
        EXPECT_EQ(lim.GetBlockLength(), 512u);
    }
}

// The output is the input delayed by exactly one block once the gain has settled (quiet
// material below the threshold at 0 dB: gain 1), and the first block after a reset is silent
// before the gain fades in.
TEST(MasteringLimiter, DelaysByOneBlockAndFadesInAfterReset)
{
    for (unsigned rate : {352800u, 384000u}) {
        SCOPED_TRACE(rate);
        MasteringLimiter lim(2);
        ASSERT_TRUE(lim.SetSampleRate(rate));
        const unsigned L = lim.GetBlockLength();
        const std::vector<float> noise = testsupport::noise(rate * 3 / 2, 5);
        Stereo x(2, std::vector<double>(noise.size()));
        for (size_t i = 0; i < x[0].size(); ++i)
            x[0][i] = x[1][i] = 0.3 * noise[i];
        const Stereo y = Limit(lim, x, {1000});
        for (unsigned i = 0; i < L; ++i)
            ASSERT_EQ(y[0][i], 0.0) << i;
        // Fading in: the gain rises over the release time.
        EXPECT_LT(std::fabs(y[0][L + 10]), std::fabs(x[0][10]) * 0.1 + 1e-12);
        // Settled after ten release times (100 ms): one constant gain, one block late. The
        // single-precision envelope stops short of 1 by its last rounding step (about 5e-4 at
        // these release coefficients), so the gain is measured, not assumed.
        size_t ref = rate;
        while (std::fabs(x[0][ref - L]) < 0.2)
            ++ref;
        const double gain = y[0][ref] / x[0][ref - L];
        EXPECT_NEAR(gain, 1.0, 1e-3);
        for (size_t i = rate; i < x[0].size(); ++i)
            ASSERT_NEAR(y[0][i], gain * x[0][i - L], 1e-9) << i;
    }
}

TEST(MasteringLimiter, AnySplitGivesTheSameBits)
{
    MasteringLimiter a(2), b(2), c(2);
    for (auto* l : {&a, &b, &c}) {
        l->SetSampleRate(352800);
        l->SetThreshold(-12.0f);
        l->SetCeiling(-0.5f);
        l->SetReleaseTime(30.0f);
    }
    Stereo x = Sine(40000, 0.4, 997, 352800);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(-1, 1);
    for (size_t i = 0; i < x[0].size(); ++i)
        x[1][i] = d(rng) * (i % 9000 < 500 ? 1.0 : 0.05);
    const Stereo ya = Limit(a, x, {40000}), yb = Limit(b, x, {1, 469, 470, 471, 7, 3000}), yc = Limit(c, x, {512});
    EXPECT_EQ(std::memcmp(ya[0].data(), yb[0].data(), ya[0].size() * 8), 0);
    EXPECT_EQ(std::memcmp(ya[1].data(), yb[1].data(), ya[1].size() * 8), 0);
    EXPECT_EQ(std::memcmp(ya[1].data(), yc[1].data(), ya[1].size() * 8), 0);
}

// -20 dBFS sine, threshold -6 dB, ceiling -0.3 dB: +6 dB of gain, peaks at -14.3 dBFS. A
// full-scale click after silence stays within the ceiling.
TEST(MasteringLimiter, RaisesQuietMaterialAndHoldsClicksAtTheCeiling)
{
    MasteringLimiter lim(2);
    ASSERT_TRUE(lim.SetSampleRate(352800));
    lim.SetThreshold(-6.0f);
    lim.SetCeiling(-0.3f);
    const Stereo y = Limit(lim, Sine(352800, 0.1, 1000, 352800), {4096});
    EXPECT_NEAR(20 * std::log10(PeakOf(y[0], 352800 / 2)), -14.3, 0.05);

    MasteringLimiter click(2);
    ASSERT_TRUE(click.SetSampleRate(384000));
    click.SetThreshold(-6.0f);
    click.SetCeiling(-0.3f);
    Stereo x(2, std::vector<double>(384000, 0.0));
    x[0][200000] = 1.0;
    x[1][200001] = -1.0;
    const Stereo z = Limit(click, x, {333});
    const double ceiling = std::pow(10.0, -0.3 / 20);
    EXPECT_LE(PeakOf(z[0], 0), ceiling + 1e-12);
    EXPECT_LE(PeakOf(z[1], 0), ceiling + 1e-12);
    EXPECT_GT(PeakOf(z[0], 0), 0.5 * ceiling);  // the click is there, held
}

// A threshold of -100 dB or below is floored at 1e-5, so the gain stays bounded; non-finite
// samples are taken as silence and never stick in the gain.
TEST(MasteringLimiter, FloorsTheThresholdAndSurvivesNonFiniteInput)
{
    for (float dB : {-100.0f, -150.0f, -std::numeric_limits<float>::infinity()}) {
        MasteringLimiter lim(2);
        lim.SetSampleRate(352800);
        lim.SetThreshold(dB);
        EXPECT_EQ(lim.GetThresholdLevel(), 1e-5f);
        Stereo silent(2, std::vector<double>(20000, 0.0));
        Stereo loud = Sine(20000, 0.9, 440, 352800);
        silent[0].insert(silent[0].end(), loud[0].begin(), loud[0].end());
        silent[1].insert(silent[1].end(), loud[1].begin(), loud[1].end());
        const Stereo y = Limit(lim, silent, {1024});
        for (const auto& ch : y)
            for (double v : ch)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0);
    }

    const double inf = std::numeric_limits<double>::infinity();
    MasteringLimiter bad(2), clean(2);
    for (auto* l : {&bad, &clean}) {
        l->SetSampleRate(352800);
        l->SetThreshold(-6.0f);
    }
    Stereo x = Sine(60000, 0.3, 1000, 352800), z = x;
    for (size_t i = 10000; i < 10300; ++i) {
        x[0][i] = i % 3 == 0 ? std::nan("") : (i % 3 == 1 ? inf : -inf);
        x[1][i] = 1e308 * 10;
        z[0][i] = z[1][i] = 0.0;
    }
    const Stereo yb = Limit(bad, x, {700}), yc = Limit(clean, z, {700});
    for (size_t i = 0; i < yb[0].size(); ++i) {
        ASSERT_TRUE(std::isfinite(yb[0][i]) && std::isfinite(yb[1][i])) << i;
        ASSERT_EQ(yb[0][i], yc[0][i]) << i;
    }
}

// The C++ limiter against a numpy model of its formulas on 10 s of noise with bursts.
TEST(MasteringLimiter, AgreesWithANumpyModel)
{
    const size_t n = 352800 * 10;
    Stereo x(2, std::vector<double>(n));
    std::mt19937 rng(99);
    std::normal_distribution<double> g(0.0, 1.0);
    for (size_t i = 0; i < n; ++i) {
        const double level = (i / 44100) % 5 == 3 ? 0.9 : 0.03;  // a loud burst every 0.625 s
        x[0][i] = level * g(rng);
        x[1][i] = level * g(rng) * 0.7;
    }
    MasteringLimiter lim(2);
    lim.SetSampleRate(352800);
    lim.SetThreshold(-9.0f);
    lim.SetCeiling(-0.2f);
    lim.SetInputTrim(1.5f);
    lim.SetReleaseTime(40.0f);
    const Stereo y = Limit(lim, x, {4096});
    testsupport::TempDir dir;
    auto save = [&](const std::string& name, const Stereo& s) {
        std::vector<uint8_t> bytes(s[0].size() * 16);
        for (size_t i = 0; i < s[0].size(); ++i) {
            std::memcpy(&bytes[i * 16], &s[0][i], 8);
            std::memcpy(&bytes[i * 16 + 8], &s[1][i], 8);
        }
        ASSERT_TRUE(testsupport::writeFile(dir.file(name), bytes));
    };
    save("in.f64", x);
    save("out.f64", y);
    const auto r = testsupport::runPythonScript("tests/common/corvana/limiter_model.py",
                                                {dir.file("in.f64"), dir.file("out.f64"), "352800", "-9", "-0.2",
                                                 "1.5", "40"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    ASSERT_TRUE(kv.count("max_difference") && kv.count("limited")) << r.output;
    std::printf("%s", r.output.c_str());
    EXPECT_LT(std::stod(kv.at("max_difference")), 1e-9);
    EXPECT_GT(std::stod(kv.at("limited")), 0.01);  // the bursts were limited
}

TEST(FaderIPP, ReachesTheTargetAfterOneThousandSamplesAcrossAnySplit)
{
    std::vector<float> expect;
    for (std::vector<unsigned> calls : std::vector<std::vector<unsigned>>{{2000}, {1}, {3, 997, 1, 999}, {4096}}) {
        FaderIPP f(2, 0.0f);
        f.m_targetGain = 1.0f;
        ASSERT_TRUE(f.SetSlope(0.001f));
        std::vector<float> a(2000, 1.0f), b(2000, 2.0f);
        size_t at = 0, i = 0;
        while (at < a.size()) {
            const unsigned n = unsigned(std::min<size_t>(calls[i++ % calls.size()], a.size() - at));
            float* ch[2] = {a.data() + at, b.data() + at};
            EXPECT_EQ(f.Process(ch, n), n);
            at += n;
        }
        EXPECT_EQ(a[0], 0.0f);
        EXPECT_NEAR(a[500], 0.5f, 1e-6);
        EXPECT_LT(a[999], 1.0f);
        EXPECT_EQ(a[1000], 1.0f);
        EXPECT_EQ(b[1999], 2.0f);
        EXPECT_EQ(f.GetCurrentGain(), 1.0f);
        if (expect.empty())
            expect = a;
        EXPECT_TRUE(testsupport::sameBits(a, expect));
    }
    FaderIPP f(1, 0.5f);
    EXPECT_FALSE(f.SetSlope(0.0f));
    EXPECT_FALSE(f.SetSlope(-1.0f));
    EXPECT_FALSE(f.SetSlope(std::nanf("")));
    EXPECT_EQ(f.GetSlope(), 0.001f);
    float* none[1] = {nullptr};
    EXPECT_EQ(f.Process(none, 0), 0u);
}

TEST(VolumeControl, FirstSampleSilencedThenChangesTakeOneSample)
{
    VolumeControl v(2);
    EXPECT_EQ(v.GetFader().GetSlope(), 11025.0f);
    v.SetSampleRate(352800);
    EXPECT_EQ(v.GetFader().GetSlope(), 88200.0f);
    std::vector<float> a(8, 1.0f), b(8, -1.0f);
    float* ch[2] = {a.data(), b.data()};
    EXPECT_EQ(v.Process(ch, 8), 8u);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(b[0], 0.0f);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(a[i], 1.0f);

    v.SetGaindB(-6.0f);
    EXPECT_EQ(v.GetGaindB(), -6.0f);
    std::fill(a.begin(), a.end(), 1.0f);
    v.Process(ch, 8);
    const float g = float(std::pow(10.0, -6.0 / 20.0));
    EXPECT_EQ(a[0], 1.0f);  // the old gain for the first sample
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(a[i], g);
    // The same value again changes nothing.
    v.SetGaindB(-6.0f);
    std::fill(a.begin(), a.end(), 1.0f);
    v.Process(ch, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a[i], g);
}

}  // namespace th_test_corvana_mastering_limiter
