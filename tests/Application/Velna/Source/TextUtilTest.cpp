// The recording application's text, time and key utilities and its trace logger.
#include <gtest/gtest.h>

#include <cstdarg>

#include "JuceUtils.h"
#include "KeyboardShortcut.h"
#include "TLogger.h"
#include "platform/system/Resources.h"

using juce::String;

// The values are chosen so that a wrong rule shows in the text: rounding instead of cutting, hours
// that wrap, or zeros lost between commas.
TEST(VelnaText, TimesNumbersAndUnits) {
    // 3723.456 s is 1 h (3600) plus 2 min (120) plus 3.456 s, and rounding to two decimals would
    // end in .46.
    EXPECT_EQ(JuceUtils::timeString(3723.456, true), "01:02:03.45");  // truncated, not rounded
    EXPECT_EQ(JuceUtils::timeString(3723.456, false), "01:02:03");
    // 360000 s is exactly 100 hours, so the hour field grows to three digits rather than wrapping
    // at a day or at 99.
    EXPECT_EQ(JuceUtils::timeString(360000.0, false), "100:00:00");
    // The number of decimals follows the precision: 1.0 gives none and no point, 0.01 gives two.
    // The last row also tells cutting from rounding, since 1.123456 rounded to five places would
    // end in 6.
    const struct {
        double precision;
        const char* text;
    } precs[] = {{1.0, "00:01:01"}, {0.01, "00:01:01.12"}, {0.001, "00:01:01.123"},
                 {0.0001, "00:01:01.1234"}, {0.00001, "00:01:01.12345"}};
    for (const auto& p : precs) EXPECT_EQ(JuceUtils::timeStringPrec(61.123456, p.precision), p.text) << p.precision;

    EXPECT_EQ(JuceUtils::numWithComma(999), "999");
    EXPECT_EQ(JuceUtils::numWithComma(1000), "1,000");
    EXPECT_EQ(JuceUtils::numWithComma(1234567), "1,234,567");
    // The middle group is all zeros and must still be written as three digits.
    EXPECT_EQ(JuceUtils::numWithComma(1000001), "1,000,001");
    EXPECT_EQ(JuceUtils::numWithComma(-5000), "-5000");  // below 1000: plain
    EXPECT_EQ(JuceUtils::sampleRateString(2822400, true), "2,822,400 Hz");
    EXPECT_EQ(JuceUtils::sampleRateString(11289600, false), "11,289,600");
    // The resources folder is shared state outside the test, so it is set just around the two
    // texts that carry a translated-style unit word and put back before the last check.
    platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
    EXPECT_EQ(JuceUtils::bufferSizeString(8192, true), "8,192 samples");
    EXPECT_EQ(JuceUtils::numTrackString(4, true), "4 tracks");
    platform::setResourcesFolder("");
    EXPECT_EQ(JuceUtils::numTrackString(4, false), "4");
}

TEST(VelnaText, AbbreviationCutsTheMiddle) {
    // This measure makes a text's width its number of characters, so the limits below can be
    // counted by hand.
    auto chars = [](const String& t) { return float(t.length()); };
    EXPECT_EQ(JuceUtils::abbreviationString(chars, "abcd", 0), "abcd");  // 4 characters: kept
    EXPECT_EQ(JuceUtils::abbreviationString(chars, "abcdefghij", 10), "abcdefghij");
    // 10 characters: head "abcd", tail "hij" to begin with, then one off each end per round
    // until it fits or a side is empty.
    EXPECT_EQ(JuceUtils::abbreviationString(chars, "abcdefghij", 9), "abc...ij");
    // The 8 characters of "abc...ij" are still over 7, so one more round leaves "ab...j", which is
    // 6.
    EXPECT_EQ(JuceUtils::abbreviationString(chars, "abcdefghij", 7), "ab...j");
    // The next round empties the tail and ends the loop, so the result is 4 wide although the
    // limit is 1: a caller can get back more than it allowed.
    EXPECT_EQ(JuceUtils::abbreviationString(chars, "abcdefghij", 1), "a...");
    // Through a real font: the result fits.
    const juce::Font font(12.0f);
    // Real glyph widths depend on the installed font, so only the dots and the final width are
    // checked, not the exact cut.
    const String cut = JuceUtils::abbreviationString(font, "TEVO Qx Audio Device (serial 0001)", 80);
    EXPECT_TRUE(cut.contains("..."));
    EXPECT_LE(font.getStringWidthFloat(cut), 80.0f);
}

TEST(VelnaText, TypedTimes) {
    // Digits without colons are taken in pairs from the right, so "1234" is 12 min 34 s. Minutes
    // and seconds must stay below 60 ("1:60" and "0160" fail), a fraction is accepted in the last
    // field only, and hours may pass 99.
    const struct {
        const char* text;
        bool ok;
        int h, m;
        float s;
    } cases[] = {
        {"1:02:03.5", true, 1, 2, 3.5f}, {"010203", true, 1, 2, 3.0f}, {"010203.25", true, 1, 2, 3.25f},
        {"2:30", true, 0, 2, 30.0f},     {"45.5", true, 0, 0, 45.5f},  {"1234", true, 0, 12, 34.0f},
        {"100:00:00", true, 100, 0, 0},  {"1:60", false, 0, 0, 0},     {"1.5:00", false, 0, 0, 0},
        {"1:2:3:4", false, 0, 0, 0},     {"12a", false, 0, 0, 0},      {"1.5:2:3", false, 0, 0, 0},
        {"0160", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1 makes a field that the parser forgets to write differ from a real 0, as
        // the hours of "2:30" must be.
        int h = -1, m = -1;
        float s = -1;
        EXPECT_EQ(Velna::TimeTextUtil::convertStringToTime(c.text, h, m, s), c.ok);
        if (c.ok) {
            EXPECT_EQ(h, c.h);
            EXPECT_EQ(m, c.m);
            EXPECT_FLOAT_EQ(s, c.s);
        }
        // This overload must write 0 on bad text, not leave the -1. For "1:02:03.5" it gives (1 *
        // 60 + 2) * 60 + 3.5 = 3723.5.
        double seconds = -1;
        EXPECT_EQ(Velna::TimeTextUtil::convertStringToTime(c.text, seconds), c.ok);
        EXPECT_NEAR(seconds, c.ok ? (c.h * 60.0 + c.m) * 60.0 + c.s : 0.0, 1e-4);
    }
}

TEST(VelnaText, CommandLinesAndPrecomposedTexts) {
    CommandLineStringArray a;
    // The quotes keep the blanks of the path together and are themselves removed, and the two
    // blanks before -open must not produce an empty entry.
    a.splitCommandLineStrings("\"/home/me/My Takes/Take 1.velna\"  -open");
    EXPECT_EQ(a.strings(), juce::StringArray({"/home/me/My Takes/Take 1.velna", "-open"}));
    CommandLineStringArray b;
    // A quote that is never closed drops its text, while the words before it are kept.
    b.splitCommandLineStrings("first \"unterminated rest");
    EXPECT_EQ(b.strings(), juce::StringArray({"first"}));
    CommandLineStringArray c;
    c.splitCommandLineStrings("  ");
    EXPECT_TRUE(c.strings().isEmpty());

    // Both strings look the same on screen but differ in code points, five against four, so the
    // comparison fails unless the accent is really merged.
    const String decomposed = String::fromUTF8("Cafe\xcc\x81");  // e + combining acute
    EXPECT_EQ(Velna::MiscUtil::convertToPrecomposedUnicode(decomposed), String::fromUTF8("Caf\xc3\xa9"));
}

TEST(VelnaKeys, DefaultKeyPressesOfBothLayouts) {
    using juce::KeyPress;
    using juce::ModifierKeys;
    const int cmd = ModifierKeys::commandModifier, shift = ModifierKeys::shiftModifier,
              opt = ModifierKeys::altModifier;
    const int enter = KeyboardShortcut::kNumberPadEnter;
    struct Row {
        int command;
        std::vector<KeyPress> us, jis;
    };
    // The text character is 0, which KeyPress comparison accepts against any other, so only the
    // key code and the modifiers decide.
    auto k = [](int code, int mods = 0) { return KeyPress(code, ModifierKeys(mods), 0); };
    // The layouts differ only in the bracket and quote rows. The same press can mean different
    // commands: command and '[' is 0x202001 in the first layout but 0x202002 in the second.
    const std::vector<Row> rows = {
        {0x200001, {k('n', cmd)}, {k('n', cmd)}},
        {0x200003, {k('o', cmd)}, {k('o', cmd)}},
        {0x200005, {k('s', cmd)}, {k('s', cmd)}},
        {0x201000, {k('z', cmd)}, {k('z', cmd)}},
        {0x201001, {k('z', cmd | shift)}, {k('z', cmd | shift)}},
        {0x201002, {k('b'), k(enter)}, {k('b'), k(enter)}},
        {0x201004, {k('a')}, {k('a')}},
        {0x201005, {k('s')}, {k('s')}},
        {0x201006, {k('d')}, {k('d')}},
        {0x201007, {k('g')}, {k('g')}},
        {0x202001, {k('t'), k('[', cmd)}, {k('t'), k('@', cmd)}},
        {0x202002, {k('r'), k(']', cmd)}, {k('r'), k('[', cmd)}},
        {0x202003, {k('[', cmd | opt)}, {k('@', cmd | opt)}},
        {0x202004, {k(']', cmd | opt)}, {k('[', cmd | opt)}},
        {0x204000, {k(KeyPress::spaceKey), k(KeyPress::numberPad0)}, {k(KeyPress::spaceKey), k(KeyPress::numberPad0)}},
        {0x204002, {k(KeyPress::spaceKey, cmd), k(KeyPress::numberPad3)}, {k(KeyPress::spaceKey, cmd), k(KeyPress::numberPad3)}},
        {0x204003, {k('6')}, {k('6')}},
        {0x204004, {k('7')}, {k('7')}},
        {0x204005, {k(KeyPress::returnKey)}, {k(KeyPress::returnKey)}},
        {0x204006, {k(KeyPress::returnKey, opt)}, {k(KeyPress::returnKey, opt)}},
        {0x204007, {k('l')}, {k('l')}},
        {0x204008, {k('\'')}, {k(':')}},
        {0x205004, {k(KeyPress::pageUpKey)}, {k(KeyPress::pageUpKey)}},
        {0x205005, {k(KeyPress::pageDownKey)}, {k(KeyPress::pageDownKey)}},
    };
    ASSERT_EQ(rows.size(), 24u);
    for (const Row& row : rows)
        for (int type : {0, 1}) {
            SCOPED_TRACE(String::toHexString(row.command) + " layout " + String(type));
            juce::ApplicationCommandInfo info(row.command);
            KeyboardShortcut::addKeypress(type, row.command, info);
            // Whole arrays are compared, so an extra key, a missing one or a changed order fails.
            EXPECT_EQ(info.defaultKeypresses, juce::Array<KeyPress>(type == 1 ? row.jis.data() : row.us.data(),
                                                                    int(type == 1 ? row.jis.size() : row.us.size())));
        }
    // A command without default keys must leave the list empty.
    juce::ApplicationCommandInfo none(0x204001);
    KeyboardShortcut::addKeypress(0, 0x204001, none);
    EXPECT_TRUE(none.defaultKeypresses.isEmpty());

    EXPECT_EQ(KeyboardShortcut::keyCode(0, 0x204009), ',');
    EXPECT_EQ(KeyboardShortcut::keyCode(1, 0x20400a), '.');
    EXPECT_EQ(KeyboardShortcut::keyCode(0, 0x20400b), 'm');
    EXPECT_EQ(KeyboardShortcut::keyCode(1, 0x20400c), '/');
    // keyCode answers 0 for this command although addKeypress gives it a key, so the two lookups
    // do not cover the same commands.
    EXPECT_EQ(KeyboardShortcut::keyCode(0, 0x204008), 0);
}

namespace {
// Turns variable arguments into the va_list that formatMessage takes. The result is held in a
// string so that va_end runs before the return.
std::string Format(size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string s = TLogger::formatMessage(capacity, format, arguments);
    va_end(arguments);
    return s;
}
// Keeps each line with its attribute as a number, so a test can read back what a logger sent.
struct Collect : TLogger::Output {
    void output(TLogger::Attribute a, const std::string& line) override { lines.emplace_back(a, line); }
    std::vector<std::pair<int, std::string>> lines;
};
}  // namespace

TEST(VelnaLogger, LinesAreCutAtACharacterBoundaryAndTheLoggerStaysOff) {
    // "é" is two bytes: a 2048-byte buffer holds 2047 bytes, so the last one would be split.
    std::string text;
    // 1100 characters make 2200 bytes, enough to overflow the 2048-byte buffer.
    for (int i = 0; i < 1100; ++i) text += "\xc3\xa9";
    const std::string cut = Format(2048, "%s", text.c_str());
    EXPECT_EQ(cut.size(), 2046u);
    EXPECT_EQ(cut, text.substr(0, 2046));
    EXPECT_EQ(Format(2048, "x%s", text.c_str()).size(), 2047u);  // odd start: the cut falls between characters
    // Seven bytes fit, which is two characters of three bytes and one stray byte that must go.
    EXPECT_EQ(Format(8, "%s", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"), "\xe2\x82\xac\xe2\x82\xac");  // 3-byte €
    EXPECT_EQ(Format(2048, "%d %s", 7, "ok"), "7 ok");

    TLogger::DebugIF* logger = TLogger::DebugIF::instance(false);
    ASSERT_EQ(logger, TLogger::DebugIF::instance(true));  // created once, with the first flag
    EXPECT_EQ(logger, TLogger::DebugIF::theInstance);
    EXPECT_FALSE(logger->isEnabled());
    Collect out;
    logger->addOutput(&out);
    // The logger is off, so the attached output must receive nothing.
    logger->print(3, "C:\\src\\Main.cpp", 12, "never %d", 1);
    EXPECT_TRUE(out.lines.empty());

    // A logger switched on: the time, the message without trailing blanks, the file's name.
    struct OnLogger : TLogger::DebugIF {
        // Opens the base constructor to the test, giving an enabled logger apart from the shared
        // instance, which stays off.
        OnLogger() : DebugIF(true) {}
    } on;
    Collect lines;
    on.addOutput(&lines);
    // The blanks are trimmed after formatting, and the file name is what follows the last
    // backslash here or the last slash in the next call.
    on.print(3, "C:\\src\\Main.cpp", 12, "take %d \t\n", 7);
    on.print(5, "/work/src/Take.cpp", 40, "%s", "x");
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[0].first, 3);
    const std::string& first = lines.lines[0].second;
    // The first 20 characters are the time, which changes from run to run. Checking the full
    // length first makes the substr below valid.
    ASSERT_EQ(first.size(), 20u + std::string("take 7, Main.cpp Line 12").size());
    EXPECT_EQ(first.substr(20), "take 7, Main.cpp Line 12");
    // Only fixed separators of the time can be compared, one blank and one colon.
    EXPECT_EQ(first[4], ' ');
    EXPECT_EQ(first[13], ':');
    EXPECT_EQ(lines.lines[1].second.substr(20), "x, Take.cpp Line 40");
}
