#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "application/MiscUtil.h"

TEST(MiscUtilTest, PrecomposesTextsAndLeavesOtherBytes) {
    const std::string decomposed = "Cafe\xCC\x81 A\xCC\x8A";  // e + acute, A + ring above
    const std::string composed = "Caf\xC3\xA9 \xC3\x85";
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(decomposed), composed);
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(juce::String::fromUTF8(decomposed.c_str())).toStdString(),
              composed);
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(composed), composed);
    const std::string notUtf8 = "a\xFF\xFE" "b";
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(notUtf8), notUtf8);
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(juce::String()), juce::String());
}

TEST(MiscUtilTest, DescriptionNamesMakerApplicationSystemAndProcessor) {
    utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const juce::String line = MiscUtil::getApplicationDescription();
    EXPECT_TRUE(line.startsWith("TEVO Tonehaven ver.4.6.1 (Linux ")) << line;
    EXPECT_TRUE(line.endsWith(" " + juce::String(names.release) + " " + juce::String(names.machine) + ")")) << line;
    EXPECT_FALSE(line.containsChar('\n'));
}
