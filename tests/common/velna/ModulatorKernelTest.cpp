/*
 * Holds the one-bit modulator kernel to a plain scalar model of itself, then checks the layers
 * built on it. The model and the kernel are fed the same blocks and must agree in output bytes,
 * integrator values and random state, on both the vector and the plain path. Further tests cover
 * silence, metering, dither choice, reset, clipping and non-finite input. The last ones go up a
 * level, to the front that spreads channels over kernels of up to four and to the switched output
 * that re-modulates through a factory-made front. Dither is chosen per Process call, so two runs
 * can only be compared when cut into the same blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "Sdm5thCIFBDsp.h"
#include "SwitchedDsdOutputMultiCh.h"
#include "VelnaSdm5thCIFB.h"

namespace th_test_velna_modulator_kernel {

namespace {

using Bytes = std::vector<uint8_t>;

// The modulator written out plainly from its step list, one channel at a time with its own
// queue of waiting samples, for comparing bit for bit.
class ReferenceModulator {
public:
    explicit ReferenceModulator(int channels) : m_channels(channels), m_lanes(channels) {}

    // Returns the bytes of every channel for n more samples.
    std::vector<Bytes> Process(const std::vector<std::vector<float>>& in, size_t from, size_t n)
    {
        // The vectors start empty and grow by one byte whenever a queue reaches eight samples, so
        // their size tells how many bytes this call completed.
        std::vector<Bytes> out(m_channels);
        // Until a block with a non-zero sample in some channel arrives, silence is answered with a
        // fixed pattern, and integrators, queues and random state stay untouched. One channel with
        // signal starts them all.
        if (!m_started) {
            bool silent = true;
            for (int c = 0; c < m_channels; ++c)
                for (size_t i = 0; i < n; ++i)
                    silent = silent && in[c][from + i] == 0.0f;
            if (silent) {
                // Samples beyond the last whole byte are dropped here, not queued: 12 silent
                // samples give one byte and leave nothing waiting.
                for (auto& o : out)
                    o.assign(n / 8, 0x96);
                return out;
            }
            // Never set back, so later silent blocks go through the loop. The block that starts it
            // is modulated whole, its leading zeros included.
            m_started = true;
        }
        for (int c = 0; c < m_channels; ++c) {
            float m = 0.0f;
            for (size_t i = 0; i < n; ++i)
                m = std::max(m, std::fabs(in[c][from + i]));
            // The divisor is 2^34 and the random number reaches 2^31 in size, so the dither peaks
            // at about 0.15 for a block peak under 0.0078, at 0.125 under 0.036, and is off above
            // that. A peak of 0.01 therefore gets the middle level.
            m_lanes[c].dither = m < 0.0078f ? float(1.2 / 17179869184.0) : m < 0.036f ? float(1.0 / 17179869184.0) : 0.0f;
        }
        // One generator serves all channels, and channel 0 takes its numbers for the whole block
        // before channel 1 takes any. Swapping the two loops would hand out different dither and
        // change the bytes.
        for (int c = 0; c < m_channels; ++c) {
            Lane& l = m_lanes[c];
            for (size_t i = 0; i < n; ++i) {
                // Samples left from an earlier call are stepped only when their byte fills up, and
                // then with the dither level of the current block.
                l.queue.push_back(in[c][from + i]);
                if (l.queue.size() < 8)
                    continue;
                unsigned byte = 0;
                // The oldest sample ends up in the top bit of the byte.
                for (float u : l.queue)
                    byte = (byte << 1) | Step(l, u);
                l.queue.clear();
                out[c].push_back(uint8_t(byte));
            }
        }
        return out;
    }

    float x(int stage, int c) const { return m_lanes[c].x[stage]; }
    uint32_t randomState() const { return m_random; }

private:
    struct Lane {
        float x[5] = {};
        float y = 0.0f;
        float dither = 0.0f;
        std::vector<float> queue;
    };
    static float limit(float v, float l) { return v < -l ? -l : std::min(v, l); }

    unsigned Step(Lane& l, float u)
    {
        // Unsigned arithmetic wraps modulo 2^32. The generator advances even when the dither level
        // is 0, so its state depends only on how many bits were made.
        m_random = m_random * 196314165u + 907633515u;
        const float d = float(int32_t(m_random)) * l.dither;
        // x[4] is overwritten before x3 is worked out, so its old value is kept here. The other
        // new values wait in locals until the end, so that each stage sees its neighbours as they
        // were before the step.
        const float x2before = l.x[2], x4before = l.x[4];
        // This stage subtracts the output of the step before, the other four the bit decided
        // below; l.y must therefore not change until the step is done.
        const float w = l.x[4] + 0.5f * l.x[3] - l.y;
        l.x[4] = limit(w, 4.0f);
        // The decision uses w before limiting, and exactly 0 gives a 1. From rest with u = 0.5 and
        // no dither: w = 0, bit 1, then x3 = x2 = x1 = -1 and x0 = -0.5; the next w is -0.5 - 1 =
        // -1.5, so bit 0.
        const unsigned bit = w + d >= 0.0f ? 1 : 0;
        const float y = bit ? 1.0f : -1.0f;
        const float x3 = limit(l.x[3] + -0.00390625f * x4before + 0.25f * l.x[2] - y, 4.0f);
        const float x2 = limit(l.x[2] + 0.125f * l.x[1] - y, 4.0f);
        const float x1 = limit(l.x[1] + -0.00390625f * x2before + 0.0625f * l.x[0] - y, 8.0f);
        const float x0 = limit(l.x[0] + u - y, 16.0f);
        l.x[3] = x3, l.x[2] = x2, l.x[1] = x1, l.x[0] = x0, l.y = y;
        return bit;
    }

    int m_channels;
    std::vector<Lane> m_lanes;
    // The seed, shared by the channels; the kernel must start from the same one for the streams to
    // match.
    uint32_t m_random = 22222;
    bool m_started = false;
};

std::vector<float> signal(const std::string& kind, size_t n, int channel)
{
    // A kind not named below, such as "zero", stays silent. The quiet sine grows with the channel,
    // 0.005 for channel 0 and 0.01 for channel 1, which puts their peaks in different dither
    // ranges.
    std::vector<float> s(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 2822400.0;
        if (kind == "step")
            s[i] = i < n / 3 ? 0.0f : i < 2 * n / 3 ? 0.5f : -0.3f;
        else if (kind == "sine")
            s[i] = float(0.25 * std::sin(2.0 * M_PI * 1000.0 * t + channel));
        else if (kind == "full")
            s[i] = (i / 1000) % 2 ? 1.0f : -1.0f;
        else if (kind == "quiet")
            s[i] = float(0.005 * std::sin(2.0 * M_PI * 300.0 * t) * (channel + 1));
    }
    return s;
}

// The kernel against the reference over a table of inputs, four channels of different kinds,
// in blocks of uneven sizes so that samples wait between calls.
TEST(ModulatorKernel, BitExactAgainstTheStepList)
{
    const std::vector<std::vector<std::string>> table = {
        {"zero", "zero", "zero", "zero"}, {"step", "step", "sine", "zero"}, {"sine", "sine", "sine", "sine"},
        {"full", "sine", "quiet", "step"}, {"zero", "quiet", "zero", "quiet"}};
    // With the loop running, 12 samples give 1 byte and leave 4 waiting; 1000 more make 1004, so
    // 125 bytes and 4 waiting; 4096 give 512 bytes; then 5 samples complete a byte with those 4
    // and leave 1.
    const std::vector<size_t> blocks = {12, 1000, 4096, 5, 3000, 777, 8192};
    size_t total = 0;
    for (size_t b : blocks)
        total += b;
    // Each row runs four times: with four and three channels, on the vector and the plain path.
    // With three channels the row's last kind is unused.
    for (const auto& kinds : table)
    for (const int channels : {4, 3})
    for (const bool vector : {true, false}) {
        SCOPED_TRACE(kinds[0] + "/" + kinds[1] + "/" + kinds[2] + "/" + kinds[3] + (vector ? " vector" : " plain") +
                     " " + std::to_string(channels));
        std::vector<std::vector<float>> in;
        for (int c = 0; c < channels; ++c)
            in.push_back(signal(kinds[c], total, c));
        CSdm5thCIFBDsp kernel(channels);
        kernel.UseVectorPath(vector);
        ReferenceModulator reference(channels);
        size_t at = 0;
        for (size_t n : blocks) {
            const float* inputs[4];
            // Waiting samples can add one byte to n / 8, and one more is kept as a guard: the byte
            // after the last output must still read 0xEE.
            std::vector<Bytes> out(4, Bytes(n / 8 + 2, 0xEE));
            uint8_t* outputs[4];
            for (int c = 0; c < channels; ++c)
                inputs[c] = in[c].data() + at, outputs[c] = out[c].data();
            const int bits = kernel.Process(inputs, outputs, int(n));
            const auto expected = reference.Process(in, at, n);
            for (int c = 0; c < channels; ++c) {
                // Process returns the bits written per channel, which differs from n whenever
                // samples are waiting.
                ASSERT_EQ(size_t(bits) / 8, expected[c].size()) << "block at " << at;
                ASSERT_TRUE(std::equal(expected[c].begin(), expected[c].end(), out[c].begin()))
                    << "channel " << c << " block at " << at;
                EXPECT_EQ(out[c][expected[c].size()], 0xEE);
            }
            at += n;
        }
        // Exact equality of integrators and random state catches a drift that has not yet turned
        // an output bit.
        for (int c = 0; c < channels; ++c)
            for (int stage = 0; stage < 5; ++stage)
                EXPECT_EQ(kernel.GetDelayValue(stage, c), reference.x(stage, c));
        EXPECT_EQ(kernel.GetRandomState(), reference.randomState());
    }
}

TEST(ModulatorKernel, ConstantsAndState)
{
    // A kernel holds at most four channels: asking for six gives four, while zero throws, here and
    // in the front.
    CSdm5thCIFBDsp six(6);
    EXPECT_EQ(six.GetNumChannels(), 4);
    EXPECT_THROW(CSdm5thCIFBDsp(0), std::invalid_argument);
    EXPECT_THROW(Velna::CSdm5thCIFB(0), std::invalid_argument);

    // A silent start: the silence pattern, the loop untouched, the floor of the meter.
    CSdm5thCIFBDsp kernel(2);
    std::vector<float> zero(64, 0.0f);
    const float* in[2] = {zero.data(), zero.data()};
    Bytes a(8), b(8);
    uint8_t* out[2] = {a.data(), b.data()};
    EXPECT_EQ(kernel.Process(in, out, 64), 64);
    EXPECT_EQ(a, Bytes(8, 0x96));
    EXPECT_EQ(kernel.GetRandomState(), 22222u);
    // The floor equals a peak of 1e-10 against the 0.5 reference: 20 log10(1e-10 / 0.5) =
    // -193.9794 dB.
    EXPECT_NEAR(kernel.GetPeakLeveldB(0), -193.9794f, 1e-4);
    // Full scale reads +6.02 dB above the DSD reference of 50 %; the read clears the peak.
    std::vector<float> full(64, 1.0f);
    const float* inFull[2] = {full.data(), zero.data()};
    CSdm5thCIFBDsp meter(2);
    meter.Process(inFull, out, 64);
    EXPECT_NEAR(meter.GetPeakLeveldB(0), 6.0206f, 1e-4);
    EXPECT_NEAR(meter.GetPeakLeveldB(0), -193.9794f, 1e-4);
    EXPECT_NEAR(meter.GetPeakLeveldB(1), -193.9794f, 1e-4);

    // 12 samples give one byte and leave 4 waiting; the next 4 complete the next byte.
    std::vector<float> s(12, 0.1f);
    const float* in12[2] = {s.data(), s.data()};
    EXPECT_EQ(kernel.Process(in12, out, 12), 8);
    EXPECT_EQ(kernel.Process(in12, out, 4), 8);
    EXPECT_EQ(kernel.Process(in12, out, 0), 0);
    // The generator advanced once per bit of each channel: 2 x 16 steps from the seed.
    uint32_t state = 22222;
    for (int i = 0; i < 32; ++i)
        state = state * 196314165u + 907633515u;
    EXPECT_EQ(kernel.GetRandomState(), state);
}

TEST(ModulatorKernel, DitherPerChannelFromItsOwnPeak)
{
    CSdm5thCIFBDsp kernel(3);
    std::vector<float> quiet(256, 0.005f), mid(256, 0.01f), loud(256, 0.04f);
    const float* in[3] = {quiet.data(), mid.data(), loud.data()};
    Bytes o(32);
    // The three channels share one output array because only the dither levels are looked at.
    uint8_t* out[3] = {o.data(), o.data(), o.data()};
    kernel.Process(in, out, 256);
    EXPECT_EQ(kernel.GetDitherLevel(0), float(1.2 / 17179869184.0));
    EXPECT_EQ(kernel.GetDitherLevel(1), float(1.0 / 17179869184.0));
    EXPECT_EQ(kernel.GetDitherLevel(2), 0.0f);
    // With dither disabled the next block sets level 0 whatever its peak, the quiet channel
    // included.
    kernel.EnableDither(false);
    kernel.Process(in, out, 256);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(kernel.GetDitherLevel(c), 0.0f);
}

TEST(ModulatorKernel, ResetReproducesTheBytes)
{
    const auto sine = signal("sine", 20000, 0);
    const float* in[1] = {sine.data()};
    CSdm5thCIFBDsp kernel(1);
    Bytes first(2500), second(2500);
    uint8_t* out[1] = {first.data()};
    kernel.Process(in, out, 20000);
    // Integrators, random state and the started flag all have to return to their beginnings, or
    // the second run would part from the first. 20000 samples are exactly 2500 bytes, so none wait
    // across the reset.
    kernel.Reset();
    out[0] = second.data();
    kernel.Process(in, out, 20000);
    EXPECT_EQ(first, second);
    // Guards against an empty success: two runs of one constant byte, such as the silence pattern,
    // would be equal too.
    EXPECT_NE(std::count(first.begin(), first.end(), first[0]), long(first.size()));
}

TEST(ModulatorKernel, IsClippedStopsAtTheFirstClippedChannel)
{
    CSdm5thCIFBDsp kernel(3);
    // An input of 3.0 outruns the feedback of at most 1 by 2 or more per sample, so in the step
    // list the first stage hits its limit of 16 within 8 samples.
    std::vector<float> ok(4096, 0.1f), over(4096, 3.0f);
    const float* in[3] = {ok.data(), over.data(), over.data()};
    Bytes o(512);
    uint8_t* out[3] = {o.data(), o.data(), o.data()};
    kernel.Process(in, out, 4096);
    // Asking clears the flag that is found, so these three calls give different answers and their
    // order matters.
    EXPECT_TRUE(kernel.IsClipped());   // channel 1; channel 2 is not tested nor cleared
    EXPECT_TRUE(kernel.IsClipped());   // channel 2
    EXPECT_FALSE(kernel.IsClipped());  // every channel cleared
}

TEST(ModulatorKernel, NonFiniteInputLeavesNoNaN)
{
    for (const bool vector : {true, false}) {
    CSdm5thCIFBDsp kernel(4);
    kernel.UseVectorPath(vector);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> in = {std::vector<float>(1000, nan), std::vector<float>(1000, inf),
                                          std::vector<float>(1000, -inf), signal("sine", 1000, 0)};
    // Channel 3 is an ordinary sine with a single NaN in the middle, next to lanes that are
    // non-finite throughout.
    in[3][500] = nan;
    const float* inputs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    Bytes o(125);
    uint8_t* out[4] = {o.data(), o.data(), o.data(), o.data()};
    EXPECT_EQ(kernel.Process(inputs, out, 1000), 1000);
    for (int c = 0; c < 4; ++c)
        for (int stage = 0; stage < 5; ++stage)
            EXPECT_TRUE(std::isfinite(kernel.GetDelayValue(stage, c))) << c << " " << stage;
    EXPECT_TRUE(kernel.IsClipped());
    // A block of 0 samples and null arrays do nothing.
    EXPECT_EQ(kernel.Process(inputs, out, 0), 0);
    // With null arrays the sample count is still returned.
    EXPECT_EQ(kernel.Process(nullptr, nullptr, 16), 16);
    }
}

TEST(ModulatorFront, KernelsOfFourChannels)
{
    Velna::CSdm5thCIFB front(9);
    ASSERT_EQ(front.GetNumKernels(), 3u);
    EXPECT_EQ(front.GetKernel(0).GetNumChannels(), 4);
    EXPECT_EQ(front.GetKernel(1).GetNumChannels(), 4);
    EXPECT_EQ(front.GetKernel(2).GetNumChannels(), 1);
    EXPECT_EQ(front.GetDelayOffsetInputSamples(), 16);

    // Channel c of the front is lane c mod 4 of kernel c / 4: the same bytes as kernels fed alone.
    std::vector<std::vector<float>> in;
    for (int c = 0; c < 9; ++c)
        in.push_back(signal(c % 2 ? "sine" : "step", 4096, c));
    std::vector<Bytes> out(9, Bytes(512));
    const float* inputs[9];
    uint8_t* outputs[9];
    for (int c = 0; c < 9; ++c)
        inputs[c] = in[c].data(), outputs[c] = out[c].data();
    EXPECT_EQ(front.Process(inputs, outputs, 4096), 4096);
    // Channel 8 is the only lane of the third kernel. A lone kernel can match it only because each
    // kernel of the front has its own random state, starting from the same seed.
    CSdm5thCIFBDsp alone(1);
    Bytes last(512);
    uint8_t* lastOut[1] = {last.data()};
    alone.Process(&inputs[8], lastOut, 4096);
    EXPECT_EQ(last, out[8]);
    CSdm5thCIFBDsp second(4);
    std::vector<Bytes> mid(4, Bytes(512));
    uint8_t* midOut[4] = {mid[0].data(), mid[1].data(), mid[2].data(), mid[3].data()};
    second.Process(&inputs[4], midOut, 4096);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(mid[c], out[4 + c]);
    // The front maps its channel 8 to lane 0 of that kernel for state queries as well.
    EXPECT_EQ(front.GetDelayValue(0, 8), alone.GetDelayValue(0, 0));
}

// The switched output made with this build's modulator: each block's re-modulator is a front,
// and the blocks' sizes are logged so that a direct run of the front can be given the same
// blocks (the dither level is chosen per block).
class LoggingRemodulator : public Velna::CSdmRemodulator {
public:
    LoggingRemodulator(unsigned lanes, std::vector<int>& log) : Velna::CSdmRemodulator(lanes), m_log(log) {}
    int Process(const float* const* input, uint8_t* const* output, int samples) override
    {
        m_log.push_back(samples);
        return Velna::CSdmRemodulator::Process(input, output, samples);
    }

private:
    // Held by reference, so the log must outlive the re-modulator.
    std::vector<int>& m_log;
};

// Runs `out` over the channels' floats in blocks of `block` samples; returns the bytes per channel.
std::vector<Bytes> RunSwitched(CSwitchedDsdOutputMultiCh& out, const std::vector<std::vector<float>>& in, int block)
{
    const size_t channels = in.size();
    // The length is taken from channel 0, so the channels must be equally long, and that length a
    // multiple of the block.
    std::vector<Bytes> bytes(channels, Bytes(in[0].size() / 8));
    std::vector<float*> inputs(channels);
    std::vector<unsigned char*> outputs(channels);
    for (size_t at = 0; at < in[0].size(); at += size_t(block)) {
        for (size_t c = 0; c < channels; ++c) {
            inputs[c] = const_cast<float*>(in[c].data() + at);
            // Eight samples make one output byte, so sample 2048 lands at byte 256.
            outputs[c] = bytes[c].data() + at / 8;
        }
        EXPECT_EQ(out.Process(inputs.data(), outputs.data(), block), block);
    }
    return bytes;
}

TEST(SwitchedOutputOfThisBuild, ReModulatesExactlyAsTheFront)
{
    // Six channels: a block of four lanes and one of two. A quiet start (dither on) then a
    // loud part, each channel its own tone.
    constexpr unsigned kChannels = 6;
    constexpr size_t kSamples = 49152;
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(kSamples));
    for (unsigned c = 0; c < kChannels; ++c)
        for (size_t i = 0; i < kSamples; ++i)
            in[c][i] = float((i < kSamples / 2 ? 0.004 : 0.45) * std::sin(0.0021 * double(i) * (c + 1)));
    // Declared before the switched output and so destroyed after it, since the re-modulators
    // inside write to these logs.
    std::vector<int> blocks[2];
    unsigned made = 0;
    // The factory runs inside the constructor, once per group of lanes, and gives each
    // re-modulator its own log.
    CSwitchedDsdOutputMultiCh out(kChannels, [&](unsigned lanes) {
        return std::make_unique<LoggingRemodulator>(lanes, blocks[made++]);
    });
    ASSERT_EQ(made, 2u);
    for (unsigned c = 0; c < kChannels; ++c)
        out.SetDsdSignalType(kDsdSignalReModulate, c);
    const std::vector<Bytes> got = RunSwitched(out, in, 2048);
    for (unsigned c = 0; c < kChannels; ++c)
        EXPECT_FALSE(out.IsDirectDsd(c));

    // The front's own run: the silence held in the switch delay, then the input, in the same
    // blocks; the output lags by the rings' look-ahead, 0x96 before.
    ASSERT_EQ(blocks[0], blocks[1]);
    std::vector<std::vector<float>> held(kChannels);
    for (unsigned c = 0; c < kChannels; ++c) {
        // The held silence is 0x96 read from the top bit down, as floats: +1 -1 -1 +1 -1 +1 +1 -1.
        for (int i = 0; i < CSwitchedDsdOutputQuad::kSwitchDelaySamples; ++i)
            held[c].push_back(((0x96 >> (7 - i % 8)) & 1) ? 1.0f : -1.0f);
        held[c].insert(held[c].end(), in[c].begin(), in[c].end());
    }
    Velna::CSdm5thCIFB front(static_cast<int>(kChannels));
    // The 512 leading bytes stand for the output lag of 4096 samples.
    std::vector<Bytes> want(kChannels, Bytes(512, 0x96));
    size_t at = 0;
    for (int n : blocks[0]) {
        ASSERT_LE(at + size_t(n), held[0].size());
        const float* inputs[kChannels];
        std::vector<Bytes> part(kChannels, Bytes(size_t(n) / 8));
        uint8_t* outputs[kChannels];
        for (unsigned c = 0; c < kChannels; ++c)
            inputs[c] = held[c].data() + at, outputs[c] = part[c].data();
        ASSERT_EQ(front.Process(inputs, outputs, n), n);
        for (unsigned c = 0; c < kChannels; ++c)
            want[c].insert(want[c].end(), part[c].begin(), part[c].end());
        at += size_t(n);
    }
    for (unsigned c = 0; c < kChannels; ++c) {
        want[c].resize(got[c].size());
        EXPECT_EQ(got[c], want[c]) << "channel " << c;
    }
    // Not the shared four-lane modulator's bits: its dither differs.
    CSwitchedDsdOutputMultiCh shared(kChannels);
    for (unsigned c = 0; c < kChannels; ++c)
        shared.SetDsdSignalType(kDsdSignalReModulate, c);
    EXPECT_NE(RunSwitched(shared, in, 2048)[0], got[0]);
}

TEST(SwitchedOutputOfThisBuild, BackToDirectIsBitExact)
{
    // Re-modulated, then direct again: without an integrator clear the switch is made at the
    // best match, and from there the song's bits pass unchanged.
    constexpr unsigned kChannels = 2;
    constexpr size_t kSamples = 65536;
    // A fixed seed gives the same song on every run.
    std::mt19937 random(124);
    std::vector<Bytes> song(kChannels, Bytes(kSamples / 8));
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(kSamples));
    for (unsigned c = 0; c < kChannels; ++c)
        for (size_t i = 0; i < kSamples; ++i) {
            if (i % 8 == 0)
                song[c][i / 8] = uint8_t(random());
            // Bits become +1 or -1, top bit first, the order in which the output packs them again.
            in[c][i] = ((song[c][i / 8] >> (7 - i % 8)) & 1) ? 1.0f : -1.0f;
        }
    CSwitchedDsdOutputMultiCh out(kChannels, &Velna::CSdmRemodulator::Create);
    std::vector<float*> inputs(kChannels);
    std::vector<unsigned char*> outputs(kChannels);
    std::vector<Bytes> got(kChannels, Bytes(kSamples / 8));
    for (size_t at = 0; at < kSamples; at += 1024) {
        for (unsigned c = 0; c < kChannels; ++c) {
            // The first 16384 samples, 16 blocks, are re-modulated; from there on direct output is
            // asked for before each block.
            out.SetDsdSignalType(at < kSamples / 4 ? kDsdSignalReModulate : kDsdSignalDirect, c);
            inputs[c] = in[c].data() + at;
            outputs[c] = got[c].data() + at / 8;
        }
        ASSERT_EQ(out.Process(inputs.data(), outputs.data(), 1024), 1024);
    }
    // The delay is turned into bytes so that the streams can be compared bytewise.
    const size_t lag = size_t(out.GetDelayInputSamples()) / 8;
    for (unsigned c = 0; c < kChannels; ++c) {
        EXPECT_TRUE(out.IsDirectDsd(c));
        // The last half: well past the switch.
        const Bytes tail(got[c].begin() + kSamples / 16, got[c].end());
        // Output byte k carries song byte k - lag, so the expected range is moved back by the lag
        // at both ends and stays as long as the tail.
        const Bytes expect(song[c].begin() + kSamples / 16 - lag, song[c].end() - lag);
        EXPECT_EQ(tail, expect) << "channel " << c;
    }
}

}  // namespace

}  // namespace th_test_velna_modulator_kernel
