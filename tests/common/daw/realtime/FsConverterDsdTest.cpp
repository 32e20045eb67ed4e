// The real-time DSD converters: their filter designs, counts and delays, the direct converter's
// gain-driven switch, block-size independence and the real-time promise.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "FirLpfCoeffs.h"
#include "FsConverterDsdDecimation.h"
#include "FsConverterDsdDirect.h"
#include "FsConverterDsdInterpolation.h"
#include "FsConverterDsdInterpolationRev2.h"
#include "RealTimeProbe.h"
#include "platform/system/RealTime.h"

namespace {

using Bits = std::vector<std::vector<uint8_t>>;
using Floats = std::vector<std::vector<float>>;

// One generator fills the channels in turn, so they hold different bits, while the fixed seed
// makes a failure repeatable.
Bits RandomBits(int channels, size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    Bits bits(static_cast<size_t>(channels), std::vector<uint8_t>(bytes));
    for (auto& ch : bits)
        for (auto& b : ch)
            b = uint8_t(rng());
    return bits;
}

// Feeds the bits in calls of the given sizes (bytes, repeated) and gathers the output.
Floats RunConverter(CFsConverterDsdBase& conv, const Bits& bits, const std::vector<size_t>& callBytes, size_t outFactorNum,
           size_t outFactorDen)
{
    const int channels = int(bits.size());
    const size_t total = bits[0].size();
    // Room for the full ratio plus 64 spare samples, multiplied before dividing so that a ratio
    // below one keeps its value: 40000 bytes at 1/4 give 320000 / 4 + 64 = 80064.
    Floats out(size_t(channels), std::vector<float>(total * 8 * outFactorNum / outFactorDen + 64));
    size_t in = 0, made = 0, call = 0;
    while (in < total) {
        // The sizes are used in rotation until the input runs out, and the last call is cut to the
        // bytes that remain.
        const size_t n = std::min(callBytes[call++ % callBytes.size()], total - in);
        std::vector<uint8_t*> ip;
        std::vector<float*> op;
        for (int c = 0; c < channels; ++c) {
            // The input pointer moves in bytes and the output pointer in samples made so far, so
            // successive calls join without a gap. Process takes non-const pointers, hence the
            // cast.
            ip.push_back(const_cast<uint8_t*>(bits[size_t(c)].data()) + in);
            op.push_back(out[size_t(c)].data() + made);
        }
        // Process counts its input in one-bit samples, eight to the byte.
        made += conv.Process(ip.data(), op.data(), uint32_t(n * 8));
        in += n;
    }
    // Cutting to the count Process returned lets callers check the number of samples from the
    // vector's size.
    for (auto& ch : out)
        ch.resize(made);
    return out;
}

// The impulse response of the low-pass seen through the direct converter with its filter on:
// one bit set in a field of zeros differs from all zeros by twice the taps.
std::vector<double> DirectImpulseResponse(bool highQuality, size_t taps)
{
    // A new converter for each run gives both the same starting history, so whatever that history
    // adds cancels in the subtraction.
    auto respond = [&](bool withBit) {
        CFsConverterDsdDirect conv(1, highQuality);
        conv.OnGainChanged(0.1f);
        // 32 bytes give 256 output samples, more than the 81 read for the longer filter (73 taps
        // and 8 beyond).
        Bits bits(1, std::vector<uint8_t>(32, 0x00));
        // The most significant bit is the first sample in time, so tap 0 appears at output 0.
        if (withBit)
            bits[0][0] = 0x80;
        return RunConverter(conv, bits, {32}, 1, 1)[0];
    };
    const auto a = respond(true), b = respond(false);
    std::vector<double> h(taps);
    // Setting the bit moves that sample from -1 to +1, a step of 2, which the halving takes out.
    for (size_t k = 0; k < taps; ++k)
        h[k] = (double(a[k]) - double(b[k])) / 2.0;
    return h;
}

TEST(FsConverterDsd, LowPassDesignsMatchTheKaiserSincAt2822400Hz)
{
    struct Case {
        bool hq;
        double attenuation;
        int taps;
        int cutoff;
        unsigned delay;
    };
    // The delays are those of symmetric filters, half of the taps less one: (33 - 1) / 2 = 16 and
    // (73 - 1) / 2 = 36.
    for (const Case& c : {Case{false, 27.0, 33, 68900, 16}, Case{true, 35.0, 73, 68000, 36}}) {
        SCOPED_TRACE(c.taps);
        CFirLpfCoeffs ref;
        ref.SetSampleRate(2822400);
        ref.SetCutoffFreq(c.cutoff);
        ref.SetSideLobeAttenuation(c.attenuation);
        ref.SetFilterLength(c.taps);
        ref.SetGain(0.0);
        ref.CalcFreqCoeffs();
        const auto h = DirectImpulseResponse(c.hq, size_t(c.taps) + 8);
        // The 8 positions past the last tap must be zero, so a filter longer than its design fails
        // as well as one with wrong taps.
        for (int k = 0; k < c.taps + 8; ++k)
            ASSERT_NEAR(h[size_t(k)], k < c.taps ? ref.GetFilterCoeff(k) : 0.0, 2e-6) << "tap " << k;
        CFsConverterDsdInterpolationRev2 rev2(2, c.hq);
        EXPECT_EQ(rev2.GetDelayOffsetInputSamples(), c.delay);
    }
}

TEST(FsConverterDsd, ResamplingStagesHaveTheirDesigns)
{
    CFsConverterDsdDecimation dec(2, false);
    EXPECT_EQ(dec.GetDecimationRate(), 2);
    EXPECT_EQ(dec.GetDecimationFilter().GetResampler().GetDownFactor(), 2u);
    EXPECT_EQ(dec.GetDecimationFilter().GetResampler().GetFilterLength(), 17u);  // every one of the 17 taps
    // The rate is changed on an existing converter, which must replace both the factor and the
    // filter.
    dec.SetDecimationRate(4);
    EXPECT_EQ(dec.GetDecimationRate(), 4);
    EXPECT_EQ(dec.GetDecimationFilter().GetResampler().GetDownFactor(), 4u);
    EXPECT_EQ(dec.GetDecimationFilter().GetResampler().GetFilterLength(), 33u);  // every one of the 33 taps
    dec.SetDecimationRate(3);  // not a rate: the quarter stays
    EXPECT_EQ(dec.GetDecimationRate(), 4);
    EXPECT_EQ(dec.GetDecimationFilter().GetResampler().GetDownFactor(), 4u);

    CFsConverterDsdInterpolation hq(2, true);
    EXPECT_EQ(hq.GetOversamplingFilter().GetResampler().GetUpFactor(), 2u);
    EXPECT_EQ(hq.GetOversamplingFilter().GetResampler().GetFilterLength(), 8u);  // 17 output taps / 2
}

TEST(FsConverterDsd, RequiredInputAndDelayFollowTheConverter)
{
    CFsConverterDsdDirect direct(2, false);
    EXPECT_EQ(direct.GetRequiredInputSamples(4096), 4096u);
    EXPECT_EQ(direct.GetDelayOffsetInputSamples(), 0u);

    CFsConverterDsdInterpolationRev2 rev2(2, false);
    // At four times the rate 4096 outputs need 4096 / 4 = 1024 inputs. The delay is counted in
    // input samples, so it stays at the low-pass's 16.
    rev2.SetInterpolationRate(4);
    EXPECT_EQ(rev2.GetRequiredInputSamples(4096), 1024u);
    EXPECT_EQ(rev2.GetDelayOffsetInputSamples(), 16u);
    rev2.SetInterpolationRate(2);
    EXPECT_EQ(rev2.GetRequiredInputSamples(4096), 2048u);

    CFsConverterDsdInterpolation hq(2, true);
    EXPECT_EQ(hq.GetRequiredInputSamples(4096), 2048u);
    EXPECT_EQ(hq.GetDelayOffsetInputSamples(), 36u + hq.GetOversamplingFilter().GetResampler().GetHistoryLength());

    for (int rate : {2, 4}) {
        CFsConverterDsdDecimation dec(2, false);
        dec.SetDecimationRate(rate);
        EXPECT_EQ(dec.GetRequiredInputSamples(4096), 4096u * unsigned(rate));
        // The low-pass's 16 samples are counted at the reduced rate, so in input samples they
        // become 32 at a rate of 2 and 64 at 4, on top of the decimation filter's own history.
        EXPECT_EQ(dec.GetDelayOffsetInputSamples(),
                  dec.GetDecimationFilter().GetResampler().GetHistoryLength() + 16u * unsigned(rate));
    }
}

TEST(FsConverterDsd, DirectConverterPassesBitsUntilTheGainRises)
{
    CFsConverterDsdDirect conv(2, false);
    const Bits bits = RandomBits(2, 1024, 1);
    // Compares with exact +1 and -1, since unfiltered bits need no rounding. Sample 10, for
    // example, is in byte 1, shifted down by 7 - 2 = 5.
    auto exact = [&](const Floats& out) {
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < out[c].size(); ++i)
                if (out[c][i] != ((bits[c][i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f))
                    return false;
        return true;
    };
    Floats out = RunConverter(conv, bits, {1024}, 1, 1);
    EXPECT_EQ(out[0].size(), 8192u);
    EXPECT_TRUE(exact(out));
    EXPECT_FALSE(conv.IsDsdFilterProcessed());

    conv.OnGainChanged(0.1f);
    EXPECT_FALSE(conv.IsDsdFilterProcessed());  // until the next block
    // The gain change takes effect inside this call, and the reported delay follows it from 0 to
    // 16.
    out = RunConverter(conv, bits, {1024}, 1, 1);
    EXPECT_TRUE(conv.IsDsdFilterProcessed());
    EXPECT_FALSE(exact(out));
    EXPECT_EQ(conv.GetDelayOffsetInputSamples(), 16u);
    float peak = 0;
    for (float v : out[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.9f);  // band-limited, no longer +-1

    conv.OnGainChanged(0.0f);
    out = RunConverter(conv, bits, {1024}, 1, 1);
    // Exact from the first sample, so nothing of the filtered block may leak into the output after
    // switching back.
    EXPECT_TRUE(exact(out));
    EXPECT_FALSE(conv.IsDsdFilterProcessed());
    EXPECT_EQ(conv.GetDelayOffsetInputSamples(), 0u);
}

// Holds a factory and not a converter, because the tests need fresh instances with no history,
// sometimes two of the same kind.
struct Made {
    std::function<std::unique_ptr<CFsConverterDsdBase>()> make;
    size_t num, den;  // output samples per input sample
    const char* name;
};

std::vector<Made> AllConverters()
{
    return {
        {[] {
             auto c = std::make_unique<CFsConverterDsdDirect>(2, false);
             // The gain is raised before the first block, so this entry runs filtered from the
             // start; the other direct entry keeps its initial gain and passes bits through.
             c->OnGainChanged(3.0f);
             return c;
         },
         1, 1, "direct filtered"},
        {[] { return std::make_unique<CFsConverterDsdDirect>(2, true); }, 1, 1, "direct"},
        {[] {
             auto c = std::make_unique<CFsConverterDsdInterpolationRev2>(2, false);
             c->SetInterpolationRate(4);
             return c;
         },
         4, 1, "rev2 x4"},
        {[] { return std::make_unique<CFsConverterDsdInterpolationRev2>(2, false); }, 2, 1, "rev2 x2"},
        {[] { return std::make_unique<CFsConverterDsdInterpolation>(2, true); }, 2, 1, "oversampling x2"},
        {[] { return std::make_unique<CFsConverterDsdDecimation>(2, false); }, 1, 2, "decimation /2"},
        {[] {
             auto c = std::make_unique<CFsConverterDsdDecimation>(2, true);
             c->SetDecimationRate(4);
             return c;
         },
         1, 4, "decimation /4"},
    };
}

TEST(FsConverterDsd, OutputDoesNotDependOnHowTheInputIsSplit)
{
    // 40000 bytes are 320000 samples, which divide evenly by 2 and 4, so the expected counts are
    // whole.
    const Bits bits = RandomBits(2, 40000, 7);
    for (const Made& m : AllConverters()) {
        SCOPED_TRACE(m.name);
        auto whole = m.make();
        auto split = m.make();
        const Floats a = RunConverter(*whole, bits, {40000}, m.num, m.den);
        // Single bytes, odd sizes and large blocks put call borders at many places in the filters'
        // history. The sizes sum to 13325 bytes, so three rounds leave 25, taken as 1, 3 and a
        // shortened 21.
        const Floats b = RunConverter(*split, bits, {1, 3, 1025, 7, 4096, 8191, 2}, m.num, m.den);
        EXPECT_EQ(a[0].size(), bits[0].size() * 8 * m.num / m.den);
        ASSERT_EQ(a[0].size(), b[0].size());
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < a[c].size(); ++i)
                ASSERT_EQ(a[c][i], b[c][i]) << "channel " << c << " sample " << i;
        // A request of nothing, or of less than a byte, gives nothing.
        uint8_t byte = 0x69;
        uint8_t* in[2] = {&byte, &byte};
        float sink[2][8];
        float* out[2] = {sink[0], sink[1]};
        EXPECT_EQ(whole->Process(in, out, 0), 0u);
        EXPECT_EQ(whole->Process(in, out, 7), 0u);
        // Reset clears the history: the same bits give the same output again.
        whole->Reset();
        // Matching the first run also shows that Reset keeps the settings, such as the
        // interpolation rate and the raised gain.
        const Floats again = RunConverter(*whole, bits, {40000}, m.num, m.den);
        EXPECT_EQ(again, a);
    }
}

TEST(FsConverterDsd, ProcessNeitherAllocatesLocksNorSleeps)
{
    const Bits bits = RandomBits(2, 16384, 9);
    for (const Made& m : AllConverters()) {
        SCOPED_TRACE(m.name);
        auto conv = m.make();
        // Eight samples per byte times 4, the largest ratio in the list; allocated here, ahead of
        // the measured section.
        Floats out(2, std::vector<float>(bits[0].size() * 8 * 4));
        uint8_t* in[2] = {const_cast<uint8_t*>(bits[0].data()), const_cast<uint8_t*>(bits[1].data())};
        float* op[2] = {out[0].data(), out[1].data()};
        uint32_t made = 0;
        // Clears what building the converter and the buffers has counted.
        rtprobe::reset();
        {
            // The braces end the section before the counts are read and the checks run. The
            // converter is new, so anything it put off until its first block is counted too.
            platform::RealTimeSection section;
            made = conv->Process(in, op, uint32_t(bits[0].size() * 8));
            conv->IsDsdFilterProcessed();
            conv->GetRequiredInputSamples(4096);
        }
        const auto counts = rtprobe::counts();
        EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.locks << " locks, "
                                      << counts.sleeps << " sleeps";
        // Shows that the measured call did convert the whole block: 131072 samples in give 32768
        // out at 1/4.
        EXPECT_EQ(made, bits[0].size() * 8 * m.num / m.den);
    }
}

}  // namespace
