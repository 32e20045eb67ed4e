#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Id3TestTags.h"
#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2_4Read.h"
#include "file/ImageUtil.h"
#include "file/MetadataTag.h"
#include "support/TestSupport.h"

namespace th_test_file_id3v2 {

using namespace id3test;
using testsupport::TempDir;

namespace {

using TextOp = int (CID3v2Read::*)(wchar_t*, int);
using TextOp23 = int (CID3v2_3Read::*)(wchar_t*, int);

class ID3v2ReadTest : public ::testing::Test {
protected:
    // Writes the bytes to a new file and opens the tag at the offset through the factory.
    std::unique_ptr<CID3v2Read> open(const Bytes& content, int64_t offset = 0) {
        const std::string path = m_dir.file("tag" + std::to_string(m_count++) + ".bin");
        EXPECT_TRUE(testsupport::writeFile(path, content));
        return std::unique_ptr<CID3v2Read>(
            HighcrestFileUtil::CreateID3v2ReadObject(testsupport::widen(path).c_str(), offset));
    }
    std::string path(const std::string& name) const { return m_dir.file(name); }

    TempDir m_dir;
    int m_count = 0;
};

std::wstring read(CID3v2Read& r, TextOp op, int capacity = 1024) {
    std::wstring buf(static_cast<size_t>(capacity), L'\x7F');
    const int n = (r.*op)(buf.data(), capacity);
    std::wstring text(buf.c_str());
    EXPECT_EQ(n, static_cast<int>(text.size())) << "the result is the stored length";
    return text;
}

std::wstring read23(CID3v2Read& r, TextOp23 op) {
    auto* r23 = dynamic_cast<CID3v2_3Read*>(&r);
    if (r23 == nullptr) return L"<not a 2.3 reader>";
    wchar_t buf[1024];
    (r23->*op)(buf, 1024);
    return buf;
}

std::wstring lyrics(CID3v2Read& r, uint32_t capacity, uint32_t* result = nullptr) {
    std::wstring buf(capacity, L'\x7F');
    const uint32_t n = r.ReadLyrics(buf.data(), capacity);
    if (result != nullptr) *result = n;
    return std::wstring(buf.c_str());
}

Bytes picture(CID3v2Read& r, int type = eID3v2PictureAny) {
    const uint32_t size = r.ReadAttachedPictureFrame(nullptr, 0, type);
    Bytes data(size);
    if (size > 0) {
        EXPECT_EQ(r.ReadAttachedPictureFrame(data.data(), size, type), size);
    }
    return data;
}

// ---------------------------------------------------------------------------------------
// Opening and the factory

TEST_F(ID3v2ReadTest, FactoryChoosesTheReaderByVersionWord) {
    const struct {
        uint8_t major;
        uint8_t revision;
        const std::type_info& reader;
        uint16_t version;
    } cases[] = {
        {2, 0, typeid(CID3v2Read), 0x0200},   {3, 0, typeid(CID3v2_3Read), 0x0300},
        {4, 0, typeid(CID3v2_4Read), 0x0400}, {3, 1, typeid(CID3v2_4Read), 0x0301},
        {2, 1, typeid(CID3v2_4Read), 0x0201}, {5, 0, typeid(CID3v2_4Read), 0x0500},
    };
    for (const auto& c : cases) {
        const std::string id = c.major == 2 ? "TT2" : "TIT2";
        auto r = open(tag(c.major, frame(c.major == 2 ? 2 : c.major, id, latin1Text("T")), 0, c.revision));
        ASSERT_TRUE(r) << int(c.major) << "." << int(c.revision);
        EXPECT_EQ(typeid(*r), c.reader) << int(c.major) << "." << int(c.revision);
        EXPECT_EQ(r->GetID3v2Version(), c.version);
        EXPECT_TRUE(r->IsFileOpen()) << "the reader holds the file open";
    }
}

TEST_F(ID3v2ReadTest, OpensTheTagAtItsOffsetOnly) {
    const Bytes t = tag(3, frame(3, "TIT2", latin1Text("Inside")));
    const Bytes file = concat({Bytes(100, 0x11), t, Bytes(50, 0x22)});
    auto r = open(file, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetTagOffset(), 100);
    EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), L"Inside");
    EXPECT_FALSE(open(file, 0)) << "no header at offset 0";
    EXPECT_FALSE(open(file, 101));
    EXPECT_FALSE(open(file, 100000)) << "offset past the end";
    EXPECT_FALSE(open(file, -5));
    EXPECT_EQ(HighcrestFileUtil::CreateID3v2ReadObject(testsupport::widen(path("missing")).c_str(), 0), nullptr);

    CID3v2_3Read direct;
    EXPECT_EQ(direct.OpenFile(testsupport::widen(path("missing")).c_str(), 0), 2);
    EXPECT_FALSE(direct.IsFileOpen());
}

// ---------------------------------------------------------------------------------------
// Frame tables

struct FrameCase {
    TextOp op;
    const char* id22;
    const char* id23;
};

const FrameCase kTextFrames[] = {
    {&CID3v2Read::ReadTitle, "TT2", "TIT2"},          {&CID3v2Read::ReadArtist, "TP1", "TPE1"},
    {&CID3v2Read::ReadAlbum, "TAL", "TALB"},          {&CID3v2Read::ReadAlbumArtist, "TP2", "TPE2"},
    {&CID3v2Read::ReadComposer, "TCM", "TCOM"},       {&CID3v2Read::ReadSortTitle, "TST", "TSOT"},
    {&CID3v2Read::ReadSortArtist, "TSP", "TSOP"},     {&CID3v2Read::ReadSortAlbum, "TSA", "TSOA"},
    {&CID3v2Read::ReadSortAlbumArtist, "TS2", "TSO2"}, {&CID3v2Read::ReadSortComposer, "TSC", "TSOC"},
    {&CID3v2Read::ReadGenre, "TCO", "TCON"},          {&CID3v2Read::ReadRecYear, "TYE", "TYER"},
    {&CID3v2Read::ReadRecDate, "TDA", "TDAT"},        {&CID3v2Read::ReadRecTime, "TIM", "TIME"},
    {&CID3v2Read::ReadEncodingDevice, "TSS", "TSSE"}, {&CID3v2Read::ReadBPM, "TBP", "TBPM"},
    {&CID3v2Read::ReadGrouping, "TT1", "TIT1"},       {&CID3v2Read::ReadTrackNumber, "TRK", "TRCK"},
    {&CID3v2Read::ReadDiscNumber, "TPA", "TPOS"},     {&CID3v2Read::ReadCompilation, "TCP", "TCMP"},
};

const struct {
    TextOp op;
    const char* description;
} kDescribedFrames[] = {
    {&CID3v2Read::ReadGuitarist, "guitarist"},
    {&CID3v2Read::ReadSortGuitarist, "sort guitarist"},
    {&CID3v2Read::ReadTrackReplayGain, "REPLAYGAIN_TRACK_GAIN"},
    {&CID3v2Read::ReadAlbumReplayGain, "REPLAYGAIN_ALBUM_GAIN"},
    {&CID3v2Read::ReadPeakTrackAmplitude, "REPLAYGAIN_TRACK_PEAK"},
    {&CID3v2Read::ReadPeakAlbumAmplitude, "REPLAYGAIN_ALBUM_PEAK"},
};

TEST_F(ID3v2ReadTest, EveryVersionReadsItsFrameTable) {
    for (int major : {2, 3, 4}) {
        Bytes body;
        int i = 0;
        for (const auto& c : kTextFrames)
            body = concat({body, frame(major, major == 2 ? c.id22 : c.id23,
                                       latin1Text("value " + std::to_string(i++)))});
        i = 0;
        for (const auto& c : kDescribedFrames)
            body = concat({body, frame(major, major == 2 ? "TXX" : "TXXX",
                                       concat({{0}, bytesOf(c.description), {0},
                                               bytesOf("described " + std::to_string(i++))}))});
        if (major != 2)
            body = concat({body, frame(major, "TPUB", latin1Text("Label")), frame(major, "TSRC", latin1Text("JPX991400001")),
                           frame(major, "WOAF", bytesOf("http://file.example/")),
                           frame(major, "WOAR", bytesOf("http://artist.example/")),
                           frame(major, "WPUB", bytesOf("http://label.example/\0ignored"))});
        body = concat({body, Bytes(64, 0)});  // padding
        auto r = open(tag(major, body));
        ASSERT_TRUE(r) << major;
        i = 0;
        for (const auto& c : kTextFrames)
            EXPECT_EQ(read(*r, c.op), L"value " + std::to_wstring(i++)) << major << " " << c.id23;
        i = 0;
        for (const auto& c : kDescribedFrames)
            EXPECT_EQ(read(*r, c.op), L"described " + std::to_wstring(i++)) << major << " " << c.description;
        if (major != 2) {
            EXPECT_EQ(read23(*r, &CID3v2_3Read::ReadPublisher), L"Label");
            EXPECT_EQ(read23(*r, &CID3v2_3Read::ReadISRC), L"JPX991400001");
            EXPECT_EQ(read23(*r, &CID3v2_3Read::ReadAudioFileOfficialWebsite), L"http://file.example/");
            EXPECT_EQ(read23(*r, &CID3v2_3Read::ReadArtistOfficialWebsite), L"http://artist.example/");
            EXPECT_EQ(read23(*r, &CID3v2_3Read::ReadPublisherOfficialWebsite), L"http://label.example/");
        }
    }
}

TEST_F(ID3v2ReadTest, FallbackFrames) {
    // The encoding device falls back on the encoder frame, the 2.3 year on "TDRC".
    auto r22 = open(tag(2, frame(2, "TEN", latin1Text("Encoder"))));
    ASSERT_TRUE(r22);
    EXPECT_EQ(read(*r22, &CID3v2Read::ReadEncodingDevice), L"Encoder");
    auto r23 = open(tag(3, concat({frame(3, "TENC", latin1Text("Encoder")), frame(3, "TDRC", latin1Text("2011"))})));
    ASSERT_TRUE(r23);
    EXPECT_EQ(read(*r23, &CID3v2Read::ReadEncodingDevice), L"Encoder");
    EXPECT_EQ(read(*r23, &CID3v2Read::ReadRecYear), L"2011");
    auto both = open(tag(4, concat({frame(4, "TENC", latin1Text("Encoder")), frame(4, "TSSE", latin1Text("Software"))})));
    ASSERT_TRUE(both);
    EXPECT_EQ(read(*both, &CID3v2Read::ReadEncodingDevice), L"Software");
}

// ---------------------------------------------------------------------------------------
// Texts

TEST_F(ID3v2ReadTest, TextEncodingsTable) {
    const struct {
        const char* name;
        Bytes content;
        std::wstring text;
    } cases[] = {
        {"latin-1", latin1Text("Gr\xFC\xDF" "e"), L"Gr\u00FC\u00DFe"},
        {"latin-1 control characters", latin1Text("a\x01" "b\nc"), L"a_b_c"},
        {"utf-16 little-endian mark", utf16Text(u"Gr\u00FC\u00DFe \u65E5\u672C"), L"Gr\u00FC\u00DFe \u65E5\u672C"},
        {"utf-16 big-endian mark", utf16Text(u"\u00C9t\u00E9", true), L"\u00C9t\u00E9"},
        {"utf-16 surrogate pair", utf16Text(u"\U0001D11E clef"), L"\U0001D11E clef"},
        {"utf-16 big-endian", utf16beText(u"Caf\u00E9"), L"Caf\u00E9"},
        {"utf-8", utf8Text("Caf\xC3\xA9 \xE6\x97\xA5"), L"Caf\u00E9 \u65E5"},
        {"text ends at its terminator", concat({{0}, bytesOf("One"), {0}, bytesOf("Two")}), L"One"},
        {"utf-16 without terminator", concat({{1, 0xFF, 0xFE}, {'A', 0, 'B', 0}}), L"AB"},
        {"utf-16 odd byte count", concat({{1, 0xFF, 0xFE}, {'A', 0, 'B'}}), L"A"},
        {"utf-16 without mark", Bytes{1, 0xFF}, L""},
        {"unknown encoding", concat({{4}, bytesOf("text")}), L""},
        {"encoding byte only", Bytes{0}, L""},
    };
    for (int major : {3, 4}) {
        for (const auto& c : cases) {
            auto r = open(tag(major, concat({frame(major, "TIT2", c.content), frame(major, "TPE1", latin1Text("Next"))})));
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), c.text) << major << " " << c.name;
            EXPECT_EQ(read(*r, &CID3v2Read::ReadArtist), L"Next") << major << " " << c.name;
        }
    }
}

TEST_F(ID3v2ReadTest, TextLengthsAndCapacity) {
    const std::string t200(199, 'a');  // with its encoding byte the frame holds 200 bytes
    const std::string t600(600, 'b');
    auto r = open(tag(4, concat({frame(4, "TIT2", Bytes(1, 0)), frame(4, "TIT1", concat({{0}, bytesOf(t200)})),
                                 frame(4, "TPE1", latin1Text("Next")), frame(4, "TALB", latin1Text(t600))})));
    ASSERT_TRUE(r);
    EXPECT_EQ(read(*r, &CID3v2Read::ReadGrouping), std::wstring(199, L'a')) << "read whole, nothing appended";
    EXPECT_EQ(read(*r, &CID3v2Read::ReadAlbum), std::wstring(511, L'b')) << "long texts are cut to 511 bytes";
    EXPECT_EQ(read(*r, &CID3v2Read::ReadGrouping, 10), std::wstring(9, L'a')) << "cut to the capacity";
    EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), L"");
    wchar_t one[1] = {L'x'};
    EXPECT_EQ(r->ReadArtist(one, 1), 0);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(r->ReadArtist(nullptr, 100), 0);
}

TEST(ID3v2Genre, TranslationTable) {
    const struct {
        const wchar_t* stored;
        const wchar_t* shown;
    } cases[] = {
        {L"(17)", L"Rock"},      {L"(17)Rock", L"Rock"},   {L"(0)", L"Blues"},        {L"(125)", L"Dance Hall"},
        {L"(RX)", L"Remix"},     {L"(CR)", L"Cover"},      {L"(200)", L"(200)"},      {L"(126)", L"(126)"},
        {L"(99999999999)", L"(99999999999)"}, {L"Jazz", L"Jazz"}, {L"((17)", L"((17)"}, {L"(1", L"(1"},
        {L"17", L"17"},          {L"", L""},
    };
    for (const auto& c : cases) {
        wchar_t buf[64] = {};
        std::wcsncpy(buf, c.stored, 63);
        const int n = ID3v2TranslateGenre(buf, 64);
        EXPECT_EQ(std::wstring(buf), c.shown) << testsupport::narrow(c.stored);
        EXPECT_EQ(n, static_cast<int>(std::wcslen(c.shown)));
    }
    wchar_t small[4] = L"(RX";
    EXPECT_EQ(ID3v2TranslateGenre(small, 4), 3);
    EXPECT_EQ(std::wstring(small), L"Rem");
}

TEST_F(ID3v2ReadTest, GenreIsTranslatedInEveryVersion) {
    for (int major : {2, 3, 4}) {
        auto r = open(tag(major, frame(major, major == 2 ? "TCO" : "TCON", latin1Text("(17)"))));
        ASSERT_TRUE(r);
        EXPECT_EQ(read(*r, &CID3v2Read::ReadGenre), L"Rock") << major;
    }
}

TEST_F(ID3v2ReadTest, DescribedTextFrames) {
    const Bytes utf16Frame = concat({{1, 0xFF, 0xFE}, utf16Units(u"guitarist", false), {0xFF, 0xFE},
                                     utf16Units(u"Wide", false)});
    auto r = open(tag(3, concat({
                              frame(3, "TXXX", concat({{0}, bytesOf("other"), {0}, bytesOf("No")})),
                              frame(3, "TXXX", utf16Frame),
                              frame(3, "TXXX", concat({{0}, bytesOf("Guitarist"), {0}, bytesOf("Case")})),
                              frame(3, "TXXX", concat({{0}, bytesOf("guitarist"), {0}, bytesOf("Yes")}),
                                    /*formatFlags*/ 0x40),
                              frame(3, "TXXX", concat({{0}, bytesOf("guitarist"), {0}, bytesOf("Found")})),
                              frame(3, "TXXX", concat({{0}, bytesOf("sort guitarist")})),
                          })));
    ASSERT_TRUE(r);
    // Passed over: another description, a UTF-16 frame, another letter case, a flagged frame.
    EXPECT_EQ(read(*r, &CID3v2Read::ReadGuitarist), L"Found");
    EXPECT_EQ(read(*r, &CID3v2Read::ReadSortGuitarist), L"") << "a description without value";
    EXPECT_EQ(read(*r, &CID3v2Read::ReadTrackReplayGain), L"");

    auto wide = open(tag(3, utf16Frame));
    ASSERT_TRUE(wide);
    EXPECT_EQ(read(*wide, &CID3v2Read::ReadGuitarist), L"") << "a UTF-16 frame is not found by its description";
}

// ---------------------------------------------------------------------------------------
// Dates and times

TEST_F(ID3v2ReadTest, FormattedDateAndTimeTable) {
    const struct {
        const char* name;
        int major;
        Bytes body;
        const wchar_t* date;
        const wchar_t* time;
    } cases[] = {
        {"2.3 year, date, time", 3,
         concat({frame(3, "TYER", latin1Text("2014")), frame(3, "TDAT", latin1Text("0105")),
                 frame(3, "TIME", latin1Text("1230"))}),
         L"2014-05-01", L"12:30:00"},
        {"2.2 year, date, time", 2,
         concat({frame(2, "TYE", latin1Text("1999")), frame(2, "TDA", latin1Text("3112")),
                 frame(2, "TIM", latin1Text("2359"))}),
         L"1999-12-31", L"23:59:00"},
        {"2.3 year only", 3, frame(3, "TYER", latin1Text("2014")), L"2014-  -  ", L""},
        {"2.3 date only", 3, frame(3, "TDAT", latin1Text("0105")), L"    -05-01", L""},
        {"2.3 short year ends the text", 3, frame(3, "TYER", latin1Text("98")), L"98", L""},
        {"2.3 TDRC only (as some writers do)", 3, frame(3, "TDRC", latin1Text("2014-05-01T12:30:45")),
         L"2014-05-01", L"12:30:45"},
        {"2.4 TDRC year and month", 4, frame(4, "TDRC", latin1Text("2014-05")), L"2014-05-  ", L"  :  :  "},
        {"2.4 TDRC full", 4, frame(4, "TDRC", utf8Text("2014-05-01T12:30:45")), L"2014-05-01", L"12:30:45"},
        {"2.4 TDRC to minutes", 4, frame(4, "TDRC", latin1Text("2014-05-01T12:30")), L"2014-05-01", L"12:30:  "},
        {"2.4 TDRC year", 4, frame(4, "TDRC", latin1Text("2014")), L"2014-  -  ", L"  :  :  "},
        {"2.4 TDRC short", 4, frame(4, "TDRC", latin1Text("201")), L"    -  -  ", L"  :  :  "},
        {"no date frames", 3, frame(3, "TIT2", latin1Text("x")), L"", L""},
        {"2.4 ignores TYER", 4, frame(4, "TYER", latin1Text("2014")), L"", L""},
    };
    for (const auto& c : cases) {
        auto r = open(tag(c.major, c.body));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(read(*r, &CID3v2Read::ReadRecDateFormatted), c.date) << c.name;
        EXPECT_EQ(read(*r, &CID3v2Read::ReadRecTimeFormatted), c.time) << c.name;
    }
    auto r = open(tag(3, frame(3, "TYER", latin1Text("2014"))));
    EXPECT_EQ(read(*r, &CID3v2Read::ReadRecDateFormatted, 5), L"2014") << "cut to the capacity less one";
}

// ---------------------------------------------------------------------------------------
// Header flags and frame flags

TEST_F(ID3v2ReadTest, UnsynchronisedAndCompressedTagsYieldNothing) {
    const struct {
        int major;
        uint8_t flags;
        bool readable;
    } cases[] = {{2, 0x80, false}, {2, 0x40, false}, {3, 0x80, false}, {4, 0x80, false}, {3, 0x20, true}};
    for (const auto& c : cases) {
        const bool v22 = c.major == 2;
        const Bytes body = concat({frame(c.major, v22 ? "TT2" : "TIT2", latin1Text("Title")),
                                   frame(c.major, v22 ? "ULT" : "USLT", concat({{0}, bytesOf("eng"), {0}, bytesOf("La")})),
                                   frame(c.major, v22 ? "PIC" : "APIC",
                                         v22 ? concat({{0}, bytesOf("JPG"), {0}, {0}, fakeJpeg(40)})
                                             : concat({{0}, bytesOf("image/jpeg"), {0}, {3}, {0}, fakeJpeg(40)}))});
        auto r = open(tag(c.major, body, c.flags));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetHeaderFlags(), c.flags);
        EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), c.readable ? L"Title" : L"") << c.major << " " << int(c.flags);
        EXPECT_EQ(r->ReadImageFrontCover(nullptr, 0), c.readable ? 40u : 0u);
        EXPECT_EQ(r->ReadLyrics(nullptr, 0), c.readable ? 3u : 0u);
    }
}

TEST_F(ID3v2ReadTest, ExtendedHeadersAreSkippedPerVersion) {
    const Bytes frames = frame(3, "TIT2", latin1Text("After"));
    // 2.3: a size of 6 that does not count itself, then 6 bytes.
    auto r3 = open(tag(3, concat({{0, 0, 0, 6}, Bytes(6, 0xAA), frames}), 0x40));
    ASSERT_TRUE(r3);
    EXPECT_EQ(read(*r3, &CID3v2Read::ReadTitle), L"After");
    // 2.4: a synchsafe size of 6 that counts its own 4 bytes.
    const Bytes frames4 = frame(4, "TIT2", latin1Text("After"));
    auto r4 = open(tag(4, concat({synchsafe(6), {1, 0}, frames4}), 0x40));
    ASSERT_TRUE(r4);
    EXPECT_EQ(read(*r4, &CID3v2Read::ReadTitle), L"After");
    // Extended header sizes past the tag leave no frames to find.
    auto bad3 = open(tag(3, concat({{0x7F, 0, 0, 0}, frames}), 0x40));
    ASSERT_TRUE(bad3);
    EXPECT_EQ(read(*bad3, &CID3v2Read::ReadTitle), L"");
    auto bad4 = open(tag(4, concat({{0x80, 0x80, 0, 6}, Bytes(2, 0), frames4}), 0x40));
    ASSERT_TRUE(bad4);
    EXPECT_EQ(read(*bad4, &CID3v2Read::ReadTitle), L"");
}

TEST_F(ID3v2ReadTest, FlaggedFramesAreSkippedByTheirSizeAlone) {
    // The data length that compression (2.3) or the data length indicator (2.4) adds lies
    // inside the frame's size: the next frame follows right after it.
    const struct {
        int major;
        uint8_t formatFlags;
    } cases[] = {{3, 0x80}, {3, 0x40}, {3, 0xC0}, {4, 0x01}, {4, 0x04}, {4, 0x09}};
    for (const auto& c : cases) {
        const Bytes content = concat({{0, 0, 0, 9}, bytesOf("xxxxxxxxx")});
        auto r = open(tag(c.major, concat({frame(c.major, "TCOM", content, c.formatFlags),
                                          frame(c.major, "TIT2", latin1Text("Title"))})));
        ASSERT_TRUE(r);
        EXPECT_EQ(read(*r, &CID3v2Read::ReadComposer), L"") << "a flagged frame gives no text";
        EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), L"Title") << c.major << " " << int(c.formatFlags);
    }
    // Only the first frame of an identifier counts for texts.
    auto r = open(tag(3, concat({frame(3, "TIT2", latin1Text("Flagged"), 0x80), frame(3, "TIT2", latin1Text("Second"))})));
    EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), L"");
}

// ---------------------------------------------------------------------------------------
// Pictures

TEST_F(ID3v2ReadTest, PicturesOfEveryVersion) {
    const Bytes jpeg = fakeJpeg(300);
    const Bytes png = fakePng(200);
    const struct {
        const char* name;
        int major;
        Bytes body;
        Bytes expected;
    } cases[] = {
        {"2.2 JPG", 2, frame(2, "PIC", concat({{0}, bytesOf("JPG"), {3}, bytesOf("desc"), {0}, jpeg})), jpeg},
        {"2.2 BMP passed over", 2,
         concat({frame(2, "PIC", concat({{0}, bytesOf("BMP"), {3}, {0}, jpeg})),
                 frame(2, "PIC", concat({{0}, bytesOf("PNG"), {0}, {0}, png}))}),
         png},
        {"2.3 latin-1 description", 3,
         frame(3, "APIC", concat({{0}, bytesOf("image/jpeg"), {0}, {3}, bytesOf("Cover"), {0}, jpeg})), jpeg},
        {"2.3 utf-16 description", 3,
         frame(3, "APIC", concat({{1}, bytesOf("image/png"), {0}, {3}, {0xFF, 0xFE}, utf16Units(u"Front", false), png})),
         png},
        {"2.4 utf-8 description, any MIME type", 4,
         frame(4, "APIC", concat({{3}, bytesOf("image/whatever"), {0}, {0}, bytesOf("\xC3\xA9"), {0}, png})), png},
        {"2.4 utf-16be description", 4,
         frame(4, "APIC", concat({{2}, bytesOf("image/jpeg"), {0}, {3}, utf16Units(u"x", true), jpeg})), jpeg},
        {"flagged frame passed over", 3,
         concat({frame(3, "APIC", concat({{0}, bytesOf("image/png"), {0}, {3}, {0}, png}), 0x80),
                 frame(3, "APIC", concat({{0}, bytesOf("image/jpeg"), {0}, {3}, {0}, jpeg}))}),
         jpeg},
        {"unknown description encoding", 3, frame(3, "APIC", concat({{7}, bytesOf("image/png"), {0}, {3}, {0}, png})),
         {}},
        {"description without end", 3, frame(3, "APIC", concat({{1}, bytesOf("image/png"), {0}, {3}, {'a', 'b', 'c'}})),
         {}},
        {"empty picture", 3, frame(3, "APIC", concat({{0}, bytesOf("image/png"), {0}, {3}, {0}})), {}},
    };
    for (const auto& c : cases) {
        auto r = open(tag(c.major, concat({c.body, Bytes(20, 0)})));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ReadImageFrontCover(nullptr, 0), c.expected.size()) << c.name;
        EXPECT_EQ(picture(*r), c.expected) << c.name;
    }
}

TEST_F(ID3v2ReadTest, PictureCapacityRuleAndType) {
    const Bytes jpeg = fakeJpeg(300);
    const Bytes png = fakePng(200);
    auto r = open(tag(3, concat({frame(3, "APIC", concat({{0}, bytesOf("image/jpeg"), {0}, {0}, {0}, jpeg})),
                                 frame(3, "APIC", concat({{0}, bytesOf("image/png"), {0}, {3}, {0}, png}))})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ReadImageFrontCover(nullptr, 0), 300u) << "the first picture of any type";
    for (uint32_t capacity : {299u, 301u, 1000u}) {
        Bytes buf(capacity, 0x5A);
        EXPECT_EQ(r->ReadImageFrontCover(buf.data(), capacity), 0u) << capacity;
        EXPECT_EQ(buf, Bytes(capacity, 0)) << "zero-filled, capacity " << capacity;
    }
    EXPECT_EQ(picture(*r, eID3v2PictureFrontCover), png);
    EXPECT_EQ(picture(*r, eID3v2PictureOther), jpeg);
    EXPECT_EQ(picture(*r, 4), Bytes());
    Bytes none(16, 0x5A);
    EXPECT_EQ(r->ReadAttachedPictureFrame(none.data(), 16, 4), 0u);
    EXPECT_EQ(none, Bytes(16, 0)) << "no picture: the buffer is zero-filled";
}

// ---------------------------------------------------------------------------------------
// Lyrics

TEST_F(ID3v2ReadTest, LyricsTable) {
    const struct {
        const char* name;
        int major;
        Bytes body;
        uint32_t size;
        std::wstring text;
    } cases[] = {
        {"2.3 latin-1 keeps line breaks", 3,
         frame(3, "USLT", concat({{0}, bytesOf("eng"), bytesOf("desc"), {0}, bytesOf("Line 1\nLine 2\tend"), {0}})), 19,
         L"Line 1\nLine 2\tend"},
        {"2.2", 2, frame(2, "ULT", concat({{0}, bytesOf("eng"), {0}, bytesOf("Short")})), 6, L"Short"},
        {"2.4 utf-16 with own mark", 4,
         frame(4, "USLT", concat({{1}, bytesOf("eng"), {0xFF, 0xFE}, utf16Units(u"d", false), {0xFF, 0xFE},
                                  utf16Units(u"Gr\u00FC\u00DFe\r\nzwei", false)})),
         27, L"Gr\u00FC\u00DFe\r\nzwei"},
        {"2.4 utf-8", 4, frame(4, "USLT", concat({{3}, bytesOf("jpn"), {0}, bytesOf("\xE6\x97\xA5\n"), {0}})), 6,
         L"\u65E5\n"},
        {"flagged frame passed over", 3,
         concat({frame(3, "USLT", concat({{0}, bytesOf("eng"), {0}, bytesOf("Hidden")}), 0x80),
                 frame(3, "USLT", concat({{0}, bytesOf("eng"), {0}, bytesOf("Shown")}))}),
         6, L"Shown"},
        {"unknown encoding", 3, frame(3, "USLT", concat({{9}, bytesOf("eng"), {0}, bytesOf("x")})), 0, L""},
        {"no text", 3, frame(3, "USLT", concat({{0}, bytesOf("eng"), {0}})), 0, L""},
        {"header cut short", 3, frame(3, "USLT", Bytes{0, 'e'}), 0, L""},
    };
    for (const auto& c : cases) {
        auto r = open(tag(c.major, c.body));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ReadLyrics(nullptr, 0), c.size) << c.name;
        uint32_t n = 0;
        // Callers pass the size they were given; the text fits it.
        EXPECT_EQ(lyrics(*r, std::max<uint32_t>(c.size, 1), &n), c.text) << c.name;
        EXPECT_EQ(n, c.text.size()) << c.name;
    }
}

TEST_F(ID3v2ReadTest, LyricsDecodeWhenTheBufferIsLargeEnough) {
    // UTF-16: 10 characters in 24 bytes (mark, units, terminator).
    auto r = open(tag(3, frame(3, "USLT", concat({{1}, bytesOf("eng"), {0xFF, 0xFE, 0, 0}, {0xFF, 0xFE},
                                                  utf16Units(u"abcdefghij", false)}))));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->ReadLyrics(nullptr, 0), 25u) << "the bytes and room for a terminator";
    const struct {
        uint32_t capacity;
        const wchar_t* text;
    } cases[] = {
        {25, L"abcdefghij"},   // the size reported
        {1000, L"abcdefghij"}, // larger buffers receive the text too
        {11, L"abcdefghij"},   // room for every character and the terminator
        {10, L""},             // too small: nothing
        {3, L""},
    };
    for (const auto& c : cases) {
        uint32_t n = 99;
        EXPECT_EQ(lyrics(*r, c.capacity, &n), c.text) << c.capacity;
        EXPECT_EQ(n, std::wcslen(c.text)) << c.capacity;
    }
    // A Latin-1 text without terminator fills its bytes: the size leaves room for one.
    auto latin = open(tag(3, frame(3, "USLT", concat({{0}, bytesOf("eng"), {0}, bytesOf("abcd")}))));
    ASSERT_EQ(latin->ReadLyrics(nullptr, 0), 5u);
    EXPECT_EQ(lyrics(*latin, 5), L"abcd");
    EXPECT_EQ(lyrics(*latin, 4), L"");
}

// ---------------------------------------------------------------------------------------
// Damaged and hostile tags

// Every read the system makes of a tag, into buffers of several sizes.
void exerciseEverything(CID3v2Read& r) {
    const TextOp ops[] = {
        &CID3v2Read::ReadAlbum, &CID3v2Read::ReadAlbumArtist, &CID3v2Read::ReadTitle, &CID3v2Read::ReadArtist,
        &CID3v2Read::ReadComposer, &CID3v2Read::ReadGuitarist, &CID3v2Read::ReadSortGuitarist,
        &CID3v2Read::ReadEncodingDevice, &CID3v2Read::ReadBPM, &CID3v2Read::ReadGrouping,
        &CID3v2Read::ReadTrackNumber, &CID3v2Read::ReadDiscNumber, &CID3v2Read::ReadCompilation,
        &CID3v2Read::ReadSortArtist, &CID3v2Read::ReadSortAlbum, &CID3v2Read::ReadSortAlbumArtist,
        &CID3v2Read::ReadSortTitle, &CID3v2Read::ReadSortComposer, &CID3v2Read::ReadGenre, &CID3v2Read::ReadRecYear,
        &CID3v2Read::ReadRecDate, &CID3v2Read::ReadRecTime, &CID3v2Read::ReadRecDateFormatted,
        &CID3v2Read::ReadRecTimeFormatted, &CID3v2Read::ReadTrackReplayGain, &CID3v2Read::ReadAlbumReplayGain,
        &CID3v2Read::ReadPeakTrackAmplitude, &CID3v2Read::ReadPeakAlbumAmplitude,
    };
    for (TextOp op : ops)
        for (int capacity : {1, 3, 1024}) read(r, op, capacity);
    for (int i = 0; i < 2; ++i) {
        picture(r);
        const uint32_t size = r.ReadLyrics(nullptr, 0);
        lyrics(r, std::max<uint32_t>(size, 1));
        lyrics(r, 2);
    }
    if (auto* r23 = dynamic_cast<CID3v2_3Read*>(&r))
        for (TextOp23 op : {&CID3v2_3Read::ReadPublisher, &CID3v2_3Read::ReadISRC,
                            &CID3v2_3Read::ReadAudioFileOfficialWebsite, &CID3v2_3Read::ReadArtistOfficialWebsite,
                            &CID3v2_3Read::ReadPublisherOfficialWebsite})
            read23(*r23, op);
    MetadataTag tag;
    tag.ImportID3v2TextFrames(&r);
    tag.ImportID3v2URLLinkFrames(&r);
}

TEST_F(ID3v2ReadTest, DamagedTagsReturnWhatCanBeRead) {
    const Bytes title3 = frame(3, "TIT2", latin1Text("Kept"));
    const Bytes title4 = frame(4, "TIT2", latin1Text("Kept"));
    const Bytes title2 = frame(2, "TT2", latin1Text("Kept"));
    const Bytes apicHead = concat({{0}, bytesOf("image/jpeg"), {0}, {3}, {0}});
    const Bytes fullTag = tag(3, concat({title3, frame(3, "TPE1", latin1Text("Artist truncated away"))}));
    const struct {
        const char* name;
        Bytes file;
        bool opens;
        const wchar_t* title;
    } cases[] = {
        {"empty file", {}, false, L""},
        {"signature only", bytesOf("ID3"), false, L""},
        {"header cut short", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0}, false, L""},
        {"well-formed (control)", tag(3, title3), true, L"Kept"},
        {"header only", tag(3, {}), true, L""},
        {"tag size past the end of the file", Bytes(fullTag.begin(), fullTag.end() - 10), true, L"Kept"},
        {"tag size in bad synchsafe bytes", tagWithRawSize(3, concat({title3, Bytes(8, 0)}), {0xFF, 0xFF, 0xFF, 0xFF}),
         true, L"Kept"},
        {"zero frame size first", tag(3, concat({frame(3, "TPE1", {}, 0, 0, 0), title3})), true, L""},
        {"frame size past the tag", tag(3, concat({title3, frame(3, "TPE1", latin1Text("x"), 0, 0, 5000)})), true,
         L"Kept"},
        {"frame size past the tag before the wanted frame",
         tag(3, concat({frame(3, "TPE1", latin1Text("x"), 0, 0, 5000), title3})), true, L""},
        {"frame size 0xFFFFFFFF", tag(3, concat({frame(3, "TALB", latin1Text("x"), 0, 0, 0xFFFFFFFF), title3})), true,
         L""},
        {"frame header cut by the tag end", tag(3, concat({title3, Bytes{'T', 'P', 'E', '1', 0}})), true, L"Kept"},
        {"2.2 frame size past the tag", tag(2, concat({title2, frame(2, "TP1", latin1Text("x"), 0, 0, 0xFFFFFF)})),
         true, L"Kept"},
        {"2.4 frame size in plain bytes", tag(4, concat({frame(4, "TIT2", latin1Text(std::string(199, 'k')), 0, 0, 200),
                                                        frame(4, "TPE1", latin1Text("x"))})),
         true, nullptr},
        {"2.4 frame size of 0x80 bytes", tag(4, concat({frame(4, "TPE1", latin1Text("x"), 0, 0, 0x80808080), title4})),
         true, L""},
        {"picture size past the tag",
         tag(3, concat({title3, frame(3, "APIC", concat({apicHead, fakeJpeg(50)}), 0, 0, 1u << 30)})), true, L"Kept"},
        {"picture without MIME end", tag(3, concat({title3, frame(3, "APIC", Bytes(300, 'a'))})), true, L"Kept"},
        {"lyrics size past the tag",
         tag(3, concat({title3, frame(3, "USLT", concat({{0}, bytesOf("eng"), {0}, bytesOf("x")}), 0, 0, 0x7FFFFFFF)})),
         true, L"Kept"},
        {"described frame without terminator", tag(3, concat({title3, frame(3, "TXXX", concat({{0}, Bytes(600, 'd')}))})),
         true, L"Kept"},
        {"frame of garbage", tag(3, concat({title3, Bytes(64, 0xFF)})), true, L"Kept"},
        {"extended header flag without room", tag(3, Bytes{0, 0}, 0x40), true, L""},
    };
    for (const auto& c : cases) {
        auto r = open(c.file);
        ASSERT_EQ(static_cast<bool>(r), c.opens) << c.name;
        if (!r) continue;
        const std::wstring expected = c.title != nullptr ? c.title : std::wstring(199, L'k');
        EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), expected) << c.name;
        exerciseEverything(*r);
    }
}

TEST_F(ID3v2ReadTest, EveryTruncationAndCorruptedByteIsHandled) {
    // A tag with every kind of frame, cut at every length and with every byte spoilt in
    // turn: each read returns, whatever it finds.
    for (int major : {2, 3, 4}) {
        const bool v22 = major == 2;
        const Bytes body = concat({
            frame(major, v22 ? "TT2" : "TIT2", utf16Text(u"Title")),
            frame(major, v22 ? "TXX" : "TXXX", concat({{0}, bytesOf("REPLAYGAIN_TRACK_GAIN"), {0}, bytesOf("-1 dB")})),
            frame(major, v22 ? "PIC" : "APIC",
                  v22 ? concat({{1}, bytesOf("PNG"), {3}, {0xFF, 0xFE, 'd', 0, 0, 0}, fakePng(24)})
                      : concat({{1}, bytesOf("image/png"), {0}, {3}, {0xFF, 0xFE, 'd', 0, 0, 0}, fakePng(24)})),
            frame(major, v22 ? "ULT" : "USLT", concat({{1}, bytesOf("eng"), {0xFF, 0xFE, 0, 0}, utf16Units(u"la", false)})),
            frame(major, v22 ? "TYE" : "TYER", latin1Text("2014")),
        });
        const Bytes whole = tag(major, body);
        for (size_t length = 0; length <= whole.size(); ++length) {
            auto r = open(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
            if (r) exerciseEverything(*r);
        }
        for (size_t i = 0; i < whole.size(); ++i) {
            for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
                Bytes spoilt = whole;
                spoilt[i] = value;
                auto r = open(spoilt);
                if (r) exerciseEverything(*r);
            }
        }
        auto r = open(whole);
        ASSERT_TRUE(r);
        EXPECT_EQ(read(*r, &CID3v2Read::ReadTitle), L"Title") << "the control tag reads";
    }
}

TEST_F(ID3v2ReadTest, PictureAndLyricsSizesAreBoundedBeforeAnyCopy) {
    // Sparse files whose frames really are that large: the reader refuses them without
    // allocating or reading them.
    const struct {
        const char* name;
        Bytes frameStart;  // identifier, size and flags are put before it
        uint32_t contentSize;
    } cases[] = {
        {"APIC", concat({{0}, bytesOf("image/jpeg"), {0}, {3}, {0}, fakeJpeg(16)}), CImageUtil::kMaxImageBytes + 100},
        {"USLT", concat({{0}, bytesOf("eng"), {0}, bytesOf("words")}), CID3v2Read::kMaxLyricsBytes + 100},
    };
    for (const auto& c : cases) {
        Bytes prefix = bytesOf(c.name);
        testsupport::putBE(prefix, c.contentSize, 4);
        prefix = concat({prefix, {0, 0}, c.frameStart});
        const uint32_t body = 10 + c.contentSize;
        const Bytes head = concat({bytesOf("ID3"), {3, 0, 0}, synchsafe(body), prefix});
        const std::string file = path(std::string(c.name) + ".id3");
        ASSERT_TRUE(testsupport::writeFile(file, head));
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(10 + body)), 0);
        std::unique_ptr<CID3v2Read> r(HighcrestFileUtil::CreateID3v2ReadObject(testsupport::widen(file).c_str(), 0));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ReadImageFrontCover(nullptr, 0), 0u) << c.name;
        EXPECT_EQ(r->ReadLyrics(nullptr, 0), 0u) << c.name;
        wchar_t buf[8];
        EXPECT_EQ(r->ReadLyrics(buf, 8), 0u) << c.name;
    }
}

}  // namespace

}  // namespace th_test_file_id3v2
