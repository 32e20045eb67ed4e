/*
 * Checks how the application turns raw values into text: Unicode composition, the description
 * line, sample rates, file sizes and shortcut descriptions. Most checks run over a table of inputs
 * with their exact results, and a failure prints the input that caused it. Tests that need
 * localized words use a fixture that points the global resources folder at the source tree and
 * empties it afterwards. The others do without that folder.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cmath>

#include "application/MiscUtil.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"
#include "support/TestSupport.h"

TEST(MiscUtilTest, PrecomposesTextsAndLeavesOtherBytes) {
    // Bytes CC 81 are the combining acute accent, so "e" plus these two becomes C3 A9. Likewise
    // "A" with CC 8A becomes C3 85.
    const std::string decomposed = "Cafe\xCC\x81 A\xCC\x8A";  // e + acute, A + ring above
    const std::string composed = "Caf\xC3\xA9 \xC3\x85";
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(decomposed), composed);
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(juce::String::fromUTF8(decomposed.c_str())).toStdString(),
              composed);
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(composed), composed);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it.
    const std::string notUtf8 = "a\xFF\xFE" "b";
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(notUtf8), notUtf8);
    EXPECT_EQ(MiscUtil::convertToPrecomposedUnicode(juce::String()), juce::String());
}

TEST(MiscUtilTest, DescriptionNamesMakerApplicationSystemAndProcessor) {
    // Release and machine come from the running system, so the expected ending holds on whatever
    // Linux the test runs on.
    utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const juce::String line = MiscUtil::getApplicationDescription();
    EXPECT_TRUE(line.startsWith("TEVO Tonehaven ver.4.6.1 (Linux ")) << line;
    EXPECT_TRUE(line.endsWith(" " + juce::String(names.release) + " " + juce::String(names.machine) + ")")) << line;
    EXPECT_FALSE(line.containsChar('\n'));
}

namespace {

// The utilities look their words up in the source tree's Resources folder.
class MiscUtilTextTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources"); }
    void TearDown() override { platform::setResourcesFolder(""); }
    static juce::String word(const char* key) { return CTJEResource().GetLocalizedString(key); }
};

}  // namespace

TEST(MiscUtilTest, RatesHaveOneTruncatedDecimalAndTheirUnit) {
    // The unit follows from the raw rate and the decimal is cut, not rounded: 999999 Hz is 999.999
    // kHz and gives 999.9kHz, not 1000.0kHz. For 1e300 the tenths stop at the largest int,
    // 2147483647, which reads as 214748364.7.
    const struct {
        double rate;
        bool blank;
        const char* text;
    } cases[] = {
        {2822400, false, "2.8MHz"},   {44100, false, "44.1kHz"},    {88200, true, "88.2 kHz"},
        {11289600, false, "11.2MHz"}, {352800, false, "352.8kHz"},  {999.9, false, "999.9Hz"},
        {1000, false, "1.0kHz"},      {999999, false, "999.9kHz"},  {1000000, true, "1.0 MHz"},
        {0, false, "0.0Hz"},          {-44.1, false, "-44.1Hz"},
        // Rates no int can hold and NaN still get a defined text.
        {1e300, false, "214748364.7MHz"}, {std::nan(""), false, "0.0Hz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiscUtil::convertSampleRateToString(c.rate, c.blank), juce::String(c.text)) << c.rate;
}

TEST_F(MiscUtilTextTest, SizesCountBytesThenKilobytesMegabytesGigabytes) {
    // The table spells these words out, so a changed translation should fail here and not in each
    // row.
    ASSERT_EQ(word("Unit_Byte"), "byte");
    ASSERT_EQ(word("Unit_Bytes"), "bytes");
    // Sizes are rounded, unlike rates, but the unit is chosen from the byte count before that.
    // 1048575 bytes are below 1048576 and so stay in KB, although 1023.999 shows as 1024.0.
    // Gigabytes are the last unit: 5 * 1024 of them show as 5120.0 GB.
    const struct {
        juce::int64 bytes;
        bool decimal;
        int places;
        const char* text;
    } cases[] = {
        {1, false, 1, "1 byte"},
        {1023, false, 1, "1023 bytes"},
        {0, false, 1, "0 bytes"},
        {-5, false, 1, "-5 bytes"},
        {1024, false, 1, "1.0 KB"},
        {1536, false, 2, "1.50 KB"},
        {1048575, false, 1, "1024.0 KB"},
        {1048576, false, 1, "1.0 MB"},
        {1073741823, false, 1, "1024.0 MB"},
        {1073741824, false, 1, "1.0 GB"},
        {5497558138880LL, false, 1, "5120.0 GB"},
        {1, true, 1, "1 byte"},
        {999, true, 1, "999 bytes"},
        {1000, true, 1, "1.0 KB"},
        {999999, true, 1, "1000.0 KB"},
        {1000000, true, 1, "1.0 MB"},
        {999999999, true, 1, "1000.0 MB"},
        {1000000000, true, 1, "1.0 GB"},
        {1500000000, true, 2, "1.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiscUtil::descriptionOfSizeInBytes(c.bytes, c.decimal, c.places), juce::String::fromUTF8(c.text))
            << c.bytes;
}

TEST_F(MiscUtilTextTest, ShortcutTextsReplaceInOrderAndAppendTheAdditionalText) {
    const juce::String up = word("Symbol_Up"), space = word("Key_Symbol_Space"), enter = word("Key_Symbol_Enter");
    // An empty word would let rows pass in which the replacement merely deleted the text.
    ASSERT_TRUE(up.isNotEmpty() && space.isNotEmpty() && enter.isNotEmpty());
    // Removing ", backspace" turns "delete, backspace" into "delete". In "back'space" the quote
    // hides that match, and as quotes go last the word survives. From "shortcut: 'x'" the blank
    // after the colon remains.
    const struct {
        juce::String description, additional, text;
    } cases[] = {
        {"command + cursor up", "", "command + " + up},
        {"command + cursor up", "Louder", "command + " + up + " (Louder)"},
        {"spacebar", "Play", space + " (Play)"},
        {"shift + return", "", "shift + " + enter},
        {"delete, backspace", "", "delete"},
        {"shortcut: 'x'", "", " x"},
        {"cursor up, cursor upcursor down", "", up + ", " + up + word("Symbol_Down")},
        {"cursor left + cursor right", "", word("Symbol_Left") + " + " + word("Symbol_Right")},
        // Quotes go after the earlier steps, so they shield what those steps look for.
        {"sp'acebar", "", "spacebar"},
        {"a, back'space", "", "a, backspace"},
        {"Cursor Up", "", "Cursor Up"},  // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiscUtil::fixShortcutKeyText(c.description, c.additional), c.text) << c.description;
}
