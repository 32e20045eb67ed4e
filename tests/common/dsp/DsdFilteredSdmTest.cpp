#include "DsdFilteredSdm.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<uint8_t> Modulate(CDsdFilteredSdm& sdm, const std::vector<float>& x, int block)
{
    std::vector<uint8_t> out(x.size() / 8 + 1);
    size_t bits = 0;
    for (size_t at = 0; at < x.size(); at += size_t(block)) {
        const int n = int(std::min<size_t>(size_t(block), x.size() - at));
        const float* in[1] = {x.data() + at};
        uint8_t* dst[1] = {out.data() + bits / 8};
        bits += size_t(sdm.Process(in, dst, n));
    }
    out.resize(bits / 8);
    return out;
}

TEST(DsdFilteredSdm, DelayIsTheFiltersPlusTheModulators)
{
    CDsdFilteredSdm sdm(2);
    EXPECT_EQ(sdm.GetDelayOffsetInputSamples(), 73 / 2 + 16);
    sdm.SetDsdFilterCoeffs(145, 5644800, 100000, 0.0);
    EXPECT_EQ(sdm.GetDelayOffsetInputSamples(), 145 / 2 + 16);
    EXPECT_EQ(sdm.GetOversamplingRate(), 1);
    EXPECT_EQ(sdm.GetDecimationRate(), 1);
}

// A DSD stream as floats (+-1.0) re-modulated: the low-pass keeps the audio band, so the
// re-modulated bits follow the original's level; blocks across the 4096-sample work buffer
// give the same bits as small ones.
TEST(DsdFilteredSdm, RemodulatesADsdStreamAcrossItsWorkBuffer)
{
    std::vector<float> dsd(40000);
    double acc = 0;  // a first-order modulation of a DC of 0.3
    for (float& v : dsd) {
        acc += 0.3;
        v = acc >= 0 ? 1.0f : -1.0f;
        acc -= v;
    }
    CDsdFilteredSdm big(1), small(1);
    big.EnableDither(false);
    small.EnableDither(false);
    const auto a = Modulate(big, dsd, 10000);
    const auto b = Modulate(small, dsd, 333);
    ASSERT_EQ(a.size(), 40000u / 8);
    EXPECT_EQ(a, b);
    long sum = 0;
    for (size_t j = 2000; j < a.size(); ++j)
        sum += 2 * std::popcount(unsigned(a[j])) - 8;
    EXPECT_NEAR(double(sum) / (8.0 * double(a.size() - 2000)), 0.3, 0.01);
    EXPECT_FALSE(big.IsClipped());

    big.Reset();
    EXPECT_EQ(Modulate(big, dsd, 4096), a);  // the filter's history is cleared too
}

}  // namespace
