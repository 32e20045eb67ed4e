#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DsdBuffer.h"
#include "VelnaDsdFilter.h"

namespace th_test_velna_dsd_buffer {

namespace {

using Bytes = std::vector<uint8_t>;
using Wide = DsdWideBuffer;

// A DSD source of fixed bytes per channel that delivers at most what it holds.
class Source : public DsdSource {
public:
    Source(uint16_t channels, uint32_t samples, uint8_t first)
    {
        for (uint16_t c = 0; c < channels; ++c) {
            Bytes b(samples / 8);
            for (size_t i = 0; i < b.size(); ++i)
                b[i] = uint8_t(first + 13 * i + 7 * c);
            m_bytes.push_back(b);
        }
    }
    uint16_t GetNumChannels() const override { return uint16_t(m_bytes.size()); }
    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override
    {
        const uint32_t n = std::min<uint32_t>(samples / 8, uint32_t(m_bytes[0].size()));
        for (size_t c = 0; c < m_bytes.size(); ++c)
            std::copy_n(m_bytes[c].begin(), n, dest[c]);
        return 8 * n;
    }
    std::vector<Bytes> m_bytes;
};

float bitValue(const Bytes& bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f; }

TEST(DsdBuffers, PackedBufferStartsSilentAndCopies)
{
    DsdBuffer buffer(4096, 2);
    ASSERT_EQ(buffer.GetNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(buffer.GetData()[c][i], 0x96);
    Source source(2, 4096, 3);
    EXPECT_EQ(buffer.CopyAudioDataFrom(&source, 4096), 4096u);
    Bytes a(512, 0), b(512, 0), guard(1, 0xEE);
    uint8_t* dst[2] = {a.data(), b.data()};
    EXPECT_EQ(buffer.CopyAudioDataTo(dst, 4096, 1), 4096u);
    EXPECT_EQ(a, source.m_bytes[0]);
    EXPECT_EQ(b, Bytes(512, 0));
    EXPECT_EQ(buffer.CopyAudioDataTo(dst, 4096), 4096u);
    EXPECT_EQ(b, source.m_bytes[1]);
}

TEST(DsdBuffers, WideBufferWidensAndFillsWithTheMutePattern)
{
    Wide wide(4096, 2);
    Source source(2, 1000, 0x5A);
    EXPECT_EQ(wide.CopyAudioDataFrom(&source, 4096), 1000u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(wide.GetDsdSignalType(c), Wide::kDirect);
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(wide.GetData()[c][i], bitValue(source.m_bytes[c], i)) << i;
        for (size_t i = 1000; i < 4096; ++i)
            ASSERT_EQ(wide.GetData()[c][i], Wide::DsdWideBufferMono::m_mutePattern[(i - 1000) % 8]) << i;
    }
    EXPECT_EQ(wide.GetData()[0][1000], 1.0f);

    // Nothing to copy: every channel mute and zero.
    Source empty(2, 0, 0);
    EXPECT_EQ(wide.CopyAudioDataFrom(&empty, 4096), 0u);
    EXPECT_EQ(wide.GetDsdSignalType(1), Wide::kMute);
    EXPECT_EQ(wide.GetData()[1][17], 0.0f);
}

TEST(DsdBuffers, ChangeAmplitudeSetsTheSignalType)
{
    Source source(1, 4096, 1);
    for (const auto& [gain, type, factor] : std::vector<std::tuple<float, Wide::DsdSignalType, float>>{
             {1.0f, Wide::kDirect, 1.0f}, {-1.0f, Wide::kDirect, -1.0f}, {0.5f, Wide::kProcessed, 0.5f},
             {0.0f, Wide::kMute, 0.0f}}) {
        Wide wide(4096, 1);
        wide.CopyAudioDataFrom(&source, 4096);
        wide.ChangeAmplitude(gain);
        EXPECT_EQ(wide.GetDsdSignalType(0), type) << gain;
        EXPECT_EQ(wide.GetData()[0][9], factor * bitValue(source.m_bytes[0], 9)) << gain;
    }
}

// Fades on a buffer of +1.0: the buffer then holds the gain of each sample.
std::vector<float> fadeGains(float level, float step, Wide::FadeType type, float& result, uint32_t n = 0)
{
    Wide wide(4096, 1);
    Source ones(1, 4096, 0);
    std::fill(ones.m_bytes[0].begin(), ones.m_bytes[0].end(), 0xFF);
    wide.CopyAudioDataFrom(&ones, 4096);
    result = wide.Fade(level, step, type, n);
    return std::vector<float>(wide.GetData()[0], wide.GetData()[0] + 4096);
}

TEST(DsdBuffers, Fades)
{
    float result = -1.0f;
    auto g = fadeGains(0.5f, 0.001f, Wide::kLinear, result);
    EXPECT_EQ(result, 1.0f);
    EXPECT_NEAR(g[250], 0.75f, 1e-6);
    EXPECT_NEAR(g[499], 0.999f, 1e-5);
    for (size_t i = 500; i < 4096; ++i)
        ASSERT_EQ(g[i], 1.0f) << i;

    g = fadeGains(0.2f, -0.0001f, Wide::kLinear, result);
    EXPECT_EQ(result, 0.0f);
    EXPECT_NEAR(g[1000], 0.1f, 1e-6);
    for (size_t i = 2001; i < 4096; ++i)
        ASSERT_EQ(g[i], 0.0f) << i;

    g = fadeGains(0.2f, -0.0001f, Wide::kSquared, result);
    EXPECT_EQ(result, 0.0f);
    EXPECT_NEAR(g[1000], 0.01f, 1e-6);
    EXPECT_NEAR(g[2000], 0.0f, 1e-7);
    // Behind the zero point the square rises again; the player never plays that stretch.
    EXPECT_NEAR(g[4095], 0.0439f, 1e-4);

    // The ramp spans the samples processed and the level returned is the one after them: a
    // chunk of 512 samples moves the fade 512 steps, not the buffer's 4096.
    g = fadeGains(0.0f, 1.0f / 8192, Wide::kLinear, result, 512);
    EXPECT_FLOAT_EQ(result, 512.0f / 8192);
    EXPECT_NEAR(g[511], 511.0f / 8192, 1e-6);

    // A level outside the fade: no step scales the buffer by the level limited to 0 ... 1.
    g = fadeGains(1.5f, 0.0f, Wide::kLinear, result);
    EXPECT_EQ(result, 1.0f);
    EXPECT_EQ(g[7], 1.0f);
}

TEST(DsdBuffers, SongFadeLevels)
{
    FadeCoeffCalculate fade;
    fade.Initialize();
    fade.SetCurFrame(0, 4096);
    EXPECT_EQ(fade.GetLevel(), 1.0f);
    EXPECT_EQ(fade.GetStep(), 0.0f);
    fade.m_fadeInLength = 8192;
    fade.SetCurFrame(0, 4096);
    EXPECT_EQ(fade.GetLevel(), 0.0f);
    EXPECT_EQ(fade.GetStep(), float(1.0 / 8192));
    fade.SetCurFrame(4096, 4096);
    EXPECT_EQ(fade.GetLevel(), 0.5f);

    // The fade-out: the level after a chunk lies on the line to 0 at the range's end.
    fade.m_rangeEnd = 100000;
    fade.m_fadeOutLength = 10000;
    fade.SetCurFrame(50000, 4096);
    EXPECT_EQ(fade.GetLevel(), 1.0f);
    EXPECT_EQ(fade.GetStep(), 0.0f);
    fade.SetCurFrame(95000, 4096);
    EXPECT_FLOAT_EQ(fade.GetLevel(), 0.5f);
    EXPECT_FLOAT_EQ(fade.GetStep(), -1.0f / 10000);
    fade.SetCurFrame(100000, 4096);
    EXPECT_EQ(fade.GetLevel(), 0.0f);
    EXPECT_EQ(fade.GetStep(), 0.0f);
}

// A channel that turns mute after a signal is filtered for 72 more samples, then left alone.
TEST(DsdBuffers, FilterKeepsFilteringAMutedChannelFor72Samples)
{
    Velna::DsdFilter filter(1);
    std::vector<float> data(4096, 1.0f);
    float* channels[1] = {data.data()};
    Wide::DsdSignalType types[1] = {Wide::kDirect};
    EXPECT_EQ(filter.Process(channels, types, 4096), 4096u);
    EXPECT_EQ(types[0], Wide::kProcessed);
    // Mute from here: the filter's decay is still output over the first 72 samples.
    std::vector<Wide::DsdSignalType> typesAfter;
    std::vector<bool> heard;
    for (int chunk = 0; chunk < 3; ++chunk) {
        std::fill(data.begin(), data.end(), 0.0f);
        types[0] = Wide::kMute;
        EXPECT_EQ(filter.Process(channels, types, 40), 40u);
        typesAfter.push_back(types[0]);
        heard.push_back(std::any_of(data.begin(), data.begin() + 40, [](float v) { return v != 0.0f; }));
    }
    EXPECT_EQ(typesAfter, (std::vector<Wide::DsdSignalType>{Wide::kProcessed, Wide::kProcessed, Wide::kMute}));
    EXPECT_EQ(heard, (std::vector<bool>{true, true, false}));
    // A signal again restarts the count.
    types[0] = Wide::kDirect;
    filter.Process(channels, types, 0);
    EXPECT_EQ(types[0], Wide::kProcessed);
}

}  // namespace

}  // namespace th_test_velna_dsd_buffer
