// The switched DSD output: its delay, channels, the click-free sequences, hostile use and the
// real-time rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "DeltaSigmaModulatorMultiCh.h"
#include "RealTimeProbe.h"
#include "SwitchedDsdOutputMultiCh.h"
#include "platform/system/RealTime.h"
#include "support/SignalSupport.h"

namespace {

constexpr int kDelay = 8208;                // samples from input to output on the direct path
constexpr int kDelayBytes = kDelay / 8;     // 1026

using testsupport::bitsAsFloats;
using testsupport::randomBytes;

// Feeds per-channel float streams block by block and keeps what comes out.
struct Runner {
    explicit Runner(unsigned channels) : out(channels), inputs(channels), output(channels) {}
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<uint8_t>> output;
    size_t position = 0;  // samples fed

    // The next n samples of every channel's stream.
    int Feed(CSwitchedDsdOutputMultiCh& s, int n)
    {
        std::vector<float*> ip(out.size());
        std::vector<unsigned char*> op(out.size());
        for (size_t c = 0; c < out.size(); ++c) {
            output[c].assign(size_t(n) / 8, 0);
            ip[c] = inputs[c].data() + position;
            op[c] = output[c].data();
        }
        const int made = s.Process(ip.data(), op.data(), n);
        for (size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), output[c].begin(), output[c].begin() + made / 8);
        position += size_t(made);
        return made;
    }
};

// The bytes a modulator lane reset at ring byte `from` writes into the ring from there on, for
// the input stream delayed by the history.
std::vector<uint8_t> Remodulated(const std::vector<float>& input, size_t fromRingByte, size_t bytes)
{
    CDeltaSigmaModulatorMultiCh m(1);
    std::vector<float> delayed(bytes * 8);
    for (size_t i = 0; i < delayed.size(); ++i) {
        const long at = long((fromRingByte + i / 8) * 8 + i % 8) - 4096;
        delayed[i] = at >= 0 ? input[size_t(at)] : (0x96 >> (7 - (at & 7)) & 1 ? 1.0f : -1.0f);
    }
    std::vector<uint8_t> r(bytes);
    float* i1[1] = {delayed.data()};
    unsigned char* o1[1] = {r.data()};
    m.Process(i1, o1, int(delayed.size()));
    return r;
}

// The byte (counted from `from`) holding the last bit of the first longest run on which a and
// b agree over 512 bytes.
size_t LongestMatch(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from)
{
    size_t run = 0, best = 0, at = 0;
    for (size_t bit = 0; bit < 512 * 8; ++bit) {
        const size_t byte = from + bit / 8;
        const int shift = 7 - int(bit % 8);
        if (((a[byte] >> shift) & 1) == ((b[byte] >> shift) & 1)) {
            if (++run > best)
                best = run, at = bit / 8;
        } else {
            run = 0;
        }
    }
    return at;
}

}  // namespace

// Fresh and reset: the silence pattern on every channel, muted, not direct; an index out of
// range is ignored.
TEST(SwitchedDsdOutput, SilentAfterConstructionAndReset)
{
    for (unsigned channels : {1u, 2u, 3u, 4u, 5u, 8u}) {
        CSwitchedDsdOutputMultiCh sw(channels);
        EXPECT_EQ(sw.GetNumChannels(), channels);
        EXPECT_EQ(sw.GetDelayInputSamples(), kDelay);
        Runner r(channels);
        for (auto& in : r.inputs)
            in = testsupport::uniformNoise(20000, 1, 1.0f);
        r.Feed(sw, 12000);
        for (unsigned c = 0; c < channels; ++c) {
            EXPECT_TRUE(sw.IsMuted(c));
            EXPECT_FALSE(sw.IsDirectDsd(c));
            EXPECT_FALSE(sw.IsClipped(c));
            for (uint8_t b : r.out[c])
                ASSERT_EQ(b, 0x96) << channels << " channels, channel " << c;
        }
        EXPECT_FALSE(sw.IsMuted(channels));
        EXPECT_FALSE(sw.IsDirectDsd(channels + 3));
        EXPECT_FALSE(sw.IsClipped(channels));
        sw.SetDsdSignalType(kDsdSignalDirect, channels);
        sw.SetDsdSignalType(static_cast<eDsdSignalType>(7), 0);
        EXPECT_TRUE(sw.IsMuted(0));
        sw.SetDsdSignalType(kDsdSignalDirect, 0);
        EXPECT_TRUE(sw.IsDirectDsd(0));
        sw.Reset();
        EXPECT_TRUE(sw.IsMuted(0));
        EXPECT_FALSE(sw.IsDirectDsd(0));
    }
    CSwitchedDsdOutputMultiCh none(0);
    EXPECT_EQ(none.GetNumChannels(), 0u);
    EXPECT_FALSE(none.IsMuted(0));
    float* in[1] = {nullptr};
    unsigned char* out[1] = {nullptr};
    EXPECT_EQ(none.Process(in, out, 64), 0);
}

// Direct with +-1 input: every channel's bits come out 8208 samples later, for 1 to 8 channels
// (two four-lane blocks) and blocks of any size; the modulator never runs.
TEST(SwitchedDsdOutput, DirectLaneIsTheInputDelayed)
{
    for (unsigned channels = 1; channels <= 8; ++channels) {
        CSwitchedDsdOutputMultiCh sw(channels);
        Runner r(channels);
        std::vector<std::vector<uint8_t>> bits;
        for (unsigned c = 0; c < channels; ++c) {
            bits.push_back(randomBytes(6000, 40 + c));
            r.inputs[c] = bitsAsFloats(bits[c]);
            sw.SetDsdSignalType(kDsdSignalDirect, c);
        }
        for (int n : {4096, 8, 5000, 12000, 64, 4104, 8192})
            r.Feed(sw, n);
        for (unsigned c = 0; c < channels; ++c) {
            EXPECT_TRUE(sw.IsDirectDsd(c));
            ASSERT_EQ(r.out[c].size(), r.position / 8);
            for (size_t o = 0; o < r.out[c].size(); ++o)
                ASSERT_EQ(r.out[c][o], o < kDelayBytes ? 0x96 : bits[c][o - kDelayBytes])
                    << channels << " channels, channel " << c << ", byte " << o;
            const CDeltaSigmaModulatorQuad* m = sw.GetBlock(c)->GetModulator().GetBlock(c % 4);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->GetFirstIntegrator(c % 4), 0.0f) << "the modulator ran";
        }
    }
}

// Direct -> re-modulation -> direct on one channel: the direct bytes already buffered, then the
// change at the first longest match; back after the integrator clear, in the same way.
TEST(SwitchedDsdOutput, DirectToReModulationAndBack)
{
    CSwitchedDsdOutputMultiCh sw(1);
    Runner r(1);
    // A tone modulated once: its bits are the song, also what the re-modulation is fed.
    const size_t total = 480000;
    std::vector<float> tone(total);
    for (size_t i = 0; i < total; ++i)
        tone[i] = float(0.25 * std::sin(2 * M_PI * 1000.0 * double(i) / 2822400.0));
    std::vector<uint8_t> song(total / 8);
    {
        CDeltaSigmaModulatorMultiCh m(1);
        float* i1[1] = {tone.data()};
        unsigned char* o1[1] = {song.data()};
        m.Process(i1, o1, int(total));
    }
    r.inputs[0] = bitsAsFloats(song);
    sw.SetDsdSignalType(kDsdSignalDirect, 0);
    for (int k = 0; k < 4; ++k)
        r.Feed(sw, 4096);

    // To re-modulation at ring byte kT: the modulator starts there, the output keeps the 512
    // bytes buffered and then changes at the longest match.
    const size_t kT = r.position / 8;
    sw.SetDsdSignalType(kDsdSignalReModulate, 0);
    EXPECT_EQ(sw.GetBlock(0)->GetSwitch(0).GetCurrentStatus(), 3);
    for (int k = 0; k < 4; ++k)
        r.Feed(sw, 4096);
    EXPECT_FALSE(sw.IsDirectDsd(0));
    EXPECT_FALSE(sw.IsMuted(0));
    const std::vector<uint8_t> remod = Remodulated(r.inputs[0], kT, 4096);
    std::vector<uint8_t> direct(kT + 4096);  // ring bytes of the direct path
    for (size_t k = 0; k < direct.size(); ++k)
        direct[k] = k < size_t(kDelayBytes - 512) ? 0x96 : song[k - (kDelayBytes - 512)];
    std::vector<uint8_t> remodRing(kT + 4096, 0);
    std::copy(remod.begin(), remod.end(), remodRing.begin() + long(kT));
    const size_t match = LongestMatch(direct, remodRing, kT);
    const size_t switchAt = kT + match + 512;  // output byte of ring byte kT + match
    for (size_t o = 512; o < r.out[0].size(); ++o) {
        const size_t ring = o - 512;
        ASSERT_EQ(r.out[0][o], o < switchAt ? direct[ring] : remodRing[ring]) << "byte " << o << ", switch at " << switchAt;
    }

    // Back to direct: reserved, the integrator cleared, then the same kind of change.
    sw.SetDsdSignalType(kDsdSignalDirect, 0);
    EXPECT_EQ(sw.GetBlock(0)->GetSwitch(0).GetCurrentStatus(), 1);
    const size_t back = r.out[0].size();
    while (!sw.IsDirectDsd(0) && r.position + 64 < total)
        r.Feed(sw, 64);
    ASSERT_TRUE(sw.IsDirectDsd(0));
    for (int k = 0; k < 2; ++k)
        r.Feed(sw, 4096);
    // Once back, the output is the song's bits again, delayed as before; before the change the
    // re-modulated bytes, so the output leaves them exactly once.
    size_t firstDirect = r.out[0].size();
    while (firstDirect > back && r.out[0][firstDirect - 1] == song[firstDirect - 1 - kDelayBytes])
        --firstDirect;
    EXPECT_GT(firstDirect, back + 512) << "the buffered re-modulated bytes come out first";
    EXPECT_LE(firstDirect, r.out[0].size() - 1024);
}

// Muting ends on the silence pattern and reports muted once the direct path is selected;
// unmuting to re-modulation changes exactly after the buffered bytes, without matching.
TEST(SwitchedDsdOutput, MuteAndUnmute)
{
    CSwitchedDsdOutputMultiCh sw(2);
    Runner r(2);
    for (auto& in : r.inputs)
        in = testsupport::uniformNoise(480000, 9, 0.3f);
    // Unmute from reset (muted direct) to re-modulation.
    const size_t kT = 0;
    sw.SetDsdSignalType(kDsdSignalReModulate, 0);
    sw.SetDsdSignalType(kDsdSignalReModulate, 1);
    EXPECT_EQ(sw.GetBlock(0)->GetSwitch(0).GetCurrentStatus(), 2);
    EXPECT_TRUE(sw.IsMuted(0));  // until the change is made
    for (int k = 0; k < 6; ++k)
        r.Feed(sw, 4096);
    EXPECT_FALSE(sw.IsMuted(0));
    EXPECT_FALSE(sw.IsDirectDsd(0));
    // The 512 bytes buffered at the request (the pattern), then the modulator from its reset.
    const auto remod = Remodulated(r.inputs[1], kT, r.out[1].size());
    for (size_t o = 0; o < r.out[1].size(); ++o)
        ASSERT_EQ(r.out[1][o], o < 512 ? 0x96 : remod[o - 512]) << o;

    // Mute: back to the direct path carrying the pattern.
    sw.SetDsdSignalType(kDsdSignalMute, 0);
    sw.SetDsdSignalType(kDsdSignalMute, 1);
    EXPECT_FALSE(sw.IsMuted(0));
    int blocks = 0;
    while ((!sw.IsMuted(0) || !sw.IsMuted(1)) && blocks++ < 100)
        r.Feed(sw, 4096);
    ASSERT_TRUE(sw.IsMuted(0) && sw.IsMuted(1));
    r.Feed(sw, 8192);
    for (unsigned c = 0; c < 2; ++c)
        for (size_t o = r.out[c].size() - 1024; o < r.out[c].size(); ++o)
            ASSERT_EQ(r.out[c][o], 0x96) << c;
}

// Signal types changed every block at random, random bits, values far beyond full scale and no
// numbers: no crash, every block whole, clipping reported, and a reset brings back silence.
TEST(SwitchedDsdOutput, HostileUse)
{
    std::mt19937 rng(77);
    CSwitchedDsdOutputMultiCh sw(6);
    Runner r(6);
    const size_t total = 600000;
    for (unsigned c = 0; c < 6; ++c) {
        r.inputs[c] = bitsAsFloats(randomBytes(total / 8, 300 + c));
        for (size_t i = 0; i < total; i += 1 + rng() % 3000)
            r.inputs[c][i] = c == 5 ? std::numeric_limits<float>::quiet_NaN() : 1e20f * ((rng() & 1) ? 1 : -1);
    }
    bool clipped = false;
    while (r.position + 8192 <= total) {
        for (unsigned c = 0; c < 7; ++c)
            sw.SetDsdSignalType(static_cast<eDsdSignalType>(rng() % 4), c);
        const int n = int(8 * (1 + rng() % 1024));
        ASSERT_EQ(r.Feed(sw, n), n);
        for (unsigned c = 0; c < 6; ++c)
            clipped = sw.IsClipped(c) || clipped;
    }
    EXPECT_TRUE(clipped);
    for (unsigned c = 0; c < 6; ++c)
        EXPECT_EQ(r.out[c].size(), r.position / 8);
    sw.Reset();
    r.Feed(sw, 8192);
    for (unsigned c = 0; c < 6; ++c)
        for (size_t o = r.out[c].size() - 1024; o < r.out[c].size(); ++o)
            ASSERT_EQ(r.out[c][o], 0x96);
}

// Process neither allocates, locks nor sleeps, through every kind of change.
TEST(SwitchedDsdOutput, ProcessIsRealTimeSafe)
{
    CSwitchedDsdOutputMultiCh sw(5);
    std::vector<std::vector<float>> in(5, testsupport::uniformNoise(4096, 2, 0.4f));
    std::vector<std::vector<uint8_t>> out(5, std::vector<uint8_t>(512));
    std::vector<float*> ip;
    std::vector<unsigned char*> op;
    for (unsigned c = 0; c < 5; ++c)
        ip.push_back(in[c].data()), op.push_back(out[c].data());
    const eDsdSignalType sequence[] = {kDsdSignalDirect, kDsdSignalReModulate, kDsdSignalDirect, kDsdSignalMute,
                                       kDsdSignalReModulate, kDsdSignalMute};
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int block = 0; block < 96; ++block) {
            for (unsigned c = 0; c < 5; ++c)
                sw.SetDsdSignalType(sequence[(block / 16 + c) % 6], c);
            sw.Process(ip.data(), op.data(), block % 3 == 0 ? 4096 : 1024);
            sw.ProcessQuadBlock(ip.data(), op.data(), 512, 4);
            sw.IsClipped(block % 5);
        }
        sw.Reset();
    }
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.locks << " locks, "
                                  << counts.sleeps << " sleeps";
}
