#include <gtest/gtest.h>

#include <string>

#include "MetadataTag.h"

namespace {

TEST(MetadataTag, TrimsTrailingBlanksOnly) {
    const struct {
        std::wstring in;
        bool trim;
        std::wstring stored;
    } cases[] = {
        {L"   ", true, L""},
        {L"   ", false, L"   "},
        {L"Title  ", true, L"Title"},
        {L"  Title", true, L"  Title"},
        {L"Caf\u00E9 ", true, L"Caf\u00E9"},
        {L"Tab\t", true, L"Tab\t"},                  // only U+0020 is a blank here
        {L"Wide\u3000", true, L"Wide\u3000"},        // an ideographic space stays
        {L"\u65E5\u672C  ", true, L"\u65E5\u672C"},  // counted in characters, not bytes
    };
    for (const auto& c : cases) {
        MetadataTag tag;
        tag.SetMetadataTextW(MetadataTag::kMetadataTitle, c.in, c.trim);
        EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataTitle), c.stored);
        tag.SetMetadataText(MetadataTag::kMetadataAlbum, tag.GetMetadataText(MetadataTag::kMetadataTitle), c.trim);
        EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataAlbum), c.stored) << "through UTF-8";
    }
}

TEST(MetadataTag, PrintableAsciiTable) {
    const struct {
        std::wstring text;
        bool ascii;
    } cases[] = {
        {L"", true},           {L"Plain text ~", true}, {L"Caf\u00E9", false}, {L"line\nbreak", false},
        {L"\u007F", false},    {L"\u00A0", false},      {L" ", true},          {L"\U0001F3B5", false},
    };
    for (const auto& c : cases) {
        MetadataTag tag;
        tag.SetMetadataTextW(MetadataTag::kMetadataTitle, c.text, false);
        EXPECT_EQ(tag.IsPrintableAscii(MetadataTag::kMetadataTitle), c.ascii);
    }
}

TEST(MetadataTag, RecordingDateCountsCharacters) {
    const struct {
        std::wstring date;
        bool available;
    } cases[] = {
        {L"2014-05-01", true},
        {L"0000", true},
        {L"201", false},
        {L"", false},
        {L"12\u00E9", false},       // three characters, four bytes of UTF-8
        {L"\u00E9\u00E9\u00E9", false},
        {L"12\u00E9\u00E9", true},  // four characters beginning with a number
        {L"-2014", false},
        {L"-000", true},            // minus zero is not negative
        {L"  2014", true},
        {L"date", false},
    };
    for (const auto& c : cases) {
        MetadataTag tag;
        tag.SetMetadataTextW(MetadataTag::kMetadataRecDate, c.date, false);
        EXPECT_EQ(tag.IsRecDateAvailable(), c.available) << tag.GetMetadataText(MetadataTag::kMetadataRecDate);
    }
}

}  // namespace
