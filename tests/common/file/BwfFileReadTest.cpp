// The "bext" record and the BWF reader on hand-built files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "WavReadFixtures.h"
#include "file/BextChunk.h"
#include "file/BwfFileRead.h"
#include "support/TestSupport.h"

namespace th_test_file_bwf_file_read {

using namespace wavfix;
using testsupport::TempDir;

namespace {

// The record's text fields carry no terminator when they are full, so a comparison has to take
// exactly n bytes, zeros included.
std::string field(const char* f, size_t n) { return std::string(f, n); }

// resize also cuts a text longer than n, so the field offsets after it stay right for any input.
std::string padded(const std::string& s, size_t n) {
    std::string out = s;
    out.resize(n, '\0');
    return out;
}

// A "bext" body of the given stored length: the fixed fields, then the coding history.
Bytes bextBody(const std::string& description, const std::string& originator, const std::string& date,
               const std::string& time, const std::string& history, size_t historyField = 256) {
    // The fixed part adds up to 602 bytes: 256 + 32 + 32 + 10 + 8 for the texts, 4 + 4 + 2 for the
    // numbers and 64 + 190 zeros. With the default history field of 256 the body is 858 bytes.
    Bytes b;
    testsupport::putText(b, padded(description, 256));
    testsupport::putText(b, padded(originator, 32));
    testsupport::putText(b, padded("", 32));
    testsupport::putText(b, padded(date, 10));
    testsupport::putText(b, padded(time, 8));
    // Low and high half of the time reference, then the version; the distinct values let a test
    // notice swapped halves.
    testsupport::putLE(b, 0x11223344, 4);
    testsupport::putLE(b, 0x55, 4);
    testsupport::putLE(b, 1, 2);
    b.resize(b.size() + 64 + 190, 0);
    testsupport::putText(b, padded(history, historyField));
    return b;
}

TEST(BextChunk, SettersKeepPrintableAsciiOnlyAndCutAtTheField) {
    CBextChunk chunk;
    // The pointer leads into the chunk object itself, so the setters called later are visible
    // through it without fetching it again.
    auto* c = chunk.GetBextChunkPtr();
    EXPECT_EQ(field(c->ckID, 4), "bext");
    // 602 fixed bytes plus 256 of history; the 8 bytes of id and size are not counted.
    EXPECT_EQ(c->ckSize, 858u);
    chunk.SetDescription("Take 1   ");
    // Trailing blanks are not stored: the three bytes after the text are zeros.
    EXPECT_EQ(field(c->Description, 9), std::string("Take 1\0\0\0", 9));
    chunk.SetOriginator(std::string(40, 'o').c_str());
    // A 40-character name fills all 32 bytes and leaves no terminator.
    EXPECT_EQ(field(c->Originator, 32), std::string(32, 'o'));
    EXPECT_EQ(c->OriginatorReference[0], 0);  // the next field is untouched
    chunk.SetOriginationDate("2021-07-08");
    EXPECT_EQ(field(c->OriginationDate, 10), "2021-07-08");
    chunk.SetOriginationTime("caf\xC3\xA9");
    // One character outside ASCII discards the whole text; not even the leading "caf" is kept.
    EXPECT_EQ(field(c->OriginationTime, 8), std::string(8, '\0'));
    chunk.SetOriginationTime("12:00:01");

    char buf[64];
    // The getters return the length without the terminator that they append.
    EXPECT_EQ(chunk.GetDescription(buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "Take 1");
    EXPECT_EQ(chunk.GetOriginator(buf, 8), 7);  // capacity - 1 characters
    EXPECT_STREQ(buf, "ooooooo");
    EXPECT_EQ(chunk.GetOriginationDate(buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "2021-07-08");
    // The time fills its 8-byte field completely, so the getter has to stop at the field's size
    // and terminate the copy itself.
    EXPECT_EQ(chunk.GetOriginationTime(buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "12:00:01");

    // Initialize clears the texts but must restore the chunk size, which the last line checks.
    chunk.Initialize();
    EXPECT_EQ(chunk.GetDescription(buf, sizeof buf), 0);
    EXPECT_EQ(c->ckSize, 858u);
}

TEST(BextChunk, CodingHistoryLine) {
    struct Case {
        // One and two channels are written as words, other counts as a number with "ch". An empty
        // text still yields "T=,", whereas a text with a non-ASCII character drops the whole T
        // item.
        uint32_t rate;
        uint16_t bits;
        uint16_t channels;
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {44100, 24, 2, "Studio", "A=PCM,F=44100,W=24,M=stereo,T=Studio,\r\n"},
        {96000, 16, 1, "", "A=PCM,F=96000,W=16,M=monoral,T=,\r\n"},
        {48000, 32, 6, "Caf\xC3\xA9", "A=PCM,F=48000,W=32,M=6ch,\r\n"},
    };
    for (const auto& c : cases) {
        CBextChunk chunk;
        chunk.SetCodingHistoryFormatted(c.rate, c.bits, c.channels, c.text);
        // Larger than the 256-byte field, so the getter's result is not cut by this buffer.
        char buf[300];
        chunk.GetCodingHistory(buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.expected);
    }
    // A text far longer than the line buffer is cut, never written past it.
    CBextChunk chunk;
    // Far more than the 256 bytes of the field can take.
    const std::string longText(5000, 'x');
    chunk.SetCodingHistoryFormatted(44100, 16, 2, longText.c_str());
    const std::string stored = field(chunk.GetBextChunkPtr()->CodingHistory, 256);
    // The format items take the first 30 characters; the rest of the field belongs to the text.
    EXPECT_EQ(stored.substr(0, 30), "A=PCM,F=44100,W=16,M=stereo,T=");
    // The cut text reaches the last byte, so neither the closing line break nor a terminator is
    // stored.
    EXPECT_EQ(stored.back(), 'x');
}

// Keeps the reader together with the result of its open. The reader sits behind a pointer, so the
// pair can be returned and reassigned; -1 stands for "not opened yet".
struct Opened {
    std::unique_ptr<CBwfFileRead> reader = std::make_unique<CBwfFileRead>();
    int result = -1;
};

// The static counter gives each file its own name, so a new file never overwrites one that an
// earlier reader may still have open.
std::string writeBytes(const TempDir& dir, const Bytes& file) {
    static int counter = 0;
    const std::string name = "b" + std::to_string(counter++) + ".wav";
    EXPECT_TRUE(testsupport::writeFile(dir.file(name), file));
    return name;
}

// A failed open is reported through the result rather than asserted here, so the caller decides
// what it expects.
Opened openBytes(const TempDir& dir, const Bytes& file) {
    Opened o;
    o.result = o.reader->OpenFile(dir.wfile(writeBytes(dir, file)));
    return o;
}

TEST(BwfFileRead, BextTextsThenInfoFillsWhatIsEmpty) {
    TempDir dir;
    // Three sources compete in this file: "bext" has a title, INFO a title and an album, the ID3
    // tag a title and an album. The expected outcome is the title from "bext" and the album from
    // INFO.
    const Bytes bext = chunk("bext", bextBody("The Title", "The Artist", "2020-01-02", "03:04:05", "A=PCM,F=48000\r\n"));
    auto o = openBytes(dir, riff({bext, chunk("fmt ", fmtBody({})),
                                  listInfo({{"INAM", "Info Title"}, {"IPRD", "Info Album"}},
                                           chunk("id3 ", id3Tag(L"Tag Title", {}, L"Tag Album"))),
                                  chunk("data", rampStereo16(8))}));
    ASSERT_EQ(o.result, 0);
    EXPECT_STREQ(o.reader->GetFormatUniqueID(), "BWF");
    EXPECT_TRUE(o.reader->IsBextChunkPresent());
    const MetadataTag* m = o.reader->GetMetadataTagPtr();
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataTitle), "The Title");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataArtist), "The Artist");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecDate), "2020-01-02");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecTime), "03:04:05");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataEncodingDevice), "A=PCM,F=48000\r\n");
    // INFO adds the album; the tag gives nothing to a BWF file.
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataAlbum), "Info Album");
    const auto* c = o.reader->GetBextChunk().GetBextChunkPtr();
    EXPECT_EQ(c->TimeReferenceLow, 0x11223344u);
    EXPECT_EQ(c->TimeReferenceHigh, 0x55u);
    EXPECT_EQ(c->Version, 1);
    // The samples are those of the WAV reader, from the start.
    int32_t l[2], r[2];
    int32_t* ch[2] = {l, r};
    EXPECT_EQ(o.reader->ReadAudioData(ch, 2, 0), 2u);
    // 16-bit samples are delivered in the upper half of 32 bits, so the ramp's value 1 becomes 1
    // << 16.
    EXPECT_EQ(l[1], 1 << 16);
}

TEST(BwfFileRead, BextBodyIsReadByItsStoredSize) {
    TempDir dir;
    // 602 bytes plus a 20-byte coding history, directly followed by the format chunk:
    // the history must not run into the next chunk.
    const std::string history = "A=PCM,F=44100,W=16\r\n";
    // Passing the history's own length as its field size leaves out the zero padding, so the chunk
    // ends right after the last history character.
    Bytes shortBody = bextBody("D", "O", "2001-02-03", "04:05:06", history, history.size());
    ASSERT_EQ(shortBody.size(), 602 + history.size());
    auto o = openBytes(dir, riff({chunk("bext", shortBody), chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4))}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataEncodingDevice), history);
    // A chunk shorter than the fixed fields leaves the rest zero.
    o = openBytes(dir, riff({chunk("bext", Bytes(shortBody.begin(), shortBody.begin() + 100)), chunk("fmt ", fmtBody({})),
                             chunk("data", rampStereo16(4))}));
    ASSERT_EQ(o.result, 0);
    // The 100 bytes that are left lie within the 256-byte description: the title survives, while
    // artist and version, which come later, are empty and 0.
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "D");
    EXPECT_TRUE(o.reader->GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataArtist));
    EXPECT_EQ(o.reader->GetBextChunk().GetBextChunkPtr()->Version, 0);
    // A longer chunk is read as 858 body bytes; the rest is ignored.
    Bytes longBody = bextBody("Long", "O", "", "", history);
    // The body has its regular 858 bytes, then 'Z' up to 2000. A reader that took in more than the
    // record would show a 'Z' in the history.
    longBody.resize(2000, 'Z');
    o = openBytes(dir, riff({chunk("bext", longBody), chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4))}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataEncodingDevice), history);
    // The format and data chunks behind the long body are still found, so the reader moves on by
    // the stored size, not by the bytes it used.
    EXPECT_EQ(o.reader->GetNumSamples(), 4);
    // A "bext" header cut off by the end of the file.
    Bytes cut = riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4))});
    // The size field says 0x35A, which is 858, but just three body bytes follow. They are appended
    // behind the data chunk, so "bext" is also looked for after the audio.
    const Bytes bextHead = join({text("bext"), {0x5A, 0x03, 0, 0}, text("Cut")});
    cut.insert(cut.end(), bextHead.begin(), bextHead.end());
    o = openBytes(dir, cut);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "Cut");
}

TEST(BwfFileRead, PlainWavIsRefusedSoThatTheWavReaderTakesIt) {
    TempDir dir;
    const std::string name = writeBytes(dir, riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4))}));
    CBwfFileRead bwf;
    // Result 4 is the answer to a well-formed WAV file without "bext"; it differs from 3 and 2
    // below, so a caller can tell when to try the next reader.
    EXPECT_EQ(bwf.OpenFile(dir.wfile(name)), 4);
    EXPECT_FALSE(bwf.IsFileOpen());
    CWavFileRead wav;
    // The refusing reader must have released the file, and the same file then opens as plain WAV.
    EXPECT_EQ(wav.OpenFile(dir.wfile(name)), 0);
    // The WAV-level failures come through unchanged.
    EXPECT_EQ(bwf.OpenFile(dir.wfile(writeBytes(dir, riff({chunk("bext", bextBody("", "", "", "", "")),
                                                            chunk("fmt ", fmtBody({1, 2, 44100, 8})),
                                                            chunk("data", Bytes(4, 0))})))),
              3);
    // A file that does not exist gives 2, also right after two refused opens on the same reader.
    EXPECT_EQ(bwf.OpenFile(dir.wfile("missing.wav")), 2);
}

TEST(BwfFileRead, ClosingForgetsTheBextChunk) {
    TempDir dir;
    const std::string bwfName = writeBytes(dir, riff({chunk("bext", bextBody("First", "", "", "", "")),
                                                      chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4))}));
    // A second BWF file whose tag carries a front cover: the first pass of the open
    // reports it as long as the reader does not remember the first file's "bext".
    const std::string withCover =
        writeBytes(dir, riff({chunk("bext", bextBody("Second", "", "", "", "")), chunk("fmt ", fmtBody({})),
                              chunk("data", rampStereo16(4)), chunk("id3 ", id3Tag(L"T", fakeJpeg(500)))}));
    // One reader serves both files, since the test is about state carried from one open to the
    // next.
    CBwfFileRead reader;
    ASSERT_EQ(reader.OpenFile(dir.wfile(bwfName)), 0);
    EXPECT_TRUE(reader.IsBextChunkPresent());
    reader.CloseFile();
    EXPECT_FALSE(reader.IsBextChunkPresent());
    // The record itself is cleared too, not just the flag that says it is present.
    EXPECT_EQ(reader.GetBextChunk().GetBextChunkPtr()->Description[0], 0);
    ASSERT_EQ(reader.OpenFile(dir.wfile(withCover)), 0);
    EXPECT_EQ(reader.GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "Second");
    // From the second file's ID3 tag the picture is used, but not the title "T": the title comes
    // from "bext".
    EXPECT_EQ(reader.GetAttachedPictureSize(), 500u);
}

}  // namespace

}  // namespace th_test_file_bwf_file_read
