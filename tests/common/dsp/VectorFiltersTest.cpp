// LinearPhaseLpfIPP and BiquadIIRFilterIPP: state handling, refusals, non-finite samples, and
// the low-pass against numpy's convolution of the same noise.
#include <gtest/gtest.h>

#include "BiquadIIRFilterIPP.h"
#include "FirLpfCoeffs.h"
#include "LinearPhaseLpfIPP.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs a mono signal through the low-pass in the given pieces, in place.
std::vector<float> lowPass(LinearPhaseLpfIPP& f, std::vector<float> x, std::initializer_list<unsigned> pieces)
{
    size_t at = 0;
    for (unsigned n : pieces) {
        float* p = x.data() + at;
        EXPECT_EQ(f.Process(&p, &p, n), n);
        at += n;
    }
    return x;
}

}  // namespace

TEST(LinearPhaseLpfIPP, ImpulseResponseIsTheDesignDelayedByNothing)
{
    LinearPhaseLpfIPP f(1);
    ASSERT_TRUE(f.SetupFilter(2822400, 158000, 80.0f, 73, 0.0f));
    EXPECT_EQ(f.GetDelayOffsetInputSamples(), 36);
    CFirLpfCoeffs d;
    d.SetSampleRate(2822400);
    d.SetCutoffFreq(158000);
    d.SetSideLobeAttenuation(80.0);
    d.SetFilterLength(73);
    d.SetGain(0.0);
    std::vector<float> x(100, 0.0f);
    x[0] = 1.0f;
    const auto y = lowPass(f, x, {100});
    for (int n = 0; n < 73; ++n)
        EXPECT_EQ(y[size_t(n)], float(d.GetFilterCoeff(n))) << n;
    EXPECT_EQ(y[73], 0.0f);
    // The peak sits at the delay.
    EXPECT_EQ(std::max_element(y.begin(), y.end()) - y.begin(), 36);
}

TEST(LinearPhaseLpfIPP, CountZeroAndRefusedSetupsKeepTheState)
{
    const auto x = noise(3000, 5);
    LinearPhaseLpfIPP whole(1);
    ASSERT_TRUE(whole.SetupFilter(2822400, 100000, 100.0f, 129, 0.0f));
    const auto want = lowPass(whole, x, {3000});

    LinearPhaseLpfIPP f(1);
    ASSERT_TRUE(f.SetupFilter(2822400, 100000, 100.0f, 129, 0.0f));
    auto y = x;
    float* p = y.data();
    ASSERT_EQ(f.Process(&p, &p, 1000), 1000u);
    float untouched = 42.0f;
    float* q = &untouched;
    EXPECT_EQ(f.Process(&q, &q, 0), 0u);
    EXPECT_EQ(f.Process(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(untouched, 42.0f);
    // Hostile designs: refused, the running design and its history kept.
    EXPECT_FALSE(f.SetupFilter(2822400, 100000, 100.0f, 0, 0.0f));
    EXPECT_FALSE(f.SetupFilter(0, 100000, 100.0f, 129, 0.0f));
    EXPECT_FALSE(f.SetupFilter(2822400, 0, 100.0f, 129, 0.0f));
    EXPECT_FALSE(f.SetupFilter(2822400, 100000, std::nanf(""), 129, 0.0f));
    EXPECT_FALSE(f.SetupFilter(2822400, 100000, 100.0f, 129, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(f.SetupFilter(2822400, 100000, 100.0f, 0xFFFFFFFFu, 0.0f));
    p = y.data() + 1000;
    ASSERT_EQ(f.Process(&p, &p, 2000), 2000u);
    EXPECT_TRUE(sameBits(y, want));

    LinearPhaseLpfIPP none(0);
    EXPECT_FALSE(none.SetupFilter(44100, 20000, 80.0f, 48, 0.0f));
    LinearPhaseLpfIPP unset(1);
    auto z = x;
    p = z.data();
    EXPECT_EQ(unset.Process(&p, &p, 10), 0u);  // no design: nothing filtered
    EXPECT_EQ(z[0], x[0]);
}

TEST(LinearPhaseLpfIPP, SecondSetupReplacesTheDesignWithAnEmptyHistory)
{
    LinearPhaseLpfIPP f(2);
    ASSERT_TRUE(f.SetupFilter(2822400, 158000, 80.0f, 48, 0.0f));
    auto a = noise(500, 6), b = noise(500, 7);
    float* ch[2] = {a.data(), b.data()};
    f.Process(ch, ch, 500);
    ASSERT_TRUE(f.SetupFilter(44100, 10000, 60.0f, 9, -6.0f));
    EXPECT_EQ(f.GetNumTaps(), 9u);
    std::vector<float> imp(20, 0.0f), imp2(20, 0.0f);
    imp[0] = imp2[0] = 1.0f;
    float* ch2[2] = {imp.data(), imp2.data()};
    f.Process(ch2, ch2, 20);
    CFirLpfCoeffs d;
    d.SetSampleRate(44100);
    d.SetCutoffFreq(10000);
    d.SetSideLobeAttenuation(60.0);
    d.SetFilterLength(9);
    d.SetGain(-6.0);
    for (int n = 0; n < 9; ++n) {
        EXPECT_EQ(imp[size_t(n)], float(d.GetFilterCoeff(n)));
        EXPECT_EQ(imp2[size_t(n)], float(d.GetFilterCoeff(n)));
    }
    EXPECT_EQ(imp[9], 0.0f);
}

TEST(LinearPhaseLpfIPP, NonFiniteSamplesPassWithoutHarmAndResetClearsThem)
{
    LinearPhaseLpfIPP f(1);
    ASSERT_TRUE(f.SetupFilter(2822400, 158000, 80.0f, 48, 0.0f));
    std::vector<float> x(64, 0.0f);
    x[3] = std::nanf("");
    x[5] = std::numeric_limits<float>::infinity();
    const auto y = lowPass(f, x, {64});
    EXPECT_TRUE(std::isnan(y[10]));
    f.Reset();
    const auto z = lowPass(f, std::vector<float>(64, 0.0f), {64});
    for (float v : z)
        EXPECT_EQ(v, 0.0f);
}

TEST(LinearPhaseLpfIPP, StereoNoiseEqualsNumpysConvolution)
{
    testsupport::TempDir dir;
    const size_t n = 20000;
    auto left = noise(n, 11), right = noise(n, 12);
    const auto inLeft = left, inRight = right;
    std::vector<float> outRight(n);
    LinearPhaseLpfIPP f(2);
    ASSERT_TRUE(f.SetupFilter(2822400, 158000, 120.0f, 129, -3.0f));
    // Left in place, right into another buffer, in uneven blocks.
    size_t at = 0;
    for (size_t piece : {1u, 127u, 4096u, 5000u, 10776u}) {
        float* in[2] = {left.data() + at, right.data() + at};
        float* out[2] = {left.data() + at, outRight.data() + at};
        ASSERT_EQ(f.Process(in, out, unsigned(piece)), unsigned(piece));
        at += piece;
    }
    ASSERT_EQ(at, n);
    CFirLpfCoeffs d;
    d.SetSampleRate(2822400);
    d.SetCutoffFreq(158000);
    d.SetSideLobeAttenuation(120.0);
    d.SetFilterLength(129);
    d.SetGain(-3.0);
    std::vector<float> taps(129);
    for (int k = 0; k < 129; ++k)
        taps[size_t(k)] = float(d.GetFilterCoeff(k));
    auto bytes = [](const std::vector<float>& v) {
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                                    reinterpret_cast<const uint8_t*>(v.data() + v.size()));
    };
    ASSERT_TRUE(testsupport::writeFile(dir.file("taps"), bytes(taps)));
    ASSERT_TRUE(testsupport::writeFile(dir.file("inL"), bytes(inLeft)));
    ASSERT_TRUE(testsupport::writeFile(dir.file("inR"), bytes(inRight)));
    ASSERT_TRUE(testsupport::writeFile(dir.file("outL"), bytes(left)));
    ASSERT_TRUE(testsupport::writeFile(dir.file("outR"), bytes(outRight)));
    const auto r = testsupport::runPython(R"(
import sys, numpy as np
d = sys.argv[1]
rd = lambda name: np.fromfile(d + '/' + name, dtype=np.float32).astype(np.float64)
h = rd('taps')
worst = 0.0
for i, o in (('inL', 'outL'), ('inR', 'outR')):
    x, y = rd(i), rd(o)
    want = np.convolve(x, h)[:len(x)]
    # float sums of 129 products: a few units of float rounding of the absolute sum
    bound = np.convolve(np.abs(x), np.abs(h))[:len(x)] * 129 * 2.0 ** -24
    worst = max(worst, (np.abs(y - want) / np.maximum(bound, 1e-30)).max())
print("ratio=%.4f" % worst)
)",
                                          {dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    ASSERT_TRUE(kv.count("ratio")) << r.output;
    EXPECT_LE(std::stod(kv.at("ratio")), 1.0) << r.output;
}

TEST(BiquadIIRFilterIPP, FlatSectionsPassSamplesUnchanged)
{
    const auto x = noise(1000, 21);
    BiquadIIRFilterIPP f(2, 3);
    auto a = x, b = x;
    float* ch[2] = {a.data(), b.data()};
    EXPECT_EQ(f.Process(ch, 1000), 1000u);  // flat before any set-up
    EXPECT_TRUE(sameBits(a, x));
    const BiquadIIRFilterIPP::BiquadFilterCoeffs flat[3] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    ASSERT_TRUE(f.SetupFilter(flat));
    EXPECT_EQ(f.Process(ch, 1000), 1000u);
    EXPECT_TRUE(sameBits(a, x));
    EXPECT_TRUE(sameBits(b, x));
}

TEST(BiquadIIRFilterIPP, SetupAndResetClearTheHistory)
{
    // A one-pole low-pass with a long memory: y = 0.001 x + 0.999 y[n-1].
    const BiquadIIRFilterIPP::BiquadFilterCoeffs lp[1] = {{0.001, 0, 0, -0.999, 0}};
    BiquadIIRFilterIPP f(1, 1), fresh(1, 1);
    ASSERT_TRUE(f.SetupFilter(lp));
    ASSERT_TRUE(fresh.SetupFilter(lp));
    std::vector<float> ones(500, 1.0f);
    float* p = ones.data();
    f.Process(&p, 500);
    EXPECT_GT(ones.back(), 0.3f);

    auto probe = [](BiquadIIRFilterIPP& filter) {
        std::vector<float> x = noise(64, 22);
        float* q = x.data();
        filter.Process(&q, 64);
        return x;
    };
    ASSERT_TRUE(f.SetupFilter(lp));
    EXPECT_TRUE(sameBits(probe(f), probe(fresh)));
    f.Process(&p, 500);
    f.Reset();
    fresh.Reset();
    EXPECT_TRUE(sameBits(probe(f), probe(fresh)));
}

TEST(BiquadIIRFilterIPP, RefusalsAndNonFiniteSamples)
{
    const BiquadIIRFilterIPP::BiquadFilterCoeffs gain2[1] = {{2, 0, 0, 0, 0}};
    const BiquadIIRFilterIPP::BiquadFilterCoeffs bad[1] = {{std::nan(""), 0, 0, 0, 0}};
    BiquadIIRFilterIPP noChannels(0, 1), noSections(1, 0), f(1, 1);
    EXPECT_FALSE(noChannels.SetupFilter(gain2));
    EXPECT_FALSE(noSections.SetupFilter(gain2));
    EXPECT_FALSE(f.SetupFilter(nullptr));
    ASSERT_TRUE(f.SetupFilter(gain2));
    EXPECT_FALSE(f.SetupFilter(bad));  // the doubling stays
    std::vector<float> x{1.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 0.5f};
    float* p = x.data();
    EXPECT_EQ(noSections.Process(&p, 4), 4u);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(f.Process(&p, 4), 4u);
    EXPECT_EQ(x[0], 2.0f);

    // A recursive section keeps a NaN until Reset.
    const BiquadIIRFilterIPP::BiquadFilterCoeffs lp[1] = {{0.5, 0, 0, -0.5, 0}};
    ASSERT_TRUE(f.SetupFilter(lp));
    std::vector<float> y{std::nanf(""), 0.0f, 0.0f};
    p = y.data();
    f.Process(&p, 3);
    EXPECT_TRUE(std::isnan(y[2]));
    f.Reset();
    std::vector<float> z(16, 0.0f);
    p = z.data();
    f.Process(&p, 16);
    for (float v : z)
        EXPECT_EQ(v, 0.0f);
}
