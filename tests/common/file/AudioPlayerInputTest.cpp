/*
 * Exercises the arithmetic that CAudioPlayerInput derives from a few overridden accessors: samples
 * left, percent and time positions, clock fields, bit rate and the default silent reads. Most
 * tests set the public fields of a CTestSource directly, call the inherited methods and compare
 * the results. The positioning methods end in SetCurSamplePosition, which stores its argument
 * unchanged, so the raw sample index that the base class computed can be read from the position
 * field. Neither a file nor an audio device takes part.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "file/AudioPlayerInput.h"

namespace {

// A source that is nothing but its parameters and a position that is stored as given.
class CTestSource : public CAudioPlayerInput {
public:
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t channels = 2;
    int64_t samples = 0;
    int64_t position = 0;

    uint32_t GetSampleRate() const override { return rate; }
    uint16_t GetBitsPerSample() const override { return bits; }
    uint16_t GetNumChannels() const override { return channels; }
    int64_t GetNumSamples() const override { return samples; }
    int64_t GetCurSamplePosition() const override { return position; }
    // There is no clamping to the sample count here, so a wrong index from the base class shows up
    // as it is.
    int64_t SetCurSamplePosition(int64_t p) override { return position = p; }
};

}  // namespace

TEST(AudioPlayerInput, SamplesLeftNeverNegative) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        // With samples at the maximum and position at the minimum, a plain subtraction would
        // overflow a signed 64-bit integer; the expected result saturates at the maximum instead.
        int64_t samples, position, left;
    } cases[] = {
        {100, 0, 100}, {100, 40, 60}, {100, 100, 0}, {100, 150, 0}, {0, 0, 0}, {kMax, kMin, kMax}, {kMax, kMax, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.position);
        CTestSource s;
        s.samples = c.samples;
        s.position = c.position;
        EXPECT_EQ(s.GetNumSamplesLeft(), c.left);
    }
}

TEST(AudioPlayerInput, PercentPositioning) {
    struct Case {
        // Half of 1001 is 500.5, stored as 500, and 99.9% of 3 is 2.997, stored as 2.
        int64_t samples;
        double percent;
        int64_t position;
    } cases[] = {
        {1001, 50.0, 500},  // truncated, not rounded
        {1001, 0.0, 0},     {1001, 100.0, 1001}, {44100, 25.0, 11025}, {3, 99.9, 2},
        {1001, std::nan(""), 0},  // nonsense input must not become an undefined conversion
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% of " << c.samples);
        CTestSource s;
        s.samples = c.samples;
        const double reported = s.SetCurPositionPercent(c.percent);
        EXPECT_EQ(s.position, c.position);
        // The return value is the percentage of the position actually stored: asking for 50% of
        // 1001 reports 500 * 100 / 1001, about 49.95.
        EXPECT_DOUBLE_EQ(reported, static_cast<double>(c.position) * 100.0 / static_cast<double>(c.samples));
    }
}

TEST(AudioPlayerInput, TimesOfEmptySourcesAndZeroRates) {
    struct Case {
        uint32_t rate;
        int64_t samples, position;
        double total, current, percent;
    } cases[] = {
        {44100, 88200, 22050, 2.0, 0.5, 25.0},
        {44100, 0, 0, 0.0, 0.0, 0.0},    // zero length: percent 0, not NaN
        {0, 1000, 500, 0.0, 0.0, 0.0},   // zero rate: no division by zero
        {44100, 0, 4410, 0.0, 0.1, 0.0},  // past the end of an empty source
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.samples << " samples");
        CTestSource s;
        s.rate = c.rate;
        s.samples = c.samples;
        s.position = c.position;
        EXPECT_DOUBLE_EQ(s.GetTotalTimeSecond(), c.total);
        EXPECT_DOUBLE_EQ(s.GetCurTimeSecond(), c.current);
        EXPECT_DOUBLE_EQ(s.GetCurPositionPercent(), c.percent);
    }
}

TEST(AudioPlayerInput, TimePositioningAndClockFields) {
    CTestSource s;
    // 4000 seconds of audio, which GetTotalTime must split into 1 h, 6 min and 40 s.
    s.samples = 44100 * 4000;
    EXPECT_DOUBLE_EQ(s.SetCurTimeSecond(1.5), 1.5);
    EXPECT_EQ(s.position, 66150);
    EXPECT_DOUBLE_EQ(s.SetTrackCurTimeSecond(0, 2.0), 2.0);
    EXPECT_EQ(s.position, 88200);

    // 3725.5 s is 3600 + 120 + 5.5, hence 1 h, 2 min and 5.5 s below.
    s.position = static_cast<int64_t>(3725.5 * 44100);
    // Starting from -1 makes an output that is never written fail the comparison.
    int h = -1, m = -1;
    float sec = -1;
    s.GetCurTime(h, m, sec);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 2);
    EXPECT_FLOAT_EQ(sec, 5.5f);
    s.GetTotalTime(h, m, sec);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 6);
    EXPECT_FLOAT_EQ(sec, 40.0f);
}

TEST(AudioPlayerInput, TrackAndQueryDefaults) {
    CTestSource s;
    s.samples = 88200;
    EXPECT_FALSE(s.SetCurTrackIndex(3));
    EXPECT_EQ(s.GetCurTrackIndex(), 0);
    EXPECT_EQ(s.GetNumTrack(), 1);
    EXPECT_FALSE(s.IncrementCurTrackIndex());
    // The track index is ignored: track 5 does not exist, yet the whole length is returned, 88200
    // / 44100 = 2 s.
    EXPECT_DOUBLE_EQ(s.GetTrackTotalTimeSecond(5), 2.0);
    EXPECT_TRUE(s.IsLossless());
    EXPECT_FALSE(s.IsCompressed() || s.IsVBR() || s.IsFloatingPoint() || s.AudioDataReadErrorOccured() ||
                 s.IsProcessingInternally() || s.IsOnSlowDrive() || s.NeedsReloadWhenAudioDeviceSampleRateChanged());
    EXPECT_TRUE(s.GetMarkers().empty());
    EXPECT_FALSE(s.m_skipMetaData);

    // The metadata pointer reaches the source's own tag.
    s.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Take 1", true);
    EXPECT_EQ(s.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataTitle), L"Take 1");
}

TEST(AudioPlayerInput, BitRateIsA32BitProduct) {
    struct Case {
        // The last case multiplies to 5780275200, which exceeds 32 bits and leaves 1485307904
        // after wrapping.
        uint32_t rate;
        uint16_t bits, channels;
        uint32_t bitRate;
    } cases[] = {
        {44100, 16, 2, 1411200u},
        {2822400, 1, 2, 5644800u},
        {11289600, 32, 16, static_cast<uint32_t>(11289600ull * 32 * 16)},  // wraps as the product does
    };
    for (const auto& c : cases) {
        CTestSource s;
        s.rate = c.rate;
        s.bits = c.bits;
        s.channels = c.channels;
        EXPECT_EQ(s.GetBitRate(), c.bitRate);
    }
}

TEST(AudioPlayerInput, DefaultReadsFillSilenceAndDeliverNothing) {
    CTestSource s;
    // The channel count decides how many pointers are looked at, so each pointer array below needs
    // three entries.
    s.channels = 3;

    // The sevens act as guards: with count 4 and offset 1 just the elements 1 to 4 may become
    // zero.
    std::vector<float> f0(6, 7.0f), f2(6, 7.0f);
    float* fch[] = {f0.data(), nullptr, f2.data()};  // a null channel is skipped
    EXPECT_EQ(s.ReadAudioData(fch, 4, 1), 0u);
    EXPECT_EQ(f0, (std::vector<float>{7, 0, 0, 0, 0, 7}));
    EXPECT_EQ(f2, f0);

    std::vector<int32_t> i0(6, 7);
    int32_t* ich[] = {i0.data(), nullptr, nullptr};
    EXPECT_EQ(s.ReadAudioData(ich, 2, 3), 0u);
    EXPECT_EQ(i0, (std::vector<int32_t>{7, 7, 7, 0, 0, 7}));

    // DSD: count and offset in 1-bit samples, silence is the byte 0x96.
    std::vector<uint8_t> d0(5, 0), d1(5, 0);
    uint8_t* dch[] = {d0.data(), d1.data(), nullptr};
    // 24 samples are 3 bytes and the offset of 8 samples is 1 byte, so bytes 1 to 3 are filled.
    EXPECT_EQ(s.ReadAudioData(dch, 24, 8), 0u);
    EXPECT_EQ(d0, (std::vector<uint8_t>{0, 0x96, 0x96, 0x96, 0}));
    EXPECT_EQ(d1, d0);

    // The cast selects the float overload; a missing pointer array must also yield 0 instead of
    // being dereferenced.
    EXPECT_EQ(s.ReadAudioData(static_cast<float**>(nullptr), 4, 0), 0u);
}
