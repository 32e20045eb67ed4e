// The partitioned convolvers against numpy's convolution of the whole signal, their partition
// schedule, the arguments they refuse, and the sampling reverb around them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NupolsIPP.h"
#include "SamplingReverb.h"
#include "UpolsIPP.h"
#include "platform/system/RealTime.h"
#include "support/RealTimeProbe.h"
#include "support/TestSupport.h"

namespace {

// A room-like response: noise under an exponential decay, one vector per channel.
std::vector<std::vector<float>> roomResponse(int channels, size_t length, unsigned seed)
{
    // Each channel gets its own seed, so swapped or duplicated channels show up as errors. The
    // decay ends near exp(-3), about 0.05, which keeps the last partitions loud enough to matter.
    std::vector<std::vector<float>> ir;
    for (int c = 0; c < channels; ++c) {
        auto h = testsupport::noise(length, seed + unsigned(c));
        for (size_t n = 0; n < length; ++n)
            h[n] *= float(std::exp(-3.0 * double(n) / double(length)));
        ir.push_back(std::move(h));
    }
    return ir;
}

std::vector<const float*> pointers(const std::vector<std::vector<float>>& v)
{
    // The pointers refer to the vectors inside v, so v has to outlive the result and must not be
    // resized meanwhile.
    std::vector<const float*> p;
    for (const auto& x : v)
        p.push_back(x.data());
    return p;
}

void writeFloats(const std::string& path, const std::vector<float>& v)
{
    // A failed write ends only this helper; the test is marked failed and the caller goes on.
    std::vector<uint8_t> bytes(v.size() * 4);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
}

// Relative RMS error of the outputs against numpy's float64 FFT convolution of the whole input.
double relativeRmsAgainstNumpy(const std::vector<float>& x, const std::vector<std::vector<float>>& ir,
                               const std::vector<std::vector<float>>& y, int delay)
{
    testsupport::TempDir dir;
    // Channels are stored one after another, not interleaved. The script receives the number of
    // channels to split them again, and the delay by which y lags the convolution.
    std::vector<float> h, out;
    for (const auto& c : ir)
        h.insert(h.end(), c.begin(), c.end());
    for (const auto& c : y)
        out.insert(out.end(), c.begin(), c.end());
    writeFloats(dir.file("x.f32"), x);
    writeFloats(dir.file("h.f32"), h);
    writeFloats(dir.file("y.f32"), out);
    const auto r = testsupport::runPythonScript("tests/common/corvana/convolution_reference.py",
                                                {dir.file("x.f32"), dir.file("h.f32"), dir.file("y.f32"),
                                                 std::to_string(ir.size()), std::to_string(delay)});
    // The function returns a value, so a fatal assertion is not possible here.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    // Without a result the error counts as 1.0, far above the 1e-5 the callers allow, so a broken
    // script run cannot pass.
    return kv.count("relative_rms") ? std::stod(kv.at("relative_rms")) : 1.0;
}

// Runs a convolver over x in blocks of B; returns one output vector per channel.
template <class Convolver>
std::vector<std::vector<float>> run(Convolver& conv, const std::vector<float>& x, int channels, int block)
{
    std::vector<std::vector<float>> y(static_cast<size_t>(channels), std::vector<float>(x.size()));
    std::vector<float*> out(static_cast<size_t>(channels));
    // Only whole blocks are processed; a remainder would stay zero in y and count as error, so
    // callers pass a multiple of the block size.
    for (size_t at = 0; at + size_t(block) <= x.size(); at += size_t(block)) {
        for (int c = 0; c < channels; ++c)
            out[size_t(c)] = y[size_t(c)].data() + at;
        conv.process(x.data() + at, out.data());
    }
    return y;
}

}  // namespace

TEST(PartitionedConvolution, ScheduleOfTheLargePartitions)
{
    // In every row p is scale x 128 and k is (length - p) / p rounded up. macs is k / (scale - 2)
    // in whole numbers, and bound is the remainder plus 1. For 48000: p = 1024, k = 46, 46 / 6 = 7
    // remainder 4, hence 7 and 5.
    struct Row {
        int length, scale, p, k, macs, bound;
    };
    const Row rows[] = {{1000, 4, 512, 1, 0, 2},       {48000, 8, 1024, 46, 7, 5},
                        {96000, 8, 1024, 93, 15, 4},   {192000, 16, 2048, 93, 6, 10},
                        {529090, 16, 2048, 258, 18, 7}, {576000, 16, 2048, 281, 20, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(NupolsIPP::estimateOptimizedScale(r.length, 128), r.scale);
        // Silence is enough as a response, since only the partitioning is examined and no audio is
        // run.
        const std::vector<float> ir(size_t(r.length), 0.0f);
        const float* p[] = {ir.data()};
        // The final 0 leaves the scale to the convolver, which has to arrive at the same value as
        // the static estimate above.
        NupolsIPP conv(p, 1, r.length, 128, 0);
        ASSERT_TRUE(conv.IsValid());
        EXPECT_EQ(conv.GetScale(), r.scale);
        EXPECT_EQ(conv.GetLargePartitionSize(), r.p);
        EXPECT_EQ(conv.GetNumberOfTailPartitions(), r.k);
        EXPECT_EQ(conv.GetMacsPerStep(), r.macs);
        EXPECT_EQ(conv.GetStepBound(), r.bound);
    }
}

TEST(PartitionedConvolution, NonUniformEqualsDirectConvolution)
{
    for (int length : {1000, 48000, 96000, 192000, 529090, 576000}) {
        SCOPED_TRACE(length);
        const int channels = length % 2 == 0 ? 2 : 1;
        const auto ir = roomResponse(channels, size_t(length), unsigned(length));
        // The input is rounded down to whole blocks, as run() needs, and is still longer than the
        // response, so even the last tail partition contributes. For 1000 that is 9192 cut to 71 x
        // 128 = 9088 samples.
        const auto x = testsupport::noise((size_t(length) + 8192) / 128 * 128, 5);
        const auto p = pointers(ir);
        NupolsIPP conv(p.data(), channels, length, 128, 0);
        ASSERT_TRUE(conv.IsValid());
        conv.setDryWet(0.0f, 1.0f);
        const auto y = run(conv, x, channels, 128);
        // The delay of 0 means that the tail partitions have to deliver their share on time, with
        // no latency added by the convolver.
        EXPECT_LT(relativeRmsAgainstNumpy(x, ir, y, 0), 1e-5);
    }
}

TEST(PartitionedConvolution, UniformEqualsDirectConvolutionAndMixesDry)
{
    const auto ir = roomResponse(2, 1000, 9);
    const auto x = testsupport::noise(4096, 4);
    const auto p = pointers(ir);
    UpolsIPP conv(p.data(), 2, 1000, 64);
    ASSERT_TRUE(conv.IsValid());
    // 1000 / 64 = 15.6, rounded up.
    EXPECT_EQ(conv.GetNumberOfPartitions(), 16);
    // As constructed the input passes unchanged.
    const auto dry = run(conv, x, 2, 64);
    EXPECT_TRUE(testsupport::sameBits(dry[0], x) && testsupport::sameBits(dry[1], x));
    // The dry run has filled the input history. Without the reset, the end of x would ring into
    // the first wet blocks.
    conv.resetBuffer();
    conv.setDryWet(0.0f, 1.0f);
    EXPECT_LT(relativeRmsAgainstNumpy(x, ir, run(conv, x, 2, 64), 0), 1e-5);

    // resetBuffer forgets the earlier input: the same signal gives the same bits again.
    NupolsIPP nu(p.data(), 2, 1000, 64, 4);
    nu.setDryWet(0.0f, 1.0f);
    // With block 64 and scale 4 the large partitions hold 256 samples, so this response reaches
    // into the tail and the reset has to clear that state too.
    const auto first = run(nu, x, 2, 64);
    nu.resetBuffer();
    const auto again = run(nu, x, 2, 64);
    EXPECT_TRUE(testsupport::sameBits(first[1], again[1]));
}

TEST(PartitionedConvolution, ArgumentsWithoutPartitionsAreRefusedNotFatal)
{
    const std::vector<float> ir(5000, 0.5f);
    const float* one[] = {ir.data()};
    // Three usable pointers, so the channel count is the only reason left to refuse this case.
    const float* three[] = {ir.data(), ir.data(), ir.data()};
    const float* missing[] = {ir.data(), nullptr};
    struct Case {
        const char* name;
        const float* const* ir;
        int channels, length, block, scale;
    };
    // Each case departs in one respect from a valid call: one channel, 5000 samples, block 128,
    // scale 0.
    const Case cases[] = {{"0 channels", one, 0, 5000, 128, 0},   {"3 channels", three, 3, 5000, 128, 0},
                          {"length 0", one, 1, 0, 128, 0},        {"negative length", one, 1, -5, 128, 0},
                          {"block 96", one, 1, 5000, 96, 0},      {"block 0", one, 1, 5000, 0, 0},
                          {"block 2^25", one, 1, 5000, 1 << 25, 0}, {"scale 2", one, 1, 5000, 128, 2},
                          {"scale 3", one, 1, 5000, 128, 3},      {"scale 6", one, 1, 5000, 128, 6},
                          {"no response", nullptr, 1, 5000, 128, 0}, {"missing channel", missing, 2, 5000, 128, 0}};
    // The 7 marks untouched output. All three output pointers share this buffer, so even the
    // three-channel case has somewhere to point.
    std::vector<float> in(128, 1.0f), out(128, 7.0f);
    float* outs[] = {out.data(), out.data(), out.data()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NupolsIPP nu(c.ir, c.channels, c.length, c.block, c.scale);
        EXPECT_FALSE(nu.IsValid());
        // Both calls have to be harmless on a refused convolver, because a caller may still run
        // it.
        nu.process(in.data(), outs);
        nu.resetBuffer();
        // The uniform convolver takes no scale, so the cases that are wrong only in their scale
        // would be valid for it.
        if (c.scale == 0) {
            UpolsIPP u(c.ir, c.channels, c.length, c.block);
            EXPECT_FALSE(u.IsValid());
            u.process(in.data(), outs);
        }
    }
    EXPECT_EQ(out[0], 7.0f);  // refused convolvers write nothing
    // A response shorter than the head is padded, never read beyond its length.
    std::vector<float> shortIr{1.0f};
    // One sample against a head of 4 x 128 = 512: the head alone covers it and no tail partition
    // is needed.
    const float* s[] = {shortIr.data()};
    NupolsIPP shortConv(s, 1, 1, 128, 4);
    ASSERT_TRUE(shortConv.IsValid());
    EXPECT_EQ(shortConv.GetNumberOfTailPartitions(), 0);
}

namespace {

std::vector<std::vector<float>> runReverb(SamplingReverb& r, const std::vector<float>& x, int channels,
                                          const std::vector<unsigned>& pieces)
{
    // The 99 fill exposes samples that Process leaves unwritten. Piece sizes repeat in turn, the
    // last one is cut to what remains, and every call has to give as many samples as it takes.
    std::vector<std::vector<float>> y(static_cast<size_t>(channels), std::vector<float>(x.size(), 99.0f));
    std::vector<float*> out(static_cast<size_t>(channels));
    size_t at = 0, k = 0;
    while (at < x.size()) {
        const unsigned n = unsigned(std::min<size_t>(pieces[k++ % pieces.size()], x.size() - at));
        for (int c = 0; c < channels; ++c)
            out[size_t(c)] = y[size_t(c)].data() + at;
        r.Process(x.data() + at, out.data(), n);
        at += n;
    }
    return y;
}

}  // namespace

TEST(SamplingReverb, UnitImpulsesAndTheTail)
{
    const auto x = testsupport::noise(20000, 21);
    for (size_t at : {size_t(0), size_t(2048 + 5)}) {
        SCOPED_TRACE(at);
        // 200000 samples: S = 16, P = 2048, so an impulse at P + 5 lies in the tail.
        std::vector<std::vector<float>> ir(2, std::vector<float>(200000, 0.0f));
        ir[0][at] = 1.0f;
        ir[1][at] = 1.0f;
        SamplingReverb reverb(2);
        const auto p = pointers(ir);
        ASSERT_TRUE(reverb.SetIRData(p.data(), 96000, 200000));
        ASSERT_TRUE(reverb.HasConvolver());
        EXPECT_EQ(reverb.GetConvolver()->GetLargePartitionSize(), 2048);
        const auto y = runReverb(reverb, x, 2, {128});
        for (int c = 0; c < 2; ++c) {
            double err = 0.0, ref = 0.0;
            for (size_t n = 0; n < x.size(); ++n) {
                // The reverb adds 128 samples of its own to the position of the impulse. For the
                // impulse at 2053 the input reappears from sample 2181 on, with silence before it.
                const double want = n >= 128 + at ? x[n - 128 - at] : 0.0;
                err = std::max(err, std::abs(double(y[size_t(c)][n]) - want));
                ref = std::max(ref, std::abs(want));
            }
            EXPECT_LT(err, 1e-5 * ref);
        }
    }
}

TEST(SamplingReverb, AnySplitOfTheInputGivesTheSameBits)
{
    const auto ir = roomResponse(2, 96000, 3);
    const auto x = testsupport::noise(30000, 8);
    const auto p = pointers(ir);
    SamplingReverb whole(2), split(2);
    ASSERT_TRUE(whole.SetIRData(p.data(), 96000, 96000));
    ASSERT_TRUE(split.SetIRData(p.data(), 96000, 96000));
    // 30000 is not a multiple of 128, so even the single call ends within a block.
    const auto a = runReverb(whole, x, 2, {30000});
    // The sizes lie below, at the edge of and above a block of 128: 1 + 127 completes one exactly,
    // 129 spills into the next and 1024 spans several.
    const auto b = runReverb(split, x, 2, {1, 127, 129, 500, 7, 1024, 64});
    EXPECT_TRUE(testsupport::sameBits(a[0], b[0]));
    EXPECT_TRUE(testsupport::sameBits(a[1], b[1]));
    // The convolution itself, 128 samples late.
    EXPECT_LT(relativeRmsAgainstNumpy(x, ir, a, 128), 1e-5);

    // Reset starts again from silence: the same input gives the same output.
    whole.Reset();
    const auto again = runReverb(whole, x, 2, {30000});
    EXPECT_TRUE(testsupport::sameBits(a[0], again[0]));
}

TEST(SamplingReverb, ResponsesAcceptedAndRefused)
{
    // 576000 samples, 6 s at 96 kHz, is the longest response accepted. The buffer holds one more
    // for the length that is refused.
    const std::vector<float> ones(576001, 0.25f);
    const float* p[] = {ones.data(), ones.data()};
    const auto x = testsupport::noise(1024, 2);
    // Wants exact zeros. Since runReverb fills the output with 99, a Process that wrote nothing
    // would not count as silent. 1024 samples go well past the latency of 128, so a loaded
    // response is heard.
    auto silent = [&](SamplingReverb& r) {
        const auto y = runReverb(r, x, 2, {1024});
        for (const auto& c : y)
            for (float v : c)
                if (v != 0.0f)
                    return false;
        return true;
    };
    SamplingReverb reverb(2);
    EXPECT_TRUE(silent(reverb));  // nothing loaded yet
    EXPECT_TRUE(reverb.SetIRData(p, 96000, 576000));
    EXPECT_EQ(reverb.GetLength96k(), 576000u);
    EXPECT_TRUE(reverb.HasConvolver());
    EXPECT_FALSE(silent(reverb));
    // A refused response also drops the one loaded before, so the reverb falls silent instead of
    // continuing with the old room.
    EXPECT_FALSE(reverb.SetIRData(p, 96000, 576001));
    EXPECT_FALSE(reverb.HasConvolver());
    EXPECT_TRUE(silent(reverb));
    // Loaded again so that the refusal of 48 kHz has a working response to drop.
    EXPECT_TRUE(reverb.SetIRData(p, 96000, 1000));
    EXPECT_FALSE(reverb.SetIRData(p, 48000, 1000));
    EXPECT_TRUE(silent(reverb));
    EXPECT_FALSE(reverb.SetIRData(p, 0, 1000));
    EXPECT_FALSE(reverb.SetIRData(nullptr, 96000, 1000));
    EXPECT_FALSE(reverb.SetSampleRate(44100));
    EXPECT_EQ(reverb.GetSampleRate(), 96000u);
    EXPECT_FALSE(reverb.SetIRFilePath("/nonexistent/ir.wav"));
    EXPECT_FALSE(reverb.HasConvolver());
}

TEST(SamplingReverb, At88200TheResampledResponseIsUsed)
{
    // A 1 kHz tone burst at 96 kHz: at 88.2 kHz the same tone, length x 147 / 160.
    const unsigned frames = 96000;
    std::vector<float> ir(frames);
    for (unsigned n = 0; n < frames; ++n)
        ir[n] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * n / 96000.0));
    const float* p[] = {ir.data()};
    SamplingReverb reverb(1);
    ASSERT_TRUE(reverb.SetIRData(p, 96000, frames));
    // The response was given at 96 kHz; changing the rate alone has to bring in the resampled one.
    ASSERT_TRUE(reverb.SetSampleRate(88200));
    EXPECT_EQ(reverb.GetSampleRate(), 88200u);
    ASSERT_TRUE(reverb.HasConvolver());
    // 88200 / 96000 = 147 / 160, so one second of response becomes 88200 samples.
    const double expected = frames * 147.0 / 160.0;
    EXPECT_NEAR(double(reverb.GetLength88k()), expected, 1.0);

    // An impulse in: out comes the 88.2 kHz response, 128 samples late, aligned with the
    // 96 kHz one (the resampler's whole-sample delay removed; the fraction of a sample that
    // remains is 121 x 147 / 160 - 111): a 1 kHz sine at the new rate.
    const double fraction = 121.0 * 147.0 / 160.0 - 111.0;
    std::vector<float> x(20000, 0.0f);
    x[0] = 1.0f;
    const auto y = runReverb(reverb, x, 1, {333});
    double err = 0.0;
    // The range skips the onset, where the tone is not yet a steady sine, and stays inside the
    // 20000 samples rendered.
    for (unsigned n = 2000; n < 19000; ++n) {
        // fraction is 111.16875 - 111 = 0.16875 of an output sample. The amplitude has to remain
        // 0.5, so resampling must not change the level.
        const double want = 0.5 * std::sin(2.0 * M_PI * 1000.0 * (n - 128 - fraction) / 88200.0);
        err = std::max(err, std::abs(double(y[0][n]) - want));
    }
    EXPECT_LT(err, 2e-3);
    ASSERT_TRUE(reverb.SetSampleRate(96000));
    // Going back needs no second SetIRData. The count is (length - p) / p rounded up, 93, as in
    // the 96000 row of the schedule test.
    EXPECT_EQ(reverb.GetConvolver()->GetNumberOfTailPartitions(), (96000 - 1024 + 1023) / 1024);
}

TEST(SamplingReverb, WaveFileResponsesMonoFillsTheFirstChannel)
{
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox missing";
    testsupport::TempDir dir;
    // The space and the umlaut check that such a path gets through both the shell quoting and the
    // file reader.
    const std::string mono = dir.file("Kirche mono ü.wav");
    testsupport::runOrFail("sox -n -r 96000 -c 1 -b 24 " + testsupport::shellQuote(mono) +
                           " synth 0.5 sine 1000 vol 0.5");
    SamplingReverb reverb(2);
    ASSERT_TRUE(reverb.SetIRFilePath(mono));
    // 0.5 s at 96 kHz.
    EXPECT_EQ(reverb.GetLength96k(), 48000u);
    std::vector<float> x(2000, 0.0f);
    x[0] = 1.0f;
    const auto y = runReverb(reverb, x, 2, {128});
    double left = 0.0, right = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        left = std::max(left, double(std::abs(y[0][n])));
        right = std::max(right, double(std::abs(y[1][n])));
    }
    // After the latency, 1872 samples of response remain, over 19 periods of the tone, so its peak
    // of 0.5 is reached.
    EXPECT_GT(left, 0.4);
    EXPECT_EQ(right, 0.0);

    const std::string at48k = dir.file("48k.wav");
    testsupport::runOrFail("sox -n -r 48000 -c 2 -b 16 " + testsupport::shellQuote(at48k) + " synth 0.1 sine 1000");
    // A file at another rate is refused, not resampled.
    EXPECT_FALSE(reverb.SetIRFilePath(at48k));
    const std::string tooLong = dir.file("long.wav");
    // 6.01 s at 96 kHz is 576960 samples, just over the limit of 576000.
    testsupport::runOrFail("sox -n -r 96000 -c 2 -b 16 " + testsupport::shellQuote(tooLong) + " synth 6.01 sine 1000");
    EXPECT_FALSE(reverb.SetIRFilePath(tooLong));
    EXPECT_FALSE(reverb.HasConvolver());
}

TEST(SamplingReverb, ProcessAllocatesNothing)
{
    // The longest accepted response gives the largest tail, and so the most work inside Process.
    const auto ir = roomResponse(2, 576000, 1);
    const auto p = pointers(ir);
    SamplingReverb reverb(2);
    ASSERT_TRUE(reverb.SetIRData(p.data(), 96000, 576000));
    const auto x = testsupport::noise(96000, 6);
    std::vector<float> a(512), b(512);
    float* out[] = {a.data(), b.data()};
    // The counters are cleared after the setup, which is allowed to allocate.
    rtprobe::reset();
    {
        // The section ends with these braces, so only the Process calls run inside it and the
        // counters are read afterwards.
        platform::RealTimeSection section;
        // 500 is not a multiple of 128, so the calls complete differing numbers of blocks. The
        // 96000 samples also span many large partitions of 2048, so the tail work is measured too.
        for (size_t at = 0; at + 500 <= x.size(); at += 500)
            reverb.Process(x.data() + at, out, 500);
    }
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.sleeps, 0u);
}
