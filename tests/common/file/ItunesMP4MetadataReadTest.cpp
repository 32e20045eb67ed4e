/*
 * Builds small MP4 files byte by byte from nested atoms, writes them to a temporary directory and
 * checks what ItunesMP4MetadataRead reports about them. The helpers nest: a value goes into a data
 * atom, that into an item atom, and file() wraps the items in the movie tree, so a test spells out
 * only the part it is about. read() opens the bytes and gathers the getters' answers in one
 * Result, with opening and finding kept apart. The last test takes its files from ffmpeg and
 * mutagen, so the reader is also held against files these helpers did not shape.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/ItunesMP4MetadataRead.h"
#include "support/TestSupport.h"

namespace th_test_file_itunes_mp4_metadata_read {

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::putBE;
using testsupport::TempDir;

// The big-endian size counts its own 8 header bytes, so a 3-byte payload is stored with size 11.
// The type is copied unchecked and must be exactly four characters.
Bytes atom(const std::string& type, const Bytes& payload) {
    Bytes out;
    putBE(out, payload.size() + 8, 4);
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The value starts 16 bytes into the atom: 8 of header, 4 of type indicator, 4 of locale. data(1,
// text("T")) is therefore 17 bytes long.
Bytes data(uint32_t typeIndicator, const Bytes& value) {
    Bytes payload;
    putBE(payload, typeIndicator, 4);  // version 0 + type
    putBE(payload, 0, 4);              // locale
    payload.insert(payload.end(), value.begin(), value.end());
    return atom("data", payload);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Eight bytes with the numbers in the middle: trk(3, 12) gives 00 00 00 03 00 0C 00 00.
Bytes trk(unsigned number, unsigned total) {
    Bytes v;
    putBE(v, 0, 2);
    putBE(v, number, 2);
    putBE(v, total, 2);
    putBE(v, 0, 2);
    return v;
}

// ftyp, then moov/udta/meta/ilst holding the given items, then a trailing free atom.
Bytes file(const Bytes& ilstItems, bool withUdta = true) {
    // The four zero bytes are the version and flags of meta. Its children start after them, not
    // directly after the header.
    Bytes meta = cat({Bytes{0, 0, 0, 0}, atom("hdlr", Bytes(25, 0)), atom("ilst", ilstItems)});
    Bytes moov = cat({atom("mvhd", Bytes(100, 0)), withUdta ? atom("udta", atom("meta", meta)) : Bytes{}});
    return cat({atom("ftyp", text("M4A \0\0\0\0")), atom("mdat", Bytes(33, 0x55)), atom("moov", moov)});
}

struct Result {
    bool opened = false, found = false;
    std::string title, artist, album, albumArtist, year, genre, lyrics, composer, track, disc;
    ItunesMP4MetadataRead::Picture picture;
};

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. The getters run even
// when opening failed or nothing was found, so they are exercised in those states too.
Result read(const TempDir& dir, const Bytes& bytes) {
    EXPECT_TRUE(testsupport::writeFile(dir.file("t.m4a"), bytes));
    ItunesMP4MetadataRead r;
    Result out;
    out.opened = r.OpenFile(dir.wfile("t.m4a"));
    out.found = r.FoundMetadata();
    r.GetTitle(&out.title);
    r.GetArtist(&out.artist);
    r.GetAlbum(&out.album);
    r.GetAlbumArtist(&out.albumArtist);
    r.GetYear(&out.year);
    r.GetGenre(&out.genre);
    r.GetLyrics(&out.lyrics);
    r.GetComposer(&out.composer);
    r.GetTrkNum(&out.track);
    r.GetDiscNum(&out.disc);
    r.GetPicture(&out.picture);
    r.CloseFile();
    return out;
}

TEST(ItunesMP4Metadata, ReadsEveryItemOfTheTable) {
    TempDir dir;
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7};
    // Some names are split after \xA9 because a hex escape swallows every hex digit that follows:
    // the A of ART, the a of alb and the d of day would become part of it.
    const Bytes items = cat({
        atom("\xA9nam", cat({data(0, text("raw")), data(1, text("First")), data(1, text("Second"))})),
        atom("\xA9" "ART", data(1, text("Artist \xC3\xA9"))),
        atom("\xA9" "alb", data(1, text("Album"))),
        atom("aART", data(1, text("Band"))),
        atom("\xA9" "day", data(1, text("2019-03-04"))),
        atom("\xA9gen", data(1, text("Jazz"))),
        atom("gnre", data(0, Bytes{0, 8})),  // the numeric genre is not read
        atom("\xA9lyr", data(1, text("la la"))),
        atom("\xA9wrt", data(1, text("Composer"))),
        atom("trkn", data(0, trk(3, 12))),
        atom("disk", data(0, trk(1, 0))),
        atom("covr", cat({data(12, Bytes{'G', 'I', 'F'}), data(13, jpeg)})),
    });
    const Result r = read(dir, file(items));
    ASSERT_TRUE(r.opened);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.title, "First");  // the first UTF-8 data child
    EXPECT_EQ(r.artist, "Artist \xC3\xA9");
    EXPECT_EQ(r.album, "Album");
    EXPECT_EQ(r.albumArtist, "Band");
    EXPECT_EQ(r.year, "2019-03-04");
    EXPECT_EQ(r.genre, "Jazz");
    EXPECT_EQ(r.lyrics, "la la");
    EXPECT_EQ(r.composer, "Composer");
    EXPECT_EQ(r.track, "3/12");
    EXPECT_EQ(r.disc, "1");
    // The covr item holds a type 12 child before the type 13 one, so the reader has to pass over
    // the first child instead of giving up on it.
    EXPECT_EQ(r.picture.type, 13u);
    EXPECT_EQ(r.picture.bytes, jpeg);
}

// A zero total drops the slash, while a zero number empties the text even if a total is present.
// 200/300 needs both bytes of a field, as 300 is 01 2C.
TEST(ItunesMP4Metadata, TrackAndDiscForms) {
    struct Case {
        Bytes value;
        std::string text;
    } cases[] = {
        {trk(3, 12), "3/12"}, {trk(3, 0), "3"}, {trk(0, 12), ""}, {trk(200, 300), "200/300"},
        {Bytes{0, 0, 0, 5}, ""},  // shorter than 6 bytes
    };
    TempDir dir;
    for (const auto& c : cases) {
        const Result r = read(dir, file(atom("trkn", data(0, c.value))));
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.track, c.text);
    }
}

TEST(ItunesMP4Metadata, PicturesOtherThanJpegOrPngAreIgnored) {
    TempDir dir;
    const Result r = read(dir, file(atom("covr", data(12, text("GIF89a")))));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.picture.type, 0u);
    EXPECT_TRUE(r.picture.bytes.empty());
    const Result png = read(dir, file(atom("covr", data(14, text("\x89PNG")))));
    EXPECT_EQ(png.picture.type, 14u);
}

TEST(ItunesMP4Metadata, MalformedTreesFindNothing) {
    TempDir dir;
    const Bytes good = atom("\xA9nam", data(1, text("T")));
    Bytes pastParent = file(good);
    // Make the title item claim more than its parent holds.
    const Bytes marker = {0xA9, 'n', 'a', 'm'};
    auto it = std::search(pastParent.begin(), pastParent.end(), marker.begin(), marker.end());
    ASSERT_NE(it, pastParent.end());
    // The four bytes before the type are the item's size, lowest byte last. This raises it from 25
    // to 127, while ilst has only 25 bytes of payload.
    it[-1] = 0x7F;
    // A valid genre item comes first, so this also shows that one bad sibling makes the whole tree
    // count as not found.
    Bytes tinyChild = file(cat({atom("\xA9gen", data(1, text("G"))), Bytes{0, 0, 0, 4, 'x', 'x', 'x', 'x'}}));
    // Size 1 announces a 64-bit size after the type, here zero. A complete good file follows and
    // must still not be found.
    Bytes size1 = cat({Bytes{0, 0, 0, 1}, text("ftyp"), Bytes(8, 0), file(good)});
    Bytes noMoov = cat({atom("ftyp", text("M4A ")), atom("free", Bytes(4, 0))});
    Bytes cutMoov = file(good);
    // moov is the last atom, so its size now reaches 5 bytes past the end of the file.
    cutMoov.resize(cutMoov.size() - 5);

    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {{"child past its parent", pastParent},
                 {"child below 8 bytes", tinyChild},
                 {"64-bit size first", size1},
                 {"no movie atom", noMoov},
                 {"movie atom cut off", cutMoov},
                 {"empty file", Bytes{}},
                 {"random bytes", Bytes{0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3}}};
    for (const auto& c : cases) {
        const Result r = read(dir, c.bytes);
        // Opening succeeds for anything that exists, even an empty file. Only FoundMetadata tells
        // whether the tree was usable.
        EXPECT_TRUE(r.opened) << c.name;
        EXPECT_FALSE(r.found) << c.name;
    }
    ItunesMP4MetadataRead missing;
    EXPECT_FALSE(missing.OpenFile(dir.wfile("none.m4a")));
    EXPECT_FALSE(missing.FoundMetadata());
}

TEST(ItunesMP4Metadata, MovieWithoutUserDataIsFoundButEmpty) {
    TempDir dir;
    const Result r = read(dir, file(Bytes{}, false));
    // Found does not mean tagged: callers have to look at the texts themselves.
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.title.empty());
}

// Files made by ffmpeg and tagged by mutagen, as a user's library holds them.
TEST(ItunesMP4Metadata, ReadsTagsWrittenByMutagen) {
    if (!testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string m4a = dir.file("song.m4a");
    for (const char* codec : {"aac", "alac"}) {
        ASSERT_EQ(testsupport::run(std::string("ffmpeg -v error -f lavfi -i sine=duration=0.2 -c:a ") + codec + " -y " +
                                   testsupport::shellQuote(m4a)).exitCode, 0);
        // The raw string hands the backslash escapes to Python untouched, and Python resolves
        // them. The title is then expected back as UTF-8, with the accented letter as C3 AD.
        const auto tag = testsupport::runPython(R"PY(
import sys
from mutagen.mp4 import MP4, MP4Cover
f = MP4(sys.argv[1])
f["\xa9nam"] = ["T\u00edtulo"]
f["\xa9ART"] = ["Artist"]
f["\xa9alb"] = ["Album"]
f["aART"] = ["Album Artist"]
f["\xa9day"] = ["2020"]
f["\xa9gen"] = ["Classical"]
f["\xa9wrt"] = ["Bach"]
f["\xa9lyr"] = ["Words"]
f["trkn"] = [(7, 9)]
f["disk"] = [(2, 2)]
f["covr"] = [MP4Cover(b"\x89PNG\r\n\x1a\nfakepng", imageformat=MP4Cover.FORMAT_PNG)]
f.save()
)PY", {m4a});
        ASSERT_EQ(tag.exitCode, 0) << tag.output;
        ItunesMP4MetadataRead r;
        ASSERT_TRUE(r.OpenFile(testsupport::widen(m4a)));
        ASSERT_TRUE(r.FoundMetadata()) << codec;
        // One string serves all getters, so each has to replace the previous text and not append
        // to it.
        std::string s;
        r.GetTitle(&s);
        EXPECT_EQ(s, "T\xC3\xADtulo");
        r.GetArtist(&s);
        EXPECT_EQ(s, "Artist");
        r.GetAlbumArtist(&s);
        EXPECT_EQ(s, "Album Artist");
        r.GetYear(&s);
        EXPECT_EQ(s, "2020");
        r.GetComposer(&s);
        EXPECT_EQ(s, "Bach");
        r.GetLyrics(&s);
        EXPECT_EQ(s, "Words");
        r.GetTrkNum(&s);
        EXPECT_EQ(s, "7/9");
        r.GetDiscNum(&s);
        EXPECT_EQ(s, "2/2");
        ItunesMP4MetadataRead::Picture p;
        r.GetPicture(&p);
        EXPECT_EQ(p.type, 14u);
        EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.end()), "\x89PNG\r\n\x1a\nfakepng");
    }
}

}  // namespace

}  // namespace th_test_file_itunes_mp4_metadata_read
