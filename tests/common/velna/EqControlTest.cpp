/*
 * Sets band gains on a CEqControl and checks two things: the bookkeeping behind them and the
 * samples that come out. A gain set on the control reaches the equaliser of each channel, which
 * GetEqualizer hands out so that its slots, stages and coefficients can be read or a single
 * channel run on its own. A non-zero gain takes a slot and ends the bypass, and going back to 0 dB
 * gives the slot up. The last test measures an impulse response and has numpy compare it with the
 * band's coefficients.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EqControl.h"
#include "support/TestSupport.h"

namespace {

TEST(EqControl, NewControlIsBypassed)
{
    CEqControl control(2);
    EXPECT_TRUE(control.IsBypassed());
    std::vector<float> a(64, 0.3f), b(64, -0.2f);
    float* data[2] = {a.data(), b.data()};
    // Setting 0 dB on a flat band takes no slot, so the control stays bypassed: Process still
    // reports 64 samples but must leave both buffers exactly as they were.
    control.SetGaindB(0.0, 3);
    EXPECT_EQ(control.Process(data, 64), 64u);
    EXPECT_EQ(a, std::vector<float>(64, 0.3f));
    EXPECT_EQ(b, std::vector<float>(64, -0.2f));
}

TEST(EqControl, BandTakesAndFreesASlot)
{
    CEqControl control(2);
    control.SetSampleRate(44100.0);
    control.SetGaindB(3.0, 4);
    EXPECT_FALSE(control.IsBypassed());
    EXPECT_EQ(control.GetGaindB(4), 3.0f);
    for (uint16_t c = 0; c < 2; ++c) {
        auto& eq = control.GetEqualizer(c);
        EXPECT_EQ(eq.GetBandSlot(4), 0);
        EXPECT_EQ(eq.GetSlotBand(0), 4);
        EXPECT_TRUE(eq.IsStageActive(0));
        EXPECT_EQ(eq.GetBand(4).GetCutoffFrequency(), 500.0);
    }
    // Some signal through it leaves state in stage 0.
    std::vector<float> a(256, 0.5f), b(256, 0.5f);
    float* data[2] = {a.data(), b.data()};
    control.Process(data, 256);
    control.SetGaindB(0.0, 4);
    EXPECT_TRUE(control.IsBypassed());
    auto& eq = control.GetEqualizer(0);
    EXPECT_EQ(eq.GetBandSlot(4), -1);
    EXPECT_EQ(eq.GetSlotBand(0), -1);
    EXPECT_FALSE(eq.IsStageActive(0));
    // The freed stage was cleared: raised again, it starts from silence (an impulse at the
    // start gives the same output as on a new control).
    control.SetGaindB(3.0, 4);
    CEqControl fresh(2);
    fresh.SetSampleRate(44100.0);
    fresh.SetGaindB(3.0, 4);
    std::vector<float> x(128, 0.0f), y(128, 0.0f);
    x[0] = y[0] = 1.0f;
    // The channel's equaliser is run directly, in place. The comparison is exact, so anything left
    // in the stage from the 0.5 signal would show as a difference in x.
    control.GetEqualizer(0).Process(x.data(), 128);
    fresh.GetEqualizer(0).Process(y.data(), 128);
    EXPECT_EQ(x, y);

    // Band 12 is no band: only the bypass flag is recomputed from the stored gains.
    control.SetGaindB(0.0, 4);
    control.SetGaindB(2.0, 12);
    EXPECT_TRUE(control.IsBypassed());
    EXPECT_EQ(control.GetGaindB(12), 0.0f);
}

TEST(EqControl, FlatteningAnEarlyBandMovesALaterOneForward)
{
    CEqControl control(1);
    control.SetSampleRate(48000.0);
    control.SetGaindB(2.0, 1);
    control.SetGaindB(-4.0, 2);
    control.SetGaindB(6.0, 3);
    auto& eq = control.GetEqualizer(0);
    EXPECT_EQ(eq.GetBandSlot(1), 0);
    EXPECT_EQ(eq.GetBandSlot(2), 1);
    EXPECT_EQ(eq.GetBandSlot(3), 2);
    EXPECT_TRUE(eq.IsStageActive(0));
    EXPECT_TRUE(eq.IsStageActive(1));
    // Before this call bands 1, 2, 3 sit in slots 0, 1, 2 and stages 0 and 1 both run. Freeing
    // slot 0 brings band 3 down from slot 2, and with two bands left stage 1 goes idle.
    control.SetGaindB(0.0, 1);
    EXPECT_EQ(eq.GetBandSlot(1), -1);
    EXPECT_EQ(eq.GetBandSlot(3), 0);
    EXPECT_EQ(eq.GetSlotBand(0), 3);
    EXPECT_EQ(eq.GetSlotBand(2), -1);
    EXPECT_TRUE(eq.IsStageActive(0));
    EXPECT_FALSE(eq.IsStageActive(1));
}

// Each band alone: the equaliser's impulse response against the frequency response of the
// band's coefficients, evaluated by numpy on the unit circle.
TEST(EqControl, EveryBandFiltersAsItsCoefficientsSay)
{
    if (!testsupport::haveProgram(testsupport::python()))
        GTEST_SKIP() << "python3 is not installed";
    testsupport::TempDir dir;
    const double rate = 44100.0;
    const size_t length = 1 << 16;
    for (int band = 0; band < CEqControl::kBands; ++band) {
        SCOPED_TRACE(band);
        CEqControl control(1);
        control.SetSampleRate(rate);
        control.SetGaindB(band % 2 ? -5.0 : 6.0, band);
        auto& eq = control.GetEqualizer(0);
        std::vector<float> impulse(length, 0.0f);
        // A unit impulse makes the output the impulse response itself, and the FFT of that is the
        // frequency response to compare.
        impulse[0] = 1.0f;
        eq.Process(impulse.data(), int(length));
        const auto c = eq.GetBand(band).GetCoefficients();
        const std::string path = dir.file("ir" + std::to_string(band) + ".f32");
        ASSERT_TRUE(testsupport::writeFile(
            path, std::string(reinterpret_cast<const char*>(impulse.data()), impulse.size() * sizeof(float))));
        char coeffs[256];
        // 17 significant digits carry a double through text unchanged, so numpy works with the
        // very coefficients the filter holds.
        std::snprintf(coeffs, sizeof coeffs, "%.17g %.17g %.17g %.17g %.17g", c.b0, c.b1, c.b2, c.a1, c.a2);
        // a1 and a2 are subtracted in the denominator because they are stored with the sign of the
        // recursion, where they are added to the output. DC and the Nyquist bin are left out; err
        // is the worst difference in dB over the other bins.
        const auto result = testsupport::runPython(
            "import sys, numpy as np\n"
            "h = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
            "b0, b1, b2, a1, a2 = map(float, sys.argv[2].split())\n"
            "n = len(h)\n"
            "w = 2 * np.pi * np.arange(1, n // 2) / n\n"
            "z = np.exp(-1j * w)\n"
            "want = (b0 + b1 * z + b2 * z * z) / (1 - a1 * z - a2 * z * z)\n"
            "got = np.fft.rfft(h)[1:n // 2]\n"
            "err = np.max(np.abs(20 * np.log10(np.abs(got)) - 20 * np.log10(np.abs(want))))\n"
            "peak = np.max(np.abs(20 * np.log10(np.abs(want))))\n"
            "print(f'{err:.6f} {peak:.3f}')\n",
            {path, coeffs});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        double err = 1e9, peak = 0;
        ASSERT_EQ(std::sscanf(result.output.c_str(), "%lf %lf", &err, &peak), 2) << result.output;
        EXPECT_LT(err, 0.01) << result.output;
        // The band does shape the signal, by about its gain.
        EXPECT_NEAR(peak, band % 2 ? 5.0 : 6.0, 0.5) << result.output;
    }
}

}  // namespace
