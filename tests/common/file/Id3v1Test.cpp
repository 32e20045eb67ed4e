#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Id3TestTags.h"
#include "file/ID3v1.h"
#include "support/TestSupport.h"

namespace th_test_file_id3v1 {

using id3test::Bytes;
using testsupport::TempDir;

namespace {

// A record with the given fields, each cut or zero-padded to its width.
Bytes record(const std::string& title, const std::string& artist, const std::string& album,
             const std::string& year, uint8_t byte125, uint8_t byte126, uint8_t genre) {
    Bytes r(128, 0);
    std::memcpy(r.data(), "TAG", 3);
    auto put = [&](size_t offset, size_t width, const std::string& s) {
        std::memcpy(r.data() + offset, s.data(), std::min(width, s.size()));
    };
    put(3, 30, title);
    put(33, 30, artist);
    put(63, 30, album);
    put(93, 4, year);
    r[125] = byte125;
    r[126] = byte126;
    r[127] = genre;
    return r;
}

std::string text(int (CID3v1::*get)(char*, int) const, const CID3v1& tag, int capacity = 64) {
    std::string buf(static_cast<size_t>(capacity), '\x7F');
    const int n = (tag.*get)(buf.data(), capacity);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf.c_str()))) << "length result matches the text";
    return buf.c_str();
}

TEST(ID3v1, GenreListHas126PublishedNames) {
    EXPECT_STREQ(CID3v1::sm_ID3v1GenreList[0], "Blues");
    EXPECT_STREQ(CID3v1::sm_ID3v1GenreList[17], "Rock");
    EXPECT_STREQ(CID3v1::sm_ID3v1GenreList[79], "Hard Rock");
    EXPECT_STREQ(CID3v1::sm_ID3v1GenreList[80], "Folk");
    EXPECT_STREQ(CID3v1::sm_ID3v1GenreList[125], "Dance Hall");
    for (int i = 0; i < CID3v1::kNumGenres; ++i) {
        EXPECT_GT(std::strlen(CID3v1::sm_ID3v1GenreList[i]), 0u) << i;
        EXPECT_LT(std::strlen(CID3v1::sm_ID3v1GenreList[i]), 32u) << i;
    }
}

TEST(ID3v1, GenreIndexTable) {
    const struct {
        uint8_t index;
        const char* name;
    } cases[] = {{0, "Blues"}, {17, "Rock"}, {125, "Dance Hall"}, {126, ""}, {255, ""}};
    for (const auto& c : cases) {
        CID3v1 tag;
        ASSERT_TRUE(tag.SetID3v1Tag(record("t", "a", "b", "2000", 0, 0, c.index).data()));
        EXPECT_EQ(text(&CID3v1::GetGenre, tag), c.name) << int(c.index);
    }
    CID3v1 tag;
    tag.SetID3v1Tag(record("", "", "", "", 0, 0, 17).data());
    char small[3];
    EXPECT_EQ(tag.GetGenre(small, sizeof small), 2);
    EXPECT_STREQ(small, "Ro");
}

TEST(ID3v1, TextFieldsAreTrimmedAndCutToTheCapacity) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    CID3v1 tag;
    ASSERT_TRUE(tag.SetID3v1Tag(record(thirty, "Artist   ", "Album", "1998", 0, 0, 0).data()));
    EXPECT_EQ(text(&CID3v1::GetSongTitle, tag, 32), thirty);
    EXPECT_EQ(text(&CID3v1::GetSongTitle, tag, 10), thirty.substr(0, 9));
    EXPECT_EQ(text(&CID3v1::GetArtist, tag), "Artist");
    EXPECT_EQ(text(&CID3v1::GetAlbum, tag), "Album");
}

TEST(ID3v1, YearRuleTable) {
    const struct {
        const char* year;
        const char* date;
    } cases[] = {
        {"1998", "1998-  -"},
        {"98  ", "    -  -"},  // not four characters: the blank template, trimmed
        {"98", "    -  -"},
        {"", "    -  -"},
    };
    for (const auto& c : cases) {
        CID3v1 tag;
        ASSERT_TRUE(tag.SetID3v1Tag(record("t", "", "", c.year, 0, 0, 0).data()));
        EXPECT_EQ(text(&CID3v1::GetRecDateFormatted, tag), c.date) << c.year;
    }
}

TEST(ID3v1, TrackNumberTable) {
    const struct {
        uint8_t byte125;
        uint8_t byte126;
        const char* track;
    } cases[] = {
        {0, 7, "7"},      // ID3v1.1: the byte is a number
        {0, 12, "12"},
        {0, 255, "255"},
        {0, 0, ""},       // ID3v1.1 without a track
        {'a', 'b', "ab"}, // ID3v1.0: the comment's last two characters, as stored
    };
    for (const auto& c : cases) {
        CID3v1 tag;
        ASSERT_TRUE(tag.SetID3v1Tag(record("t", "", "", "", c.byte125, c.byte126, 0).data()));
        EXPECT_EQ(text(&CID3v1::GetAlbumTrack, tag), c.track) << int(c.byte126);
    }
}

TEST(ID3v1, RecordWithoutSignatureIsCleared) {
    CID3v1 tag;
    Bytes r = record("Title", "", "", "", 0, 0, 17);
    r[0] = 'X';
    EXPECT_FALSE(tag.SetID3v1Tag(r.data()));
    EXPECT_EQ(Bytes(tag.GetID3v1Tag(), tag.GetID3v1Tag() + 128), Bytes(128, 0));
    EXPECT_EQ(text(&CID3v1::GetSongTitle, tag), "");
    EXPECT_EQ(text(&CID3v1::GetGenre, tag), "Blues") << "a cleared record holds genre index 0";
}

TEST(ID3v1FileRead, FindsTheRecordAtTheEndTable) {
    TempDir dir;
    const Bytes good = record("Song", "Band", "Disc", "2001", 0, 3, 17);
    Bytes notTag = good;
    notTag[1] = 'X';
    const struct {
        const char* name;
        Bytes content;
        int result;
    } cases[] = {
        {"record alone", good, 0},
        {"record after audio", id3test::concat({Bytes(1000, 0x55), good}), 0},
        {"record not at the end", id3test::concat({good, Bytes(10, 0)}), 4},
        {"shorter than a record", Bytes(good.begin(), good.begin() + 127), 4},
        {"no signature", notTag, 4},
        {"empty", {}, 4},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("a.mp3");
        ASSERT_TRUE(testsupport::writeFile(path, c.content));
        CID3v1FileRead reader;
        EXPECT_EQ(reader.OpenFile(testsupport::widen(path).c_str()), c.result) << c.name;
        EXPECT_EQ(reader.IsFileOpen(), c.result == 0) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(text(&CID3v1::GetSongTitle, reader), "Song") << c.name;
            EXPECT_EQ(text(&CID3v1::GetAlbumTrack, reader), "3") << c.name;
        } else {
            EXPECT_EQ(Bytes(reader.GetID3v1Tag(), reader.GetID3v1Tag() + 128), Bytes(128, 0)) << c.name;
        }
    }
    CID3v1FileRead reader;
    EXPECT_EQ(reader.OpenFile(dir.wfile("missing.mp3").c_str()), 2);
}

TEST(ID3v1FileRead, ReadsRecordsWrittenByMutagen) {
    TempDir dir;
    const std::string path = dir.file("v1.mp3");
    ASSERT_TRUE(testsupport::writeFile(path, Bytes(2000, 0)));
    const auto r = testsupport::runPython(
        "import sys\n"
        "from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON\n"
        "t = ID3()\n"
        "t.add(TIT2(encoding=0, text='Mutagen Title'))\n"
        "t.add(TPE1(encoding=0, text='Mutagen Artist'))\n"
        "t.add(TALB(encoding=0, text='Mutagen Album'))\n"
        "t.add(TRCK(encoding=0, text='9'))\n"
        "t.add(TDRC(encoding=0, text='1987'))\n"
        "t.add(TCON(encoding=0, text='Jazz'))\n"
        "t.save(sys.argv[1], v1=2)\n",
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CID3v1FileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(path).c_str()), 0);
    EXPECT_EQ(text(&CID3v1::GetSongTitle, reader), "Mutagen Title");
    EXPECT_EQ(text(&CID3v1::GetArtist, reader), "Mutagen Artist");
    EXPECT_EQ(text(&CID3v1::GetAlbum, reader), "Mutagen Album");
    EXPECT_EQ(text(&CID3v1::GetAlbumTrack, reader), "9");
    EXPECT_EQ(text(&CID3v1::GetRecDateFormatted, reader), "1987-  -");
    EXPECT_EQ(text(&CID3v1::GetGenre, reader), "Jazz");
}

}  // namespace

}  // namespace th_test_file_id3v1
