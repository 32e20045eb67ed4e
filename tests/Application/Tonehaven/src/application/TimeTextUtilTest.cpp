// Play-time texts both ways: the colon and digit forms, their limits, the millisecond
// rounding, and hostile or not-finite input answered without undefined behaviour.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "application/TimeTextUtil.h"

namespace {

struct Parsed {
    const char* text;
    bool valid;
    int hours;
    int minutes;
    float seconds;
};

}  // namespace

TEST(TimeTextUtilTest, ReadsColonAndDigitFormsWithTheirLimits)
{
    const Parsed cases[] = {
        {"1:02:03.5", true, 1, 2, 3.5f},
        {"10203.5", true, 1, 2, 3.5f},
        {"99:59:59.999", true, 99, 59, 59.999f},
        {"", true, 0, 0, 0.0f},
        {"3:07", true, 0, 3, 7.0f},
        {"59.5", true, 0, 0, 59.5f},
        {"123", true, 0, 1, 23.0f},
        {"::", true, 0, 0, 0.0f},
        {"1:02:03.5.9", true, 1, 2, 3.5f},  // the seconds read up to a second point
        {"2147483647:00:00", true, INT_MAX, 0, 0.0f},
        {"61:00", false},
        {"1:60", false},
        {"60", false},
        {"1.5:00", false},
        {"1.5:00:00", false},
        {"1:2:3:4", false},
        {"12a", false},
        {"-1:00", false},
        {" 1:00", false},
        // Hours beyond the int range are not a time (no overflow).
        {"2147483648:00:00", false},
        {"99999999999:00:00", false},
        {"999999999990000", false},
    };
    for (const Parsed& c : cases) {
        int h = 7, m = 7;
        float s = 7.0f;
        EXPECT_EQ(TimeTextUtil::convertStringToTime(juce::String(c.text), h, m, s), c.valid) << c.text;
        EXPECT_EQ(h, c.valid ? c.hours : 0) << c.text;
        EXPECT_EQ(m, c.valid ? c.minutes : 0) << c.text;
        EXPECT_FLOAT_EQ(s, c.valid ? c.seconds : 0.0f) << c.text;
    }

    double seconds = -1.0;
    EXPECT_TRUE(TimeTextUtil::convertStringToTime(juce::String("1:02:03.5"), seconds));
    EXPECT_DOUBLE_EQ(seconds, 3723.5);
    EXPECT_TRUE(TimeTextUtil::convertStringToTime(juce::String("10203.5"), seconds));
    EXPECT_DOUBLE_EQ(seconds, 3723.5);
    EXPECT_TRUE(TimeTextUtil::convertStringToTime(juce::String(), seconds));
    EXPECT_EQ(seconds, 0.0);
    seconds = 5.0;
    EXPECT_FALSE(TimeTextUtil::convertStringToTime(juce::String("12a"), seconds));
    EXPECT_EQ(seconds, 0.0);
}

TEST(TimeTextUtilTest, HostileTextsGetAnAnswerInBoundedTime)
{
    const std::string mb(1 << 20, '1');
    const std::string nines(10000, '9');
    const std::vector<std::string> cases = {
        nines + ":00",                         // hours of 10,000 digits
        nines,                                 // the digit form likewise
        std::string("1:").append(nines),       // seconds too large for a float
        mb,
        std::string(1 << 20, ':'),
        "\xff\xfe" "1:00",                     // not UTF-8
        "\xed\xa0\x80" "1:00",                 // an encoded lone surrogate
    };
    for (const std::string& text : cases) {
        int h = 0, m = 0;
        float s = 0.0f;
        EXPECT_FALSE(TimeTextUtil::convertStringToTime(juce::String::fromUTF8(text.data(), int(text.size())), h, m, s))
            << text.substr(0, 40);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(m, 0);
        EXPECT_EQ(s, 0.0f);
    }
    // A million zeros, or points, are a long spelling of zero.
    for (const char c : {'0', '.'}) {
        double seconds = -1.0;
        EXPECT_TRUE(TimeTextUtil::convertStringToTime(juce::String(std::string(1 << 20, c)), seconds)) << c;
        EXPECT_EQ(seconds, 0.0);
    }
    // A framework text ends at its first NUL byte: what follows is never read.
    const std::string withNul("1:00\0" "12a", 8);
    double seconds = -1.0;
    EXPECT_TRUE(TimeTextUtil::convertStringToTime(juce::String::fromUTF8(withNul.data(), int(withNul.size())), seconds));
    EXPECT_EQ(seconds, 60.0);
}

TEST(TimeTextUtilTest, WritesRoundedToTheMillisecondInBothStyles)
{
    const struct {
        double seconds;
        int style;
        const char* text;
    } cases[] = {
        {245.0, 1, "4:05"},
        {3845.0, 1, "1:04:05"},
        {3845.25, 0, "01:04:05.250"},
        {59.9996, 0, "00:01:00.000"},
        {59.9994, 0, "00:00:59.999"},
        {0.0, 0, "00:00:00.000"},
        {0.0, 1, "0:00"},
        {-5.0, 1, "0:00"},
        {360000.5, 2, "100:00:00.500"},
        // The float seconds of the split lie a few microseconds below the rounded time.
        {1426545.0 / 44100.0, 0, "00:00:32.348"},
        {2111913.0 / 44100.0, 0, "00:00:47.889"},
        {10799.9995, 0, "03:00:00.000"},
        {65846173.0 / 44100.0, 0, "00:24:53.110"},
        {173852321.0 / 44100.0, 0, "01:05:42.230"},
        // Not-finite counts show zero instead of reaching an undefined conversion.
        {std::numeric_limits<double>::quiet_NaN(), 0, "00:00:00.000"},
        {std::numeric_limits<double>::infinity(), 0, "00:00:00.000"},
        {-std::numeric_limits<double>::infinity(), 1, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "0:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeTextUtil::convertTimeToString(c.seconds, c.style), juce::String(c.text)) << c.seconds;

    EXPECT_EQ(TimeTextUtil::convertTimeToString(1, 4, 5.25f, 0), "01:04:05.250");
    EXPECT_EQ(TimeTextUtil::convertTimeToString(0, 4, 5.0f, 1), "4:05");
    EXPECT_EQ(TimeTextUtil::convertTimeToString(0, 0, std::numeric_limits<float>::quiet_NaN(), 1), "0:00");
    EXPECT_EQ(TimeTextUtil::convertTimeToString(0, 0, std::numeric_limits<float>::infinity(), 0), "00:00:00.000");
    // Beyond the int range of seconds the text stops at the largest time instead of overflowing.
    EXPECT_EQ(TimeTextUtil::convertTimeToString(INT_MAX, 59, 1e30f, 1), "596523:14:07");
    EXPECT_EQ(TimeTextUtil::convertTimeToString(1e300, 1), "596523:14:07");
}
