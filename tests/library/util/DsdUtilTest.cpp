#include "util/DsdUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The tables are compile-time constants.
static_assert(CDsdUtil::m_aiDsdReverseTable[0x01] == 0x80);
static_assert(CDsdUtil::m_aiDsdReverseTable[0xC4] == 0x23);
static_assert(CDsdUtil::m_afByteSumTable[0x00] == -8.0f);
static_assert(CDsdUtil::m_afBitToFloatTable[0x80][0] == 1.0f);

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int Bit(const Bytes& v, size_t k) { return (v[k / 8] >> (7 - k % 8)) & 1; }

Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Bits 0 .. s-1 of first, bits s .. of second: the expected output of a switch at s.
Bytes Spliced(const Bytes& first, const Bytes& second, size_t s)
{
    Bytes out(first.size(), 0);
    for (size_t k = 0; k < first.size() * 8; ++k)
        if (k < s ? Bit(first, k) : Bit(second, k))
            out[k / 8] |= uint8_t(0x80 >> (k % 8));
    return out;
}

TEST(DsdUtilTest, Tables)
{
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t r = CDsdUtil::m_aiDsdReverseTable[b];
        EXPECT_EQ(CDsdUtil::m_aiDsdReverseTable[r], b);
        float sum = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const float f = CDsdUtil::m_afBitToFloatTable[b][k];
            EXPECT_EQ(f, ((b >> (7 - k)) & 1) ? 1.0f : -1.0f);
            EXPECT_EQ((r >> k) & 1, (b >> (7 - k)) & 1);
            sum += f;
        }
        EXPECT_EQ(CDsdUtil::m_afByteSumTable[b], sum) << b;
    }
    EXPECT_EQ(CDsdUtil::m_afByteSumTable[0x00], -8.0f);
    EXPECT_EQ(CDsdUtil::m_afByteSumTable[0x69], 0.0f);
    EXPECT_EQ(CDsdUtil::m_afByteSumTable[0x96], 0.0f);
    EXPECT_EQ(CDsdUtil::m_afByteSumTable[0xFF], 8.0f);
    const uint8_t sections[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(CDsdUtil::m_aiDsdBitSectionTable[k], sections[k]);
}

TEST(DsdUtilTest, ByteToFloatSamplesAndQuantize)
{
    const uint8_t bytes[2] = {0x80, 0x3C};
    const uint8_t* src[2] = {bytes, nullptr};
    std::vector<float> out(20, 5.0f);
    float* dest[2] = {out.data(), nullptr};
    EXPECT_EQ(CDsdUtil::ByteToFloatSamples(src, dest, 2, 2, 2), 2u);
    const std::vector<float> expected = {5, 5, 1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, 1, 1, 1, 1, -1, -1, 5, 5};
    EXPECT_EQ(out, expected);

    const float samples[8] = {0.5f, -0.5f, 0.0f, -0.0f, 1.0f, -1.0f, 0.1f, -0.1f};
    const float* fs[2] = {samples, samples};
    uint8_t q0 = 0, q1 = 0;
    uint8_t* qd[2] = {&q0, &q1};
    EXPECT_EQ(CDsdUtil::Quantize(fs, qd, 1, 2), 1u);
    EXPECT_EQ(q0, 0xAA);
    EXPECT_EQ(q1, 0xAA);
}

TEST(DsdUtilTest, ExpansionAndQuantizationInPlaceRoundTrip)
{
    // The DSD bytes lie at the start of the float buffer that receives their samples, and are
    // packed back into the same place.
    constexpr uint32_t kLength = 301;
    const Bytes original = RandomBytes(kLength, 11);
    std::vector<float> buffer(kLength * 8);
    std::memcpy(buffer.data(), original.data(), kLength);
    uint8_t* asBytes = reinterpret_cast<uint8_t*>(buffer.data());
    const uint8_t* src[1] = {asBytes};
    float* dest[1] = {buffer.data()};
    CDsdUtil::ByteToFloatSamples(src, dest, kLength, 1, 0);
    for (uint32_t j = 0; j < kLength; ++j)
        for (unsigned k = 0; k < 8; ++k)
            ASSERT_EQ(buffer[j * 8 + k], ((original[j] >> (7 - k)) & 1) ? 1.0f : -1.0f) << j;

    const float* fs[1] = {buffer.data()};
    uint8_t* qd[1] = {asBytes};
    CDsdUtil::Quantize(fs, qd, kLength, 1);
    EXPECT_EQ(Bytes(asBytes, asBytes + kLength), original);
}

TEST(DsdUtilTest, ReverseEachByte)
{
    const Bytes src = {0xAA, 0x01, 0x80, 0xF0, 0x96, 0x69};
    Bytes out(6, 0xEE);
    EXPECT_EQ(CDsdUtil::ReverseEachByte(src.data(), out.data(), 4, 2, 1), 4u);
    EXPECT_EQ(out, (Bytes{0xEE, 0x01, 0x0F, 0x69, 0x96, 0xEE}));
    Bytes inPlace = src;
    CDsdUtil::ReverseEachByte(inPlace.data(), inPlace.data(), 6, 0, 0);
    EXPECT_EQ(inPlace, (Bytes{0x55, 0x80, 0x01, 0x0F, 0x69, 0x96}));
}

TEST(DsdUtilTest, InterleaveAndDeinterleave)
{
    // Three channels of five frames: byte j of channel c is 16 c + j.
    constexpr uint16_t kChannels = 3;
    constexpr uint32_t kLength = 5;
    Bytes interleaved;
    for (uint32_t j = 0; j < kLength; ++j)
        for (uint16_t c = 0; c < kChannels; ++c)
            interleaved.push_back(uint8_t(16 * c + j));
    Bytes ch[kChannels];
    for (auto& v : ch)
        v.assign(kLength + 2, 0xEE);
    uint8_t* dest[kChannels] = {ch[0].data(), nullptr, ch[2].data()};
    EXPECT_EQ(CDsdUtil::InterleavedToNonInterleaved(interleaved.data(), dest, kLength, kChannels, 2),
              kLength);
    EXPECT_EQ(ch[0], (Bytes{0xEE, 0xEE, 0, 1, 2, 3, 4}));
    EXPECT_EQ(ch[1], Bytes(kLength + 2, 0xEE));
    EXPECT_EQ(ch[2], (Bytes{0xEE, 0xEE, 32, 33, 34, 35, 36}));

    // Back again from offset 2; the channel without data becomes silence.
    const uint8_t* src[kChannels] = {ch[0].data(), nullptr, ch[2].data()};
    Bytes back(interleaved.size(), 0);
    EXPECT_EQ(CDsdUtil::NonInterleavedToInterleaved(src, back.data(), kLength, kChannels, 2), kLength);
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], i % kChannels == 1 ? 0x96 : interleaved[i]) << i;

    // One channel is a plain copy.
    uint8_t* mono[1] = {ch[1].data()};
    CDsdUtil::InterleavedToNonInterleaved(interleaved.data(), mono, 4, 1, 0);
    EXPECT_EQ(Bytes(ch[1].begin(), ch[1].begin() + 4), Bytes(interleaved.begin(), interleaved.begin() + 4));
}

TEST(DsdUtilTest, SilenceAndCopy)
{
    Bytes a(6, 0), b(6, 0);
    uint8_t* arrays[3] = {a.data(), nullptr, b.data()};
    CDsdUtil::FillSilence(arrays, 3, 3, 1, true);
    EXPECT_EQ(a, (Bytes{0, 0x69, 0x69, 0x69, 0, 0}));
    CDsdUtil::FillSilence(arrays, 2, 3, 4, false);
    EXPECT_EQ(b, (Bytes{0, 0x69, 0x69, 0x69, 0x96, 0x96}));

    Bytes v = {1, 2, 3, 4, 5, 6};
    uint8_t* vs[1] = {v.data()};
    CDsdUtil::Copy(vs, vs, 4, 1, 0, 2);
    EXPECT_EQ(v, (Bytes{1, 2, 1, 2, 3, 4}));
    CDsdUtil::Copy(vs, vs, 4, 1, 2, 0);
    EXPECT_EQ(v, (Bytes{1, 2, 3, 4, 3, 4}));
}

// Switching between two streams: A, the bit positions where B differs from A, and the expected
// switch point in bits.
struct SwitchCase {
    const char* name;
    Bytes a;
    std::vector<size_t> differing;
    size_t switchPoint;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

Bytes Flip(Bytes v, const std::vector<size_t>& bits)
{
    for (size_t k : bits)
        v[k / 8] ^= uint8_t(0x80 >> (k % 8));
    return v;
}

std::vector<size_t> Range(size_t from, size_t to)
{
    std::vector<size_t> v;
    for (size_t k = from; k < to; ++k)
        v.push_back(k);
    return v;
}

std::vector<size_t> Join(std::vector<size_t> a, const std::vector<size_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DsdSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DsdSwitchTest, PassesFromAToBAtTheLongestMatch)
{
    const SwitchCase& tc = GetParam();
    const Bytes b = Flip(tc.a, tc.differing);
    const uint32_t length = uint32_t(tc.a.size());
    // Channel 1 has no output; channel 2 is channel 0 read from offsets.
    Bytes a2 = Bytes{0xAB} + tc.a;
    Bytes b2 = Bytes{0xCD, 0xEF};
    b2.insert(b2.end(), b.begin(), b.end());
    Bytes out0(length + 1, 0xEE), out2(length + 3, 0xEE);
    const uint8_t* as[3] = {tc.a.data(), tc.a.data(), a2.data()};
    const uint8_t* bs[3] = {b.data(), b.data(), b2.data()};
    uint8_t* outs[3] = {out0.data(), nullptr, out2.data()};
    EXPECT_EQ(CDsdUtil::SwitchAtLongestMatch(as, bs, outs, length, 3, 0, 0, 0), length);
    const Bytes expected = Spliced(tc.a, b, tc.switchPoint);
    EXPECT_EQ(Bytes(out0.begin(), out0.end() - 1), expected);
    EXPECT_EQ(out0.back(), 0xEE);

    uint8_t* outsOffset[3] = {nullptr, nullptr, out2.data()};
    const uint8_t* as2[3] = {nullptr, nullptr, a2.data()};
    const uint8_t* bs2[3] = {nullptr, nullptr, b2.data()};
    CDsdUtil::SwitchAtLongestMatch(as2, bs2, outsOffset, length, 3, 1, 2, 3);
    EXPECT_EQ(Bytes(out2.begin() + 3, out2.end()), expected);
}

const Bytes kA4 = {0x12, 0x34, 0x56, 0x78};

INSTANTIATE_TEST_SUITE_P(Cases, DsdSwitchTest, ::testing::Values(
    SwitchCase{"identicalStreams", kA4, {}, 0},
    SwitchCase{"agreeOnBits10To29", kA4, Join(Range(0, 10), {30, 31}), 10},
    SwitchCase{"neverAgree", kA4, Range(0, 32), 0},
    SwitchCase{"tieKeepsEarlierRun", kA4, {0, 9, 18, 27, 31}, 1},
    SwitchCase{"runReachingTheEndIsIgnored", kA4, {0, 9, 12}, 1},
    SwitchCase{"longRunEndedByLastBit", kA4, {3, 31}, 4},
    SwitchCase{"switchOnByteBoundary", kA4, {7, 31}, 8},
    SwitchCase{"longBlock", RandomBytes(64, 5), {3, 100, 400}, 101},
    SwitchCase{"singleByte", Bytes{0xF0}, {0, 6}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DsdUtilTest, ZeroLengthSwitchWritesExactlyOneByte)
{
    const Bytes a = {0x11, 0x22}, b = {0x33, 0x44};
    Bytes out = {0xEE, 0xEE, 0xEE};
    const uint8_t* as[1] = {a.data()};
    const uint8_t* bs[1] = {b.data()};
    uint8_t* outs[1] = {out.data()};
    EXPECT_EQ(CDsdUtil::SwitchAtLongestMatch(as, bs, outs, 0, 1, 0, 1, 1), 0u);
    EXPECT_EQ(out, (Bytes{0xEE, 0x44, 0xEE}));
    EXPECT_EQ(CDsdUtil::SwitchToSilentPattern(as, outs, 0, 1, 0, 2, true), 0u);
    EXPECT_EQ(out, (Bytes{0xEE, 0x44, 0x69}));
}

struct SilentCase {
    const char* name;
    Bytes src;
    bool flag;
    size_t switchPoint;
    uint32_t result;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class DsdSilentSwitchTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(DsdSilentSwitchTest, EndsInThePattern)
{
    const SilentCase& tc = GetParam();
    const uint8_t pattern = tc.flag ? 0x69 : 0x96;
    Bytes out(tc.src.size() + 1, 0xEE);
    const uint8_t* src[1] = {tc.src.data()};
    uint8_t* outs[1] = {out.data()};
    EXPECT_EQ(CDsdUtil::SwitchToSilentPattern(src, outs, uint32_t(tc.src.size()), 1, 0, 0, tc.flag),
              tc.result);
    EXPECT_EQ(Bytes(out.begin(), out.end() - 1),
              Spliced(tc.src, Bytes(tc.src.size(), pattern), tc.switchPoint));
    EXPECT_EQ(out.back(), 0xEE);
    for (size_t j = tc.result; j < tc.src.size(); ++j)
        EXPECT_EQ(out[j], pattern) << j;
}

INSTANTIATE_TEST_SUITE_P(Cases, DsdSilentSwitchTest, ::testing::Values(
    SilentCase{"alreadySilent96", Bytes(4, 0x96), false, 0, 0},
    SilentCase{"alreadySilent69", Bytes(4, 0x69), true, 0, 0},
    SilentCase{"complementNeverAgrees", Bytes(4, 0x69), false, 0, 0},
    SilentCase{"signalThenSilence", Bytes{0x00, 0x00, 0x00, 0x96, 0x96, 0x97}, false, 23, 3},
    SilentCase{"partialFirstByte", Bytes{0xFF, 0xFF, 0x96, 0x96}, false, 5, 1},
    SilentCase{"partialFirstByteOther", Bytes{0x00, 0x00, 0x69, 0x69}, true, 5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DsdUtilTest, SilentSwitchResultCoversEveryWrittenChannel)
{
    const Bytes signal = {0x00, 0x00, 0x00, 0x96, 0x96, 0x97};  // 3 bytes of signal
    const Bytes quiet(6, 0x96);
    Bytes o0(6, 0), o1(6, 0);
    const uint8_t* src[2] = {quiet.data(), signal.data()};
    uint8_t* both[2] = {o0.data(), o1.data()};
    EXPECT_EQ(CDsdUtil::SwitchToSilentPattern(src, both, 6, 2, 0, 0, false), 3u);
    EXPECT_EQ(o0, quiet);
    EXPECT_EQ(o1, (Bytes{0x00, 0x00, 0x00, 0x96, 0x96, 0x96}));

    // The channel with signal has no output: it neither is written nor counts.
    Bytes p0(6, 0);
    uint8_t* first[2] = {p0.data(), nullptr};
    EXPECT_EQ(CDsdUtil::SwitchToSilentPattern(src, first, 6, 2, 0, 0, false), 0u);
    EXPECT_EQ(p0, quiet);
}

}  // namespace
