/*
 * Checks that composeNfc brings text to Unicode normalization form C, for wide strings and for
 * UTF-8. Malformed input comes back as it was.
 */
#include <gtest/gtest.h>

#include "platform/system/Unicode.h"

namespace {

TEST(Unicode, ComposeNfcTable) {
    struct Case {
        const char* name;
        std::wstring in;
        std::wstring out;
    };
    // The surrogate is built with a cast because an escape may not name one. The e and accent
    // after it stay apart: one bad unit leaves the whole text uncomposed.
    const Case cases[] = {
        {"e and combining acute", L"Cafe\u0301", L"Caf\u00E9"},
        {"already composed", L"Caf\u00E9", L"Caf\u00E9"},
        {"ASCII", L"Track 01.aiff", L"Track 01.aiff"},
        {"empty", L"", L""},
        {"Hangul jamo", L"\u1100\u1161\u11A8", L"\uAC01"},
        {"kana with voiced mark", L"\u304B\u3099", L"\u304C"},
        {"canonical order of marks", L"a\u0323\u0302", L"\u1EAD"},
        {"composition exclusion stays decomposed", L"\u0958", L"\u0915\u093C"},
        {"beyond the basic plane", L"\U0001D15E", L"\U0001D157\U0001D165"},
        {"lone surrogate: unchanged", std::wstring(L"a") + wchar_t(0xD800) + L"e\u0301", std::wstring(L"a") + wchar_t(0xD800) + L"e\u0301"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::composeNfc(c.in), c.out) << c.name;
    // A long decomposed text, longer than any first guess of the output size needs.
    std::wstring many;
    // U+0958 is excluded from composition and becomes two characters, so 5000 in make 10000 out.
    // The result is longer than the input.
    for (int i = 0; i < 5000; ++i) many += L"\u0958";
    EXPECT_EQ(platform::composeNfc(many).size(), 10000u);
}

TEST(Unicode, ComposeNfcUtf8) {
    EXPECT_EQ(platform::composeNfc(std::string("Cafe\xCC\x81")), "Caf\xC3\xA9");
    EXPECT_EQ(platform::composeNfc(std::string("plain")), "plain");
    // The byte 0xFF cannot occur in UTF-8, so the text is handed back byte for byte.
    EXPECT_EQ(platform::composeNfc(std::string("bad \xFF byte")), "bad \xFF byte");
}

}  // namespace
