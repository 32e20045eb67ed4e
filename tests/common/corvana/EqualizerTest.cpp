/*
 * Checks the band coefficients, the biquad filter and the three equalisers built on them against
 * references that do not share their code: a Python model run as a separate process, a plain
 * recursion kept here, and values known in closed form. Band settings become five coefficients,
 * corvana::ToBiquad turns those into a biquad, and the filters run biquads in place on two
 * channels of doubles. Results that must not depend on how the work is split are compared bit for
 * bit, while results from different arithmetic get a small tolerance. The user equaliser's gains
 * glide as samples pass, so a test that needs a steady filter either processes enough slices or
 * calls UpdateCoeffs(true) first.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "BiquadIIRFilter64IPP.h"
#include "EqualizerBiquad.h"
#include "MasterEQ_4PEQ.h"
#include "MasterEQ_LowHighShelving.h"
#include "TonecraftEqualizerCoefficient.h"
#include "UserLowMidHighEQ.h"
#include "support/TestSupport.h"

namespace th_test_corvana_equalizer {

namespace {

using Coeff = Tonecraft::CEqualizerCoefficient;
using Biquad = BiquadIIRFilter64IPP::BiquadFilterCoeffs;
using Stereo = std::vector<std::vector<double>>;

// Fills the first channel completely before the second from one seeded generator, so the channels
// differ from each other but the same length, seed and level give the same signal on each run.
Stereo Noise(size_t n, unsigned seed, double level = 0.25)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-level, level);
    Stereo s(2, std::vector<double>(n));
    for (auto& ch : s)
        for (auto& v : ch)
            v = u(rng);
    return s;
}

// Runs process(channels, n) over a copy of s in calls of the given sizes (cycled).
template <class Process>
Stereo RunCalls(Stereo s, const std::vector<size_t>& calls, Process process)
{
    // The last call is cut to what remains: 5000 samples with sizes 4096, 13 and 1 run as 4096,
    // 13, 1 and 890. The size list must not be empty, and its sizes must not all be zero or the
    // loop would not advance.
    size_t at = 0, i = 0;
    while (at < s[0].size()) {
        const size_t n = std::min(calls[i++ % calls.size()], s[0].size() - at);
        double* ch[2] = {s[0].data() + at, s[1].data() + at};
        process(ch, unsigned(n));
        at += n;
    }
    return s;
}

// The shape is taken from a, so b needs at least as many channels and samples.
double MaxDiff(const Stereo& a, const Stereo& b)
{
    double d = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            d = std::max(d, std::fabs(a[c][i] - b[c][i]));
    return d;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and equal NaN patterns as the same.
// It suits records of plain doubles, which have no padding bytes between them.
template <class T>
bool SameRecord(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The lengths are compared first, so memcmp never reads past the shorter channel. As the
// comparison is by bytes, even a zero that changed its sign counts as a difference.
bool SameBits(const Stereo& a, const Stereo& b)
{
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(double)) != 0)
            return false;
    return true;
}

// H(e^jw) of one biquad in the subtracting convention.
std::complex<double> Response(const Biquad& c, double w)
{
    // This is z^-1 rather than z, which lets the polynomials be written with positive powers. At w
    // = 0 it is 1 and the response is the sum of the b's over 1 + a1 + a2; at w = pi it is -1.
    const std::complex<double> z = std::polar(1.0, -w);
    return (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
}

// Takes the two types as plain integers so that the case tables can list them, including a value
// such as 9 that names no band type.
Coeff Band(int type, int shelving, double fs, double fc, double q, double gain)
{
    Coeff c;
    c.SetSampleRate(fs);
    c.SetBandType(Coeff::eEQBandType(type));
    c.SetShelvingType(Coeff::eEQShelvingType(shelving));
    c.SetCutoffFrequency(fc);
    c.SetQ(q);
    c.SetGaindB(gain);
    return c;
}

// A coefficient object that counts its recomputations.
struct CountingCoeff : Coeff {
    int updates = 0;
    // Works because the setters reach the recomputation through this virtual method. Calls made
    // while the base class is being constructed do not arrive here, so the tests compare
    // differences of the counter, not its absolute value.
    void UpdateCoeffs() override
    {
        ++updates;
        Coeff::UpdateCoeffs();
    }
};

// The biquad cascade in transposed direct form II, sample by sample, from a given state.
void Recursion(const std::vector<Biquad>& cascade, std::vector<double>& x, std::vector<double>& state)
{
    for (auto& v : x) {
        // Each biquad owns two neighbouring values in state, so state must hold twice as many
        // values as the cascade has sections, four for two. They are left updated on return, which
        // lets a second call continue where the first stopped.
        for (size_t q = 0; q < cascade.size(); ++q) {
            const Biquad& c = cascade[q];
            double& s1 = state[2 * q];
            double& s2 = state[2 * q + 1];
            const double y = c.b0 * v + s1;
            // The order matters: s1 needs the s2 of the previous sample, and both need the
            // section's input, so v is overwritten with y only at the end, where it becomes the
            // input of the next section.
            s1 = c.b1 * v + s2 - c.a1 * y;
            s2 = c.b2 * v - c.a2 * y;
            v = y;
        }
    }
}

// The thread's floating-point mode without flush-to-zero and denormals-are-zero for the scope,
// then the mode it had. libtonecraft's initialisation turns both on for its calling thread, as
// audio threads have them, so a test that ran it earlier in the same process would otherwise
// change what this thread computes with denormals.
class DefaultDenormalMode {
public:
    // Only the two flush bits are cleared; rounding mode and exception masks stay as the thread
    // had them. The mode belongs to the calling thread, so the object must be destroyed on the
    // thread that made it.
    DefaultDenormalMode() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved & ~kFlushBits); }
    ~DefaultDenormalMode() { _mm_setcsr(m_saved); }
    // A copy would write the saved mode back a second time, at the end of its own lifetime.
    DefaultDenormalMode(const DefaultDenormalMode&) = delete;
    DefaultDenormalMode& operator=(const DefaultDenormalMode&) = delete;

private:
    static constexpr unsigned kFlushBits = 0x8040;  // FTZ (bit 15) and DAZ (bit 6)
    unsigned m_saved;
};

}  // namespace

TEST(TonecraftEqualizerCoefficient, BandFormulasAgreeWithTheModel)
{
    struct Case {
        int type, shelving;
        double fs, fc, q, gain;
    };
    // The clamp rows can be checked by hand: 39798 Hz at 352800 Hz is w = 0.2256 pi, and divided
    // by 2Q = 0.2 that is 1.128 pi, above the limit. For the A rows, -4.93 dB is 10^(-4.93/20),
    // about 0.567, and so below 1.
    const std::vector<Case> cases{
        {0, 0, 352800, 1000, 1.0, 6.0},      // peaking, A >= 1
        {0, 0, 352800, 5689, 2.78, -4.93},   // peaking, A < 1
        {0, 0, 44100, 700, 0.81, 12.0},
        {0, 0, 352800, 39798, 0.1, 15.79},   // w / 2Q clamped at 0.475 pi
        {0, 0, 44100, 20000, 0.2, -12.46},   // clamped, A < 1
        {9, 0, 96000, 3000, 1.5, 3.0},       // an unknown type is a peaking band
        {1, 0, 352800, 115, 1, 6.0},         // low shelf
        {1, 0, 352800, 115, 1, -2.35},
        {1, 1, 352800, 2561, 1, 2.27},       // high shelf
        {1, 1, 384000, 15000, 1, -8.39},
        {1, 1, 44100, 306, 1, 17.91},
        {2, 0, 352800, 80, 1, -1.0},         // low cut
        {2, 0, 44100, 30, 1, -12.0},
        {3, 0, 352800, 12000, 1, -3.0},      // high cut
        {3, 0, 48000, 8000, 1, -0.5},
        {2, 0, 352800, 80, 1, 3.0},          // cuts are flat unless the gain is negative
        {4, 0, 44100, 1000, 1, 0.0},         // RIAA
        {4, 0, 96000, 1000, 1, 0.0},
        {4, 0, 352800, 1000, 1, 5.0},
        {5, 0, 44100, 1000, 1, 0.0},         // DC cut
        {5, 0, 352800, 1000, 1, 0.0},
        {0, 0, 352800, 1000, 1.0, 0.0},      // 0 dB: flat
    };
    testsupport::TempDir dir;
    std::string lines;
    for (const Case& k : cases) {
        const Coeff c = Band(k.type, k.shelving, k.fs, k.fc, k.q, k.gain);
        const auto r = c.GetCoefficients();
        Coeff::EQCoefficients display;
        c.GetCoefficientsDisplay(&display);
        EXPECT_EQ(std::memcmp(&display, &r, sizeof r), 0);
        // Flat means the identity filter exactly, with no tolerance. CanBypass has to agree in
        // both directions: claiming it for a band that filters would drop the band, and denying it
        // for a flat one would cost needless work.
        const bool flat = r.c0 == 1 && r.c1 == 0 && r.c2 == 0 && r.c3 == 0 && r.c4 == 0;
        EXPECT_EQ(c.CanBypass(), flat) << k.type << " " << k.gain;
        char line[512];
        // Seventeen significant digits bring a double back exactly from text, so the model sees
        // the very settings and coefficients used here and the file adds no error of its own.
        std::snprintf(line, sizeof line, "%d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", k.type,
                      k.shelving, k.fs, k.fc, k.q, k.gain, r.c0, r.c1, r.c2, r.c3, r.c4);
        lines += line;
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("cases.txt"), lines));
    const auto r = testsupport::runPythonScript("tests/common/corvana/equalizer_model.py", {"coeffs", dir.file("cases.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    // The keys are checked before they are read because at() throws on a missing one; this way the
    // failure shows the script's output instead.
    ASSERT_TRUE(kv.count("cases") && kv.count("max_coeff_difference") && kv.count("max_response_difference_db")) << r.output;
    // Shows that the model read every line, since a maximum over fewer cases could pass without
    // testing the rest.
    EXPECT_EQ(kv.at("cases"), std::to_string(cases.size()));
    EXPECT_LE(std::stod(kv.at("max_coeff_difference")), 1e-12) << r.output;
    EXPECT_LE(std::stod(kv.at("max_response_difference_db")), 0.001) << r.output;

    // The calculators give what UpdateCoeffs gives.
    Coeff::EQCoefficients peak;
    // The static calculator takes a linear amplitude and an angle where the setters take decibels
    // and hertz: 6 dB goes in as 10^(6/20), about 1.995. The result must match byte for byte, so
    // both ways have to do the same arithmetic.
    Coeff::CalculatePeakingCoefficients(&peak, std::pow(10.0, 6.0 / 20.0), 1.0, Coeff::CalculateCutoffFreqRadian(1000, 352800));
    const auto want = Band(0, 0, 352800, 1000, 1.0, 6.0).GetCoefficients();
    EXPECT_EQ(std::memcmp(&peak, &want, sizeof peak), 0);

    // +6 dB low shelf: 10^(6/20) at DC, 1 at the Nyquist frequency; RIAA: 1 at DC.
    const auto shelf = corvana::ToBiquad(Band(1, 0, 352800, 115, 1, 6.0).GetCoefficients());
    EXPECT_NEAR(std::abs(Response(shelf, 0.0)), std::pow(10.0, 0.3), 1e-12);
    EXPECT_NEAR(std::abs(Response(shelf, M_PI)), 1.0, 1e-15);
    for (double fs : {44100.0, 96000.0, 352800.0}) {
        // Unity in exact arithmetic; the sums of the coefficients cancel to a few parts in 1e12.
        const auto riaa = corvana::ToBiquad(Band(4, 0, fs, 1000, 1, 0).GetCoefficients());
        EXPECT_NEAR(std::abs(Response(riaa, 0.0)), 1.0, 1e-10) << fs;
        const auto dc = corvana::ToBiquad(Band(5, 0, fs, 1000, 1, 0).GetCoefficients());
        EXPECT_NEAR(std::abs(Response(dc, 0.0)), 0.0, 1e-12) << fs;
    }
}

TEST(TonecraftEqualizerCoefficient, RecomputesOnlyWhatTheBandDependsOn)
{
    CountingCoeff c;
    c.SetSampleRate(352800);
    c.SetBandType(Coeff::kEQBandShelving);
    c.SetGaindB(3.0);
    const auto shelf = c.GetCoefficients();
    // Taken after the setup calls, which may recompute any number of times; from here on only the
    // difference counts.
    int before = c.updates;
    c.SetQ(4.0);  // a shelf has no Q: stored, nothing recomputed
    EXPECT_EQ(c.updates, before);
    EXPECT_EQ(c.GetQ(), 4.0);
    EXPECT_TRUE(SameRecord(shelf, c.GetCoefficients()));
    c.SetShelvingType(Coeff::kEQShelvingHigh);
    EXPECT_EQ(c.updates, before + 1);
    c.SetGaindB(3.0);  // unchanged
    c.SetSampleRate(352800);
    // The cutoff was not set earlier in this test, so expecting no update also relies on 1000 Hz
    // being the starting value.
    c.SetCutoffFrequency(1000);
    EXPECT_EQ(c.updates, before + 1);

    c.SetBandType(Coeff::kEQBandPeaking);
    // Read again because the change of band type may itself recompute.
    before = c.updates;
    c.SetQ(2.0);
    EXPECT_EQ(c.updates, before + 1);
    c.SetShelvingType(Coeff::kEQShelvingLow);  // a peaking band has no shelving type
    EXPECT_EQ(c.updates, before + 1);

    // A low cut: on from -1 dB, unchanged at -12 dB, flat at +1 dB.
    c.SetBandType(Coeff::kEQBandLowCut);
    c.SetGaindB(-1.0);
    EXPECT_FALSE(c.CanBypass());
    before = c.updates;
    // For a cut only the sign of the gain matters to the coefficients. Going from -1 to -12 dB is
    // stored but recomputes nothing, and the step to +1 dB crosses the sign and costs exactly one
    // update.
    c.SetGaindB(-12.0);
    EXPECT_EQ(c.updates, before);
    EXPECT_EQ(c.GetGaindB(), -12.0);
    c.SetGaindB(1.0);
    EXPECT_EQ(c.updates, before + 1);
    EXPECT_TRUE(c.CanBypass());
    c.SetGaindB(0.0);  // non-negative to non-negative
    EXPECT_EQ(c.updates, before + 1);
    // The gain of 0 dB set for the low cut carries over to the new type, so the high cut starts
    // flat until the gain turns negative, however slightly.
    c.SetBandType(Coeff::kEQBandHighCut);
    EXPECT_TRUE(c.CanBypass());
    c.SetGaindB(-0.1);
    EXPECT_FALSE(c.CanBypass());
}

TEST(BiquadIIRFilter64IPP, CoefficientChangeKeepsOrClearsTheStateAndDenormalsEnd)
{
    // Each set pairs a peaking band with a shelf, and the two sets differ in both sections, so a
    // change that reached only one of them would show.
    const std::vector<Biquad> a{corvana::ToBiquad(Band(0, 0, 352800, 1000, 1, 9).GetCoefficients()),
                                corvana::ToBiquad(Band(1, 0, 352800, 60, 1, 4).GetCoefficients())};
    const std::vector<Biquad> b{corvana::ToBiquad(Band(0, 0, 352800, 1500, 2, -6).GetCoefficients()),
                                corvana::ToBiquad(Band(1, 1, 352800, 9000, 1, 5).GetCoefficients())};
    const Stereo x = Noise(3000, 7);
    for (bool reset : {false, true}) {
        BiquadIIRFilter64IPP f(2, 2);
        ASSERT_TRUE(f.SetupFilter(a.data(), true));
        Stereo y = x;
        double* first[2] = {y[0].data(), y[1].data()};
        // The 3000 samples are split at 1003, and the coefficients change between the two calls.
        // With reset false the delay line must survive the change; with true the second part
        // starts from zero.
        f.Process(first, 1003, false);
        ASSERT_TRUE(f.SetupFilter(b.data(), reset));
        double* second[2] = {y[0].data() + 1003, y[1].data() + 1003};
        f.Process(second, 1997, true);
        for (int ch = 0; ch < 2; ++ch) {
            // The model: a's recursion, then b's from a's final state (or from zero).
            std::vector<double> m(x[ch].begin(), x[ch].begin() + 1003), state(4, 0.0);
            Recursion(a, m, state);
            if (reset)
                state.assign(4, 0.0);
            std::vector<double> rest(x[ch].begin() + 1003, x[ch].end());
            Recursion(b, rest, state);
            m.insert(m.end(), rest.begin(), rest.end());
            for (size_t i = 0; i < m.size(); ++i)
                ASSERT_NEAR(y[ch][i], m[i], 1e-12) << "reset " << reset << " at " << i;
        }
    }

    // The anti-denormal pass: values that round to zero in single precision become 0, on a thread
    // that keeps denormals.
    const DefaultDenormalMode mode;
    BiquadIIRFilter64IPP f(1, 2);
    // The four values are two per biquad and cover both sides of the limit. 4e-310 is already
    // denormal as a double, -1e-300 is a normal double but zero as a float, 0.5 is ordinary, and
    // 1e-40 is denormal as a float yet not zero, so it must stay, at its full double value.
    const double dly[4] = {4e-310, -1e-300, 0.5, 1e-40};
    ASSERT_TRUE(f.SetDelayLine(0, dly));
    f.AntiDenormalDelaylines();
    double got[4];
    ASSERT_TRUE(f.GetDelayLine(0, got));
    EXPECT_EQ(got[0], 0.0);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_EQ(got[2], 0.5);
    EXPECT_EQ(got[3], 1e-40);
    // Refusals leave the filter as it was; a zero-sized filter passes its input through.
    const Biquad bad{1, std::nan(""), 0, 0, 0};
    EXPECT_FALSE(f.SetupFilter(&bad, true));
    EXPECT_FALSE(f.SetupFilter(nullptr, true));
    BiquadIIRFilter64IPP none(0, 1);
    Stereo z = x;
    double* zc[2] = {z[0].data(), z[1].data()};
    // The call still reports all 100 samples as processed, while the whole buffer has to stay
    // bit-identical.
    EXPECT_EQ(none.Process(zc, 100, true), 100u);
    EXPECT_TRUE(SameBits(z, x));
}

TEST(MasterEqualizers, DefaultsFlatnessAndShelfProduct)
{
    MasterEQ_4PEQ peq(2);
    MasterEQ_LowHighShelving shelves(2);
    UserLowMidHighEQ user(2);
    EXPECT_EQ(peq.GetSampleRate(), 352800u);
    const unsigned centres[4] = {200, 1000, 6300, 10000};
    for (unsigned b = 0; b < 4; ++b) {
        EXPECT_EQ(peq.GetCutoffFrequency(b), centres[b]);
        EXPECT_EQ(peq.GetQ(b), 1.0f);
        EXPECT_EQ(peq.GetGain(b), 0.0f);
        EXPECT_TRUE(peq.GetEnable(b));
        EXPECT_EQ(peq.GetBand(b).GetSampleRate(), 352800.0);
    }
    EXPECT_EQ(shelves.GetSampleRate(), 352800u);
    EXPECT_EQ(shelves.GetLowShelvingEQCutoffFreq(), 50u);
    EXPECT_EQ(shelves.GetHighShelvingEQCutoffFreq(), 15000u);
    EXPECT_EQ(user.GetMidEQCutoffFreq(), 1000u);
    EXPECT_EQ(user.GetMidEQQ(), 1.0f);
    EXPECT_EQ(user.GetMidBand().GetSampleRate(), 352800.0);

    // Every gain at 0 dB: bit-identical output, whatever the call sizes.
    const Stereo x = Noise(5000, 3);
    // RunCalls takes x by value, so each equaliser starts from the same untouched signal and x
    // remains the reference.
    auto through = [&](auto& eq) { return RunCalls(x, {4096, 13, 1}, [&](double* const* ch, unsigned n) { eq.Process(ch, n); }); };
    EXPECT_TRUE(SameBits(through(peq), x));
    EXPECT_TRUE(SameBits(through(shelves), x));
    EXPECT_TRUE(SameBits(through(user), x));

    // The combined biquad is the product of the two first-order sections; with one shelf
    // disabled it is exactly the other.
    shelves.SetLowShelvingEQGain(5.0f);
    shelves.SetHighShelvingEQGain(-3.5f);
    const Biquad low = corvana::ToBiquad(shelves.GetLowShelf().GetCoefficients());
    const Biquad high = corvana::ToBiquad(shelves.GetHighShelf().GetCoefficients());
    const Biquad both = shelves.GetCombinedCoeffs();
    // Growing by a factor of 1.7 gives 20 frequencies from 1e-4 to about 2.4 radians, evenly
    // spaced on a logarithmic scale, so the low shelf's narrow region is covered as well as the
    // high one's. The tolerance is relative to the product.
    for (double w = 1e-4; w < M_PI; w *= 1.7) {
        const auto product = Response(low, w) * Response(high, w);
        EXPECT_LE(std::abs(Response(both, w) - product), 1e-10 * std::abs(product)) << w;
    }
    auto same = [](const Biquad& a, const Biquad& b) {  // values: a product may give -0
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };
    shelves.EnableLowShelvingEQ(false);
    EXPECT_TRUE(same(shelves.GetCombinedCoeffs(), high));
    // The low shelf must come back with its 5 dB still set: switching a shelf off leaves its
    // settings alone, and the combined biquad follows at once, without a call to Process.
    shelves.EnableLowShelvingEQ(true);
    shelves.EnableHighShelvingEQ(false);
    EXPECT_TRUE(same(shelves.GetCombinedCoeffs(), low));
}

TEST(UserEqualizer, GainsGlideBySlicesAndRatesRecomputeEveryBand)
{
    UserLowMidHighEQ user(2);
    Stereo x = Noise(8 * 400, 5);
    // Feeds the same first eight samples again and again, already filtered by the earlier passes.
    // Only the number of slices matters here, not the signal.
    auto slices = [&](unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            double* ch[2] = {x[0].data(), x[1].data()};
            user.Process(ch, 8);
        }
    };
    user.SetLowShelvingEQGain(0.005f);
    slices(1);
    EXPECT_EQ(user.GetLowShelvingEQCurrentGain(), double(0.005f));
    user.SetHighShelvingEQGain(-3.0f);
    user.SetMidEQGain(-3.0);
    // The counts fit a step of 0.01 dB per slice of eight samples. A target of 0.005 lies within
    // one step and is reached in the first slice, while -3 dB takes 300: after 299 the gain is
    // still short, and the last slice lands on the target exactly.
    slices(299);
    EXPECT_GT(user.GetHighShelvingEQCurrentGain(), -3.0);
    EXPECT_GT(user.GetMidEQCurrentGain(), -3.0);
    slices(1);
    EXPECT_EQ(user.GetHighShelvingEQCurrentGain(), -3.0);
    EXPECT_EQ(user.GetMidEQCurrentGain(), -3.0);
    EXPECT_EQ(user.GetHighShelvingEQGain(), -3.0f);  // the getter gives the target

    // Nothing glides: any count is accepted and the result is the steady filter's.
    Stereo y = Noise(13, 6);
    double* ych[2] = {y[0].data(), y[1].data()};
    user.Process(ych, 13);
    UserLowMidHighEQ fresh(2);
    fresh.SetLowShelvingEQGain(0.005f);
    fresh.SetHighShelvingEQGain(-3.0f);
    fresh.SetMidEQGain(-3.0);
    // Puts the target gains into effect at once. This equaliser has processed nothing, so no glide
    // could have brought it there, and its shelves must still equal the ones that glided.
    fresh.UpdateCoeffs(true);
    const Biquad shelf = fresh.GetCombinedCoeffs();
    EXPECT_TRUE(SameRecord(shelf, user.GetCombinedCoeffs()));

    // A rate change recomputes every band for the new rate.
    MasterEQ_4PEQ peq(2);
    peq.SetGain(4.0f, 1);
    peq.SetQ(2.5f, 2);
    peq.SetGain(-6.0f, 2);
    peq.SetSampleRate(384000);
    user.SetSampleRate(384000);
    for (unsigned b = 0; b < 4; ++b) {
        // Bands 1 and 2 carry real gains while 0 and 3 are still flat. The reference is built
        // directly at 384000 Hz, so a band left with coefficients for the old rate would differ.
        const Coeff want = Band(0, 0, 384000, peq.GetCutoffFrequency(b), peq.GetQ(b), peq.GetGain(b));
        const auto got = peq.GetBand(b).GetCoefficients();
        EXPECT_TRUE(SameRecord(got, want.GetCoefficients())) << b;
    }
    const Coeff mid = Band(0, 0, 384000, 1000, 1, -3.0);
    EXPECT_TRUE(SameRecord(user.GetMidBand().GetCoefficients(), mid.GetCoefficients()));
    EXPECT_EQ(user.GetLowShelf().GetSampleRate(), 384000.0);
    EXPECT_EQ(user.GetHighShelf().GetSampleRate(), 384000.0);
}

TEST(UserEqualizer, GlideAcrossCallsOfAnySizeEqualsOneCall)
{
    const Stereo x = Noise(6000, 9);
    // Sizes 1, 7 and 13 end calls in the middle of an eight-sample slice, so the position within
    // the slice has to carry over to the next call. At 0.01 dB per slice the longest glide, 4 dB,
    // takes 400 slices or 3200 samples, which leaves the rest of the 6000 to test the steady
    // filter.
    auto glide = [&](const std::vector<size_t>& calls) {
        UserLowMidHighEQ user(2);
        user.SetLowShelvingEQGain(3.0f);
        user.SetHighShelvingEQGain(-2.0f);
        user.SetMidEQGain(4.0);
        return RunCalls(x, calls, [&](double* const* ch, unsigned n) { user.Process(ch, n); });
    };
    const Stereo whole = glide({6000});
    EXPECT_GT(MaxDiff(whole, x), 0.01);  // the gains moved
    for (size_t split : {1, 7, 13, 4096})
        EXPECT_TRUE(SameBits(glide({split}), whole)) << split;
}

TEST(Equalizers, WholeChainMatchesAnLfilterCascade)
{
    MasterEQ_4PEQ peq(2);
    MasterEQ_LowHighShelving shelving[2] = {MasterEQ_LowHighShelving(2), MasterEQ_LowHighShelving(2)};
    UserLowMidHighEQ user(2);
    const unsigned freqs[4] = {20, 4387, 9202, 5689};
    const float qs[4] = {0.1f, 1.71f, 1.66f, 2.27f}, gains[4] = {0.53f, -4.44f, -3.06f, 4.93f};
    for (unsigned b = 0; b < 4; ++b) {
        // These setters take the value first and the band index last. Both are numbers, so swapped
        // arguments would still compile.
        peq.SetCutoffFrequency(freqs[b], b);
        peq.SetQ(qs[b], b);
        peq.SetGain(gains[b], b);
    }
    shelving[0].SetLowShelvingEQCutoffFreq(115);
    shelving[0].SetLowShelvingEQGain(-3.49f);
    shelving[0].SetHighShelvingEQCutoffFreq(2561);
    shelving[0].SetHighShelvingEQGain(-2.27f);
    shelving[1].SetLowShelvingEQCutoffFreq(92);
    shelving[1].SetLowShelvingEQGain(-6.37f);
    shelving[1].SetHighShelvingEQCutoffFreq(306);
    shelving[1].SetHighShelvingEQGain(8.34f);
    user.SetMidEQCutoffFreq(5689);
    user.SetMidEQQ(2.78f);
    user.SetMidEQGain(-4.93);
    user.SetLowShelvingEQCutoffFreq(115);
    user.SetLowShelvingEQGain(2.35f);
    user.SetHighShelvingEQCutoffFreq(2561);
    user.SetHighShelvingEQGain(2.27f);
    // The model filters with one fixed set of coefficients, so the gains must not glide during the
    // run. This has to come before the biquads are written out and before the first sample is
    // processed.
    user.UpdateCoeffs(true);

    std::string biquads;
    auto add = [&](const Biquad& c) {
        char line[256];
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g\n", c.b0, c.b1, c.b2, c.a1, c.a2);
        biquads += line;
    };
    // One line per section, in the order the chain below runs its equalisers: four peaking bands,
    // two combined shelf pairs, then the user equaliser's combined shelves and its mid band, eight
    // in all.
    for (unsigned b = 0; b < 4; ++b)
        add(corvana::ToBiquad(peq.GetBand(b).GetCoefficients()));
    add(shelving[0].GetCombinedCoeffs());
    add(shelving[1].GetCombinedCoeffs());
    add(user.GetCombinedCoeffs());
    add(corvana::ToBiquad(user.GetMidBand().GetCoefficients()));

    // One second of signal at 352800 Hz, so an error that builds up in the recursion has time to
    // show.
    const Stereo x = Noise(352800, 11);
    const Stereo y = RunCalls(x, {4096}, [&](double* const* ch, unsigned n) {
        peq.Process(ch, n);
        shelving[0].Process(ch, n);
        shelving[1].Process(ch, n);
        user.Process(ch, n);
    });
    testsupport::TempDir dir;
    auto save = [&](const std::string& name, const Stereo& s) {
        // Sixteen bytes per frame, the left double at offset 0 and the right at offset 8, in the
        // machine's own byte order.
        std::vector<uint8_t> bytes(s[0].size() * 16);
        for (size_t i = 0; i < s[0].size(); ++i) {
            std::memcpy(&bytes[i * 16], &s[0][i], 8);
            std::memcpy(&bytes[i * 16 + 8], &s[1][i], 8);
        }
        ASSERT_TRUE(testsupport::writeFile(dir.file(name), bytes));
    };
    save("in.f64", x);
    save("out.f64", y);
    ASSERT_TRUE(testsupport::writeFile(dir.file("biquads.txt"), biquads));
    const auto r = testsupport::runPythonScript("tests/common/corvana/equalizer_model.py",
                                                {"cascade", dir.file("in.f64"), dir.file("out.f64"), dir.file("biquads.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    ASSERT_TRUE(kv.count("max_difference") && kv.count("biquads")) << r.output;
    std::printf("%s", r.output.c_str());
    EXPECT_EQ(kv.at("biquads"), "8");
    EXPECT_LT(std::stod(kv.at("max_difference")), 1e-12);
    // The equalisers must have changed the signal clearly, so the agreement above is not that of
    // an idle chain.
    EXPECT_GT(MaxDiff(x, y), 0.01);
}

TEST(Equalizers, BadSettingsNeverGiveUnstableOrNonFiniteFilters)
{
    const double inf = INFINITY, nan = NAN;
    std::vector<Coeff> bands;
    // Six types, two shelving types, eight cutoffs, six Qs and five gains make 2880 bands, with
    // zero, negative, tiny, huge, infinite and NaN values among them.
    for (int type : {0, 1, 2, 3, 4, 5})
        for (int shelving : {0, 1})
            for (double fc : {0.0, 1e-300, 176400.0, 200000.0, 4e9, -5.0, inf, nan})
                for (double q : {0.0, -1.0, 1e-300, 1e300, inf, nan})
                    for (double gain : {-200.0, 200.0, -1e6, nan, inf})
                        bands.push_back(Band(type, shelving, 352800, fc, q, gain));
    const Stereo x = Noise(4096, 2, 1.0);
    for (const Coeff& c : bands) {
        const Biquad b = corvana::ToBiquad(c.GetCoefficients());
        for (double v : {b.b0, b.b1, b.b2, b.a1, b.a2})
            ASSERT_TRUE(std::isfinite(v)) << c.GetBandType() << " " << c.GetCutoffFrequency() << " " << c.GetQ();
        // Poles strictly inside the unit circle: roots of z^2 + a1 z + a2.
        const std::complex<double> d = std::sqrt(std::complex<double>(b.a1 * b.a1 - 4 * b.a2));
        // The square root is taken on a complex number, so a negative discriminant gives a
        // conjugate pair instead of NaN. For a first-order section a2 is 0 and the poles are 0 and
        // -a1. A pole on the circle itself fails too, as its ringing would never die away.
        for (const auto& p : {(-b.a1 + d) / 2.0, (-b.a1 - d) / 2.0})
            ASSERT_LT(std::abs(p), 1.0) << c.GetBandType() << " " << c.GetCutoffFrequency() << " " << c.GetQ() << " "
                                        << c.GetGaindB();
    }
    // The equalisers given the same settings, gliding included: every output finite.
    MasterEQ_4PEQ peq(2);
    MasterEQ_LowHighShelving shelves(2);
    UserLowMidHighEQ user(2);
    // The cutoffs lie at zero and above the Nyquist frequency of 176400 Hz, the Qs are zero and
    // negative, and the gains alternate between -200 dB on even bands and +200 dB on odd ones.
    peq.SetCutoffFrequency(0, 0);
    peq.SetCutoffFrequency(400000, 1);
    peq.SetQ(0.0f, 2);
    peq.SetQ(-1.0f, 3);
    for (unsigned b = 0; b < 4; ++b)
        peq.SetGain(b % 2 ? 200.0f : -200.0f, b);
    peq.SetGain(1.0f, 9);  // no such band: ignored
    // Reading a band that does not exist gives 0 instead of touching memory outside the bands.
    EXPECT_EQ(peq.GetGain(9), 0.0f);
    shelves.SetLowShelvingEQCutoffFreq(0);
    shelves.SetHighShelvingEQCutoffFreq(1000000);
    shelves.SetLowShelvingEQGain(200.0f);
    shelves.SetHighShelvingEQGain(-200.0f);
    user.SetMidEQQ(-2.0f);
    user.SetMidEQCutoffFreq(0);
    user.SetLowShelvingEQGain(-200.0f);
    user.SetHighShelvingEQGain(200.0f);
    user.SetMidEQGain(200.0);
    user.SetMidEQGain(nan);  // ignored
    // The target set before the NaN has to remain in force.
    EXPECT_EQ(user.GetMidEQGain(), 200.0);
    // The 4096 samples are 512 slices, about 5 dB of glide, so the user equaliser is still on its
    // way to its 200 dB targets and recomputes its coefficients throughout.
    const Stereo y = RunCalls(x, {4096, 5, 11}, [&](double* const* ch, unsigned n) {
        peq.Process(ch, n);
        shelves.Process(ch, n);
        user.Process(ch, n);
    });
    for (const auto& ch : y)
        for (double v : ch)
            ASSERT_TRUE(std::isfinite(v));
}

}  // namespace th_test_corvana_equalizer
