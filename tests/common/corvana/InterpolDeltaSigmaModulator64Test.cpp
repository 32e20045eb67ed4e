/*
 * Checks the modulator against a plain scalar loop that runs the same recurrence, and against
 * properties measured from its bit stream. Most inputs pass through Modulate, which feeds both
 * channels block by block and collects one packed byte stream per channel; those bytes are then
 * compared with ReferenceLoop::Run or reduced to a fraction of ones. Filter states carry over from
 * one Process call to the next, so a comparison with a new reference needs a new modulator, a
 * Reset or a newly set rate first. The parameterised test at the end decodes the stream with
 * ffmpeg and measures the tone that comes back.
 */
#include "InterpolDeltaSigmaModulator64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file/DsfFileWrite.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_corvana_interpol_delta_sigma_modulator64 {

namespace {

constexpr double kDxdRate = 352800.0;

// The modulator loop written out plainly from its step list, one channel, double precision.
struct ReferenceLoop {
    // v is the last decision (+1 or -1, and 0 before the first) and p is the last input sample,
    // where the next ramp starts. All of them must start at zero to match a modulator that has
    // just been reset.
    double i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0, v = 0, p = 0;
    double maxI1 = 0;
    // Set when one of the first four states exceeds its limit before clamping. The clamp on the
    // quantiser input is not counted, and the flag does not tell which stage was limited.
    bool clampHit = false;

    // NaN fails both comparisons and comes back unchanged, so this loop has to be given finite
    // input.
    static double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

    // Returns rate / 8 bytes per input sample, so 3000 samples at rate 32 give 12000 bytes. The
    // rate must be a multiple of 8, because bits left in acc at the end of a sample are dropped.
    // States persist between calls, so each stream needs its own object.
    std::vector<uint8_t> Run(const std::vector<double>& in, int rate)
    {
        std::vector<uint8_t> out;
        for (double xin : in) {
            // The input is interpolated linearly from the previous sample to this one. From 0 to
            // 0.5 at rate 8 the step is 0.0625 and x runs 0.0625, 0.125 and so on, reaching 0.5 at
            // the last sub-sample.
            const double step = (xin - p) * (1.0 / rate);
            const double pOld = p;
            p = xin;
            unsigned acc = 0;
            for (int k = 0; k < rate; ++k) {
                const double x = pOld + double(k + 1) * step;
                if (std::fabs(i1) > 16 || std::fabs(i2) > 8 || std::fabs(i3) > 4 || std::fabs(i4) > 4)
                    clampHit = true;
                const double a1 = Clamp(i1, -16, 16), a2 = Clamp(i2, -8, 8), a3 = Clamp(i3, -4, 4),
                             a4 = Clamp(i4, -4, 4);
                const double y = Clamp(i5 - v, -4, 4);
                const double q = y + 0.5 * a4;
                // A tie at zero counts as +1, which fixes the start of the idle pattern: from zero
                // states and zero input the first four decisions are 1, 0, 0, 1.
                const double vn = q >= 0 ? 1.0 : -1.0;
                acc = (acc << 1) | (vn > 0 ? 1u : 0u);
                // i5 is overwritten before i4 is computed, yet i4 needs the earlier value. The
                // other stages read the clamped copies a1 to a4, so their updates do not see each
                // other's new values.
                const double i5Old = i5;
                i5 = q;
                i4 = a4 + 0.25 * a3 - (1.0 / 256) * i5Old - vn;
                i3 = a3 + 0.125 * a2 - vn;
                i2 = a2 + 0.0625 * a1 - (1.0 / 256) * a3 - vn;
                i1 = a1 + x - vn;
                v = vn;
                maxI1 = std::max(maxI1, std::fabs(i1));
                if (k % 8 == 7) {
                    out.push_back(uint8_t(acc));
                    acc = 0;
                }
            }
        }
        return out;
    }
};

// The amplitude is a peak value in modulator units, and the phase starts at zero, so the first
// sample is 0.
std::vector<double> Sine(size_t n, double amplitude, double hz, double rate = kDxdRate)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2 * M_PI * hz * double(i) / rate);
    return x;
}

// Both channels must have the same length, since Modulate takes its sample count from the left
// one.
struct InputCase {
    const char* name;
    std::vector<double> left, right;
};

// Four of the six cases give the channels different signals, so swapped or mixed channels cannot
// pass unnoticed.
std::vector<InputCase> InputTable()
{
    const size_t n = 3000;
    std::vector<double> steps(n);
    // Plateaus of 500 samples: -0.3 for samples 0 to 499, 0.45 for 500 to 999, and so on. The
    // right channel plays this backwards and therefore starts at 0.45.
    for (size_t i = 0; i < n; ++i)
        steps[i] = (i / 500) % 2 ? 0.45 : -0.3;
    std::mt19937 rng(98);
    std::uniform_real_distribution<double> uni(-0.25, 0.25);  // -6 dBFS at the modulator's half scale
    std::vector<double> noise(n), noise2(n);
    for (size_t i = 0; i < n; ++i) {
        noise[i] = uni(rng);
        noise2[i] = uni(rng);
    }
    return {{"zero", std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)},
            {"half", std::vector<double>(n, 0.5), std::vector<double>(n, 0.5)},
            {"one", std::vector<double>(n, 1.0), std::vector<double>(n, -1.0)},
            {"steps", steps, std::vector<double>(steps.rbegin(), steps.rend())},
            {"sine1k", Sine(n, 0.5, 1000), Sine(n, 0.25, 1000)},
            {"noise", noise, noise2}};
}

// Runs the modulator over both channels in blocks of the given size.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Modulate(InterpolDeltaSigmaModulator64& m,
                                                               const std::vector<double>& l,
                                                               const std::vector<double>& r, size_t block)
{
    const unsigned rate = m.GetInterpolationRate();
    std::vector<uint8_t> ol(l.size() * rate / 8), orr(l.size() * rate / 8);
    // The last block is shorter when the length is no multiple of the block size: 3000 samples in
    // blocks of 777 give three full blocks and one of 669.
    for (size_t at = 0; at < l.size(); at += block) {
        const unsigned n = unsigned(std::min(block, l.size() - at));
        const double* in[2] = {l.data() + at, r.data() + at};
        uint8_t* out[2] = {ol.data() + at * rate / 8, orr.data() + at * rate / 8};
        // Process returns the sub-samples per channel, not bytes. An ASSERT macro cannot be used
        // here because the function returns a value.
        EXPECT_EQ(m.Process(in, out, n), n * rate);
    }
    return {ol, orr};
}

// A stream with mean x has (1 + x) / 2 ones, so silence gives 0.5 and an input of 0.5 gives 0.75.
// The vector must not be empty, or the division is 0 / 0.
double OnesFraction(const std::vector<uint8_t>& bytes)
{
    size_t ones = 0;
    for (uint8_t b : bytes)
        ones += size_t(__builtin_popcount(b));
    return double(ones) / double(bytes.size() * 8);
}

}  // namespace

TEST(InterpolDeltaSigmaModulator64, RecordIsAlignedAndHoldsTheInitialValues)
{
    static_assert(sizeof(InterpolDeltaSigmaModulator64Ram) == 432);
    for (int i = 0; i < 4; ++i) {
        InterpolDeltaSigmaModulator64 m;
        const auto* ram = m.GetRam();
        ASSERT_NE(ram, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ram) % 16, 0u);
        EXPECT_EQ(ram->c0[1], 0.5);
        EXPECT_EQ(ram->g[0], 1.0 / 256);
        EXPECT_EQ(ram->limit1Lo[1], -16.0);
        // 4 is only the value held before a rate is set; SetInterpolationRate refuses it.
        EXPECT_EQ(ram->rate, 4);
        EXPECT_EQ(ram->invRate[0], 0.25);
        EXPECT_EQ(m.GetInterpolationRate(), 4u);
    }
}

TEST(InterpolDeltaSigmaModulator64, WritesRateOverEightBytesPerSampleAndNothingBeforeARate)
{
    InterpolDeltaSigmaModulator64 m;
    std::vector<double> in(100, 0.1);
    const double* inputs[2] = {in.data(), in.data()};
    // 100 samples at rate 32 need 400 bytes, so even the highest rate leaves bytes behind the
    // output that must keep the 0xEE mark.
    std::vector<uint8_t> l(500, 0xEE), r(500, 0xEE);
    uint8_t* outputs[2] = {l.data(), r.data()};
    // No rate yet: nothing written, count x 4 returned.
    EXPECT_EQ(m.Process(inputs, outputs, 100), 400u);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](uint8_t b) { return b == 0xEE; }));
    // The rates must rise: r is not refilled between passes, and its checked bytes 100, 200 and
    // 400 each lie beyond what the earlier passes wrote.
    for (unsigned rate : {8u, 16u, 32u}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(m.SetInterpolationRate(rate));
        std::fill(l.begin(), l.end(), 0xEE);
        EXPECT_EQ(m.Process(inputs, outputs, 0), 0u);
        EXPECT_EQ(l[0], 0xEE);
        EXPECT_EQ(m.Process(inputs, outputs, 100), 100 * rate);
        const size_t bytes = 100 * rate / 8;
        EXPECT_NE(l[bytes - 1], 0xEE);
        EXPECT_EQ(l[bytes], 0xEE);  // not one byte more
        EXPECT_EQ(r[bytes], 0xEE);
    }
}

// Every input of the table, at every rate, on each path in turn and in uneven blocks, gives the
// reference loop's bytes (the first sub-sample in bit 7).
TEST(InterpolDeltaSigmaModulator64, BothPathsMatchThePlainLoopBitForBit)
{
    for (const auto& tc : InputTable()) {
        for (int rate : {8, 16, 32}) {
            // One reference per channel, because each carries its own state. Both paths are then
            // held to the same expected bytes.
            ReferenceLoop refL, refR;
            const auto expectL = refL.Run(tc.left, rate), expectR = refR.Run(tc.right, rate);
            for (bool vector : {true, false}) {
                SCOPED_TRACE(std::string(tc.name) + " rate " + std::to_string(rate) + (vector ? " vector" : " portable"));
                InterpolDeltaSigmaModulator64 m;
                ASSERT_TRUE(m.UseVectorPath(vector));
                ASSERT_TRUE(m.SetInterpolationRate(unsigned(rate)));
                // The block sizes 777, 1000 and 64 must not show in the output, since the state
                // carries across block borders.
                const auto got = Modulate(m, tc.left, tc.right, vector ? 777 : 1000);
                EXPECT_TRUE(got.first == expectL);
                EXPECT_TRUE(got.second == expectR);
                // Reset returns to silence: the same input again gives the same bytes.
                m.Reset();
                EXPECT_TRUE(Modulate(m, tc.left, tc.right, 64).first == expectL);
            }
        }
    }
}

TEST(InterpolDeltaSigmaModulator64, IdleHalfAndFullScaleStatistics)
{
    InterpolDeltaSigmaModulator64 m;
    ASSERT_TRUE(m.SetInterpolationRate(8));
    // At rate 8 each sample gives one byte per channel, so n is also the byte count that the
    // histogram limits below are measured against.
    const size_t n = 20000;
    // Silence: half ones, not one constant byte but the idle pattern's bytes 0x96, 0x69, 0x99 and
    // 0x66 (the loop's period of four sub-samples in its phases), with 0x96 and 0x69 among the
    // three commonest.
    auto idle = Modulate(m, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), 1024).first;
    EXPECT_NEAR(OnesFraction(idle), 0.5, 0.01);
    std::map<uint8_t, size_t> histogram;
    for (uint8_t b : idle)
        ++histogram[b];
    // The count comes first in each pair so that sorting in reverse ranks the bytes from commonest
    // to rarest.
    std::vector<std::pair<size_t, uint8_t>> ranked;
    for (auto [b, c] : histogram)
        ranked.push_back({c, b});
    std::sort(ranked.rbegin(), ranked.rend());
    ASSERT_GE(ranked.size(), 3u);
    const std::set<uint8_t> top = {ranked[0].second, ranked[1].second, ranked[2].second};
    EXPECT_TRUE(top.count(0x96) && top.count(0x69));
    EXPECT_GT(double(histogram[0x96] + histogram[0x69] + histogram[0x99] + histogram[0x66]), 0.99 * double(n));
    EXPECT_LT(double(ranked[0].first), 0.5 * double(n));

    // +0.5 (full scale for the chain): 75 % ones, stage 1 well inside its limit.
    m.Reset();
    double maxI1 = 0;
    std::vector<uint8_t> half;
    const double x = 0.5;
    const double* in[2] = {&x, &x};
    for (size_t i = 0; i < n; ++i) {
        // One sample at rate 8 fills exactly one byte per channel. Feeding single samples lets i1
        // be read after each of them, though not between sub-samples.
        uint8_t l, r;
        uint8_t* out[2] = {&l, &r};
        m.Process(in, out, 1);
        half.push_back(l);
        maxI1 = std::max(maxI1, std::fabs(m.GetRam()->i1[0]));
    }
    EXPECT_NEAR(OnesFraction(half), 0.75, 0.005);
    EXPECT_LT(maxI1, 10.0);

    // 1.0 drives stage 1 into its limit; the loop stays bounded and idles again afterwards.
    m.Reset();
    // This run only proves that the input reaches a limit; its bytes are not compared.
    ReferenceLoop ref;
    const std::vector<double> overload(n, 1.0);
    ref.Run(overload, 8);
    EXPECT_TRUE(ref.clampHit);
    auto over = Modulate(m, overload, overload, 1000).first;
    EXPECT_GT(OnesFraction(over), 0.9);
    const auto* ram = m.GetRam();
    // Stage 1 is the largest: at most 16 after clamping, plus 1 of input and 1 of feedback, gives
    // 18, which is under 20.
    for (const double* s : {ram->i1, ram->i2, ram->i3, ram->i4, ram->i5})
        EXPECT_LE(std::fabs(s[0]), 20.0);
    // There is no Reset here, so silence has to recover from the overloaded states. The first half
    // of the output is left out of the count as settling time.
    auto after = Modulate(m, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), 1000).first;
    EXPECT_NEAR(OnesFraction(std::vector<uint8_t>(after.begin() + n / 2, after.end())), 0.5, 0.01);
}

// Non-finite and oversized input is limited: NaN as 0, +-Inf and beyond +-2 as +-2. The states
// stay bounded and silence afterwards idles normally.
TEST(InterpolDeltaSigmaModulator64, BadInputIsLimitedAndTheStreamStaysValid)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> bad, limited;
    for (int i = 0; i < 4000; ++i) {
        const double values[] = {nan, inf, -inf, 7.5, -1e300, 0.3};
        const double sane[] = {0.0, 2.0, -2.0, 2.0, -2.0, 0.3};
        // Each value is held for 50 samples, so the list repeats every 300. Both lists use the
        // same index, which pairs each bad value with its limited form, such as 7.5 with 2.0.
        bad.push_back(values[(i / 50) % 6]);
        limited.push_back(sane[(i / 50) % 6]);
    }
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector" : "portable");
        InterpolDeltaSigmaModulator64 a, b;
        a.UseVectorPath(vector);
        ASSERT_TRUE(a.SetInterpolationRate(32));
        ASSERT_TRUE(b.SetInterpolationRate(32));
        auto got = Modulate(a, bad, bad, 333);
        EXPECT_TRUE(got.first == Modulate(b, limited, limited, 333).first);
        const auto* ram = a.GetRam();
        // previous is checked too, because a NaN kept there would spoil the next ramp. With input
        // limited to 2, stage 1 reaches at most 16 + 2 + 1 = 19.
        for (const double* s : {ram->i1, ram->i2, ram->i3, ram->i4, ram->i5, ram->previous})
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE(std::isfinite(s[c]) && std::fabs(s[c]) <= 20.0);
        auto after = Modulate(a, std::vector<double>(4000, 0.0), std::vector<double>(4000, 0.0), 1000).first;
        // 4000 samples at rate 32 give 16000 bytes, and the first 8000 are skipped as settling
        // time.
        EXPECT_NEAR(OnesFraction(std::vector<uint8_t>(after.begin() + 8000, after.end())), 0.5, 0.01);
    }
}

// A refused rate reports false and leaves the modulator writing silence at its previous rate
// until a valid rate is set; before any valid rate it still writes nothing.
TEST(InterpolDeltaSigmaModulator64, RefusedRateSilencesInsteadOfStopping)
{
    InterpolDeltaSigmaModulator64 fresh;
    EXPECT_FALSE(fresh.SetInterpolationRate(12));
    EXPECT_EQ(fresh.GetInterpolationRate(), 4u);

    InterpolDeltaSigmaModulator64 m;
    ASSERT_TRUE(m.SetInterpolationRate(16));
    for (unsigned bad : {0u, 4u, 12u, 64u}) {
        EXPECT_FALSE(m.SetInterpolationRate(bad));
        EXPECT_TRUE(m.IsSilenced());
        EXPECT_EQ(m.GetInterpolationRate(), 16u);
        // The rate is still 16, so 50 samples give 100 bytes. Opposite inputs must yield the same
        // 0x96 in both channels, a byte with four ones and hence a mean of zero.
        const auto out = Modulate(m, std::vector<double>(50, 0.4), std::vector<double>(50, -0.4), 50);
        EXPECT_EQ(out.first.size(), 100u);
        EXPECT_TRUE(std::all_of(out.first.begin(), out.first.end(), [](uint8_t b) { return b == 0x96; }));
        EXPECT_TRUE(std::all_of(out.second.begin(), out.second.end(), [](uint8_t b) { return b == 0x96; }));
    }
    ASSERT_TRUE(m.SetInterpolationRate(8));
    EXPECT_FALSE(m.IsSilenced());
    // A new reference starts from zero, so this match also requires that setting a valid rate
    // restarts the states.
    ReferenceLoop ref;
    const std::vector<double> x(100, 0.4);
    EXPECT_TRUE(Modulate(m, x, x, 100).first == ref.Run(x, 8));
}

namespace {
struct PeerCase {
    int rate;
    double minSnr;  // first run: 96.5, 105.0 and 108.6 dB; these are 1 dB less
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PeerCase. Failures then show x8 instead of raw bytes.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << "x" << c.rate; }
}  // namespace

class InterpolDeltaSigmaModulator64Peer : public ::testing::TestWithParam<PeerCase> {};

// A -20 dBFS 1 kHz tone at 352.8 kHz (halved as the chain does), modulated, written as DSF and
// decoded by ffmpeg to 88.2 kHz: the level, the frequency and the in-band SNR.
TEST_P(InterpolDeltaSigmaModulator64Peer, ToneThroughFfmpeg)
{
    if (!testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const PeerCase tc = GetParam();
    testsupport::TempDir dir;
    const size_t n = size_t(kDxdRate * 0.6);
    // 0.1 is -20 dB and 0.5 is the chain's halving, which gives a peak of 0.05, or about -26.02
    // dB, the level expected below.
    const auto tone = Sine(n, 0.5 * 0.1, 1000.0);
    InterpolDeltaSigmaModulator64 m;
    ASSERT_TRUE(m.SetInterpolationRate(unsigned(tc.rate)));
    const auto bits = Modulate(m, tone, tone, 4096).first;

    const std::string dsf = dir.file("tone \xC3\xA9.dsf"), wav = dir.file("tone.wav");
    CDsfFileWrite writer;
    // The DSF rate is the bit rate of one channel: 352800 x 8 = 2822400 Hz for the first case.
    ASSERT_EQ(writer.OpenFile(testsupport::widen(dsf), uint32_t(kDxdRate) * uint32_t(tc.rate), 1, 1, 0), 0);
    const uint8_t* channels[1] = {bits.data()};
    // The length is counted in bits, which here equals samples per channel.
    EXPECT_EQ(writer.WriteAudioData(channels, uint32_t(bits.size() * 8)), bits.size() * 8);
    writer.CloseFile();
    // 32-bit float WAV, so that the decode's own word length does not bound the measured SNR.
    const auto r = testsupport::ffmpeg("-i " + testsupport::shellQuote(dsf) + " -ar 88200 -c:a pcm_f32le " +
                                       testsupport::shellQuote(wav));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto measured = testsupport::runPythonScript("tests/common/corvana/tone_measure.py", {wav, "1000", "0.1"});
    ASSERT_EQ(measured.exitCode, 0) << measured.output;
    auto kv = testsupport::parseKeyValues(measured.output);
    // The keys are checked first because std::stod throws on the empty text an absent key would
    // give.
    ASSERT_TRUE(kv.count("level_db") && kv.count("frequency_hz") && kv.count("snr_db") && kv.count("rate"))
        << measured.output;
    std::printf("x%d: level %s dB, %s Hz, SNR %s dB\n", tc.rate, kv["level_db"].c_str(), kv["frequency_hz"].c_str(),
                kv["snr_db"].c_str());
    EXPECT_EQ(kv["rate"], "88200");
    EXPECT_NEAR(std::stod(kv["level_db"]), 20 * std::log10(0.05), 0.1);
    EXPECT_NEAR(std::stod(kv["frequency_hz"]), 1000.0, 0.01);
    EXPECT_GE(std::stod(kv["snr_db"]), tc.minSnr);
}

INSTANTIATE_TEST_SUITE_P(Rates, InterpolDeltaSigmaModulator64Peer,
                         ::testing::Values(PeerCase{8, 95.5}, PeerCase{16, 104.0}, PeerCase{32, 107.5}),
                         [](const auto& info) { return "x" + std::to_string(info.param.rate); });

}  // namespace th_test_corvana_interpol_delta_sigma_modulator64
