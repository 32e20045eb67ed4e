// The four-lane modulator: the vector path against the plain recursion, its patterns, clipping
// and the integrator clear.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "DeltaSigmaModulatorMultiCh.h"
#include "DeltaSigmaModulatorQuad.h"
#include "support/SignalSupport.h"

namespace {

using Lanes = std::vector<std::vector<float>>;

// Runs a block over the lanes in pieces of the given sizes (each a multiple of 8); returns the
// bytes of every lane.
std::vector<std::vector<uint8_t>> Modulate(CDeltaSigmaModulatorQuad& m, Lanes& in, const std::vector<int>& pieces)
{
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(in[0].size() / 8));
    size_t done = 0;
    for (size_t p = 0; done < in[0].size(); ++p) {
        const int n = std::min<int>(pieces[p % pieces.size()], int(in[0].size() - done));
        void* i[4];
        void* o[4];
        for (int l = 0; l < 4; ++l)
            i[l] = in[l].data() + done, o[l] = out[l].data() + done / 8;
        EXPECT_EQ(m.Process(i, o, n), n / 8 * 8);
        done += size_t(n);
    }
    return out;
}

int CountOnes(const std::vector<uint8_t>& bytes)
{
    int ones = 0;
    for (uint8_t b : bytes)
        ones += __builtin_popcount(b);
    return ones;
}

}  // namespace

// Every kind of input, a different one in every lane, cut into uneven blocks, with an integrator
// clear in the middle: both paths give the same bits, state and clip reports, lane by lane.
TEST(DeltaSigmaModulatorQuad, VectorPathEqualsPlainRecursion)
{
    constexpr size_t n = 24000;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Lanes lanes;
    };
    std::vector<Case> cases;
    Lanes random, silent(4, std::vector<float>(n, 0.0f)), full(4), clipping(4);
    for (int l = 0; l < 4; ++l) {
        random.push_back(testsupport::uniformNoise(n, 11u + l, 0.45f));
        full[l].resize(n);
        clipping[l] = testsupport::uniformNoise(n, 90u + l, 3.0f);
        for (size_t i = 0; i < n; ++i)
            full[l][i] = l == 0 ? 0.5f : l == 1 ? -0.5f : l == 2 ? float(0.5 * std::sin(i * 0.001)) : (i & 64 ? 1.0f : -1.0f);
    }
    for (size_t i = 0; i < n; i += 997) {  // far beyond full scale, and values that are no numbers
        clipping[0][i] = 1e30f;
        clipping[1][i] = -inf;
        clipping[2][i] = nan;
        clipping[3][i] = inf;
    }
    cases.push_back({"random", random});
    cases.push_back({"silent", silent});
    cases.push_back({"full scale", full});
    cases.push_back({"clipping", clipping});
    for (auto& c : cases) {
        CDeltaSigmaModulatorQuad vec, plain;
        plain.UseVectorPath(false);
        Lanes a = c.lanes;
        Lanes first(4), second(4);
        for (int l = 0; l < 4; ++l) {
            first[l].assign(a[l].begin(), a[l].begin() + n / 2);
            second[l].assign(a[l].begin() + n / 2, a[l].end());
        }
        const auto v1 = Modulate(vec, first, {8, 4096, 1000, 24});
        const auto p1 = Modulate(plain, first, {4096});
        for (unsigned short l : {0, 2, 3}) {
            vec.StartIntegratorClear(l);
            plain.StartIntegratorClear(l);
            EXPECT_EQ(vec.IsClearingIntegrator(l), plain.IsClearingIntegrator(l));
        }
        const auto v2 = Modulate(vec, second, {512, 8, 3000});
        const auto p2 = Modulate(plain, second, {12000});
        for (unsigned short l = 0; l < 4; ++l) {
            EXPECT_EQ(v1[l], p1[l]) << c.name << " lane " << l;
            EXPECT_EQ(v2[l], p2[l]) << c.name << " lane " << l;
            const float xv = vec.GetFirstIntegrator(l), xp = plain.GetFirstIntegrator(l);
            EXPECT_TRUE(std::memcmp(&xv, &xp, sizeof xv) == 0) << c.name << " lane " << l;
            EXPECT_EQ(vec.IsClearingIntegrator(l), plain.IsClearingIntegrator(l)) << c.name;
            const bool clipped = vec.IsClipped(l);
            EXPECT_EQ(clipped, plain.IsClipped(l)) << c.name << " lane " << l;
            if (std::string(c.name) == "clipping") {
                EXPECT_TRUE(clipped) << l;
            }
            if (std::string(c.name) == "silent") {
                EXPECT_FALSE(clipped) << l;
            }
        }
    }
}

// From reset: 0.0 gives the silence patterns and never clips, 0.5 gives three ones in four, 0.7
// clips and the question clears the peaks.
TEST(DeltaSigmaModulatorQuad, ConstantInputs)
{
    for (bool vector : {true, false}) {
        CDeltaSigmaModulatorQuad m;
        m.UseVectorPath(vector);
        Lanes zero(4, std::vector<float>(65536, 0.0f));
        const auto z = Modulate(m, zero, {4096});
        ASSERT_GE(z[0].size(), 4u);
        EXPECT_EQ(z[0][0], 0x96);
        EXPECT_EQ(z[0][1], 0x69);
        EXPECT_EQ(z[0][2], 0x69);
        EXPECT_EQ(z[0][3], 0x96);
        // The loop idles in groups of four bits with two ones (1001 and 0110): 0x96 and 0x69,
        // and as the groups drift, 0x99 and 0x66.
        for (uint8_t b : z[0])
            for (int nibble : {b >> 4, b & 15})
                ASSERT_TRUE(nibble == 0x9 || nibble == 0x6) << int(b);
        EXPECT_EQ(CountOnes(z[0]), int(z[0].size()) * 4);
        EXPECT_FALSE(m.IsClipped(0));

        m.Reset();
        Lanes half(4, std::vector<float>(65536, 0.5f));
        const auto h = Modulate(m, half, {4096});
        EXPECT_NEAR(CountOnes(h[1]) / 65536.0, 0.75, 0.001);
        EXPECT_FALSE(m.IsClipped(1));

        m.Reset();
        Lanes over(4, std::vector<float>(65536, 0.7f));
        Modulate(m, over, {4096});
        EXPECT_TRUE(m.IsClipped(2));
        EXPECT_FALSE(m.IsClipped(2));  // the peaks start again
        EXPECT_TRUE(m.IsClipped(3));
    }
}

// The clear steps the first integrator by 2^-17 a sample against its sign, is checked after
// each byte and ends at the first byte after which |x1| <= 0.00125.
TEST(DeltaSigmaModulatorQuad, IntegratorClear)
{
    CDeltaSigmaModulatorQuad a, b;
    Lanes tone(4, std::vector<float>(8192));
    for (size_t i = 0; i < tone[0].size(); ++i)
        for (int l = 0; l < 4; ++l)
            tone[l][i] = float(0.3 * std::sin(0.01 * i + l));
    Modulate(a, tone, {4096});
    Modulate(b, tone, {4096});
    // A lane near rest is not cleared; the step goes against the sign x1 had at the start.
    float direction[4];
    for (unsigned short l = 0; l < 4; ++l) {
        direction[l] = a.GetFirstIntegrator(l) < 0.0f ? 1.0f : -1.0f;
        a.StartIntegratorClear(l);
        EXPECT_EQ(a.IsClearingIntegrator(l), std::fabs(a.GetFirstIntegrator(l)) > 0.00125f) << l;
    }
    a.CancelIntegratorClear(1);
    EXPECT_FALSE(a.IsClearingIntegrator(1));

    Lanes zero(4, std::vector<float>(8, 0.0f));
    int checks = 0, steps = 0;
    auto anyClearing = [&] { return a.IsClearingIntegrator(0) || a.IsClearingIntegrator(2) || a.IsClearingIntegrator(3); };
    for (int byte = 0; byte < 200000 && anyClearing(); ++byte) {
        // b follows the same state without the clear, byte by byte.
        b = a;
        for (unsigned short l = 0; l < 4; ++l)
            b.CancelIntegratorClear(l);
        bool clearing[4];
        for (unsigned short l = 0; l < 4; ++l)
            clearing[l] = a.IsClearingIntegrator(l);
        const auto oa = Modulate(a, zero, {8});
        const auto ob = Modulate(b, zero, {8});
        for (unsigned short l = 0; l < 4; ++l) {
            const float x1 = a.GetFirstIntegrator(l);
            if (!clearing[l]) {
                EXPECT_FALSE(a.IsClearingIntegrator(l));
                continue;
            }
            ++checks;
            EXPECT_EQ(a.IsClearingIntegrator(l), std::fabs(x1) > 0.00125f) << "byte " << byte << " lane " << l;
            // With the same bits, eight steps of 2^-17 towards 0.
            if (oa[l] == ob[l]) {
                const float moved = x1 - b.GetFirstIntegrator(l);
                EXPECT_NEAR(std::fabs(moved), 8.0f / 131072.0f, 1e-6f) << l;
                EXPECT_GT(moved * direction[l], 0.0f) << l;
                ++steps;
            }
        }
    }
    EXPECT_FALSE(a.IsClearingIntegrator(0) || a.IsClearingIntegrator(2) || a.IsClearingIntegrator(3));
    EXPECT_GT(checks, 0);
    EXPECT_GT(steps, 0);
    for (unsigned short l = 0; l < 4; ++l) {
        if (l != 1) {
            EXPECT_LE(std::fabs(a.GetFirstIntegrator(l)), 0.00125f) << l;
        }
    }
}

// A sample that is no number counts as clipping and leaves nothing behind: the loop goes on
// modulating what follows (a NaN kept in an integrator would pass every later clamp).
TEST(DeltaSigmaModulatorQuad, NoNumberInputDoesNotStick)
{
    for (bool vector : {true, false}) {
        CDeltaSigmaModulatorQuad m;
        m.UseVectorPath(vector);
        Lanes in(4, std::vector<float>(32768, 0.0f));
        for (int l = 0; l < 4; ++l) {
            in[l][100] = std::numeric_limits<float>::quiet_NaN();
            for (size_t i = 16384; i < in[l].size(); ++i)
                in[l][i] = 0.5f;
        }
        const auto out = Modulate(m, in, {4096});
        for (unsigned short l = 0; l < 4; ++l) {
            EXPECT_TRUE(std::isfinite(m.GetFirstIntegrator(l)));
            EXPECT_TRUE(m.IsClipped(l));
            const std::vector<uint8_t> tail(out[l].end() - 1024, out[l].end());
            EXPECT_NEAR(CountOnes(tail) / 8192.0, 0.75, 0.01) << l;
        }
    }
}

// Two channels: the block's spare lanes repeat channel 1, stay identical to it through resets
// and clears, and write the same bytes; a channel out of range is ignored.
TEST(DeltaSigmaModulatorMultiCh, SpareLanesRepeatTheLastChannel)
{
    CDeltaSigmaModulatorMultiCh two(2), one(1);
    std::vector<float> c0 = testsupport::uniformNoise(8192, 3, 0.4f), c1 = testsupport::uniformNoise(8192, 4, 0.4f);
    std::vector<uint8_t> o0(1024), o1(1024), ref(1024);
    float* in[2] = {c0.data(), c1.data()};
    unsigned char* out[2] = {o0.data(), o1.data()};
    float* refIn[1] = {c1.data()};
    unsigned char* refOut[1] = {ref.data()};
    EXPECT_EQ(two.Process(in, out, 4096), 4096);
    EXPECT_EQ(one.Process(refIn, refOut, 4096), 4096);
    two.Reset(1);
    one.Reset(0);
    two.StartIntegratorClear(1);
    one.StartIntegratorClear(0);
    EXPECT_EQ(two.IsClearingIntegrator(1), one.IsClearingIntegrator(0));
    in[0] += 4096, in[1] += 4096, refIn[0] += 4096;
    out[0] += 512, out[1] += 512, refOut[0] += 512;
    EXPECT_EQ(two.Process(in, out, 4096), 4096);
    EXPECT_EQ(one.Process(refIn, refOut, 4096), 4096);
    EXPECT_EQ(o1, ref);
    CDeltaSigmaModulatorQuad* block = two.GetBlock(1);
    ASSERT_NE(block, nullptr);
    for (unsigned short l = 2; l < 4; ++l) {
        EXPECT_EQ(block->GetFirstIntegrator(l), block->GetFirstIntegrator(1)) << l;
        EXPECT_EQ(block->IsClearingIntegrator(l), block->IsClearingIntegrator(1)) << l;
    }
    two.CancelIntegratorClear(1);
    for (unsigned short l = 1; l < 4; ++l)
        EXPECT_FALSE(block->IsClearingIntegrator(l));
    // Out of range: ignored.
    two.Reset(2);
    two.StartIntegratorClear(7);
    EXPECT_FALSE(two.IsClipped(9));
    EXPECT_FALSE(two.IsClearingIntegrator(2));
    EXPECT_EQ(two.GetBlock(2), nullptr);
    EXPECT_EQ(two.ProcessQuadBlock(in, out, 64, 4), 0);
    EXPECT_EQ(two.GetDelayInputSamples(), 16);
}

// One to ten channels (two or three four-lane blocks, run as the two halves 0, 8 … and 4, 12 …):
// each channel equals a one-channel modulator of its input.
TEST(DeltaSigmaModulatorMultiCh, OneToTenChannels)
{
    for (unsigned channels = 1; channels <= 10; ++channels) {
        CDeltaSigmaModulatorMultiCh m(channels);
        EXPECT_EQ(m.GetNumChannels(), channels);
        std::vector<std::vector<float>> in;
        std::vector<std::vector<uint8_t>> out(channels, std::vector<uint8_t>(256));
        std::vector<float*> ip;
        std::vector<unsigned char*> op;
        for (unsigned c = 0; c < channels; ++c) {
            in.push_back(testsupport::uniformNoise(2048, 100 + c, 0.4f));
            ip.push_back(in[c].data());
            op.push_back(out[c].data());
        }
        EXPECT_EQ(m.Process(ip.data(), op.data(), 2048), 2048);
        for (unsigned c = 0; c < channels; ++c) {
            CDeltaSigmaModulatorMultiCh single(1);
            std::vector<uint8_t> ref(256);
            float* i1[1] = {in[c].data()};
            unsigned char* o1[1] = {ref.data()};
            single.Process(i1, o1, 2048);
            EXPECT_EQ(out[c], ref) << channels << " channels, channel " << c;
        }
    }
}
