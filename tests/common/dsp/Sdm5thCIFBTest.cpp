/*
 * Checks the one-bit modulator bit for bit against a Python reference, between its plain and
 * vector paths and across block sizes, and then its handling of silence, clipping and non-finite
 * input. Modulate feeds float channels in blocks and collects packed bytes, eight samples to a
 * byte; the modulator keeps its state between calls, so consecutive calls continue one stream.
 * Reading the clip report or the peak changes what the next read returns, so the order of those
 * calls matters. Tests that compare different block splits switch dither off first. The last test
 * covers the separate packing of sign bits into bytes.
 */
#include "Sdm5thCIFB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "DirectDsdGeneratorSignToDsd.h"
#include "support/TestSupport.h"
#include "util/PcmUtil.h"

namespace {

using Channels = std::vector<std::vector<float>>;
using Bytes = std::vector<std::vector<uint8_t>>;

// Feeds `signal` (one vector per channel) in blocks of the given sizes, cycling through them;
// returns every channel's bytes.
Bytes Modulate(CSdm5thCIFB& sdm, const Channels& signal, const std::vector<int>& blocks)
{
    // There must be at least one channel, and the first one's length is taken for all of them.
    const int channels = int(signal.size());
    const size_t length = signal[0].size();
    // The extra byte is for samples held from an earlier call: with 7 waiting, a single new sample
    // completes a byte although 1 / 8 is 0.
    Bytes out(channels, std::vector<uint8_t>(length / 8 + 1));
    size_t at = 0, written = 0;
    for (size_t b = 0; at < length; ++b) {
        const int n = int(std::min<size_t>(size_t(blocks[b % blocks.size()]), length - at));
        std::vector<const float*> in;
        std::vector<uint8_t*> dst;
        for (int c = 0; c < channels; ++c) {
            in.push_back(signal[c].data() + at);
            // written counts bits and grows by whole bytes only, so written / 8 is the next free
            // byte.
            dst.push_back(out[c].data() + written / 8);
        }
        written += size_t(sdm.Process(in.data(), dst.data(), n));
        at += size_t(n);
    }
    // Samples that do not fill a byte stay in the modulator: 8191 samples into a fresh one give
    // 1023 bytes and leave 7 waiting for the next call.
    for (auto& c : out)
        c.resize(written / 8);
    return out;
}

Channels Sine(int channels, size_t length, double amplitude, double cyclesPerSample)
{
    Channels s(channels, std::vector<float>(length));
    // Each channel is shifted by one radian from the one before, so swapped or mixed channels
    // would show up in the comparisons.
    for (int c = 0; c < channels; ++c)
        for (size_t j = 0; j < length; ++j)
            s[c][j] = float(amplitude * std::sin(2 * std::numbers::pi * cyclesPerSample * double(j) + c));
    return s;
}

// Mean of the bits as +-1 values: the modulator's DC gain is 1, so it follows a DC input.
double MeanLevel(const std::vector<uint8_t>& bytes)
{
    long sum = 0;
    // This is ones minus zeros. A byte with five ones gives 2 * 5 - 8 = 2, which is 2 / 8 = 0.25,
    // and 0x96 with its four ones gives 0. The vector must not be empty.
    for (uint8_t b : bytes)
        sum += 2 * std::popcount(unsigned(b)) - 8;
    return double(sum) / (8.0 * double(bytes.size()));
}

TEST(Sdm5thCIFB, MatchesThePlainRecursionWrittenInNumpy)
{
    // Blocks at each dither level (below 0.0078, below 0.036, louder) and one that clips, in
    // sizes that leave samples waiting in the delay line, for three channels; the silence
    // before the first signal leaves some waiting too.
    constexpr int kChannels = 3;
    // Each pair is a sample count and an amplitude. One modulator takes all the blocks in turn, so
    // samples left over from one are finished in the next.
    const std::vector<std::pair<int, double>> blocks = {
        {61, 0.0}, {1001, 0.005}, {999, 0.02}, {515, 0.3}, {800, 0.9}, {203, 0.001}};
    testsupport::TempDir dir;
    std::vector<uint8_t> file;
    Bytes ours(kChannels);
    CSdm5thCIFB sdm(kChannels);
    size_t phase = 0;
    for (auto [n, amplitude] : blocks) {
        Channels block = Sine(kChannels, size_t(n), amplitude, 0.013);
        // Each block in the file is its length followed by one whole channel after another. The
        // floats are stored as their raw bits, little-endian, so both sides start from identical
        // values.
        testsupport::putLE(file, uint32_t(n), 4);
        for (auto& ch : block)
            for (float v : ch) {
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                testsupport::putLE(file, bits, 4);
            }
        std::vector<uint8_t> out[kChannels];
        const float* in[kChannels];
        uint8_t* dst[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            out[c].resize(size_t(n) / 8 + 1);
            in[c] = block[c].data();
            dst[c] = out[c].data();
        }
        const int bits = sdm.Process(in, dst, n);
        for (int c = 0; c < kChannels; ++c)
            ours[c].insert(ours[c].end(), out[c].begin(), out[c].begin() + bits / 8);
        phase += size_t(n);
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("in.raw"), file));
    const std::string script = std::string(TONEHAVEN_SOURCE_DIR) + "/tests/common/dsp/sdm_reference.py";
    // The closing 3 is the number of channels and has to change together with kChannels.
    const auto r = testsupport::run(testsupport::shellQuote(testsupport::python()) + " " +
                                    testsupport::shellQuote(script) + " " +
                                    testsupport::shellQuote(dir.file("in.raw")) + " " +
                                    testsupport::shellQuote(dir.file("out.raw")) + " 3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<uint8_t> theirs = testsupport::readFile(dir.file("out.raw"));

    // The reference writes each block's channels one after the other; regroup ours likewise.
    std::vector<uint8_t> expected;
    size_t offset[kChannels] = {};
    int held = 0;
    for (auto [n, amplitude] : blocks) {
        // Recomputes how many bytes each call returned, from the samples still waiting: 61 gives 7
        // bytes and holds 5, then 5 + 1001 = 1006 gives 125 and holds 6. offset then walks through
        // each channel's joined bytes by these amounts.
        const int bytes = (held + n) / 8;
        held = (held + n) % 8;
        for (int c = 0; c < kChannels; ++c) {
            expected.insert(expected.end(), ours[c].begin() + long(offset[c]), ours[c].begin() + long(offset[c] + size_t(bytes)));
            offset[c] += size_t(bytes);
        }
    }
    ASSERT_EQ(theirs.size(), expected.size());
    EXPECT_TRUE(theirs == expected);
}

// Held silence and silent blocks of any size keep every sample's place: a stream started 3
// samples late, or after 13 samples of digital silence in blocks of 5, 5 and 3 (one byte of the
// silence pattern, 5 samples held), carries the pattern's bytes and then the bits of a stream
// with the rest of the silence in front; the loop counts every sample it took.
TEST(Sdm5thCIFB, HeldSilenceAndSilentBlocksKeepEverySamplesPlace)
{
    const Channels tone = Sine(2, 2048, 0.25, 0.01);
    for (int lead : {3, 13}) {
        SCOPED_TRACE(lead);
        auto behind = [&](int zeros) {
            Channels padded(2);
            for (int c = 0; c < 2; ++c) {
                padded[c].assign(size_t(zeros), 0.0f);
                padded[c].insert(padded[c].end(), tone[c].begin(), tone[c].end());
            }
            return padded;
        };
        CSdm5thCIFB plain(2);
        plain.EnableDither(false);
        // A lead of 13 becomes one pattern byte, inserted below, and 5 zeros that share a block
        // with the tone. A lead of 3 has no full byte, just the 3 zeros.
        Bytes expected = Modulate(plain, behind(lead % 8), {2048 + lead % 8});
        for (auto& c : expected)
            c.insert(c.begin(), size_t(lead / 8), uint8_t(0x96));

        CSdm5thCIFB late(2);
        late.EnableDither(false);
        Bytes got;
        if (lead < 8) {
            late.HoldSilence(lead);
            got = Modulate(late, tone, {2048});
        } else {
            // The first 5 zeros give no byte, the next 5 complete one and leave 2, and the last 3
            // bring the held count to 5 before the tone arrives.
            got = Modulate(late, behind(lead), {5, 5, 3, 2048});
        }
        // Samples announced through HoldSilence are not counted as input, whereas zeros passed to
        // Process are: 2048 against 2061.
        EXPECT_EQ(late.GetLoopInputSamples(), uint64_t(lead < 8 ? 2048 : 2048 + lead));
        ASSERT_EQ(got[0].size(), expected[0].size());
        EXPECT_TRUE(got == expected);
    }
}

TEST(Sdm5thCIFB, SilenceBeforeTheFirstSignalIsThePatternAndLeavesItUnstarted)
{
    CSdm5thCIFB sdm(2);
    const Channels zeros(2, std::vector<float>(4096, 0.0f));
    Bytes out = Modulate(sdm, zeros, {4096});
    for (const auto& ch : out) {
        ASSERT_EQ(ch.size(), 512u);
        EXPECT_EQ(std::count(ch.begin(), ch.end(), 0x96), 512);
    }
    EXPECT_EQ(sdm.GetDelayValue(0, 0), 0.0f);  // nothing was modulated

    // Zeros after a signal are modulated: an idle pattern, not the silence bytes.
    Modulate(sdm, Sine(2, 4096, 0.25, 0.01), {4096});
    out = Modulate(sdm, zeros, {4096});
    // After a signal the integrators are no longer at rest, so zeros yield varying bytes whose
    // mean is still close to zero.
    EXPECT_LT(std::count(out[0].begin(), out[0].end(), 0x96), 512);
    EXPECT_NEAR(MeanLevel(out[0]), 0.0, 0.01);

    // Reset makes it unstarted again.
    sdm.Reset();
    out = Modulate(sdm, zeros, {4096});
    EXPECT_EQ(std::count(out[1].begin(), out[1].end(), 0x96), 512);
}

TEST(Sdm5thCIFB, BlockSizesDoNotChangeTheBitsWithoutDither)
{
    const Channels signal = Sine(2, 8192, 0.3, 0.002);
    for (bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector" : "plain");
        CSdm5thCIFB whole(2), split(2), odd(2);
        for (auto* s : {&whole, &split, &odd}) {
            s->EnableDither(false);
            s->UseVectorPath(vector);
        }
        const Bytes one = Modulate(whole, signal, {8192});
        Channels first(2), last(2);
        // The last sample is cut off and fed alone. It has to join the 7 that the first call left
        // waiting and complete the final byte.
        for (int c = 0; c < 2; ++c) {
            first[c].assign(signal[c].begin(), signal[c].end() - 1);
            last[c].assign(signal[c].end() - 1, signal[c].end());
        }
        Bytes a = Modulate(split, first, {8191});
        ASSERT_EQ(a[0].size(), 8184u / 8);
        const Bytes b = Modulate(split, last, {1});
        ASSERT_EQ(b[0].size(), 1u);
        for (int c = 0; c < 2; ++c) {
            a[c].insert(a[c].end(), b[c].begin(), b[c].end());
            EXPECT_EQ(a[c], one[c]);
        }
        // Blocks of 1, 7 and 3 make many calls return no byte at all, and samples pile up over
        // several calls before one comes out.
        EXPECT_EQ(Modulate(odd, signal, {1, 7, 3, 100, 13, 4096}), one);
    }
}

TEST(Sdm5thCIFB, TwoModulatorsFedAlikeAreIdentical)
{
    const Channels signal = Sine(4, 20000, 0.004, 0.003);  // quiet: dithered
    CSdm5thCIFB a(4), b(4);
    // Both are fresh and get the same blocks, so their dither must start from the same state and
    // belong to the object; a sequence shared between them would make the second run differ.
    EXPECT_EQ(Modulate(a, signal, {4096}), Modulate(b, signal, {4096}));
}

// Every observable of the two paths (bits, integrators, clip reports) over block sizes,
// channel counts, dither levels, clipping and non-finite samples.
TEST(Sdm5thCIFB, VectorPathGivesTheBitsOfThePlainRecursion)
{
    // The fixed seed gives the same rounds on every run, so a failing round number can be
    // reproduced.
    std::mt19937 rng(7);
    for (int channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(channels);
        CSdm5thCIFB plain(channels), vector(channels);
        // The other modulator is left on the path that a new object uses by itself.
        plain.UseVectorPath(false);
        for (int round = 0; round < 40; ++round) {
            // The length may be zero and is seldom a multiple of 8. Both modulators live through
            // all 40 rounds, so waiting samples and integrators carry over.
            const int n = int(rng() % 3000);
            const double amplitude = std::array{0.003, 0.02, 0.3, 0.7, 1.5}[rng() % 5];
            Channels block = Sine(channels, size_t(n), amplitude, 0.001 * (1 + rng() % 20));
            if (round % 7 == 3 && n > 10) {
                // The NaN comes early in the first channel and the infinity is the very last
                // sample of the last one. Requiring n > 10 keeps both indexes valid.
                block[0][5] = std::numeric_limits<float>::quiet_NaN();
                block[channels - 1][n - 1] = -std::numeric_limits<float>::infinity();
            }
            // Rounds 11 to 22 run without dither. Both modulators are switched in the same round,
            // or their bits would part.
            if (round == 11)
                plain.EnableDither(false), vector.EnableDither(false);
            if (round == 23)
                plain.EnableDither(true), vector.EnableDither(true);
            // n + 1 is larger than the signal, so it goes in as a single block.
            ASSERT_EQ(Modulate(plain, block, {n + 1}), Modulate(vector, block, {n + 1})) << round;
            for (int stage = 0; stage < 5; ++stage)
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(plain.GetDelayValue(stage, c), vector.GetDelayValue(stage, c));
            // A read can clear a report, so each side is asked exactly once per round to keep the
            // two in step.
            ASSERT_EQ(plain.IsClipped(), vector.IsClipped()) << round;
        }
    }
}

TEST(Sdm5thCIFB, ClipIsReportedOnceAndChannelsInOrder)
{
    CSdm5thCIFB sdm(2);
    EXPECT_FALSE(sdm.IsClipped());
    Modulate(sdm, Sine(2, 4096, 0.3, 0.01), {4096});
    EXPECT_FALSE(sdm.IsClipped());
    Modulate(sdm, Sine(2, 4096, 1.5, 0.001), {4096});  // both channels clip
    EXPECT_TRUE(sdm.IsClipped());   // channel 0; channel 1 keeps its peaks
    EXPECT_TRUE(sdm.IsClipped());   // channel 1
    EXPECT_FALSE(sdm.IsClipped());
    Modulate(sdm, Sine(2, 20000, 0.3, 0.01), {4096});  // recovers
    // One call clears at most one channel, so two calls drain whatever the recovery run reported.
    // The next check then speaks for the last run alone.
    sdm.IsClipped(), sdm.IsClipped();
    Modulate(sdm, Sine(2, 20000, 0.3, 0.01), {4096});  // within the limits again
    EXPECT_FALSE(sdm.IsClipped());
}

TEST(Sdm5thCIFB, NonFiniteSamplesCountAsClipsAndTheOutputRecovers)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        for (bool vector : {false, true}) {
            SCOPED_TRACE(std::to_string(bad) + (vector ? " vector" : " plain"));
            CSdm5thCIFB sdm(1);
            sdm.UseVectorPath(vector);
            Channels dc(1, std::vector<float>(16384, 0.25f));
            Modulate(sdm, dc, {4096});
            EXPECT_FALSE(sdm.IsClipped());
            Channels hostile(1, std::vector<float>(1000, bad));
            // 1000 samples in blocks of 333 end with a block of a single bad sample.
            Modulate(sdm, hostile, {333});
            EXPECT_TRUE(sdm.IsClipped());
            // The integrators feed back into themselves, so one NaN stored in them would never
            // leave.
            for (int stage = 0; stage < 5; ++stage)
                EXPECT_TRUE(std::isfinite(sdm.GetDelayValue(stage, 0)));
            // This run's bits are dropped because the level is still returning to 0.25; the mean
            // is taken from the run after it.
            Modulate(sdm, dc, {4096});  // settles
            const Bytes out = Modulate(sdm, dc, {4096});
            EXPECT_NEAR(MeanLevel(out[0]), 0.25, 0.005);
            // The report was last read after the bad input, so false here covers the settling run
            // as well.
            EXPECT_FALSE(sdm.IsClipped());
        }
    }
}

TEST(Sdm5thCIFB, FixedFiguresAndLimits)
{
    CSdm5thCIFB sdm(6);  // more than four channels: four
    EXPECT_EQ(sdm.GetNumChannels(), 4);
    EXPECT_EQ(sdm.GetDelayOffsetInputSamples(), 16);
    EXPECT_EQ(sdm.GetOversamplingRate(), 1);
    EXPECT_EQ(sdm.GetDecimationRate(), 1);
    Modulate(sdm, Sine(4, 1000, 0.5, 0.01), {1000});
    // Stage 4 and channel 3 are the last valid indexes; the three reads after this are just
    // outside and return zero.
    EXPECT_NE(sdm.GetDelayValue(4, 3), 0.0f);
    EXPECT_EQ(sdm.GetDelayValue(5, 0), 0.0f);
    EXPECT_EQ(sdm.GetDelayValue(0, 4), 0.0f);
    EXPECT_EQ(sdm.GetDelayValue(-1, 0), 0.0f);

    // The peak shows an input of 0.5 as 0 dB (to the meter's 0.5 dB steps), then clears.
    const float peak = sdm.GetPeakLeveldB(1);
    // 6.0206 dB is a factor of two, 20 * log10(2), which puts an amplitude of 0.5 at 0 dB. The
    // first read clears the peak, so the second shows the level of pure silence.
    EXPECT_FLOAT_EQ(peak, CPcmUtil::AbsMaxSignalTodB(0.5f) + 6.0206f);
    EXPECT_NEAR(peak, 0.0, 0.5);
    EXPECT_FLOAT_EQ(sdm.GetPeakLeveldB(1), CPcmUtil::AbsMaxSignalTodB(0.0f) + 6.0206f);
}

TEST(Sdm5thCIFB, ZeroOrNegativeCountsWriteNothing)
{
    CSdm5thCIFB sdm(1);
    float in[1] = {0.5f};
    uint8_t byte = 0x11;
    const float* ip[1] = {in};
    uint8_t* op[1] = {&byte};
    EXPECT_EQ(sdm.Process(ip, op, 0), 0);
    // A negative count is treated like zero, and the marker byte shows that nothing was written
    // for either.
    EXPECT_EQ(sdm.Process(ip, op, -8), 0);
    EXPECT_EQ(byte, 0x11);
}

TEST(DirectDsdGenerator, SignPackingTakesTheSignBit)
{
    // The packing works on SSE registers, hence the 16-byte alignment. The first sample goes to
    // the highest bit, and a clear sign bit becomes a one.
    alignas(16) float in[16] = {1.0f, -1.0f, 0.0f, -0.0f, 2.0f, -2.0f, 3.0f, -3.0f,
                                -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 0.5f};
    uint8_t out[2] = {};
    DirectDsdGeneratorSignToDsdArgs args{16, in, out};
    DirectDsdGeneratorProcessMultibitSignToDsdRunSSECodes(&args);
    // Zero gives 1 and negative zero gives 0, so the first eight samples alternate to 10101010. A
    // test for >= 0 would treat both zeros alike and give 0xBA.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0x01);
}

}  // namespace
