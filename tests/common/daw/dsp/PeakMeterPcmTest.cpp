#include "PeakMeterPcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Feeds `count` samples of silence, with a full-scale sample at `spike` (or none), as float or
// double channels.
void Feed(PeakMeterPcm& meter, unsigned count, bool asDouble, long spike = -1, double value = 1.0)
{
    if (asDouble) {
        std::vector<double> a(count, 0.0), b(count, 0.0);
        if (spike >= 0)
            a[size_t(spike)] = value;
        const double* ch[2] = {a.data(), b.data()};
        meter.SetAudioData(ch, count);
    } else {
        std::vector<float> a(count, 0.0f), b(count, 0.0f);
        if (spike >= 0)
            a[size_t(spike)] = float(value);
        const float* ch[2] = {a.data(), b.data()};
        meter.SetAudioData(ch, count);
    }
}

}  // namespace

TEST(PeakMeterPcm, StartsAt44100WithBlocksOf50ms)
{
    PeakMeterPcm meter(2);
    EXPECT_EQ(meter.GetSampleRate(), 44100u);
    EXPECT_EQ(meter.GetBlockLength(), 2205);
    EXPECT_EQ(meter.GetLatencyBlocks(), 0);
    EXPECT_EQ(PeakMeterPcm::kMeterBufferLength, 128);
    EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);
    EXPECT_EQ(meter.GetPeakLeveldB(2), -200.0f);  // out of range: silence, not a stop
}

// For every rate: a full-scale sample written with two blocks of latency reads -200 until two
// blocks have passed and 0 dB within the third; silence reads -200 again afterwards.
TEST(PeakMeterPcm, PeakAppearsAfterTheLatencyAtEveryRate)
{
    bool asDouble = false;
    for (unsigned rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u, 384000u}) {
        SCOPED_TRACE(rate);
        asDouble = !asDouble;
        PeakMeterPcm meter(2);
        ASSERT_TRUE(meter.SetSampleRate(rate));
        const unsigned block = rate * 50 / 1000;
        EXPECT_EQ(meter.GetBlockLength(), int(block));
        ASSERT_TRUE(meter.SetLatencyLength(2 * block));
        EXPECT_EQ(meter.GetLatencyBlocks(), 2);
        // The spike a third into the first block, then silence in quarter blocks with a read
        // after each.
        const unsigned quarter = block / 4;
        Feed(meter, block / 3 + 1, asDouble, long(block / 3));
        unsigned since = 1;  // samples since the spike was written
        unsigned seenAt = 0;
        for (int i = 0; i < 20 && seenAt == 0; ++i) {
            Feed(meter, quarter, asDouble);
            since += quarter;
            const float level = meter.GetPeakLeveldB(0);
            if (level == 0.0f)
                seenAt = since;
            else
                ASSERT_EQ(level, -200.0f);
            EXPECT_EQ(meter.GetPeakLeveldB(1), -200.0f);
        }
        EXPECT_GE(seenAt, 2 * block);
        EXPECT_LE(seenAt, 3 * block);
        for (int i = 0; i < 16; ++i) {
            Feed(meter, quarter, asDouble);
            meter.GetPeakLeveldB(0);
        }
        EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);
    }
}

// Without latency: two reads after one block give the block's peak and then the same slot
// (the held peak is cleared by the first); a slow reader still sees a peak once.
TEST(PeakMeterPcm, ReadsAdvanceOneBlockAndHoldMissedPeaks)
{
    PeakMeterPcm meter(2);
    Feed(meter, 2205, false, 100, 0.5);
    const float half = 20.0f * std::log10(0.5f);
    EXPECT_FLOAT_EQ(meter.GetPeakLeveldB(0), half);
    EXPECT_FLOAT_EQ(meter.GetPeakLeveldB(0), half);
    // Three more blocks unread, the loud one first: the next read shows it through the held peak.
    Feed(meter, 2205, true, 5, -1.0);
    Feed(meter, 2205 * 2, true);
    Feed(meter, 1, true);  // the carry-over runs at the start of a write
    EXPECT_EQ(meter.GetPeakLeveldB(0), 0.0f);
    EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);
    // Silence reads -200.
    meter.SetSilence(2205 * 3);
    meter.GetPeakLeveldB(0);
    EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);
}

TEST(PeakMeterPcm, RefusesALatencyTheRingCannotHold)
{
    PeakMeterPcm meter(2);
    ASSERT_TRUE(meter.SetSampleRate(352800));
    const unsigned block = 17640;
    EXPECT_TRUE(meter.SetLatencyLength(63 * block + block - 1));
    EXPECT_EQ(meter.GetLatencyBlocks(), 63);
    EXPECT_FALSE(meter.SetLatencyLength(64 * block));
    EXPECT_EQ(meter.GetLatencyBlocks(), 63);
    EXPECT_FALSE(meter.SetSampleRate(19));  // a block of no samples
    EXPECT_EQ(meter.GetBlockLength(), int(block));
    // A lower rate would put the same latency beyond the ring: refused too.
    EXPECT_FALSE(meter.SetSampleRate(44100));
    EXPECT_EQ(meter.GetSampleRate(), 352800u);
}

// A block holding NaN or Inf reads -200; the next finite block reads its own level.
TEST(PeakMeterPcm, NonFiniteBlocksReadAsSilence)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        for (bool asDouble : {false, true}) {
            PeakMeterPcm meter(2);
            Feed(meter, 2205, asDouble, 7, bad);
            const float level = meter.GetPeakLeveldB(0);
            EXPECT_EQ(level, -200.0f) << bad;
            Feed(meter, 2205, asDouble, 9, 0.25);
            EXPECT_FLOAT_EQ(meter.GetPeakLeveldB(0), 20.0f * std::log10(0.25f));
        }
    }
}
