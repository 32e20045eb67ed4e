/*
 * Checks text conversion between byte, wide, UTF-8 and UTF-16 strings, copying into fixed fields,
 * path names that are not valid UTF-8, and the converters underneath. Most tests feed a function
 * literal inputs and compare both the returned count and the buffer, since either can be wrong
 * alone. Counts are in elements of the output, so four UTF-8 bytes can yield a count of one. The
 * expected values need a 32-bit wchar_t: a character above U+FFFF is taken as a single wide
 * element.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UTF/ConvertUTF.h"
#include "util/PathText.h"
#include "util/TextUtil.h"

namespace {

TEST(TextUtil, CopyTextIntoFixedFields) {
    struct Case {
        const char* source;
        int sourceLength, fieldSize;
        // A terminator takes one element of the field: "ABCDE" into four gives "ABC" and a zero
        // with result 3, but "ABCD" with result 4 when none is asked for. In the space-padded row
        // the fill counts towards the result as well, hence 6 for "AB".
        bool trim, terminator;
        int fill;
        std::string field;  // the whole field, fill bytes included
        int result;
    } cases[] = {
        {"AB  ", 4, 8, true, true, 0, std::string("AB\0\0\0\0\0\0", 8), 2},
        {"ABCDE", 5, 4, false, true, 0, std::string("ABC\0", 4), 3},
        {"ABCDE", 5, 4, false, false, 0, "ABCD", 4},
        {"AB", 2, 6, false, false, ' ', "AB    ", 6},     // space-padded field without terminator
        {"A\0XYZ", 5, 6, false, true, 0x55, std::string("A\0\0\0\0\x55", 6), 1},  // stops at the terminator
        {"   ", 3, 4, true, true, 0, std::string("\0\0\0\0", 4), 0},
    };
    for (const auto& c : cases) {
        // Prefilled with 'Z' so that a byte CopyText leaves unwritten shows up in the comparison
        // of the whole field.
        std::vector<char> field(static_cast<size_t>(c.fieldSize), 'Z');
        EXPECT_EQ(CTextUtil::CopyText(field.data(), c.fieldSize, c.source, c.sourceLength, c.trim, c.terminator, c.fill),
                  c.result)
            << c.source;
        // Built from pointer and size because a field may contain zeros or have no terminator;
        // reading it as a C string would stop early or run past its end.
        EXPECT_EQ(std::string(field.data(), field.size()), c.field) << c.source;
    }
    wchar_t wfield[4];
    // The size is given in wide characters, not bytes: three letters and the terminator fill all
    // four.
    EXPECT_EQ(CTextUtil::CopyText(wfield, 4, L"ABCDE", 5, false, true, 0), 3);
    EXPECT_EQ(std::wstring(wfield), L"ABC");
}

TEST(TextUtil, IdentifiersAndAsciiTests) {
    char id[4];
    CTextUtil::SetID(id, "ab");
    // Comparing all four bytes also checks the two zeros that pad the short name.
    EXPECT_EQ(std::memcmp(id, "ab\0\0", 4), 0);
    EXPECT_TRUE(CTextUtil::CompID("data", "data"));
    EXPECT_FALSE(CTextUtil::CompID("data", "dat_"));
    EXPECT_TRUE(CTextUtil::CompID("ID3\0x", "ID3\0y"));  // a zero byte ends the comparison

    EXPECT_FALSE(CTextUtil::IsNonAsciiIncluded("Hello ~"));
    // A newline is ASCII, yet it counts here: control characters are reported along with anything
    // above the ASCII range, while '~' (0x7E) still passes.
    EXPECT_TRUE(CTextUtil::IsNonAsciiIncluded("line\nbreak"));
    EXPECT_TRUE(CTextUtil::IsNonAsciiIncluded(L"caf\u00e9"));
    EXPECT_FALSE(CTextUtil::IsNonAsciiIncluded(L""));
}

TEST(TextUtil, Latin1KeepsWhatItCanAndMarksTheRest) {
    wchar_t wide[16];
    // 0x80..0x9F and control characters in printable mode become '_'.
    EXPECT_EQ(CTextUtil::Latin1toWChar("a\xe9\x85\t", wide, 16, true), 4);
    EXPECT_EQ(std::wstring(wide), L"a\u00e9__");
    // With the flag off, the tab that became '_' above is kept.
    EXPECT_EQ(CTextUtil::Latin1toWChar("a\t", wide, 16, false), 2);
    EXPECT_EQ(std::wstring(wide), L"a\t");

    char latin[8];
    // Each character outside Latin-1 becomes exactly one '_', so four wide characters give four
    // bytes: E9, two marks and 'z'.
    EXPECT_EQ(CTextUtil::WChartoLatin1(L"\u00e9\u20ac\u3042z", latin, 8, false), 4);
    EXPECT_STREQ(latin, "\xe9__z");
    EXPECT_EQ(CTextUtil::WChartoLatin1(L"abcdefghij", latin, 8, false), 7);  // size - 1 characters
    EXPECT_STREQ(latin, "abcdefg");
}

TEST(TextUtil, WideLettersToNormal) {
    struct Case {
        std::wstring in;
        // With keep set, the full-width colon stays as it is while the letters around it are still
        // converted.
        bool keep;
        std::wstring out;
    } cases[] = {
        {L"\uFF21\uFF22\uFF23\uFF11\uFF12\uFF13", false, L"ABC123"},
        {L"\uFF21\uFF22\uFF23\u3042", false, L"\uFF21\uFF22\uFF23\u3042"},  // unchanged: holds a kana
        {L"\uFF21\uFF1A\uFF22", true, L"A\uFF1AB"},
        {L"\uFF21\uFF1A\uFF22", false, L"A:B"},
        {L"it\u2019s\u3000\u301C", false, L"it's ~"},
        {L"\uFF3C", true, L"\\"},  // the backslash is not kept full-width
    };
    for (const auto& c : cases) {
        wchar_t out[32];
        // No output size is passed, so `out` must have room for the whole result; the longest
        // input here has six characters.
        EXPECT_EQ(CTextUtil::WideLetterToNormal(c.in.c_str(), out, c.keep), static_cast<int>(c.out.size()));
        EXPECT_EQ(std::wstring(out), c.out);
    }
}

TEST(TextUtil, Utf8ToWideIsLenientButStopsAtMalformedInput) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xf0\x9f\x8e\xb5 ok", L"\U0001F3B5 ok"},
        {"ab\xe3\x81", L"ab"},              // cut inside a character: what came before
        {"ab\xc0\xafxyz", L"ab"},           // overlong form ends the conversion
        {"ab\xed\xa0\x80xyz", L"ab"},       // encoded surrogate
        {"ab\xf5\x80\x80\x80xyz", L"ab"},   // lead byte above F4
        {"ab\xe3\x41\x42", L"ab"},          // bad continuation byte
        {"ab\x80z", L"ab"},                 // stray continuation byte
    };
    for (const auto& c : cases) {
        wchar_t out[32];
        // The input length is in bytes and the result in wide characters: "caf\xc3\xa9" goes in as
        // 5 and comes back as 4. For malformed input the result counts only what came before the
        // bad sequence.
        EXPECT_EQ(CTextUtil::UTF8toWChar(c.utf8.data(), static_cast<int>(c.utf8.size()), out, 32),
                  static_cast<int>(c.wide.size()));
        EXPECT_EQ(std::wstring(out), c.wide);
    }
    // A character that does not fit is not written; the result stays terminated.
    wchar_t small[3];
    EXPECT_EQ(CTextUtil::ChartoWChar("abcdef", small, 3), 2);
    EXPECT_EQ(std::wstring(small), L"ab");
}

TEST(TextUtil, WideToUtf8AndUtf16) {
    // Spelled as an array with a cast because a string literal cannot name a character above
    // U+10FFFF.
    const wchar_t above[] = {L'a', static_cast<wchar_t>(0x110000), L'b', 0};
    char utf8[16];
    // One byte each for 'a' and 'b' and three for the replacement character make 5.
    EXPECT_EQ(CTextUtil::WChartoUTF8(above, utf8, 16), 5);
    // The literal is split so that 'b' is not read as another digit of the hex escape before it.
    EXPECT_STREQ(utf8, "a\xef\xbf\xbd" "b");  // above U+10FFFF gives U+FFFD

    const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(CTextUtil::WChartoUTF8(surrogate, utf8, 16), 3);  // encoded unchanged towards UTF-8
    EXPECT_STREQ(utf8, "\xed\xa0\x80");
    uint16_t utf16[8];
    EXPECT_EQ(CTextUtil::WChartoUTF16(surrogate, utf16, 8), 1);
    EXPECT_EQ(utf16[0], 0xFFFD);  // but replaced towards UTF-16

    // 0x1F3B5 less 0x10000 is 0xF3B5; its upper bits 0x3C added to 0xD800 give 0xD83C, and its
    // lower ten bits 0x3B5 added to 0xDC00 give 0xDFB5. With 'x' that makes three units.
    EXPECT_EQ(CTextUtil::WChartoUTF16(L"\U0001F3B5x", utf16, 8), 3);
    EXPECT_EQ(utf16[0], 0xD83C);
    EXPECT_EQ(utf16[1], 0xDFB5);
    EXPECT_EQ(utf16[2], u'x');

    // The pair does not fit in a buffer of two units: nothing half-written.
    EXPECT_EQ(CTextUtil::WChartoUTF16(L"\U0001F3B5", utf16, 2), 0);

    char cut[4];
    // Both characters would fill the four bytes exactly, but the terminator needs one of them, so
    // the second is dropped whole.
    EXPECT_EQ(CTextUtil::WChartoChar(L"\u00e9\u00e9", cut, 4), 2);  // the second does not fit
    EXPECT_STREQ(cut, "\xc3\xa9");
}

TEST(TextUtil, Utf16ToWide) {
    wchar_t out[8];
    const uint16_t pair[] = {0xD83C, 0xDFB5, u'z'};
    EXPECT_EQ(CTextUtil::UTF16toWChar(pair, 3, out, 8), 2);
    EXPECT_EQ(std::wstring(out), L"\U0001F3B5z");
    const uint16_t lonelyLow[] = {u'a', 0xDC00, u'b'};
    EXPECT_EQ(CTextUtil::UTF16toWChar(lonelyLow, 3, out, 8), 3);  // passes through as its own value
    EXPECT_EQ(static_cast<uint32_t>(out[1]), 0xDC00u);
    const uint16_t lastHigh[] = {u'a', u'b', 0xD83C};
    EXPECT_EQ(CTextUtil::UTF16toWChar(lastHigh, 3, out, 8), 2);  // a final high surrogate ends it

    uint16_t swapped[2];
    const uint16_t units[] = {0x0041, 0x3042};
    EXPECT_EQ(CTextUtil::UTF16ReverseEndian(units, swapped, 2), 2);
    EXPECT_EQ(swapped[0], 0x4100);
    EXPECT_EQ(swapped[1], 0x4230);
}

TEST(TextUtil, StringObjectsRoundTrip) {
    // One character for each UTF-8 length from one to four bytes, so every encoding width is tried
    // in both directions.
    const std::wstring text = L"T\u00f6nehaven \u97f3 \U0001F3B5";
    const std::string utf8 = CTextUtil::ConvertToString(text);
    EXPECT_EQ(utf8, "T\xc3\xb6nehaven \xe9\x9f\xb3 \xf0\x9f\x8e\xb5");
    EXPECT_EQ(CTextUtil::ConvertToWString(utf8), text);
    EXPECT_EQ(CTextUtil::ConvertToWString(""), L"");
}

TEST(PathText, NamesThatAreNotUtf8KeepTheirBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"UTF-8", "/m/caf\xc3\xa9.wav", L"/m/caf\u00e9.wav"},
        {"Latin-1", "/m/caf\xe9.wav", std::wstring(L"/m/caf") + wchar_t(0xDCE9) + L".wav"},
        {"a cut sequence at the end", "/m/a\xe3\x81", std::wstring(L"/m/a") + wchar_t(0xDCE3) + wchar_t(0xDC81)},
        {"an overlong slash", "/m/\xc0\xaf", std::wstring(L"/m/") + wchar_t(0xDCC0) + wchar_t(0xDCAF)},
        {"valid after invalid", "\xff\xc3\xa9", std::wstring() + wchar_t(0xDCFF) + L"\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring wide = PathText::PathToWString(c.bytes);
        // A byte that is not part of valid UTF-8 becomes 0xDC00 plus its value, so 0xE9 turns into
        // U+DCE9. Valid UTF-8 never yields such a lone surrogate, which is what lets the next
        // check recover the original bytes.
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(CTextUtil::ConvertToString(wide), c.bytes);
        // The framework's strings keep an escaped byte as the UTF-8 of its character; that
        // form reads back as the same character.
        const std::string framework = "\xed\xb3\xa9";  // U+DCE9 as three bytes
        EXPECT_EQ(PathText::PathToWString(framework), std::wstring(1, wchar_t(0xDCE9)));
        // Only the first row is valid UTF-8 and it is recognised by its bytes; another valid row
        // would have to be added to this condition.
        EXPECT_EQ(PathText::HasEscapedBytes(wide), c.bytes != "/m/caf\xc3\xa9.wav");
        const std::wstring shown = PathText::ShowEscapedBytes(wide);
        EXPECT_FALSE(PathText::HasEscapedBytes(shown));
        // Each escaped byte is replaced by one character, so the length stays the same.
        EXPECT_EQ(shown.size(), wide.size());
    }
    EXPECT_EQ(PathText::ShowEscapedBytes(PathText::PathToWString("caf\xe9")), L"caf\ufffd");
    // A NUL ends a converted text, as before.
    EXPECT_EQ(CTextUtil::ConvertToString(std::wstring(L"ab\0c", 4)), "ab");
}

TEST(TextUtil, LowerCase) {
    char out[8];
    EXPECT_EQ(CTextUtil::ToLower("WaV", out), 3);
    EXPECT_STREQ(out, "wav");
    wchar_t wout[8];
    CTextUtil::ToLower(L"DSF", wout);
    EXPECT_EQ(std::wstring(wout), L"dsf");
}

TEST(ConvertUTF, StrictModeReportsIllegalSource) {
    const UTF32 src[] = {0x41, 0x110000};
    const UTF32* s = src;
    UTF8 out[8];
    UTF8* t = out;
    EXPECT_EQ(ConvertUTF32toUTF8(&s, src + 2, &t, out + 8, strictConversion), sourceIllegal);
    // The converters move the caller's pointers: the source stops on the offending character and
    // the target just behind the last byte written, here after 'A'.
    EXPECT_EQ(s, src + 1);  // stopped on the illegal character
    EXPECT_EQ(t, out + 1);

    const UTF8 cut[] = {0x61, 0xE3, 0x81};
    const UTF8* cs = cut;
    UTF32 wide[4];
    UTF32* wt = wide;
    // Lenient mode still reports a sequence cut off by the end of the input, but only after 'a'
    // has been converted.
    EXPECT_EQ(ConvertUTF8toUTF32(&cs, cut + 3, &wt, wide + 4, lenientConversion), sourceExhausted);
    EXPECT_EQ(wt - wide, 1);
}

}  // namespace
