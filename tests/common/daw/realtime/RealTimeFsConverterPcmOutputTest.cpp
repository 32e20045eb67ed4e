#include <gtest/gtest.h>

#include <cmath>
#include <typeindex>
#include <vector>

#include "ConverterRateClasses.h"
#include "RealTimeFsConverterPcmOutputHQ.h"
#include "RealTimeFsConverterPcmOutputRev2.h"

namespace th_test_daw_realtime_fs_converter_pcm_output {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two-channel block of n frames: channel 0 holds the signal, channel 1 its negation.
struct Block {
    explicit Block(size_t n) : left(n, 0.0f), right(n, 0.0f), ptrs{left.data(), right.data()} {}
    std::vector<float> left, right;
    float* ptrs[2];
};

// Runs the whole input through the converter in blocks that give at most 4095 output frames.
std::vector<float> ConvertAll(CRealTimeFsConverterPcmOutputBase& conv, const std::vector<float>& input)
{
    const double ratio = double(conv.GetInputSampleRate()) / conv.GetOutputSampleRate();
    const size_t blockIn = std::max<size_t>(1, std::min<size_t>(65536, size_t(4095 * ratio)));
    std::vector<float> out;
    Block in(blockIn), res(4096);
    for (size_t pos = 0; pos < input.size(); pos += blockIn) {
        const size_t n = std::min(blockIn, input.size() - pos);
        for (size_t i = 0; i < n; ++i) {
            in.left[i] = input[pos + i];
            in.right[i] = -input[pos + i];
        }
        const uint32_t got = conv.Process(in.ptrs, res.ptrs, uint32_t(n));
        EXPECT_LE(got, 4096u);
        for (uint32_t i = 0; i < got; ++i)
            EXPECT_EQ(res.right[i], -res.left[i]);
        out.insert(out.end(), res.left.begin(), res.left.begin() + got);
    }
    return out;
}

size_t PeakIndex(const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best]))
            best = i;
    return best;
}

// The frequency of a sine from its rising zero crossings, interpolated, over the steady middle.
double ToneFrequency(const std::vector<float>& v, double rate)
{
    std::vector<double> crossings;
    for (size_t i = v.size() / 4; i + 1 < v.size() * 3 / 4; ++i)
        if (v[i] < 0.0f && v[i + 1] >= 0.0f)
            crossings.push_back(double(i) + v[i] / (v[i] - v[i + 1]));
    if (crossings.size() < 2)
        return 0.0;
    return rate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

std::unique_ptr<CRealTimeFsConverterPcmOutputBase> MakeConverter(bool hq)
{
    if (hq)
        return std::make_unique<CRealTimeFsConverterPcmOutputHQ>(2);
    return std::make_unique<CRealTimeFsConverterPcmOutputRev2>(2);
}

std::vector<float> Sine(double freq, double rate, size_t n, double amplitude = 0.5)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(amplitude * std::sin(2.0 * kPi * freq * double(i) / rate));
    return v;
}

}  // namespace

// The rate-pair class of every pair of the six rates.
TEST(RealTimeFsConverterPcmOutputHQ, BuildsTheRatePairClassOfEachPair)
{
    const uint32_t rates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
    using T = std::type_index;
    const T c44_48 = typeid(CConverter44_1kHz_To_48kHz), c44_88 = typeid(CConverter44_1kHz_To_88_2kHz),
            c44_96 = typeid(CConverter44_1kHz_To_96kHz), c44_176 = typeid(CConverter44_1kHz_To_176_4kHz),
            c44_192 = typeid(CConverter44_1kHz_To_192kHz), c48_44 = typeid(CConverter48kHz_To_44_1kHz),
            c48_88 = typeid(CConverter48kHz_To_88_2kHz), c48_176 = typeid(CConverter48kHz_To_176_4kHz),
            c88_44 = typeid(CConverter88_2kHz_To_44_1kHz), c88_48 = typeid(CConverter88_2kHz_To_48kHz),
            c96_44 = typeid(CConverter96kHz_To_44_1kHz), c176_44 = typeid(CConverter176_4kHz_To_44_1kHz),
            c176_48 = typeid(CConverter176_4kHz_To_48kHz), c192_44 = typeid(CConverter192kHz_To_44_1kHz),
            none = typeid(void);
    const T table[6][6] = {
        {none, c44_48, c44_88, c44_96, c44_176, c44_192},
        {c48_44, none, c48_88, c44_88, c48_176, c44_176},
        {c88_44, c88_48, none, c44_48, c44_88, c44_96},
        {c96_44, c88_44, c48_44, none, c48_88, c44_88},
        {c176_44, c176_48, c88_44, c88_48, none, c44_48},
        {c192_44, c176_44, c96_44, c88_44, c48_44, none},
    };
    for (int i = 0; i < 6; ++i)
        for (int o = 0; o < 6; ++o) {
            CRealTimeFsConverterPcmOutputHQ conv(2);
            conv.SetSampleRates(rates[i], rates[o]);
            SCOPED_TRACE(::testing::Message() << rates[i] << " -> " << rates[o]);
            if (i == o) {
                EXPECT_EQ(conv.GetStage(), nullptr);
                EXPECT_FALSE(conv.IsProcessRequired());
                continue;
            }
            ASSERT_NE(conv.GetStage(), nullptr);
            const auto& stage = *conv.GetStage();
            EXPECT_EQ(T(typeid(stage)), table[i][o]);
            EXPECT_EQ(stage.GetNumChannels(), 2);
        }
}

TEST(RealTimeFsConverterPcmOutputHQ, NeverKeepsAnotherPairsStage)
{
    CRealTimeFsConverterPcmOutputHQ conv(2);
    EXPECT_FALSE(conv.SetSampleRates(44100, 44100));  // the stored pair
    EXPECT_TRUE(conv.SetSampleRates(44100, 48000));
    ASSERT_NE(conv.GetStage(), nullptr);
    EXPECT_GT(conv.GetDelayOffsetSeconds(), 0.0);
    EXPECT_FALSE(conv.SetSampleRates(44100, 48000));

    // 352.8 kHz is not one of the six: the 44.1-to-48 kHz stage must not convert it.
    EXPECT_TRUE(conv.SetSampleRates(44100, 352800));
    EXPECT_EQ(conv.GetStage(), nullptr);
    EXPECT_FALSE(conv.IsConversionAvailable());
    EXPECT_EQ(conv.GetDelayOffsetSeconds(), 0.0);
    Block in(441), out(4096);
    EXPECT_EQ(conv.Process(in.ptrs, out.ptrs, 441), 0u);

    // Equal rates copy.
    EXPECT_TRUE(conv.SetSampleRates(48000, 48000));
    EXPECT_TRUE(conv.IsConversionAvailable());
    in.left[3] = 0.25f;
    EXPECT_EQ(conv.Process(in.ptrs, out.ptrs, 441), 441u);
    EXPECT_EQ(out.left[3], 0.25f);
}

// The Rev2 filter designs for DSD-rate, cross-family and same-family pairs, and the exact
// gcd-reduced ratio for rates of neither family.
TEST(RealTimeFsConverterPcmOutputRev2, DesignsFiltersForEachPair)
{
    using D = CRealTimeFsConverterPcmOutputRev2::Design;
    struct Case {
        uint32_t in, out;
        bool decimator;
        D dec;
        D res;
    } cases[] = {
        {2822400, 44100, true, {49, 2822400, 150000, 1, 8, 6.0206}, {256, 352800, 22050, 1, 8, 0}},
        {5644800, 44100, true, {97, 5644800, 150000, 1, 16, 6.0206}, {256, 352800, 22050, 1, 8, 0}},
        {11289600, 48000, true, {193, 11289600, 150000, 1, 32, 6.0206}, {32 * 147, 352800, 22050, 20, 147, 0}},
        {44100, 48000, false, {}, {5120, 44100, 22050, 160, 147, 0}},
        {48000, 44100, false, {}, {32 * 160, 48000, 22050, 147, 160, 0}},
        {88200, 176400, false, {}, {40, 88200, 31500, 2, 1, 0}},
        {192000, 96000, false, {}, {20 * 2, 192000, 31500, 1, 2, 0}},
        {96000, 44100, false, {}, {32 * 320, 96000, 22050, 147, 320, 0}},
        // Rates of neither family: the exact ratio, never a truncated 147-based factor.
        {64000, 48000, false, {}, {32 * 4, 64000, 22050, 3, 4, 0}},
        {44100, 32000, false, {}, {32 * 441, 44100, 14700, 320, 441, 0}},
        // Same family at a ratio that is not a whole number (132.3 kHz is 3 x 44.1 kHz).
        {88200, 132300, false, {}, {20 * 3, 88200, 31500, 3, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out);
        CRealTimeFsConverterPcmOutputRev2 conv(2);
        ASSERT_TRUE(conv.SetSampleRates(c.in, c.out));
        EXPECT_TRUE(conv.IsConversionAvailable());
        EXPECT_EQ(conv.IsDecimatorInUse(), c.decimator);
        EXPECT_TRUE(conv.IsResamplerInUse());
        const D& dec = conv.GetDecimatorDesign();
        const D& res = conv.GetResamplerDesign();
        if (c.decimator) {
            EXPECT_EQ(dec.taps, c.dec.taps);
            EXPECT_EQ(dec.rate, c.dec.rate);
            EXPECT_EQ(dec.cutoff, c.dec.cutoff);
            EXPECT_EQ(dec.down, c.dec.down);
            EXPECT_DOUBLE_EQ(dec.gainDb, c.dec.gainDb);
        }
        EXPECT_EQ(res.taps, c.res.taps);
        EXPECT_EQ(res.rate, c.res.rate);
        EXPECT_EQ(res.cutoff, c.res.cutoff);
        EXPECT_EQ(res.up, c.res.up);
        EXPECT_EQ(res.down, c.res.down);
        EXPECT_EQ(res.gainDb, 0.0);
    }
}

// The tone keeps its frequency and level through each converter and the output count follows
// the exact ratio.
TEST(RealTimeFsConverterPcmOutput, KeepsToneFrequencyLevelAndRatio)
{
    struct Case {
        bool hq;
        uint32_t in, out;
    } cases[] = {{true, 44100, 48000}, {true, 96000, 44100}, {false, 44100, 48000},
                 {false, 64000, 48000}, {false, 88200, 176400}, {false, 44100, 32000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.hq ? "HQ " : "Rev2 ") << c.in << " -> " << c.out);
        const auto conv = MakeConverter(c.hq);
        conv->SetSampleRates(c.in, c.out);
        const size_t n = c.in / 2;  // half a second
        const std::vector<float> out = ConvertAll(*conv, Sine(1000.0, c.in, n));
        const double expected = double(n) * c.out / c.in;
        EXPECT_NEAR(double(out.size()), expected, 0.02 * expected);
        EXPECT_NEAR(ToneFrequency(out, c.out), 1000.0, 0.05);
        float peak = 0.0f;
        for (size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i)
            peak = std::max(peak, std::fabs(out[i]));
        EXPECT_NEAR(peak, 0.5f, 0.005f);
    }
}

// An impulse comes out where the reported delay says: output index (n + delay x in) x out / in.
TEST(RealTimeFsConverterPcmOutput, ReportsItsDelay)
{
    struct Case {
        bool hq;
        uint32_t in, out;
    } cases[] = {{true, 44100, 96000}, {true, 48000, 44100}, {false, 44100, 48000}, {false, 96000, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.hq ? "HQ " : "Rev2 ") << c.in << " -> " << c.out);
        const auto conv = MakeConverter(c.hq);
        conv->SetSampleRates(c.in, c.out);
        const double delay = conv->GetDelayOffsetSeconds();
        EXPECT_GT(delay, 0.0);
        std::vector<float> input(c.in / 4, 0.0f);
        input[2000] = 1.0f;
        const std::vector<float> out = ConvertAll(*conv, input);
        const double expected = (2000.0 + delay * c.in) * c.out / c.in;
        EXPECT_NEAR(double(PeakIndex(out)), expected, 1.5);
        // Reset clears the history: the same input gives the same output again.
        conv->Reset();
        EXPECT_EQ(ConvertAll(*conv, input), out);
    }
}

// A DSD-rate source (+-1 floats) is decimated with a gain of 2 and resampled: a tone at half
// of DSD full scale comes out at full PCM level.
TEST(RealTimeFsConverterPcmOutputRev2, DecimatesDsdRateInputWithGain)
{
    CRealTimeFsConverterPcmOutputRev2 conv(2);
    conv.SetSampleRates(2822400, 44100);
    const std::vector<float> out = ConvertAll(conv, Sine(1000.0, 2822400, 2822400 / 4, 0.25));
    EXPECT_NEAR(double(out.size()), 44100 / 4.0, 50.0);
    EXPECT_NEAR(ToneFrequency(out, 44100), 1000.0, 0.05);
    float peak = 0.0f;
    for (size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.5f, 0.005f);
    const double delay = conv.GetDelayOffsetSeconds();
    EXPECT_GT(delay, 24.0 / 2822400);
}

}  // namespace th_test_daw_realtime_fs_converter_pcm_output
