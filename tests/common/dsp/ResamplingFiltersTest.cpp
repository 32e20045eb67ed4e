// The filter stages: design rules (history, delay, filter length, cut-off, Kaiser beta, gain),
// priming, chunking, output counts, hostile designs, the DSD low-pass and linear interpolation.
#include <gtest/gtest.h>

#include "support/SignalSupport.h"

#include <cmath>
#include <random>
#include <vector>

#include "DsdFilter.h"
#include "LinearInterpolation.h"
#include "ResamplingFilters.h"

namespace {

// Feeds the input in blocks of the given sizes (repeated), returns every output sample.
std::vector<float> feed(SignalProcessor& stage, const std::vector<float>& in, const std::vector<size_t>& blocks)
{
    // This scratch buffer is written from its start on each Process call. Eight samples per input
    // sample cover the steepest ratio fed through here, 4/1, even when the whole input goes in as
    // one block.
    std::vector<float> out(in.size() * 8 + 64), all;
    size_t at = 0, k = 0;
    while (at < in.size()) {
        // The sizes repeat and the last block is cut to what remains. With {7, 1000, 3} over 20000
        // samples, 19 rounds take 19190, and then come 7 and 803. The list must not be empty, and
        // at least one size must be above zero or the loop would not end.
        const size_t n = std::min(blocks[k++ % blocks.size()], in.size() - at);
        float* ip[1] = {const_cast<float*>(in.data()) + at};
        float* op[1] = {out.data()};
        const int got = stage.Process(ip, op, int(n));
        // A block may yield fewer or more samples than it holds, so the returned count alone says
        // how much of the scratch is new.
        all.insert(all.end(), out.begin(), out.begin() + got);
        at += n;
    }
    return all;
}

}  // namespace

TEST(ResamplingFilters, KaiserBetaFromTheAttenuation)
{
    // The rule has three pieces: zero below 22 dB, a power law in a - 21 up to 50, then a straight
    // line. At 22 the power law gives 0.5842 + 0.07866 = 0.66286, so beta jumps there instead of
    // rising from zero. At 120 the line gives 13.224 - 0.95874 = 12.26526.
    const std::pair<double, double> cases[] = {{0, 0}, {21.5, 0}, {21.99, 0}, {22, 0.66286}, {35, 0.5842 * std::pow(14, 0.4) + 0.07866 * 14},
                                               {50, 0.1102 * 50 - 0.95874}, {120, 12.26526}, {144, 14.91006}};
    for (const auto& [a, beta] : cases)
        EXPECT_NEAR(PolyphaseResamplingIPP::KaiserBeta(a), beta, 1e-9) << a;
}

TEST(ResamplingFilters, DesignRulesOfTheThreeFrontEnds)
{
    CDecimationFilter dec(2);
    EXPECT_EQ(dec.GetDecimationRate(), 2u);
    EXPECT_EQ(dec.GetOversamplingRate(), 1u);
    EXPECT_FALSE(dec.IsDesigned());
    ASSERT_TRUE(dec.SetFilterCoeffs(193, 96000, 24000, 2, 0.0));
    // The history is half the filter length, rounded down, plus one: 193 / 2 + 1 = 97. The delay
    // reported below is the same number.
    EXPECT_EQ(dec.GetResampler().GetHistoryLength(), 97u);
    EXPECT_EQ(dec.GetResampler().GetFilterLength(), 193u);  // every tap of the odd length
    EXPECT_EQ(dec.GetDelayOffsetInputSamples(), 97u);
    EXPECT_EQ(dec.GetResampler().GetGain(), 1.0f);  // exactly, at 0 dB
    // Priming leaves fill 2H and time H.
    EXPECT_EQ(dec.GetResampler().GetFill(), 194);
    EXPECT_EQ(dec.GetResampler().GetTime(), 97.0);

    COversamplingFilter up(1);
    ASSERT_TRUE(up.SetFilterCoeffs(193, 44100, 22050, 2, 6.0));
    EXPECT_EQ(up.GetDelayOffsetInputSamples(), 49u);  // designed with 193 / 2 = 96 taps
    EXPECT_EQ(up.GetResampler().GetFilterLength(), 96u);
    // The gain is given in dB of amplitude: 6 dB is 10^(6/20), about 1.995. The interpolation
    // factor of 2 does not show up in it.
    EXPECT_NEAR(up.GetResampler().GetGain(), std::pow(10.0, 0.3), 1e-6);
    EXPECT_EQ(up.GetOversamplingRate(), 2u);
    EXPECT_EQ(up.GetDecimationRate(), 1u);

    CFsConverter fs(1);
    ASSERT_TRUE(fs.SetFilterCoeffs(15361, 44100, 22050, 160, 147, 0.0));
    // The tap count is divided by the interpolation factor, 15361 / 160 = 96, so this stage gets
    // the same length and delay as the 193 taps at factor 2 above.
    EXPECT_EQ(fs.GetResampler().GetFilterLength(), 96u);
    EXPECT_EQ(fs.GetDelayOffsetInputSamples(), 49u);
    EXPECT_EQ(fs.GetOversamplingRate(), 160u);
    EXPECT_EQ(fs.GetDecimationRate(), 147u);

    // The attenuation redesigns only a designed stage, and keeps the rest of the design.
    CDecimationFilter later(1);
    later.SetSideLobeAttenuation(144);
    EXPECT_FALSE(later.IsDesigned());
    dec.SetSideLobeAttenuation(60);
    EXPECT_TRUE(dec.IsDesigned());
    EXPECT_EQ(dec.GetDelayOffsetInputSamples(), 97u);
}

TEST(ResamplingFilters, OutputIsTheSameForAnyChunkingAndCountsFollowTheRatio)
{
    const auto in = testsupport::uniformNoise(20000, 7, 0.9f);
    struct Case { unsigned taps, rate, cutoff, L, M; } cases[] = {
        {15361, 44100, 22050, 160, 147}, {56449, 96000, 22050, 147, 320}, {193, 44100, 22050, 2, 1},
        {73, 2822400, 168000, 1, 8}, {2353, 48000, 22050, 147, 160},
        // half-band decimation, decimation by 4, interpolation by 4 (folded taps)
        {481, 88200, 22050, 1, 2}, {57, 352800, 41500, 1, 4}, {57, 88200, 41500, 4, 1},
    };
    for (const auto& c : cases) {
        CFsConverter stage(1);
        // The attenuation is set before the design, so the coefficients are computed once, with
        // 120 dB already in force.
        stage.SetSideLobeAttenuation(120);
        ASSERT_TRUE(stage.SetFilterCoeffs(int(c.taps), c.rate, c.cutoff, c.L, c.M, 0.0));
        const auto whole = feed(stage, in, {in.size()});
        const double expected = double(in.size()) * c.L / c.M;
        // The count is a whole number while the ratio seldom gives one: 20000 * 147 / 320 is
        // 9187.5. Hence the tolerance of one sample either way.
        EXPECT_LE(std::fabs(double(whole.size()) - expected), 1.0) << c.L << "/" << c.M;
        // Single samples, sizes that share no factor with the ratios, and sizes just below, at and
        // above the 4096-sample input buffer.
        for (const std::vector<size_t>& blocks : {std::vector<size_t>{1}, {7, 1000, 3}, {4095}, {4096, 5000}}) {
            // Reset has to bring back the primed state completely; any history or fractional time
            // left from the previous run would change the first outputs.
            stage.Reset();
            // The comparison is exact, so the position between input samples must not depend on
            // where a block ends.
            EXPECT_EQ(feed(stage, in, blocks), whole) << c.L << "/" << c.M << " blocks " << blocks[0];
        }
    }
}

TEST(ResamplingFilters, HostileDesignsAreRefusedAndProduceNothing)
{
    const auto in = testsupport::uniformNoise(512, 3, 0.9f);
    float* ip[1] = {const_cast<float*>(in.data())};
    // The sevens are a marker: the comparison at the end of the refused stages shows that none of
    // them wrote a sample.
    std::vector<float> out(8192, 7.0f);
    float* op[1] = {out.data()};

    CFsConverter undesigned(1);
    EXPECT_EQ(undesigned.Process(ip, op, 512), 0);
    EXPECT_EQ(undesigned.GetDelayOffsetInputSamples(), 0u);

    CDecimationFilter zeroM(1);
    EXPECT_FALSE(zeroM.SetFilterCoeffs(193, 96000, 24000, 0, 0.0));
    COversamplingFilter zeroL(1);
    EXPECT_FALSE(zeroL.SetFilterCoeffs(193, 44100, 22050, 0, 0.0));
    CFsConverter zeroRate(1), longFilter(1), bigStep(1), noTaps(1);
    EXPECT_FALSE(zeroRate.SetFilterCoeffs(193, 0, 22050, 2, 1, 0.0));
    // History beyond the 4096-sample input buffer.
    EXPECT_FALSE(longFilter.SetFilterCoeffs(4100, 48000, 20000, 1, 1, 0.0));
    // One output would step past the kept history: decimation by 16 with 9 taps.
    EXPECT_FALSE(bigStep.SetFilterCoeffs(9, 705600, 20000, 1, 16, 0.0));
    EXPECT_FALSE(noTaps.SetFilterCoeffs(1, 48000, 20000, 1, 1, 0.0));
    // The stages have different classes, so the list needs its element type spelled out. Process
    // and Reset are both called, since a refused stage must withstand either.
    for (SignalProcessor* s : std::initializer_list<SignalProcessor*>{&zeroM, &zeroL, &zeroRate, &longFilter, &bigStep, &noTaps}) {
        EXPECT_EQ(s->Process(ip, op, 512), 0);
        s->Reset();
    }
    EXPECT_EQ(out, std::vector<float>(8192, 7.0f));

    // The largest history that fits still runs.
    CFsConverter longest(1);
    // 4092 taps need a history of 4092 / 2 + 1 = 2047, and priming fills twice that, 4094, which
    // is within 4096. The 4100 taps refused above would need 4102.
    ASSERT_TRUE(longest.SetFilterCoeffs(4092, 48000, 20000, 1, 1, 0.0));
    EXPECT_EQ(feed(longest, testsupport::uniformNoise(10000, 1, 0.9f), {3000}).size(), 10000u);
}

TEST(ResamplingFilters, NullChannelsAreSkipped)
{
    CFsConverter stage(2);
    ASSERT_TRUE(stage.SetFilterCoeffs(193, 44100, 22050, 2, 1, 0.0));
    const auto a = testsupport::uniformNoise(1000, 1, 0.9f);
    std::vector<float> out(2100, 0.0f);
    // Channel 0 has input but nowhere to put its output, and channel 1 the reverse. The returned
    // count still follows the ratio, 1000 * 2.
    float* ip[2] = {const_cast<float*>(a.data()), nullptr};
    float* op[2] = {nullptr, out.data()};
    EXPECT_EQ(stage.Process(ip, op, 1000), 2000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(out[size_t(i)], 0.0f);  // the null input channel is silence
}

TEST(DsdFilter, DesignedAtConstructionAndBytesMatchFloats)
{
    CDsdFilter filter(2);
    EXPECT_EQ(filter.GetDelayOffsetInputSamples(), 36u);
    EXPECT_EQ(filter.GetOversamplingRate(), 1u);
    EXPECT_EQ(filter.GetDecimationRate(), 1u);

    std::mt19937 rng(5);
    std::vector<uint8_t> l(512), r(512);
    for (auto& b : l) b = uint8_t(rng());
    for (auto& b : r) b = uint8_t(rng());
    std::vector<float> fl(4096), fr(4096);
    for (size_t i = 0; i < 4096; ++i) {
        // The first sample in time is the highest bit of a byte, and a set bit is +1. So 0x96
        // stands for +1, -1, -1, +1, -1, +1, +1, -1.
        fl[i] = (l[i / 8] & (0x80 >> (i % 8))) ? 1.0f : -1.0f;
        fr[i] = (r[i / 8] & (0x80 >> (i % 8))) ? 1.0f : -1.0f;
    }
    std::vector<float> expectL(4096), expectR(4096);
    float* in[2] = {fl.data(), fr.data()};
    float* out[2] = {expectL.data(), expectR.data()};
    ASSERT_EQ(filter.Process(in, out, 4096), 4096);

    // Without this the byte run would start on the history of the float run, and the exact
    // comparison would fail.
    filter.Reset();
    std::vector<float> gotL(4096), gotR(4096);
    uint8_t* bytes[2] = {l.data(), r.data()};
    float* got[2] = {gotL.data(), gotR.data()};
    // The count is in samples here too, so 4096 means 512 bytes per channel.
    ASSERT_EQ(filter.Process(bytes, got, 4096), 4096);
    EXPECT_EQ(gotL, expectL);
    EXPECT_EQ(gotR, expectR);

    EXPECT_TRUE(filter.SetFilterCoeffs(129, 2822400, 58500, 0.0));
    // This filter's delay is half the taps, 129 / 2 = 64, without the extra one that the
    // resampling stages add.
    EXPECT_EQ(filter.GetDelayOffsetInputSamples(), 64u);
    EXPECT_FALSE(filter.SetFilterCoeffs(0, 2822400, 58500, 0.0));
    EXPECT_EQ(filter.GetDelayOffsetInputSamples(), 64u);  // the earlier design stays
}

TEST(LinearInterpolation, FactorFourAndLimits)
{
    CLinearInterpolation li(2);
    li.SetOversamplingRate(4);
    float zero = 0.0f, one = 1.0f;
    float out0[4], out1[4];
    const float* in0[2] = {&zero, &zero};
    float* o0[2] = {out0, nullptr};
    EXPECT_EQ(li.Process(in0, o0, 1), 4);
    EXPECT_EQ(std::vector<float>(out0, out0 + 4), (std::vector<float>{0, 0, 0, 0}));
    const float* in1[2] = {&one, &one};
    float* o1[2] = {out1, nullptr};
    EXPECT_EQ(li.Process(in1, o1, 1), 4);
    // The ramp runs from the previous input towards the new one in steps of a quarter, so the
    // output lags by one input sample and the 1 itself would only come with the next call.
    EXPECT_EQ(std::vector<float>(out1, out1 + 4), (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));

    li.SetOversamplingRate(100);
    // Factors above 32 are cut to 32, while zero and negative ones make Process return 0 and write
    // nothing.
    EXPECT_EQ(li.GetOversamplingRate(), 32);
    for (int factor : {0, -3}) {
        li.SetOversamplingRate(factor);
        float sentinel[4] = {9, 9, 9, 9};
        float* o[2] = {sentinel, sentinel};
        EXPECT_EQ(li.Process(in1, o, 1), 0);
        EXPECT_EQ(sentinel[0], 9.0f);
    }
    CLinearInterpolation many(20), none(0);
    many.SetOversamplingRate(2);
    std::vector<float> buf(16, 0.5f);
    std::vector<const float*> ins(20, buf.data());
    std::vector<float*> outs(20, nullptr);
    // Index 7 is the last channel that is looked at. Its four outputs go to buf[4] to buf[7],
    // clear of the two inputs at the front.
    outs[7] = buf.data() + 4;
    EXPECT_EQ(many.Process(ins.data(), outs.data(), 2), 4);  // only 8 channels are looked at
    // No factor was set here, so the count equals the input count even with no channels.
    EXPECT_EQ(none.Process(ins.data(), outs.data(), 2), 2);
}
