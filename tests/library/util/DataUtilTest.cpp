#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "util/DataUtil.h"

namespace {

struct EndianCase {
    std::vector<uint8_t> bytes;
    int length;
    uint64_t little;
    uint64_t big;
};

TEST(DataUtil, ReadsIntegersOfEitherByteOrder) {
    const std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const EndianCase cases[] = {
        {{0x01, 0x02, 0x03}, 3, 0x030201, 0x010203},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFFull, 0xFFFFFFFFull},  // no sign extension
        {nine, 10, 0x0807060504030201ull, 0x0102030405060708ull},      // above 8 reads 8
        {{0x12}, 0, 0, 0},
        {{0x12}, -3, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CDataUtil::LittleEndian(c.bytes.data(), c.length), c.little) << "length " << c.length;
        EXPECT_EQ(CDataUtil::BigEndian(c.bytes.data(), c.length), c.big) << "length " << c.length;
    }
}

TEST(DataUtil, WritesOnlyTheLowBytes) {
    uint8_t buf[10];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    CDataUtil::LittleEndian(buf, 0x1122334455667788ll, 3);
    EXPECT_EQ(buf[0], 0x88);
    EXPECT_EQ(buf[1], 0x77);
    EXPECT_EQ(buf[2], 0x66);
    EXPECT_EQ(buf[3], 0xEE);  // untouched
    CDataUtil::BigEndian(buf, 0x1122334455667788ll, 9);  // 9 writes 8
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[7], 0x88);
    EXPECT_EQ(buf[8], 0xEE);
    // Round trip of a negative value through both orders.
    CDataUtil::BigEndian(buf, -2, 8);
    EXPECT_EQ(static_cast<int64_t>(CDataUtil::BigEndian(buf, 8)), -2);
}

TEST(DataUtil, SecondToSampleRoundsHalfUpAndTruncatesNegatives) {
    struct Case {
        double seconds;
        uint32_t rate;
        int64_t samples;
    } cases[] = {
        {1.0, 44100, 44100},
        {0.5 / 44100.0, 44100, 1},   // half a sample rounds up
        {-1.7 / 44100.0, 44100, -1},  // not rounded to nearest: -1.7 + 0.5 truncates to -1
        {3600.0 * 10, 2822400, 101606400000ll},
    };
    for (const auto& c : cases) EXPECT_EQ(CDataUtil::SecondToSample(c.seconds, c.rate), c.samples) << c.seconds;
}

TEST(DataUtil, ClockTimeSplits) {
    int h = -1, m = -1;
    float s = -1;
    CDataUtil::SampleToTime(static_cast<int64_t>(3725.5 * 44100), 44100, h, m, s);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 2);
    EXPECT_FLOAT_EQ(s, 5.5f);

    CDataUtil::SecondToTime(-5.0, h, m, s);  // negative parts are raised to zero
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0.0f);

    CDataUtil::SecondToTime(100.0 * 3600, h, m, s);  // hours are not limited
    EXPECT_EQ(h, 100);

    CDataUtil::SampleToTime(1000, 0, h, m, s);  // no rate: no time, no division by zero
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(CDataUtil::SampleToSecond(1000, 0), 0.0);

    EXPECT_DOUBLE_EQ(CDataUtil::TimeToSecond(1, 2, 5.5f), 3725.5);
}

TEST(DataUtil, DecibelsToAmplitude) {
    EXPECT_FLOAT_EQ(CDataUtil::DBToAmplitude(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(CDataUtil::DBToAmplitude(-20.0f), 0.1f);
    EXPECT_NEAR(CDataUtil::DBToAmplitude(-6.0206f), 0.5f, 1e-5);
}

}  // namespace
