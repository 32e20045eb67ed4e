// The DSD meter: its filter table against the formula's check values, the FIR against a
// direct 384-tap evaluation, steady patterns, the running sum's delay, readings, muting,
// the two resets, and SetData on a real-time thread.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "DsdPeakMeter.h"
#include "RealTimeProbe.h"
#include "platform/system/RealTime.h"

namespace {

constexpr unsigned kHistory = 1024;

// A meter that works, after FullReset.
struct WorkingMeter {
    CDsdPeakMeter meter{kHistory};
    WorkingMeter() { meter.EnableMetering(true); }
    void Feed(const std::vector<uint8_t>& bytes) { meter.SetData(bytes.data(), unsigned(bytes.size() * 8)); }
    void Feed(uint8_t byte, size_t count) { Feed(std::vector<uint8_t>(count, byte)); }
    // The level of a pattern once it fills the filter: the first reading after a reset may
    // take its peak where the filter still reaches into the silence before the data.
    float Steady(uint8_t byte)
    {
        Feed(byte, 200);
        meter.GetPeakLeveldB();
        Feed(byte, 200);
        return meter.GetPeakLeveldB();
    }
};

// The full 384-tap filter from the formula, in double precision.
std::vector<double> ReferenceTaps()
{
    const double ratio = 2.0 * 30000.0 / 2822400.0;
    std::vector<double> taps(384);
    for (int k = 0; k < 384; ++k) {
        const double d = k - 191.5, t = d / 191.5;
        const double window = std::cyl_bessel_i(0.0, 4.3 * std::sqrt(1.0 - t * t)) / std::cyl_bessel_i(0.0, 4.3);
        taps[k] = 2.0 * ratio * std::sin(M_PI * ratio * d) / (M_PI * ratio * d) * window;
    }
    return taps;
}

TEST(DsdPeakMeter, FilterTableMeetsTheCheckValues)
{
    const auto& c = CDsdToPeakValueBase::sm_afDsdFilterCoeffs;
    constexpr double kPerTap = 1.4e-6;
    EXPECT_NEAR(c.front(), 4.9593e-05, kPerTap);
    EXPECT_NEAR(c.back(), 0.0425086, kPerTap);
    const double sum = 2.0 * std::accumulate(c.begin(), c.end(), 0.0);
    EXPECT_NEAR(sum, 1.99454, 384 * kPerTap);
    const auto reference = ReferenceTaps();
    for (unsigned k = 0; k < c.size(); ++k) {
        ASSERT_NEAR(c[k], reference[k], 1e-7) << "tap " << k;
        ASSERT_DOUBLE_EQ(reference[k], reference[383 - k]);
    }
}

TEST(DsdPeakMeter, ConvoluteIsTheFullFilterOverTheLast48Bytes)
{
    WorkingMeter m;
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(300);
    for (auto& b : bytes)
        b = uint8_t(rng() & 0xFF);
    m.Feed(bytes);
    const auto taps = ReferenceTaps();
    for (unsigned end : {47u, 100u, 299u}) {
        double expected = 0.0;
        for (int k = 0; k < 384; ++k) {
            const uint8_t byte = bytes[end - 47 + k / 8];
            expected += taps[k] * ((byte & (0x80 >> (k % 8))) ? 1.0 : -1.0);
        }
        EXPECT_NEAR(m.meter.Convolute(end), expected, 2e-5) << "end " << end;
    }
}

TEST(DsdPeakMeter, SteadyPatterns)
{
    struct Case {
        uint8_t byte;
        float dB;
        float tolerance;
    };
    // 0x96 and 0x69 give exactly 0 (-200 dB); 0xEE is 50 % modulation; 0xFF and 0x00 full.
    const Case cases[] = {{0x96, -200.0f, 0.0f}, {0x69, -200.0f, 0.0f}, {0xEE, -0.02f, 0.01f},
                          {0x11, -0.02f, 0.01f}, {0xFF, 6.0f, 0.01f},  {0x00, 6.0f, 0.01f}};
    for (const auto& c : cases) {
        WorkingMeter m;
        const float level = m.Steady(c.byte);
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(m.meter.Convolute(m.meter.GetPeakPosition()), 0.0f);
            EXPECT_EQ(level, -200.0f) << int(c.byte);
        } else {
            EXPECT_NEAR(level, c.dB, c.tolerance) << int(c.byte);
        }
    }
}

TEST(DsdPeakMeter, RunningSumLags21BytesAndCoversSix)
{
    struct Case {
        size_t burst;       // bytes of 0xFF at position 100
        unsigned peakAt;    // write position where the sum first peaks
        float magnitude;
    };
    const Case cases[] = {{1, 121, 8.0f}, {6, 126, 48.0f}, {9, 126, 48.0f}};
    for (const auto& c : cases) {
        WorkingMeter m;
        std::vector<uint8_t> bytes(200, 0x96);
        std::fill_n(bytes.begin() + 100, c.burst, 0xFF);
        m.Feed(bytes);
        EXPECT_EQ(m.meter.GetPeakPosition(), c.peakAt) << c.burst;
        EXPECT_EQ(m.meter.GetLargestMagnitude(), c.magnitude) << c.burst;
    }
    // The first 21 bytes do not reach the sum yet.
    WorkingMeter early;
    early.Feed(0xFF, 21);
    EXPECT_EQ(early.meter.GetLargestMagnitude(), 0.0f);
    early.Feed(0xFF, 1);
    EXPECT_EQ(early.meter.GetLargestMagnitude(), 8.0f);
}

TEST(DsdPeakMeter, ReadingsClearTheMagnitudeButKeepThePosition)
{
    WorkingMeter m;
    std::vector<uint8_t> bytes(300, 0x96);
    std::fill_n(bytes.begin() + 100, 6, 0xFF);
    m.Feed(bytes);
    const float first = m.meter.GetPeakLeveldB();
    EXPECT_GT(first, -20.0f);
    EXPECT_EQ(m.meter.GetLargestMagnitude(), -1.0f);
    EXPECT_EQ(m.meter.GetPeakLeveldB(), first);  // no data in between: the same level again
    // Quieter data moves the peak; the next reading is its own.
    m.Feed(0x96, 100);
    EXPECT_EQ(m.meter.GetPeakLeveldB(), -200.0f);
    // Fewer than 8 samples change nothing.
    const unsigned before = m.meter.GetWritePosition();
    const uint8_t loud = 0xFF;
    m.meter.SetData(&loud, 7);
    EXPECT_EQ(m.meter.GetWritePosition(), before);
}

TEST(DsdPeakMeter, OnlyAnEnabledUnmutedMeterWorks)
{
    CDsdPeakMeter meter(kHistory);
    const std::vector<uint8_t> loud(200, 0xFF);
    EXPECT_TRUE(meter.IsDisabled());  // created disabled
    meter.SetData(loud.data(), 1600);
    EXPECT_EQ(meter.GetWritePosition(), 0u);
    EXPECT_EQ(meter.GetPeakLeveldB(), -200.0f);

    meter.EnableMetering(true);
    meter.SetData(loud.data(), 1600);
    EXPECT_GT(meter.GetPeakLeveldB(), 5.0f);  // the first peak's filter reaches into the reset silence
    meter.SetData(loud.data(), 1600);
    EXPECT_NEAR(meter.GetPeakLeveldB(), 6.0f, 0.01f);
    meter.SetData(loud.data(), 1600);
    meter.Mute(true);  // muting resets: one window of silence, positions 48 and 47
    EXPECT_EQ(meter.GetWritePosition(), 48u);
    EXPECT_EQ(meter.GetPeakPosition(), 47u);
    EXPECT_EQ(meter.GetPeakLeveldB(), -200.0f);
    meter.SetData(loud.data(), 1600);
    EXPECT_EQ(meter.GetWritePosition(), 48u);
    meter.Mute(false);  // starts from the reset state
    EXPECT_EQ(meter.GetPeakLeveldB(), -200.0f);
    meter.SetData(loud.data(), 1600);
    EXPECT_EQ(meter.GetPeakPosition(), 48u + CDsdToPeakValueBase::kSumDelay + 5);
    EXPECT_GT(meter.GetPeakLeveldB(), 5.0f);

    meter.EnableMetering(false);
    EXPECT_EQ(meter.GetPeakLeveldB(), -200.0f);
    EXPECT_EQ(meter.GetWritePosition(), 48u);
}

TEST(DsdPeakMeter, ResetClearsOneWindowFullResetAll)
{
    WorkingMeter m;
    m.Feed(0xFF, 2 * kHistory);
    m.meter.Reset();
    EXPECT_EQ(m.meter.GetWritePosition(), 48u);
    EXPECT_EQ(m.meter.GetPeakPosition(), 47u);
    EXPECT_EQ(m.meter.GetLargestMagnitude(), -1.0f);
    EXPECT_EQ(m.meter.Convolute(47), 0.0f);
    EXPECT_NE(m.meter.Convolute(500), 0.0f);  // older bytes stay
    // Everything the sum and the FIR read after a Reset is silence or new data.
    m.Feed(0x96, 200);
    EXPECT_EQ(m.meter.GetPeakLeveldB(), -200.0f);

    m.Feed(0xFF, 2 * kHistory);
    m.meter.FullReset();
    EXPECT_EQ(m.meter.GetWritePosition(), 0u);
    EXPECT_EQ(m.meter.GetPeakPosition(), 0u);
    for (unsigned p = 47; p < kHistory; p += 97)
        EXPECT_EQ(m.meter.Convolute(p), 0.0f) << p;
}

TEST(DsdPeakMeter, HistoryLengthIsAPowerOfTwo)
{
    EXPECT_EQ(CDsdPeakMeter(65536).GetHistoryLength(), 65536u);
    EXPECT_EQ(CDsdPeakMeter(1000).GetHistoryLength(), 1024u);
    EXPECT_EQ(CDsdPeakMeter(0).GetHistoryLength(), 64u);
}

TEST(DsdPeakMeter, SetDataNeitherAllocatesLocksNorSleeps)
{
    CDsdPeakMeter meter(65536);
    meter.EnableMetering(true);
    std::vector<uint8_t> block(4096);
    std::mt19937 rng(3);
    for (auto& b : block)
        b = uint8_t(rng());
    float level = 0.0f;
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int i = 0; i < 64; ++i) {
            meter.SetData(block.data(), unsigned(block.size() * 8));
            if (i % 16 == 15)
                level = meter.GetPeakLeveldB();
        }
    }
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.locks << " locks, "
                                  << counts.sleeps << " sleeps";
    EXPECT_GT(level, -10.0f);
}

}  // namespace
