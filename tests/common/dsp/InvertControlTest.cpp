// Phase inversion of float, integer and packed DSD blocks.
#include <gtest/gtest.h>

#include "InvertControl.h"

#include <climits>
#include <cmath>
#include <vector>

TEST(InvertControl, InvertsEachFormAndNothingWhileDisabled)
{
    std::vector<float> f{1.0f, 0.0f, -0.5f, std::numeric_limits<float>::infinity()};
    std::vector<int> i{0, INT_MIN, INT_MAX, 5};
    std::vector<unsigned char> d{0x96, 0x00, 0xFF, 0x69, 0x12};
    std::vector<unsigned char> d2 = d;
    float* fc[1] = {f.data()};
    int* ic[1] = {i.data()};
    unsigned char* dc[2] = {d.data(), d2.data()};

    CInvertControl off(2);
    EXPECT_EQ(off.Process(fc, 4), 4u);
    EXPECT_EQ(off.Process(ic, 4), 4u);
    EXPECT_EQ(off.Process(dc, 39), 39u);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(i[0], 0);
    EXPECT_EQ(d[0], 0x96);

    CInvertControl on(1);
    on.SetEnable(true);
    EXPECT_EQ(on.Process(fc, 4), 4u);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_TRUE(std::signbit(f[1]));  // -0.0
    EXPECT_EQ(f[2], 0.5f);
    EXPECT_EQ(f[3], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(on.Process(ic, 4), 4u);
    EXPECT_EQ(i, (std::vector<int>{-1, INT_MAX, INT_MIN, -6}));

    on.SetNumChannels(2);
    // 39 samples are four whole bytes; the fifth byte stays.
    EXPECT_EQ(on.Process(dc, 39), 32u);
    EXPECT_EQ(d, (std::vector<unsigned char>{0x69, 0xFF, 0x00, 0x96, 0x12}));
    EXPECT_EQ(d2, d);
    // Twice is the identity.
    EXPECT_EQ(on.Process(fc, 4), 4u);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_FALSE(std::signbit(f[1]));
}
