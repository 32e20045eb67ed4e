#include "util/PcmUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct UnpackCase {
    const char* name;
    uint32_t bits;
    bool bigEndian;
    Bytes bytes;
    uint32_t expected;
};
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

class PcmUnpackTest : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(PcmUnpackTest, GivesLeftJustifiedSample)
{
    const UnpackCase& tc = GetParam();
    int32_t out[3] = {-7, -7, -7};
    int32_t* dest[1] = {out};
    const uint32_t n = tc.bigEndian
        ? CPcmUtil::DecodeStreamMsb1(tc.bytes.data(), dest, 1, 1, tc.bits, 1)
        : CPcmUtil::DecodeStreamLsb1(tc.bytes.data(), dest, 1, 1, tc.bits, 1);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(uint32_t(out[1]), tc.expected) << std::hex << uint32_t(out[1]);
    EXPECT_EQ(out[0], -7);  // the offset is honoured and nothing else is written
    EXPECT_EQ(out[2], -7);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmUnpackTest, ::testing::Values(
    UnpackCase{"le24", 24, false, {0x56, 0x34, 0x12}, 0x12345600u},
    UnpackCase{"be24", 24, true, {0x12, 0x34, 0x56}, 0x12345600u},
    UnpackCase{"le16", 16, false, {0x34, 0x12}, 0x12340000u},
    UnpackCase{"be16negative", 16, true, {0xFF, 0xFE}, 0xFFFE0000u},
    UnpackCase{"le8signedTopByte", 8, false, {0x80}, 0x80000000u},
    UnpackCase{"be8", 8, true, {0x7F}, 0x7F000000u},
    UnpackCase{"le32", 32, false, {0x78, 0x56, 0x34, 0x12}, 0x12345678u},
    UnpackCase{"be32", 32, true, {0x12, 0x34, 0x56, 0x78}, 0x12345678u},
    UnpackCase{"bits20TakesTwoBytes", 20, false, {0x34, 0x12}, 0x12340000u},
    UnpackCase{"le48KeepsTopFourBytes", 48, false, {0x11, 0x22, 0x78, 0x56, 0x34, 0x12}, 0x12345678u},
    UnpackCase{"be48KeepsTopFourBytes", 48, true, {0x12, 0x34, 0x56, 0x78, 0x11, 0x22}, 0x12345678u}),
    [](const auto& info) { return std::string(info.param.name); });

struct PackCase {
    const char* name;
    uint32_t bits;
    bool bigEndian;
    uint32_t value;
    Bytes expected;
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PcmPackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PcmPackTest, RoundsAndSaturates)
{
    const PackCase& tc = GetParam();
    const int32_t in[2] = {0, int32_t(tc.value)};
    const int32_t* src[1] = {in};
    Bytes out(tc.expected.size() + 1, 0xEE);
    const uint32_t n = tc.bigEndian
        ? CPcmUtil::EncodeStreamMsb1(src, out.data(), 1, 1, tc.bits, 1)
        : CPcmUtil::EncodeStreamLsb1(src, out.data(), 1, 1, tc.bits, 1);
    EXPECT_EQ(n, 1u);
    Bytes expected = tc.expected;
    expected.push_back(0xEE);  // nothing written beyond the sample
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmPackTest, ::testing::Values(
    PackCase{"le24saturates", 24, false, 0x7FFFFF80u, {0xFF, 0xFF, 0x7F}},
    PackCase{"be24saturates", 24, true, 0x7FFFFF80u, {0x7F, 0xFF, 0xFF}},
    PackCase{"le24tieRoundsUp", 24, false, 0x12345680u, {0x57, 0x34, 0x12}},
    PackCase{"be24tieRoundsUp", 24, true, 0x12345680u, {0x12, 0x34, 0x57}},
    PackCase{"le24belowTieRoundsDown", 24, false, 0x1234567Fu, {0x56, 0x34, 0x12}},
    PackCase{"le24negativeTie", 24, false, 0xFFFFFF80u, {0x00, 0x00, 0x00}},
    PackCase{"le24negative", 24, false, 0xFFFFFF00u, {0xFF, 0xFF, 0xFF}},
    PackCase{"le16minusOne", 16, false, 0xFFFFFFFFu, {0x00, 0x00}},
    PackCase{"le16mostNegative", 16, false, 0x80000000u, {0x00, 0x80}},
    PackCase{"be16saturates", 16, true, 0x7FFFC000u, {0x7F, 0xFF}},
    PackCase{"le8saturates", 8, false, 0x7F800000u, {0x7F}},
    PackCase{"le8rounds", 8, false, 0x12800000u, {0x13}},
    PackCase{"le32unchanged", 32, false, 0x12345680u, {0x80, 0x56, 0x34, 0x12}},
    PackCase{"le32fullScale", 32, false, 0x7FFFFFFFu, {0xFF, 0xFF, 0xFF, 0x7F}},
    PackCase{"be32unchanged", 32, true, 0x80000001u, {0x80, 0x00, 0x00, 0x01}},
    PackCase{"le48zerosBelow", 48, false, 0x12345678u, {0, 0, 0x78, 0x56, 0x34, 0x12}},
    PackCase{"be48zerosBelow", 48, true, 0x12345678u, {0x12, 0x34, 0x56, 0x78, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcmUtilTest, InterleavedLayoutOffsetsAndNullChannels)
{
    // Three channels of two 24-bit frames, little-endian: channel c of frame j is bytes
    // (j * 3 + c) * 3 .. +2, each sample tagged with its channel and frame.
    Bytes stream;
    for (int j = 0; j < 2; ++j)
        for (int c = 0; c < 3; ++c)
            stream.insert(stream.end(), {uint8_t(0x10 * c + j), uint8_t(0xA0 + j), uint8_t(0x30 + c)});
    int32_t ch0[4] = {}, ch2[4] = {};
    int32_t* dest[3] = {ch0, nullptr, ch2};
    CPcmUtil::DecodeStreamLsb1(stream.data(), dest, 2, 3, 24, 2);
    EXPECT_EQ(uint32_t(ch0[2]), 0x30A00000u);
    EXPECT_EQ(uint32_t(ch0[3]), 0x30A10100u);
    EXPECT_EQ(uint32_t(ch2[2]), 0x32A02000u);
    EXPECT_EQ(uint32_t(ch2[3]), 0x32A12100u);
    EXPECT_EQ(ch0[0], 0);
    EXPECT_EQ(ch0[1], 0);

    // Packing back with a null channel leaves that channel's bytes as they were.
    const int32_t* src[3] = {ch0, nullptr, ch2};
    Bytes packed(stream.size(), 0xEE);
    CPcmUtil::EncodeStreamLsb1(src, packed.data(), 2, 3, 24, 2);
    for (size_t i = 0; i < packed.size(); ++i) {
        const size_t channel = (i / 3) % 3;
        EXPECT_EQ(packed[i], channel == 1 ? 0xEE : stream[i]) << "byte " << i;
    }
}

TEST(PcmUtilTest, PackUnpackRoundTripOfEveryWidthAndOrder)
{
    std::mt19937 rng(7);
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        for (bool big : {false, true}) {
            constexpr uint32_t kCount = 257;
            constexpr uint16_t kChannels = 2;
            const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
            std::vector<int32_t> in[kChannels], back[kChannels];
            for (auto& v : in) {
                v.resize(kCount);
                for (auto& s : v)
                    s = int32_t(uint32_t(rng()) & mask);  // already fits the container
            }
            for (auto& v : back)
                v.assign(kCount, 1);
            const int32_t* src[kChannels] = {in[0].data(), in[1].data()};
            int32_t* dest[kChannels] = {back[0].data(), back[1].data()};
            Bytes stream(kCount * kChannels * (bits / 8));
            if (big) {
                CPcmUtil::EncodeStreamMsb1(src, stream.data(), kCount, kChannels, bits, 0);
                CPcmUtil::DecodeStreamMsb1(stream.data(), dest, kCount, kChannels, bits, 0);
            } else {
                CPcmUtil::EncodeStreamLsb1(src, stream.data(), kCount, kChannels, bits, 0);
                CPcmUtil::DecodeStreamLsb1(stream.data(), dest, kCount, kChannels, bits, 0);
            }
            EXPECT_EQ(back[0], in[0]) << bits << (big ? " BE" : " LE");
            EXPECT_EQ(back[1], in[1]) << bits << (big ? " BE" : " LE");
        }
    }
}

// Mono and stereo blocks with every channel present take their own loops; a block with a null
// channel takes the general one. Both must give the same samples and bytes, down to the first
// and last sample of the stream.
TEST(PcmUtilTest, WholeFrameAndPerChannelPathsAgree)
{
    std::mt19937 rng(9);
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        for (bool big : {false, true}) {
            for (uint32_t count : {1u, 2u, 7u, 64u}) {
                for (uint16_t channels : {uint16_t(1), uint16_t(2)}) {
                    SCOPED_TRACE(testing::Message() << bits << (big ? " BE " : " LE ") << count
                                                    << " frames, " << channels << " channels");
                    const size_t bytes = size_t(count) * channels * (bits / 8);
                    Bytes stream(bytes);
                    for (auto& b : stream)
                        b = uint8_t(rng());
                    auto decode = big ? &CPcmUtil::DecodeStreamMsb1 : &CPcmUtil::DecodeStreamLsb1;
                    auto encode = big ? &CPcmUtil::EncodeStreamMsb1 : &CPcmUtil::EncodeStreamLsb1;

                    std::vector<int32_t> whole[2], single[2];
                    int32_t* wholeDest[2];
                    for (int c = 0; c < 2; ++c) {
                        whole[c].assign(count, 0);
                        single[c].assign(count, 0);
                        wholeDest[c] = whole[c].data();
                    }
                    decode(stream.data(), wholeDest, count, channels, bits, 0);
                    for (uint16_t c = 0; c < channels; ++c) {
                        int32_t* one[3] = {nullptr, nullptr, nullptr};
                        one[c] = single[c].data();
                        // A third, null channel forces the general loop for mono as well.
                        Bytes padded;
                        for (uint32_t j = 0; j < count; ++j) {
                            const size_t n = bits / 8;
                            padded.insert(padded.end(), stream.begin() + (j * channels) * n,
                                          stream.begin() + (j * channels + channels) * n);
                            padded.insert(padded.end(), n, 0xCC);
                        }
                        decode(padded.data(), one, count, uint16_t(channels + 1), bits, 0);
                    }
                    for (uint16_t c = 0; c < channels; ++c)
                        EXPECT_EQ(whole[c], single[c]) << "channel " << c;

                    // Packing: random samples, whole frames against channel by channel.
                    for (uint16_t c = 0; c < channels; ++c)
                        for (auto& v : whole[c])
                            v = int32_t(rng());
                    const int32_t* src[2] = {whole[0].data(), whole[1].data()};
                    Bytes packed(bytes + 1, 0xEE), perChannel(bytes + 1, 0xEE);
                    encode(src, packed.data(), count, channels, bits, 0);
                    for (uint16_t c = 0; c < channels; ++c) {
                        const int32_t* one[2] = {nullptr, nullptr};
                        one[c] = whole[c].data();
                        if (channels == 1) {
                            // Mono has no general loop to compare with: the null-channel call
                            // must write nothing, the full call is checked against its inverse.
                            const int32_t* none[1] = {nullptr};
                            encode(none, perChannel.data(), count, 1, bits, 0);
                            EXPECT_EQ(perChannel, Bytes(bytes + 1, 0xEE));
                            encode(src, perChannel.data(), count, 1, bits, 0);
                        } else {
                            encode(one, perChannel.data(), count, channels, bits, 0);
                        }
                    }
                    EXPECT_EQ(packed, perChannel);
                    EXPECT_EQ(packed.back(), 0xEE);  // nothing past the stream's end
                }
            }
        }
    }
}

TEST(PcmUtilTest, WidthsBelowEightBits)
{
    const uint8_t stream[4] = {1, 2, 3, 4};
    int32_t out[2] = {5, 6};
    int32_t* dest[1] = {out};
    CPcmUtil::DecodeStreamLsb1(stream, dest, 2, 1, 4, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    const int32_t in[2] = {0x7F000000, 0x10000000};
    const int32_t* src[1] = {in};
    uint8_t packed[2] = {0xEE, 0xEE};
    CPcmUtil::EncodeStreamMsb1(src, packed, 2, 1, 4, 0);
    EXPECT_EQ(packed[0], 0xEE);
    EXPECT_EQ(packed[1], 0xEE);
}

TEST(PcmUtilTest, FloatToSignedIntLimitsAndTruncates)
{
    const float tiny = std::ldexp(1.0f, -31);
    const struct {
        float in;
        int32_t out;
    } cases[] = {
        {-1.0f, -2147483647},
        {1.0f, 2147483647},
        {2.0f, 2147483647},
        {-2.0f, -2147483647},
        {std::numeric_limits<float>::infinity(), 2147483647},
        {-std::numeric_limits<float>::infinity(), -2147483647},
        {0.75f * tiny, 0},
        {-0.75f * tiny, 0},
        {1.5f * tiny, 1},
        {-1.5f * tiny, -1},
        {0.5f, 1073741824},
        {-0.25f, -536870912},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    std::vector<float> in;
    for (const auto& c : cases)
        in.push_back(c.in);
    std::vector<int32_t> out(in.size() + 1, 99);
    const float* src[1] = {in.data()};
    int32_t* dest[1] = {out.data()};
    EXPECT_EQ(CPcmUtil::FloatToSignedInt(src, dest, uint32_t(in.size()), 1, 0, 1), in.size());
    EXPECT_EQ(out[0], 99);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i + 1], cases[i].out) << "input " << in[i];
}

TEST(PcmUtilTest, SignedIntToFloatScalesByTwoToTheMinus31)
{
    std::vector<int32_t> in = {std::numeric_limits<int32_t>::min(), 0x40000000, 1, -1, 0,
                               std::numeric_limits<int32_t>::max(), 0x12345678, -0x7654321};
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i)
        in.push_back(int32_t(rng()));
    std::vector<float> out(in.size() + 2, 9.0f);
    const int32_t* src[1] = {in.data()};
    float* dest[1] = {out.data()};
    CPcmUtil::SignedIntToFloat(src, dest, uint32_t(in.size()), 1, 0, 2);
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(out[2], -1.0f);
    EXPECT_EQ(out[3], 0.5f);
    EXPECT_EQ(out[4], std::ldexp(1.0f, -31));
    EXPECT_EQ(out[7], 1.0f);  // 2^31 - 1 rounds to 1.0 in single precision
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i + 2], float(double(in[i]) * std::ldexp(1.0, -31))) << in[i];
}

// Fades: a block of count samples at position, against the gain formula.
struct FadeCase {
    const char* name;
    bool fadeIn;
    uint32_t length;
    int64_t position;
    uint32_t count;
    int curve;
    std::function<double(uint32_t)> gain;  // expected gain of sample j of the block
};
void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

double Clamp01(double r) { return r < 0 ? 0 : (r > 1 ? 1 : r); }

class PcmFadeTest : public ::testing::TestWithParam<FadeCase> {};

TEST_P(PcmFadeTest, FollowsTheGainCurve)
{
    const FadeCase& tc = GetParam();
    std::vector<float> in(tc.count), out(tc.count, 5.0f), inPlace(tc.count);
    for (uint32_t j = 0; j < tc.count; ++j)
        in[j] = (j % 2 ? -0.5f : 0.75f) + 0.001f * float(j % 7);
    inPlace = in;
    std::vector<float> other(tc.count, 5.0f);
    const float* src[3] = {in.data(), nullptr, in.data()};
    float* dest[3] = {out.data(), nullptr, other.data()};
    auto fade = tc.fadeIn ? &CPcmUtil::FadeIn : &CPcmUtil::FadeOut;
    EXPECT_EQ(fade(src, dest, tc.count, 3, tc.length, tc.position, tc.curve), tc.count);
    // The ramp is advanced by adding its step in single precision, so it drifts by a few
    // units in the last place over a long block.
    for (uint32_t j = 0; j < tc.count; ++j)
        ASSERT_NEAR(out[j], in[j] * tc.gain(j), 1e-5) << "sample " << j;
    EXPECT_EQ(other, out);

    // In place gives the same result.
    float* same[1] = {inPlace.data()};
    fade(same, same, tc.count, 1, tc.length, tc.position, tc.curve);
    EXPECT_EQ(inPlace, out);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmFadeTest, ::testing::Values(
    FadeCase{"inStartsInsideBlock", true, 100, -10, 20, 0,
             [](uint32_t j) { return j < 10 ? 0.0 : (j - 10) / 100.0; }},
    FadeCase{"inSquared", true, 100, -10, 20, 1,
             [](uint32_t j) { return j < 10 ? 0.0 : std::pow((j - 10) / 100.0, 2); }},
    FadeCase{"inAfterTheFade", true, 100, 101, 20, 0, [](uint32_t) { return 1.0; }},
    FadeCase{"inEndsInsideBlock", true, 100, 90, 20, 0,
             [](uint32_t j) { return Clamp01((90 + j) / 100.0); }},
    FadeCase{"inWhollyBefore", true, 100, -25, 20, 0, [](uint32_t) { return 0.0; }},
    FadeCase{"inLengthZeroIsTheBlock", true, 0, 0, 10, 0, [](uint32_t j) { return j / 10.0; }},
    FadeCase{"inLongerThanGainChunk", true, 1000, 100, 700, 0,
             [](uint32_t j) { return (100 + j) / 1000.0; }},
    FadeCase{"outFromStart", false, 100, 0, 20, 0,
             [](uint32_t j) { return 1.0 - (j + 1) / 100.0; }},
    FadeCase{"outEndsInsideBlock", false, 100, 90, 20, 0,
             [](uint32_t j) { return Clamp01(1.0 - (90 + j + 1) / 100.0); }},
    FadeCase{"outSquaredStartsInsideBlock", false, 100, -5, 20, 2,
             [](uint32_t j) { return std::pow(Clamp01(1.0 - (j - 5.0 + 1) / 100.0), 2); }},
    FadeCase{"outWhollyBefore", false, 100, -25, 20, 0, [](uint32_t) { return 1.0; }},
    FadeCase{"outAfterTheFade", false, 100, 101, 20, 0, [](uint32_t) { return 0.0; }},
    FadeCase{"outLengthZeroIsTheBlock", false, 0, 0, 10, 0,
             [](uint32_t j) { return 1.0 - (j + 1) / 10.0; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcmUtilTest, FadeContinuesAcrossBlocks)
{
    // A fade applied in blocks of 37 equals the fade applied at once.
    constexpr uint32_t kLength = 300;
    std::vector<float> whole(kLength + 40, 1.0f), blocks(kLength + 40, 1.0f);
    float* w[1] = {whole.data()};
    CPcmUtil::FadeOut(w, w, uint32_t(whole.size()), 1, kLength, -20, 0);
    for (uint32_t start = 0; start < blocks.size(); start += 37) {
        const uint32_t n = std::min<uint32_t>(37, uint32_t(blocks.size()) - start);
        float* b[1] = {blocks.data() + start};
        CPcmUtil::FadeOut(b, b, n, 1, kLength, int64_t(start) - 20, 0);
    }
    for (size_t j = 0; j < whole.size(); ++j)
        ASSERT_NEAR(blocks[j], whole[j], 1e-5) << j;
    EXPECT_EQ(blocks[0], 1.0f);
    EXPECT_EQ(blocks.back(), 0.0f);
}

TEST(PcmUtilTest, LevelTable)
{
    const float* t = CPcmUtil::m_afdBToPeakValueTable;
    EXPECT_FLOAT_EQ(t[0], 0.001f);
    EXPECT_FLOAT_EQ(t[120], 1.0f);
    EXPECT_NEAR(t[127], 1.4962356, 1e-6);
    for (int i = 0; i < 128; ++i) {
        const double exact = std::pow(10.0, (0.5 * i - 60.0) / 20.0);
        EXPECT_NEAR(t[i] / exact, 1.0, 1e-6) << i;
        if (i > 0) {
            EXPECT_GT(t[i], t[i - 1]);
        }
    }
}

TEST(PcmUtilTest, PeakValueToDecibels)
{
    const float* t = CPcmUtil::m_afdBToPeakValueTable;
    const struct {
        float value;
        float dB;
    } cases[] = {
        {0.0f, -60.0f},
        {-1.0f, -60.0f},
        {0.001f, -60.0f},
        {std::numeric_limits<float>::quiet_NaN(), -60.0f},
        {0.0010001f, -59.5f},
        {0.9f, -0.5f},
        {1.0f, 0.0f},
        {1.0001f, 0.5f},
        {t[126], 3.0f},
        {1.42f, 3.5f},
        {10.0f, 3.5f},
        {std::numeric_limits<float>::infinity(), 3.5f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPcmUtil::AbsMaxSignalTodB(c.value), c.dB) << c.value;

    const float block[5] = {0.1f, -0.9f, 0.5f, std::numeric_limits<float>::quiet_NaN(), -0.2f};
    EXPECT_EQ(CPcmUtil::GetPeakLeveldB(block, 5), -0.5f);
    EXPECT_EQ(CPcmUtil::GetPeakLeveldB(block, 1), -20.0f);
    EXPECT_EQ(CPcmUtil::GetPeakLeveldB(block, 0), -60.0f);
}

TEST(PcmUtilTest, GainClipAndValues)
{
    std::vector<float> a = {1.0f, -2.0f, 0.25f, 3.0f, -0.5f}, b = {-4.0f, 0.5f, 0.0f, 1.0f, 2.0f};
    std::vector<float> oa(5, 9.0f), ob(5, 9.0f);
    const float* src[2] = {a.data(), b.data()};
    float* dest[2] = {oa.data(), ob.data()};

    CPcmUtil::ChangeAmplitude(src, dest, 5, 2, -2.0f);
    EXPECT_EQ(oa, (std::vector<float>{-2.0f, 4.0f, -0.5f, -6.0f, 1.0f}));
    EXPECT_EQ(ob, (std::vector<float>{8.0f, -1.0f, -0.0f, -2.0f, -4.0f}));

    CPcmUtil::Reduce6dB(src, dest, 5, 2);
    EXPECT_EQ(oa, (std::vector<float>{0.5f, -1.0f, 0.125f, 1.5f, -0.25f}));

    CPcmUtil::Clip(src, dest, 5, 2, -1.0f, 0.5f);
    EXPECT_EQ(oa, (std::vector<float>{0.5f, -1.0f, 0.25f, 0.5f, -0.5f}));
    EXPECT_EQ(ob, (std::vector<float>{-1.0f, 0.5f, 0.0f, 0.5f, 0.5f}));

    const float values[2] = {0.25f, -1.0f};
    CPcmUtil::FillValue(values, dest, 3, 2, 2);
    EXPECT_EQ(oa, (std::vector<float>{0.5f, -1.0f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(ob, (std::vector<float>{-1.0f, 0.5f, -1.0f, -1.0f, -1.0f}));
    CPcmUtil::AddValue(values, dest, 2, 2, 0);
    EXPECT_EQ(oa, (std::vector<float>{0.75f, -0.75f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(ob, (std::vector<float>{-2.0f, -0.5f, -1.0f, -1.0f, -1.0f}));

    CPcmUtil::FillSilence(dest, 2, 2, 3);
    EXPECT_EQ(oa, (std::vector<float>{0.75f, -0.75f, 0.25f, 0.0f, 0.0f}));
    EXPECT_EQ(ob, (std::vector<float>{-2.0f, -0.5f, -1.0f, 0.0f, 0.0f}));
}

TEST(PcmUtilTest, CopyHandlesOffsetsAndOverlap)
{
    std::vector<int32_t> v = {1, 2, 3, 4, 5, 6};
    int32_t* arrays[1] = {v.data()};
    CPcmUtil::Copy(arrays, arrays, 4, 1, 0, 2);  // forward overlap
    EXPECT_EQ(v, (std::vector<int32_t>{1, 2, 1, 2, 3, 4}));
    CPcmUtil::Copy(arrays, arrays, 4, 1, 2, 0);  // backward overlap
    EXPECT_EQ(v, (std::vector<int32_t>{1, 2, 3, 4, 3, 4}));

    std::vector<float> f = {1, 2, 3}, g = {0, 0, 0, 0};
    const float* fs[1] = {f.data()};
    float* gs[1] = {g.data()};
    CPcmUtil::Copy(fs, gs, 3, 1, 0, 1);
    EXPECT_EQ(g, (std::vector<float>{0, 1, 2, 3}));
    std::vector<int32_t> z = {7, 7, 7};
    int32_t* zs[1] = {z.data()};
    CPcmUtil::FillSilence(zs, 2, 1, 1);
    EXPECT_EQ(z, (std::vector<int32_t>{7, 0, 0}));
}

TEST(PcmUtilTest, MaximumAndSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> a = {0.0f, -0.0f, nan, 0.0f}, b = {0.0f, 0.0f, 0.0f, 0.0f};
    const float* both[2] = {a.data(), b.data()};
    EXPECT_TRUE(CPcmUtil::IsSilent(both, 4, 2));
    EXPECT_EQ(CPcmUtil::GetMaximumAbsValue(both, 4, 2), 0.0f);
    b[3] = -1e-30f;
    EXPECT_FALSE(CPcmUtil::IsSilent(both, 4, 2));
    EXPECT_TRUE(CPcmUtil::IsSilent(both, 3, 2));
    a[1] = -0.75f;
    b[0] = 0.5f;
    EXPECT_EQ(CPcmUtil::GetMaximumAbsValue(both, 4, 2), 0.75f);
    EXPECT_EQ(CPcmUtil::GetMaximumAbsValue(both, 0, 2), 0.0f);
    EXPECT_EQ(CPcmUtil::GetMaximumAbsValue(both, 4, 0), 0.0f);
}

// Every writing operation skips a null destination channel (and does not read its source),
// and a zero count or channel count returns without touching anything.
TEST(PcmUtilTest, NullDestinationChannelsAndEmptyBlocksAreSkipped)
{
    float f0[8], f2[8];
    int32_t i0[8], i2[8];
    const float fin[8] = {0.5f, -0.5f, 0.25f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f};
    const int32_t iin[8] = {1 << 30, -(1 << 30), 3 << 20, 4, 5, 6, 7, 8};
    uint8_t stream[8 * 3 * 4];
    std::memset(stream, 0x12, sizeof stream);
    const float values[3] = {1.0f, 2.0f, 1.0f};  // channels 0 and 2 alike
    float* fd[3] = {f0, nullptr, f2};
    int32_t* id[3] = {i0, nullptr, i2};
    const float* fs[3] = {fin, nullptr, fin};
    const int32_t* is[3] = {iin, nullptr, iin};

    const std::vector<std::pair<const char*, std::function<uint32_t(uint32_t count, uint16_t channels)>>> ops = {
        {"DecodeLsb", [&](uint32_t n, uint16_t c) { return CPcmUtil::DecodeStreamLsb1(stream, id, n, c, 16, 0); }},
        {"DecodeMsb", [&](uint32_t n, uint16_t c) { return CPcmUtil::DecodeStreamMsb1(stream, id, n, c, 24, 0); }},
        {"DecodeNarrow", [&](uint32_t n, uint16_t c) { return CPcmUtil::DecodeStreamMsb1(stream, id, n, c, 4, 0); }},
        {"SignedIntToFloat", [&](uint32_t n, uint16_t c) { return CPcmUtil::SignedIntToFloat(is, fd, n, c, 0, 0); }},
        {"FloatToSignedInt", [&](uint32_t n, uint16_t c) { return CPcmUtil::FloatToSignedInt(fs, id, n, c, 0, 0); }},
        {"CopyFloat", [&](uint32_t n, uint16_t c) { return CPcmUtil::Copy(fs, fd, n, c, 0, 0); }},
        {"CopyInt", [&](uint32_t n, uint16_t c) { return CPcmUtil::Copy(is, id, n, c, 0, 0); }},
        {"FillSilenceInt", [&](uint32_t n, uint16_t c) { return CPcmUtil::FillSilence(id, n, c, 0); }},
        {"FillSilenceFloat", [&](uint32_t n, uint16_t c) { return CPcmUtil::FillSilence(fd, n, c, 0); }},
        {"FillValue", [&](uint32_t n, uint16_t c) { return CPcmUtil::FillValue(values, fd, n, c, 0); }},
        {"AddValue", [&](uint32_t n, uint16_t c) { return CPcmUtil::AddValue(values, fd, n, c, 0); }},
        {"ChangeAmplitude", [&](uint32_t n, uint16_t c) { return CPcmUtil::ChangeAmplitude(fs, fd, n, c, 3.0f); }},
        {"Reduce6dB", [&](uint32_t n, uint16_t c) { return CPcmUtil::Reduce6dB(fs, fd, n, c); }},
        {"Clip", [&](uint32_t n, uint16_t c) { return CPcmUtil::Clip(fs, fd, n, c, -0.1f, 0.1f); }},
        {"FadeIn", [&](uint32_t n, uint16_t c) { return CPcmUtil::FadeIn(fs, fd, n, c, 4, -2, 0); }},
        {"FadeInBefore", [&](uint32_t n, uint16_t c) { return CPcmUtil::FadeIn(fs, fd, n, c, 4, -20, 0); }},
        {"FadeInAfter", [&](uint32_t n, uint16_t c) { return CPcmUtil::FadeIn(fs, fd, n, c, 4, 20, 0); }},
        {"FadeOut", [&](uint32_t n, uint16_t c) { return CPcmUtil::FadeOut(fs, fd, n, c, 4, 2, 1); }},
        {"FadeOutBefore", [&](uint32_t n, uint16_t c) { return CPcmUtil::FadeOut(fs, fd, n, c, 4, -20, 1); }},
        {"FadeOutAfter", [&](uint32_t n, uint16_t c) { return CPcmUtil::FadeOut(fs, fd, n, c, 4, 20, 1); }},
    };
    for (const auto& [name, op] : ops) {
        // Empty blocks: nothing written.
        std::fill(std::begin(f0), std::end(f0), 9.0f);
        std::fill(std::begin(i0), std::end(i0), 9);
        EXPECT_EQ(op(0, 3), 0u) << name;
        EXPECT_EQ(op(8, 0), 8u) << name;
        EXPECT_EQ(f0[0], 9.0f) << name;
        EXPECT_EQ(i0[0], 9) << name;
        // A real block: channels 0 and 2 are written alike, channel 1 is skipped.
        std::fill(std::begin(f0), std::end(f0), 9.0f);
        std::fill(std::begin(f2), std::end(f2), 9.0f);
        std::fill(std::begin(i0), std::end(i0), 9);
        std::fill(std::begin(i2), std::end(i2), 9);
        EXPECT_EQ(op(8, 3), 8u) << name;
        const bool floatsWritten = !std::equal(std::begin(f0), std::end(f0), std::begin(f2)) ||
                                   f0[0] != 9.0f || f0[7] != 9.0f;
        const bool intsWritten = i0[0] != 9 || i0[7] != 9;
        EXPECT_TRUE(floatsWritten || intsWritten) << name;
        if (std::string(name).rfind("Decode", 0) != 0) {  // decoding gives channels their own data
            EXPECT_TRUE(std::equal(std::begin(f0), std::end(f0), std::begin(f2))) << name;
            EXPECT_TRUE(std::equal(std::begin(i0), std::end(i0), std::begin(i2))) << name;
        }
    }

    // Packing reads the non-null channels only.
    uint8_t packed[8 * 3 * 2];
    std::memset(packed, 0xEE, sizeof packed);
    EXPECT_EQ(CPcmUtil::EncodeStreamLsb1(is, packed, 8, 3, 16, 0), 8u);
    EXPECT_EQ(packed[2], 0xEE);
    EXPECT_EQ(packed[3], 0xEE);
    EXPECT_EQ(packed[1], 0x40);
}

}  // namespace
