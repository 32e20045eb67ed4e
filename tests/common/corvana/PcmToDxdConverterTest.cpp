/*
 * Tests the sample-rate converters around the 352.8/384 kHz chain: the factors chosen for an input
 * rate, streaming in blocks of different sizes, and the quality of the filters. A table holds the
 * expected settings, and small helpers compare a converter with a row, stream a signal through it
 * or collect its impulse response. The filter checks are not judged in C++: raw float files and a
 * text list go into a temporary directory, and a Python script reads the list and answers through
 * its exit code. Converters carry filter history from call to call, so a new measurement has to
 * start with Reset.
 */
#include "PcmToDxdConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// The resampling rows follow one pattern: cutoff is half the lower of the input and output rates,
// taps are 96 times down, and latency is half the taps, counted in input samples. From 176400 to
// 88200 that gives 44100 Hz, 192 taps and 96 samples.
struct Expect {
    unsigned up, down, taps, cutoff, latency;  // up = down = 0: bypass
};
// In a row that resamples, rate x up / down has to land on the target rate: 32000 x 12 = 384000
// for dxd and 32000 x 3 = 96000 for reverb.
struct RateRow {
    unsigned rate;
    Expect dxd, reverb;
};

// One row per input rate of the chain: what each converter sets up.
const RateRow kRateTable[] = {
    {44100, {8, 1, 96, 22050, 48}, {2, 1, 96, 22050, 48}},
    {48000, {8, 1, 96, 24000, 48}, {2, 1, 96, 24000, 48}},
    {88200, {4, 1, 96, 44100, 48}, {0, 0, 0, 0, 0}},
    {96000, {4, 1, 96, 48000, 48}, {0, 0, 0, 0, 0}},
    {176400, {2, 1, 96, 88200, 48}, {1, 2, 192, 44100, 96}},
    {192000, {2, 1, 96, 96000, 48}, {1, 2, 192, 48000, 96}},
    {352800, {0, 0, 0, 0, 0}, {1, 4, 384, 44100, 192}},
    {384000, {0, 0, 0, 0, 0}, {1, 4, 384, 48000, 192}},
    {32000, {12, 1, 96, 16000, 48}, {3, 1, 96, 16000, 48}},
};

void CheckSetup(const InputRateConverterBase& c, const Expect& e, unsigned target)
{
    EXPECT_EQ(c.GetOutputSampleRate(), target);
    // The zeros of a bypass row mean that nothing is resampled. They are not factors the resampler
    // should report, so the check ends before it is asked.
    if (e.up == 0) {
        EXPECT_TRUE(c.IsBypass());
        EXPECT_EQ(c.GetInputLatencySamples(), 0u);
        return;
    }
    EXPECT_FALSE(c.IsBypass());
    EXPECT_EQ(c.GetResampler().GetUpFactor(), e.up);
    EXPECT_EQ(c.GetResampler().GetDownFactor(), e.down);
    EXPECT_EQ(c.GetResampler().GetFilterLength(), e.taps);
    EXPECT_EQ(c.GetCutoffHz(), e.cutoff);
    EXPECT_EQ(c.GetInputLatencySamples(), e.latency);
}

// Feeds the same signal to both inputs but collects the first channel only. The converter is not
// reset here, so consecutive calls continue one stream.
std::vector<float> Convert(InputRateConverterBase& c, const std::vector<float>& in, size_t block)
{
    std::vector<float> out;
    // The largest up factor in the table is 12, so 16 floats per input sample plus a margin hold
    // the output of one block.
    std::vector<float> buffer(block * 16 + 16);
    for (size_t at = 0; at < in.size(); at += block) {
        const unsigned n = unsigned(std::min(block, in.size() - at));
        const float* i[2] = {in.data() + at, in.data() + at};
        float* o[2] = {buffer.data(), nullptr};
        const unsigned got = c.Process(i, o, n);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

}  // namespace

TEST(RateConverters, SetUpForEveryInputRate)
{
    for (const auto& row : kRateTable) {
        SCOPED_TRACE(row.rate);
        PcmToDxdConverter dxd(2);
        PreReverbConverter reverb;
        EXPECT_TRUE(dxd.SetInputSampleRate(row.rate));
        EXPECT_TRUE(reverb.SetInputSampleRate(row.rate));
        EXPECT_EQ(dxd.GetInputSampleRate(), row.rate);
        // Multiples of 44100 go to 352800 and 88200, other rates to 384000 and 96000. 32000
        // belongs to the second group, which is what gives it the whole factors 12 and 3.
        CheckSetup(dxd, row.dxd, row.rate % 44100 == 0 ? 352800 : 384000);
        CheckSetup(reverb, row.reverb, row.rate % 44100 == 0 ? 88200 : 96000);
    }
    PostReverbConverter post(2);
    EXPECT_EQ(post.GetResampler().GetUpFactor(), 4u);
    EXPECT_EQ(post.GetResampler().GetDownFactor(), 1u);
    EXPECT_EQ(post.GetResampler().GetFilterLength(), 96u);
    EXPECT_EQ(post.GetInputLatencySamples(), 48u);

    // As constructed: 44.1 kHz to DXD, and a bypassed reverb send at 96 kHz.
    PcmToDxdConverter fresh(2);
    CheckSetup(fresh, kRateTable[0].dxd, 352800);
    PreReverbConverter freshReverb;
    EXPECT_TRUE(freshReverb.IsBypass());
    EXPECT_EQ(freshReverb.GetOutputSampleRate(), 96000u);
}

TEST(RateConverters, BypassCopiesAndTheSameRateKeepsTheHistory)
{
    const std::vector<float> x = testsupport::noise(6000, 7);
    PcmToDxdConverter bypass(2);
    ASSERT_TRUE(bypass.SetInputSampleRate(384000));
    EXPECT_TRUE(testsupport::sameBits(Convert(bypass, x, 1000), x));

    PcmToDxdConverter whole(2), split(2);
    ASSERT_TRUE(whole.SetInputSampleRate(48000));
    ASSERT_TRUE(split.SetInputSampleRate(48000));
    // One call of 6000 is the reference. The other converter gets 700, 700, 700, 400 and then five
    // calls of 700, so lost history at any boundary would change the bits.
    const auto expect = Convert(whole, x, 6000);
    std::vector<float> first(x.begin(), x.begin() + 2500), second(x.begin() + 2500, x.end());
    auto got = Convert(split, first, 700);
    ASSERT_TRUE(split.SetInputSampleRate(48000));  // unchanged: nothing is reset
    const auto more = Convert(split, second, 700);
    got.insert(got.end(), more.begin(), more.end());
    // Every input sample yields its 8 outputs at once, 48000 in all; the latency shows up as delay
    // in the signal, not as missing samples.
    EXPECT_EQ(expect.size(), x.size() * 8);
    EXPECT_TRUE(testsupport::sameBits(got, expect));

    // A rate of 0 is refused and keeps the settings.
    EXPECT_FALSE(split.SetInputSampleRate(0));
    EXPECT_EQ(split.GetInputSampleRate(), 48000u);
    EXPECT_EQ(split.GetOutputSampleRate(), 384000u);
    EXPECT_EQ(split.GetResampler().GetUpFactor(), 8u);
}

namespace {
// The impulse response of a converter at its output rate: for a decimator by M, M impulses at
// successive input offsets, interleaved.
std::vector<float> ImpulseResponse(const std::function<unsigned(const float*, float*)>& process,
                                   std::function<void()> reset, unsigned up, unsigned down, unsigned length)
{
    std::vector<float> response(size_t(length) * up);
    std::vector<float> in(length), out(size_t(length) * up + 16);
    for (unsigned r = 0; r < down; ++r) {
        // Each pass starts from empty history, so its output belongs to one impulse alone.
        reset();
        std::fill(in.begin(), in.end(), 0.0f);
        in[r] = 1.0f;
        const unsigned got = process(in.data(), out.data());
        for (unsigned j = 0; j < got; ++j) {
            // Output j is taken to follow input j x down + down - 1, so this is the lag behind the
            // impulse at r. With down = 4, the impulse at 0 fills lags 3, 7, 11 and the one at 3
            // fills 0, 4, 8; the passes interleave without overlap.
            const size_t t = size_t(j) * down + (down - 1 - r);
            if (t < response.size())
                response[t] = out[j];
        }
    }
    return response;
}
}  // namespace

// The converters' impulse responses against a model of their design in numpy (pass band within
// 0.01 dB, stop band at least the 120 dB design attenuation), and a 44.1 -> 352.8 kHz sweep
// free of images above -120 dBFS.
TEST(RateConverters, FrequencyResponsesMatchTheDesign)
{
    testsupport::TempDir dir;
    std::string list;
    // Writes one response and adds its line to the list. A failed assertion leaves only this
    // lambda, so the test is marked failed but continues without that line.
    auto save = [&](const std::string& name, const std::vector<float>& ir, unsigned rate, unsigned up, unsigned down,
                    unsigned taps, unsigned cutoff, unsigned latency) {
        const std::string path = dir.file(name + ".f32");
        std::vector<uint8_t> bytes(ir.size() * 4);
        std::memcpy(bytes.data(), ir.data(), bytes.size());
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        list += path + " " + std::to_string(rate) + " " + std::to_string(up) + " " + std::to_string(down) + " " +
                std::to_string(taps) + " " + std::to_string(cutoff) + " " + std::to_string(latency) + "\n";
    };
    // These rates cover the up factors 8, 4, 2 and 12.
    for (unsigned rate : {44100u, 88200u, 176400u, 32000u}) {
        PcmToDxdConverter c(1);
        ASSERT_TRUE(c.SetInputSampleRate(rate));
        const unsigned up = c.GetResampler().GetUpFactor();
        // 400 input samples outlast the 96-tap filter, so the response has died away before the
        // recording ends.
        const auto ir = ImpulseResponse(
            [&](const float* i, float* o) { const float* in[1] = {i}; float* out[1] = {o}; return c.Process(in, out, 400); },
            [&] { c.Reset(); }, up, 1, 400);
        save("dxd" + std::to_string(rate), ir, rate, up, 1, 96, c.GetCutoffHz(), c.GetInputLatencySamples());
    }
    // Covers 2/1, 1/2 and 1/4. The 1600 input samples divide evenly by each down factor and
    // outlast the longest filter, 384 taps.
    for (unsigned rate : {44100u, 176400u, 352800u}) {
        PreReverbConverter c;
        ASSERT_TRUE(c.SetInputSampleRate(rate));
        const unsigned up = c.GetResampler().GetUpFactor(), down = c.GetResampler().GetDownFactor();
        const auto ir = ImpulseResponse(
            [&](const float* i, float* o) { const float* in[1] = {i}; float* out[1] = {o}; return c.Process(in, out, 1600); },
            [&] { c.Reset(); }, up, down, 1600);
        save("reverb" + std::to_string(rate), ir, rate, up, down, c.GetResampler().GetFilterLength(), c.GetCutoffHz(),
             c.GetInputLatencySamples());
    }
    {
        PostReverbConverter c(1);
        const auto ir = ImpulseResponse(
            [&](const float* i, float* o) { const float* in[1] = {i}; float* out[1] = {o}; return c.Process(in, out, 400); },
            [&] { c.Reset(); }, 4, 1, 400);
        save("post", ir, 88200, 4, 1, 96, 44100, c.GetInputLatencySamples());
    }
    // The sweep: 20 Hz to 20 kHz over 2 s at full scale.
    {
        // No rate is set: the sweep relies on the constructed default of 44.1 kHz to 352.8 kHz.
        PcmToDxdConverter c(1);
        const size_t n = 88200;
        std::vector<float> sweep(n);
        // The frequency at time t is f0 x exp(t / T x k). With T = 2 s and k = ln 1000 it starts
        // at 20 Hz and reaches 20 kHz at the end.
        const double f0 = 20.0, f1 = 20000.0, T = double(n) / 44100.0, k = std::log(f1 / f0);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / 44100.0;
            sweep[i] = float(std::sin(2 * M_PI * f0 * T / k * (std::exp(t / T * k) - 1.0)));
        }
        std::vector<float> out(n * 8 + 16);
        const float* in[1] = {sweep.data()};
        float* o[1] = {out.data()};
        // Process runs before resize takes effect, so it writes into the full buffer, which is
        // then cut to the samples produced.
        out.resize(c.Process(in, o, unsigned(n)));
        const std::string path = dir.file("sweep.f32");
        std::vector<uint8_t> bytes(out.size() * 4);
        std::memcpy(bytes.data(), out.data(), bytes.size());
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        // The word after the path tells this entry from the responses, which carry numbers there.
        list += path + " sweep\n";
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("list.txt"), list));
    // The files exist only as long as dir does, so the script has to run within this scope.
    const auto r = testsupport::runPythonScript("tests/common/corvana/converter_response.py", {dir.file("list.txt")});
    std::printf("%s", r.output.c_str());
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
