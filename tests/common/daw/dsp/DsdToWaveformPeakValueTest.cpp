// The DSD waveform peak reducer: signed maximum and minimum of a stretch, silence reads 0.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "DsdToWaveformPeakValue.h"

namespace {

// The levels of the second of two equal stretches (the first fills the silent history).
void settledLevels(CDsdToWaveformPeakValue& reducer, uint8_t byte, float* maximum, float* minimum)
{
    const std::vector<uint8_t> bytes(1764, byte);
    reducer.SetData(bytes.data(), unsigned(bytes.size() * 8));
    reducer.GetPeakLevels(maximum, minimum);
    reducer.SetData(bytes.data(), unsigned(bytes.size() * 8));
    reducer.GetPeakLevels(maximum, minimum);
}

}  // namespace

TEST(DsdToWaveformPeakValue, LevelsOfSteadyPatterns)
{
    const auto& c = CDsdToPeakValueBase::sm_afDsdFilterCoeffs;
    const float gain = 2.0f * std::accumulate(c.begin(), c.end(), 0.0f);  // about 1.99454
    const struct {
        uint8_t byte;
        float level;
    } cases[] = {{0x96, 0.0f}, {0xEE, 0.5f * gain}, {0xFF, gain}, {0x00, -gain}};
    for (const auto& k : cases) {
        CDsdToWaveformPeakValue reducer(4096);
        float maximum = -9.0f, minimum = -9.0f;
        settledLevels(reducer, k.byte, &maximum, &minimum);
        // A steady stretch reads its level at the extreme of its sign (a sum of +-48 is never
        // passed, so the other extreme keeps its earlier position).
        EXPECT_NEAR(k.level >= 0 ? maximum : minimum, k.level, 1e-4f) << int(k.byte);
    }
    // 0x96 alone gives exactly 0.
    CDsdToWaveformPeakValue silent(4096);
    float maximum = 1.0f, minimum = 1.0f;
    settledLevels(silent, 0x96, &maximum, &minimum);
    EXPECT_EQ(maximum, 0.0f);
    EXPECT_EQ(minimum, 0.0f);
}

TEST(DsdToWaveformPeakValue, ResetOnlyAfterData)
{
    CDsdToWaveformPeakValue reducer(4096);
    float maximum, minimum;
    settledLevels(reducer, 0xFF, &maximum, &minimum);
    const std::vector<uint8_t> loud(1, 0xFF);
    reducer.SetData(loud.data(), 7);  // fewer than 8 samples: nothing stored, but data seen
    reducer.Reset();                  // history silent again
    reducer.GetPeakLevels(&maximum, &minimum);
    EXPECT_EQ(maximum, 0.0f);
    EXPECT_EQ(minimum, 0.0f);
}
