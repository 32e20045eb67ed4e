#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Id3TestTags.h"
#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2_3Create.h"
#include "file/ID3v2_3Read.h"
#include "file/MetadataTag.h"
#include "support/TestSupport.h"

using namespace id3test;
using testsupport::TempDir;

namespace {

Bytes tagBytes(const CID3v2_3Create& c) {
    const uint8_t* p = c.GetBufferPtr();
    return Bytes(p, p + c.CBinaryFileWriteBuffer::GetBufFilledSize());
}

// The frames after the header: identifier, flags and content of each.
struct Frame {
    std::string id;
    uint8_t status;
    uint8_t format;
    Bytes content;
};

std::vector<Frame> framesOf(const Bytes& t) {
    std::vector<Frame> out;
    size_t pos = 10;
    while (pos + 10 <= t.size()) {
        const uint32_t size = (uint32_t(t[pos + 4]) << 24) | (uint32_t(t[pos + 5]) << 16) | (uint32_t(t[pos + 6]) << 8) |
                              t[pos + 7];
        Frame f{std::string(t.begin() + pos, t.begin() + pos + 4), t[pos + 8], t[pos + 9],
                Bytes(t.begin() + pos + 10, t.begin() + pos + 10 + size)};
        out.push_back(f);
        pos += 10 + size;
    }
    EXPECT_EQ(pos, t.size()) << "frames fill the tag exactly";
    return out;
}

std::vector<std::string> idsOf(const Bytes& t) {
    std::vector<std::string> ids;
    for (const auto& f : framesOf(t)) ids.push_back(f.id);
    return ids;
}

TEST(ID3v2_3Create, HeaderAndSynchsafeSize) {
    CID3v2_3Create c;
    EXPECT_EQ(c.GetBufFilledSize(), 0u) << "a header alone is no tag";
    EXPECT_EQ(tagBytes(c), concat({bytesOf("ID3"), {3, 0, 0, 0, 0, 0, 0}}));
    const Bytes jpeg = fakeJpeg(300);
    const uint32_t n = c.SetImageFrontCover(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    EXPECT_EQ(n, 10u + 1 + 11 + 1 + 1 + 300);
    const Bytes t = tagBytes(c);
    ASSERT_EQ(c.GetBufFilledSize(), t.size());
    // 324 after the header: 0x144 is 2 * 128 + 68.
    EXPECT_EQ(Bytes(t.begin() + 6, t.begin() + 10), (Bytes{0, 0, 2, 68}));
    EXPECT_EQ(Bytes(t.begin() + 6, t.begin() + 10), synchsafe(static_cast<uint32_t>(t.size() - 10)));
    c.Clear();
    EXPECT_EQ(c.GetBufFilledSize(), 0u);
    EXPECT_EQ(tagBytes(c).size(), 10u);
    c.SetTitle(L"x");
    EXPECT_EQ(c.GetBufFilledSize(), 10u + 10 + 3);
}

TEST(ID3v2_3Create, TextFrameEncodingTable) {
    const struct {
        const char* name;
        std::wstring text;
        Bytes content;
    } cases[] = {
        {"printable ASCII", L"Song", concat({{0}, bytesOf("Song"), {0}})},
        {"accent", L"\u00E9", Bytes{1, 0xFF, 0xFE, 0xE9, 0, 0, 0}},
        {"line break", L"a\nb", Bytes{1, 0xFF, 0xFE, 'a', 0, '\n', 0, 'b', 0, 0, 0}},
        {"beyond the BMP", L"\U0001D11E", Bytes{1, 0xFF, 0xFE, 0x34, 0xD8, 0x1E, 0xDD, 0, 0}},
        {"long ASCII cut to 511", std::wstring(600, L'a'), concat({{0}, Bytes(511, 'a'), {0}})},
    };
    for (const auto& c : cases) {
        CID3v2_3Create creator;
        EXPECT_EQ(creator.SetTitle(c.text.c_str()), 10u + c.content.size()) << c.name;
        const auto frames = framesOf(tagBytes(creator));
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].id, "TIT2");
        EXPECT_EQ(frames[0].status, 0);
        EXPECT_EQ(frames[0].format, 0);
        EXPECT_EQ(frames[0].content, c.content) << c.name;
    }
    CID3v2_3Create longWide;
    longWide.SetTitle(std::wstring(600, L'\u00E9').c_str());
    EXPECT_EQ(framesOf(tagBytes(longWide))[0].content.size(), 3u + 511 * 2 + 2) << "511 UTF-16 units";
}

TEST(ID3v2_3Create, EmptyOrRefusedInputWritesNothing) {
    CID3v2_3Create c;
    const Bytes notPicture(100, 0x42);
    const Bytes shortJpeg = fakeJpeg(9);
    EXPECT_EQ(c.SetTitle(L""), 0u);
    EXPECT_EQ(c.SetArtist(nullptr), 0u);
    EXPECT_EQ(c.SetTrackReplayGain(L""), 0u);
    EXPECT_EQ(c.SetPublisherOfficialWebsite(L""), 0u);
    EXPECT_EQ(c.SetPublisherOfficialWebsite(L"http://caf\u00E9.example/"), 0u);
    EXPECT_EQ(c.SetPublisherOfficialWebsite(L"http://a.example/\n"), 0u);
    EXPECT_EQ(c.SetImageFrontCover(notPicture.data(), 100), 0u);
    EXPECT_EQ(c.SetImageFrontCover(shortJpeg.data(), 9), 0u);
    EXPECT_EQ(c.SetImageFrontCover(nullptr, 0), 0u);
    EXPECT_EQ(c.SetRecDateFormatted(L"201"), 0u);
    EXPECT_EQ(c.SetRecTimeFormatted(L"12:3"), 0u);
    EXPECT_EQ(c.GetBufFilledSize(), 0u);
}

TEST(ID3v2_3Create, UserTextUrlAndPictureFrames) {
    CID3v2_3Create c;
    c.SetTrackReplayGain(L"-6.50 dB");
    c.SetAlbumReplayGain(L"\u00E9");
    c.SetPublisherOfficialWebsite(L"http://label.example/");
    const Bytes jpeg = fakeJpeg(40);
    const Bytes png = fakePng(30);
    c.SetImageFrontCover(jpeg.data(), 40);
    c.SetImageFrontCover(png.data(), 30);
    const auto f = framesOf(tagBytes(c));
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0].id, "TXXX");
    EXPECT_EQ(f[0].status, 0x40) << "discard when the file is altered";
    EXPECT_EQ(f[0].content, concat({{0}, bytesOf("REPLAYGAIN_TRACK_GAIN"), {0}, bytesOf("-6.50 dB"), {0}}));
    EXPECT_EQ(f[1].id, "TXXX");
    EXPECT_EQ(f[1].content, concat({{1, 0xFF, 0xFE}, utf16Units(u"REPLAYGAIN_ALBUM_GAIN", false), {0xFF, 0xFE},
                                    utf16Units(u"\u00E9", false)}));
    EXPECT_EQ(f[2].id, "WPUB");
    EXPECT_EQ(f[2].content, concat({bytesOf("http://label.example/"), {0}}));
    EXPECT_EQ(f[3].id, "APIC");
    // Picture type 3: the front cover that other programs look for.
    EXPECT_EQ(f[3].content, concat({{0}, bytesOf("image/jpeg"), {0}, {3}, {0}, jpeg}));
    EXPECT_EQ(f[4].content, concat({{0}, bytesOf("image/png"), {0}, {3}, {0}, png}));
}

TEST(ID3v2_3Create, DateAndTimeFramesTable) {
    const struct {
        const wchar_t* date;
        const wchar_t* time;
        std::vector<std::pair<std::string, std::string>> frames;
    } cases[] = {
        {L"2014-05-01", L"12:30:45", {{"TYER", "2014"}, {"TDAT", "0105"}, {"TIME", "1230"}}},
        {L"2014", L"12:30", {{"TYER", "2014"}, {"TIME", "1230"}}},
        {L"2014-05-", L"", {{"TYER", "2014"}}},
        {L"    -  -  ", L"  :  :  ", {}},  // blank templates are no date: no frames of spaces
        {L"2014-  -  ", L"12:  :  ", {{"TYER", "2014"}}},
    };
    for (const auto& c : cases) {
        CID3v2_3Create creator;
        const uint32_t dateBytes = creator.SetRecDateFormatted(c.date);
        const uint32_t timeBytes = creator.SetRecTimeFormatted(c.time);
        const uint32_t filled = creator.GetBufFilledSize();  // 0 for a tag without frames
        EXPECT_EQ(dateBytes + timeBytes, filled == 0 ? 0u : filled - 10) << "results count the bytes appended";
        const auto f = framesOf(tagBytes(creator));
        ASSERT_EQ(f.size(), c.frames.size()) << testsupport::narrow(c.date);
        for (size_t i = 0; i < f.size(); ++i) {
            EXPECT_EQ(f[i].id, c.frames[i].first);
            EXPECT_EQ(f[i].content, latin1Text(c.frames[i].second));
        }
    }
}

// ---------------------------------------------------------------------------------------
// MetadataTag to and from ID3v2

MetadataTag fullRecord() {
    MetadataTag t;
    const wchar_t* texts[] = {L"Title \u00E9", L"Artist", L"Album", L"Rock", L"Vault 9", L"2014-05-01", L"12:30:00",
                              L"/pictures/cover.jpg", L"Encoder 1.0", L"Album Artist", L"Sort Album", L"Sort Title",
                              L"Sort Album Artist", L"Sort Artist", L"3/12", L"1/2", L"1", L"Composer",
                              L"Sort Composer", L"2014", L"-6.50 dB", L"0.988", L"-7.00 dB", L"0.999",
                              L"JPX991400001", L"Label \u65E5", L"http://label.example/"};
    for (int i = 0; i < MetadataTag::kNumMetadataTexts; ++i)
        t.SetMetadataTextW(static_cast<MetadataTag::MetadataText>(i), texts[i], false);
    return t;
}

TEST(MetadataTagID3, ExportOrderTable) {
    const MetadataTag record = fullRecord();
    CID3v2_3Create c;
    record.ExportID3v2TextFrames(&c);
    record.ExportID3v2URLLinkFrames(&c);
    const std::vector<std::string> expected = {"TALB", "TPE1", "TIT2", "TCON", "TSSE", "TYER", "TDAT", "TIME", "TPE2",
                                               "TRCK", "TPOS", "TSOA", "TSOT", "TSO2", "TSOP", "TXXX", "TXXX", "TXXX",
                                               "TXXX", "TSRC", "TPUB", "WPUB"};
    const Bytes t = tagBytes(c);
    EXPECT_EQ(idsOf(t), expected);
    const auto f = framesOf(t);
    EXPECT_EQ(f[15].content, concat({{0}, bytesOf("REPLAYGAIN_TRACK_GAIN"), {0}, bytesOf("-6.50 dB"), {0}}));
    EXPECT_EQ(f[16].content, concat({{0}, bytesOf("REPLAYGAIN_TRACK_PEAK"), {0}, bytesOf("0.988"), {0}}));
    EXPECT_EQ(f[17].content, concat({{0}, bytesOf("REPLAYGAIN_ALBUM_GAIN"), {0}, bytesOf("-7.00 dB"), {0}}));
    EXPECT_EQ(f[18].content, concat({{0}, bytesOf("REPLAYGAIN_ALBUM_PEAK"), {0}, bytesOf("0.999"), {0}}));
}

TEST(MetadataTagID3, ClearedRecordExportsNoFrames) {
    MetadataTag record;
    CID3v2_3Create c;
    record.ExportID3v2TextFrames(&c);
    record.ExportID3v2URLLinkFrames(&c);
    EXPECT_TRUE(idsOf(tagBytes(c)).empty());
    EXPECT_EQ(c.GetBufFilledSize(), 0u);  // an empty tag has size 0
    record.ExportID3v2TextFrames(nullptr);  // nothing to do, no crash
}

class MetadataRoundTrip : public ::testing::Test {
protected:
    std::unique_ptr<CID3v2Read> openBytes(const Bytes& bytes) {
        const std::string path = m_dir.file("t" + std::to_string(m_count++) + ".id3");
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return std::unique_ptr<CID3v2Read>(
            HighcrestFileUtil::CreateID3v2ReadObject(testsupport::widen(path).c_str(), 0));
    }
    TempDir m_dir;
    int m_count = 0;
};

TEST_F(MetadataRoundTrip, ExportedTagImportsIntoTheSameFields) {
    const MetadataTag original = fullRecord();
    CID3v2_3Create c;
    original.ExportID3v2TextFrames(&c);
    original.ExportID3v2URLLinkFrames(&c);
    auto reader = openBytes(tagBytes(c));
    ASSERT_TRUE(reader);
    MetadataTag imported;
    imported.ImportID3v2TextFrames(reader.get());
    imported.ImportID3v2URLLinkFrames(reader.get());
    const MetadataTag::MetadataText untouched[] = {MetadataTag::kMetadataLocation, MetadataTag::kMetadataPictureFilePath,
                                                   MetadataTag::kMetadataCompilation, MetadataTag::kMetadataComposer,
                                                   MetadataTag::kMetadataSortComposer, MetadataTag::kMetadataYear};
    for (int i = 0; i < MetadataTag::kNumMetadataTexts; ++i) {
        const auto field = static_cast<MetadataTag::MetadataText>(i);
        bool skipped = false;
        for (auto u : untouched) skipped |= u == field;
        if (skipped)
            EXPECT_EQ(imported.GetMetadataTextW(field), MetadataTag().GetMetadataTextW(field)) << "field " << i;
        else
            EXPECT_EQ(imported.GetMetadataTextW(field), original.GetMetadataTextW(field)) << "field " << i;
    }
}

TEST_F(MetadataRoundTrip, ImportKeepsFieldsWhoseFramesAreAbsent) {
    MetadataTag record = fullRecord();
    auto reader = openBytes(tag(3, concat({frame(3, "TIT2", latin1Text("New Title  ")), frame(3, "TPE1", Bytes{0})})));
    ASSERT_TRUE(reader);
    record.ImportID3v2TextFrames(reader.get());
    record.ImportID3v2URLLinkFrames(reader.get());
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataTitle), L"New Title") << "stored trimmed";
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataArtist), L"Artist") << "an empty frame changes nothing";
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataRecDate), L"2014-05-01");
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataPublisherOfficialWebsite), L"http://label.example/");
}

TEST_F(MetadataRoundTrip, Version22ReaderLeavesIsrcPublisherAndWebsite) {
    MetadataTag record;
    record.SetMetadataTextW(MetadataTag::kMetadataISRC, L"isrc", false);
    record.SetMetadataTextW(MetadataTag::kMetadataPublisher, L"publisher", false);
    record.SetMetadataTextW(MetadataTag::kMetadataPublisherOfficialWebsite, L"site", false);
    // Even frames with the 2.3 names are not asked for by a 2.2 reader.
    auto reader = openBytes(tag(2, concat({frame(2, "TT2", latin1Text("Old")), frame(2, "TPB", latin1Text("P"))})));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->GetID3v2Version(), 0x0200);
    record.ImportID3v2TextFrames(reader.get());
    record.ImportID3v2URLLinkFrames(reader.get());
    record.ImportID3v2URLLinkFrames(nullptr);
    record.ImportID3v2TextFrames(nullptr);
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataTitle), L"Old");
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataISRC), L"isrc");
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataPublisher), L"publisher");
    EXPECT_EQ(record.GetMetadataTextW(MetadataTag::kMetadataPublisherOfficialWebsite), L"site");
}

}  // namespace
