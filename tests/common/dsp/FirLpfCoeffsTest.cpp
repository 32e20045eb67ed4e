// The Kaiser-windowed sinc designer: beta by attenuation, the truncated I0 series, the
// defaults, and every tap against numpy's evaluation of the same formula.
#include <gtest/gtest.h>

#include "FirLpfCoeffs.h"
#include "support/TestSupport.h"

#include <cmath>
#include <sstream>
#include <string>

TEST(KaiserWindowCoeffs, BetaFollowsTheAttenuationBands)
{
    struct Case {
        double attenuation, beta;
    } cases[] = {
        {0.0, 0.0},
        {21.0, 0.0},  // rectangular
        {30.0, 0.5842 * std::pow(9.0, 0.4) + 0.07886 * 9.0},
        {49.9, 0.5842 * std::pow(28.9, 0.4) + 0.07886 * 28.9},
        {50.0, 0.1102 * (50.0 - 8.7)},
        {120.0, 0.1102 * (120.0 - 8.7)},
    };
    for (const auto& c : cases) {
        CKaiserWindowCoeffs w;
        w.SetSideLobeAttenuation(c.attenuation);
        EXPECT_DOUBLE_EQ(w.GetBeta(), c.beta) << c.attenuation;
    }
    CKaiserWindowCoeffs rect;
    rect.SetSideLobeAttenuation(21.0);
    for (int n = 0; n < 48; ++n)
        EXPECT_DOUBLE_EQ(rect.GetFilterCoeff(n), 1.0);
    EXPECT_EQ(rect.GetFilterCoeff(48), 0.0);
    EXPECT_EQ(rect.GetFilterCoeff(-1), 0.0);
}

TEST(KaiserWindowCoeffs, BesselSeriesHasFifteenTermsUnlessChanged)
{
    CKaiserWindowCoeffs w;
    const double x = 7.85726;
    double sum = 1.0, fact = 1.0;
    for (int k = 1; k <= 15; ++k) {
        fact *= k;
        const double t = std::pow(x / 2.0, k) / fact;
        sum += t * t;
    }
    EXPECT_NEAR(w.BesselFunction(x), sum, 1e-12 * sum);
    // The default normalisation is 1 / I0(7.85726) of that series.
    EXPECT_NEAR(1.0 / w.BesselFunction(0.1102 * (80.0 - 8.7)), 0.0026726208188201732, 1e-15);
    w.SetBesselFunctionLength(1);
    EXPECT_DOUBLE_EQ(w.BesselFunction(4.0), 1.0 + 4.0);
    w.SetBesselFunctionLength(0);
    EXPECT_DOUBLE_EQ(w.GetFilterCoeff(3), 1.0);  // the normalisation alone, 1 / I0 = 1
}

TEST(FirLpfCoeffs, DefaultsAreSymmetricWithDelay24AndNotRenormalised)
{
    CFirLpfCoeffs f;
    EXPECT_EQ(f.GetFilterLength(), 48);
    EXPECT_EQ(f.GetDelayOffsetInputSamples(), 24);
    EXPECT_EQ(f.GetBeta(), 0.1102 * (80.0 - 8.7));
    EXPECT_NEAR(f.GetBeta(), 7.85726, 1e-12);
    EXPECT_EQ(f.GetNormalizedCutoff(), 0.11196145124716553);
    EXPECT_EQ(f.GetAngularCutoff(), 0.35173727272334704);
    // Recomputed from the rate and the cutoff, the same values.
    f.SetSampleRate(2822400);
    f.SetCutoffFreq(158000);
    EXPECT_DOUBLE_EQ(f.GetNormalizedCutoff(), 0.11196145124716553);
    EXPECT_DOUBLE_EQ(f.GetAngularCutoff(), 0.35173727272334704);
    EXPECT_EQ(f.GetFilterCoeff(23), f.GetFilterCoeff(24));
    for (int n = 0; n < 24; ++n)
        EXPECT_DOUBLE_EQ(f.GetFilterCoeff(n), f.GetFilterCoeff(47 - n));
    EXPECT_EQ(f.GetFilterCoeff(48), 0.0);

    // An odd length has the exact centre tap 2 fc / fs x G, and the sum of the taps is left
    // as the window makes it.
    f.SetFilterLength(49);
    f.SetGain(6.0);
    const double g = std::pow(10.0, 6.0 / 20.0);
    EXPECT_DOUBLE_EQ(f.GetFilterCoeff(24), 2.0 * 158000.0 / 2822400.0 * g);
    double sum = 0.0;
    for (int n = 0; n < 49; ++n)
        sum += f.GetFilterCoeff(n);
    EXPECT_GT(std::fabs(sum - g), 1e-6);
    EXPECT_NEAR(sum, g, 0.02 * g);
}

TEST(FirLpfCoeffs, RateOrCutoffOfZeroGivesZeroTapsNotNaN)
{
    CFirLpfCoeffs f;
    f.SetSampleRate(0);
    for (int n = 0; n < 48; ++n)
        EXPECT_EQ(f.GetFilterCoeff(n), 0.0);
    f.SetSampleRate(44100);
    f.SetCutoffFreq(0);
    for (int n = 0; n < 48; ++n)
        EXPECT_EQ(f.GetFilterCoeff(n), 0.0);
}

TEST(FirLpfCoeffs, TapsMatchNumpysEvaluationOfTheFormula)
{
    struct Design {
        int rate, cutoff;
        double attenuation, gain;
        int taps;
    } designs[] = {
        {2822400, 158000, 80.0, 0.0, 48},   // the defaults
        {2822400, 30000, 120.0, 0.0, 129},  // odd length, long series
        {5644800, 100000, 35.0, -6.0, 73},  // the middle beta band
        {352800, 20000, 60.0, 3.0, 96},
    };
    std::ostringstream spec, ours;
    spec.precision(17);
    ours.precision(17);
    for (const auto& d : designs) {
        CFirLpfCoeffs f;
        f.SetSampleRate(d.rate);
        f.SetCutoffFreq(d.cutoff);
        f.SetSideLobeAttenuation(d.attenuation);
        f.SetFilterLength(d.taps);
        f.SetGain(d.gain);
        spec << d.rate << ' ' << d.cutoff << ' ' << d.attenuation << ' ' << d.gain << ' ' << d.taps << ';';
        for (int n = 0; n < d.taps; ++n)
            ours << f.GetFilterCoeff(n) << ' ';
        ours << ';';
    }
    const auto r = testsupport::runPython(R"(
import sys, numpy as np
specs = [s.split() for s in sys.argv[1].split(';') if s.strip()]
ours = [np.array(s.split(), dtype=float) for s in sys.argv[2].split(';') if s.strip()]
worst = kaiser = 0.0
for (rate, cut, att, gain, taps), h in zip(specs, ours):
    fs, fc, A, G, N = float(rate), float(cut), float(att), 10 ** (float(gain) / 20), int(taps)
    beta = 0.1102 * (A - 8.7) if A >= 50 else (0.5842 * (A - 21) ** 0.4 + 0.07886 * (A - 21) if A > 21 else 0.0)
    def i0(x):
        x = np.asarray(x, dtype=float)
        k = np.arange(1, 16)
        terms = ((x[..., None] / 2) ** k / np.cumprod(k)) ** 2
        return 1 + terms.sum(axis=-1)
    n = np.arange(N)
    d = n - (N - 1) / 2
    t = 2 * d / (N - 1)
    w = i0(beta * np.sqrt(1 - t * t)) / i0(beta)
    x = 2 * np.pi * fc / fs * d
    safe = np.where(d == 0, 1.0, x)
    want = np.where(d == 0, 2 * fc / fs * G, 2 * fc / fs * G * w * np.sin(safe) / safe)
    rel = np.abs(h - want) / np.max(np.abs(want))
    worst = max(worst, rel.max())
    if A == 80:  # numpy's own Kaiser window (exact I0) agrees at this beta
        k = np.kaiser(N, beta)
        kaiser = (np.abs(w - k) / k.max()).max()
print("worst=%.3e" % worst)
print("kaiser=%.3e" % kaiser)
)",
                                          {spec.str(), ours.str()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    ASSERT_TRUE(kv.count("worst") && kv.count("kaiser")) << r.output;
    // The same truncated series and formulas agree to rounding; the exact I0 to the series' own
    // truncation.
    EXPECT_LT(std::stod(kv.at("worst")), 1e-12) << r.output;
    EXPECT_LT(std::stod(kv.at("kaiser")), 1e-6) << r.output;
}
