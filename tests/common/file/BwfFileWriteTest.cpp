// The Broadcast Wave writer: the "bext" chunk's place and fields, the coding-history line,
// and the chunk as ffprobe reports it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file/BextChunk.h"
#include "file/BwfFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_bwf_file_write {

using testsupport::getLE;
using testsupport::getText;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

// at() throws when the range runs past the end, so a file that is too short fails the test instead
// of being read out of bounds.
bool allZero(const Bytes& b, size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
        if (b.at(i) != 0) return false;
    return true;
}
// A search over raw bytes, so it finds a chunk id at any offset, aligned or not.
bool contains(const Bytes& b, const std::string& s) {
    return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
}

// A field of the "bext" chunk at file offset 12: its bytes as text (zeros included).
std::string field(const Bytes& b, size_t offsetInChunk, size_t size) { return getText(b, 12 + offsetInChunk, size); }
// s must not be longer than size: the difference is unsigned and would become a huge count.
std::string padded(const std::string& s, size_t size) { return s + std::string(size - s.size(), '\0'); }

// The input of one written file. The defaults, 24-bit mono at 48000 Hz, are those of the layout
// test, and each test changes just what it is about.
struct Song {
    uint32_t rate = 48000;
    uint16_t bits = 24;
    uint16_t channels = 1;
    std::wstring title, artist, date, time, device;
    // When false, the date and time of the writer's tag are left as OpenFile set them up, which is
    // not the same as setting empty texts.
    bool setDateTime = true;
};

// Writes a complete file and returns its bytes. The texts are set after OpenFile and before the
// first samples, and the file is read back once CloseFile has finished it.
Bytes writeBwf(const TempDir& dir, const Song& s, uint32_t frames = 100) {
    const std::string path = dir.file("take.wav");
    CBwfFileWrite w;
    EXPECT_EQ(w.OpenFile(testsupport::widen(path), s.rate, s.bits, s.channels, 0), 0);
    EXPECT_STREQ(w.GetFormatUniqueID(), "BWF");
    MetadataTag* tag = w.GetMetadataTagPtr();
    tag->SetMetadataTextW(MetadataTag::kMetadataTitle, s.title, false);
    tag->SetMetadataTextW(MetadataTag::kMetadataArtist, s.artist, false);
    if (s.setDateTime) {
        tag->SetMetadataTextW(MetadataTag::kMetadataRecDate, s.date, false);
        tag->SetMetadataTextW(MetadataTag::kMetadataRecTime, s.time, false);
    }
    tag->SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, s.device, false);
    std::vector<std::vector<int32_t>> data(s.channels, std::vector<int32_t>(frames));
    std::vector<const int32_t*> ptrs;
    for (uint16_t c = 0; c < s.channels; ++c) {
        // The value sits in bits 8 and up, where a 24-bit file takes it from. Frame and channel
        // both enter it: in mono the first two samples are 1 and 17.
        for (uint32_t i = 0; i < frames; ++i) data[c][i] = static_cast<int32_t>((i * 16 + c + 1) << 8);
        ptrs.push_back(data[c].data());
    }
    EXPECT_EQ(w.WriteAudioData(ptrs.data(), frames), frames);
    w.CloseFile();
    // Asked after closing, so errors while the file is being completed count as well.
    EXPECT_FALSE(w.HasWriteError());
    return testsupport::readFile(path);
}

TEST(BwfFileWrite, BextChunkBeforeFormatAndDataAt910) {
    TempDir dir;
    Song s;
    s.title = L"Take 1";
    s.artist = L"Band";
    s.date = L"2020-01-31";
    s.time = L"10:20:30";
    const Bytes b = writeBwf(dir, s);
    // 100 mono frames of 3 bytes make 300 bytes of audio. The assertion guards the reads at fixed
    // offsets that follow.
    ASSERT_GE(b.size(), 910u + 300);
    EXPECT_EQ(getText(b, 0, 4), "RIFF");
    EXPECT_EQ(getLE(b, 4, 4), b.size() - 8);
    EXPECT_EQ(getText(b, 8, 4), "WAVE");
    EXPECT_EQ(getText(b, 12, 4), "bext");
    EXPECT_EQ(getLE(b, 16, 4), 858u);
    // Offsets passed to field() count from the chunk's id, so the first text starts at 8. The next
    // ones follow from the sizes: 8 + 256 = 264, + 32 = 296, + 32 = 328, + 10 = 338, + 8 = 346.
    EXPECT_EQ(field(b, 8, 256), padded("Take 1", 256));
    EXPECT_EQ(field(b, 264, 32), padded("Band", 32));
    EXPECT_TRUE(allZero(b, 12 + 296, 32));  // originator reference
    EXPECT_EQ(field(b, 328, 10), "2020-01-31");
    EXPECT_EQ(field(b, 338, 8), "10:20:30");
    EXPECT_TRUE(allZero(b, 12 + 346, 610 - 346));  // time reference, version, UMID, reserved
    EXPECT_EQ(field(b, 610, 256), padded("A=PCM,F=48000,W=24,M=monoral,T=,\r\n", 256));
    // 12 bytes of RIFF header, 8 of chunk header and 858 of body put the format chunk at 878. Its
    // 8 + 16 bytes put "data" at 902 and the samples at 910.
    EXPECT_EQ(getText(b, 878, 4), "fmt ");
    EXPECT_EQ(getLE(b, 882, 4), 16u);
    EXPECT_EQ(getText(b, 902, 4), "data");
    EXPECT_EQ(getLE(b, 906, 4), 300u);
    // getLE reads four bytes, of which the mask keeps the three of one sample; the next sample
    // starts at 913.
    EXPECT_EQ(getLE(b, 910, 4) & 0xFFFFFF, 1u);  // the first two 24-bit samples
    EXPECT_EQ(getLE(b, 913, 4) & 0xFFFFFF, 17u);
    // The texts also go into LIST/INFO, but never an "id3 " chunk.
    EXPECT_EQ(getText(b, 910 + 300, 4), "LIST");
    EXPECT_TRUE(contains(b, "INAM"));
    EXPECT_FALSE(contains(b, "id3 "));
    EXPECT_FALSE(contains(b, "ID3"));
}

TEST(BwfFileWrite, TextsThatAreNotPrintableAsciiLeaveTheirFieldsZero) {
    TempDir dir;
    Song s;
    // This title would fit into Latin-1, yet it is refused, because the fields take ASCII alone.
    s.title = L"Caf\u00E9";
    s.artist = L"Band \u65E5";
    s.setDateTime = false;  // the blank templates, without their trailing blanks
    const Bytes b = writeBwf(dir, s);
    EXPECT_TRUE(allZero(b, 12 + 8, 256));
    EXPECT_TRUE(allZero(b, 12 + 264, 32));
    // The blanks at the front and between the dashes stay; just those at the end are replaced by
    // zeros.
    EXPECT_EQ(field(b, 328, 10), padded("    -  -", 10));
    EXPECT_EQ(field(b, 338, 8), padded("  :  :", 8));
}

TEST(BwfFileWrite, CodingHistoryDescribesTheFormat) {
    struct Case {
        // The last case has a device name with an accented letter: the T item disappears, but the
        // line break stays.
        uint32_t rate;
        uint16_t bits;
        uint16_t channels;
        std::wstring device;
        std::string expected;
    };
    const Case cases[] = {
        {48000, 24, 1, L"", "A=PCM,F=48000,W=24,M=monoral,T=,\r\n"},
        {44100, 24, 2, L"Studio", "A=PCM,F=44100,W=24,M=stereo,T=Studio,\r\n"},
        {96000, 16, 6, L"Desk 2", "A=PCM,F=96000,W=16,M=6ch,T=Desk 2,\r\n"},
        {192000, 32, 2, L"D\u00E9sk", "A=PCM,F=192000,W=32,M=stereo,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir dir;
        Song s;
        s.rate = c.rate;
        s.bits = c.bits;
        s.channels = c.channels;
        s.device = c.device;
        const Bytes b = writeBwf(dir, s, 10);
        EXPECT_EQ(field(b, 610, 256), padded(c.expected, 256));
        // Ten frames of 24-bit mono are 10 * 24 / 8 * 1 = 30 bytes, and ten frames of 16-bit
        // six-channel audio are 120.
        EXPECT_EQ(getLE(b, 906, 4), 10u * c.bits / 8 * c.channels);
    }
}

TEST(BwfFileWrite, LongTextsFillTheirFieldsWithoutTerminator) {
    CBextChunk bext;
    const std::string longText(300, 'x');
    bext.SetDescription(longText.c_str());
    // 40 characters, of which the first 32 are kept.
    bext.SetOriginator("An originator name of forty characters!!");
    bext.SetOriginationDate("2020-01-31 and more");
    // The text is cut to 8 characters and loses its blanks, which leaves exactly "trailing" and no
    // terminator.
    bext.SetOriginationTime("trailing   ");
    // Full fields have no terminator, so each comparison below states the field's length.
    const auto* c = bext.GetBextChunkPtr();
    EXPECT_EQ(std::string(c->Description, 256), std::string(256, 'x'));
    EXPECT_EQ(std::string(c->Originator, 32), "An originator name of forty char");
    EXPECT_EQ(std::string(c->OriginationDate, 10), "2020-01-31");
    EXPECT_EQ(std::string(c->OriginationTime, 8), padded("trailing", 8));
    bext.Initialize();
    EXPECT_EQ(std::string(c->ckID, 4), "bext");
    EXPECT_EQ(c->ckSize, 858u);
    EXPECT_EQ(c->Description[0], 0);
}

TEST(BwfFileWrite, DestructorCompletesTheFileAsBroadcastWave) {
    TempDir dir;
    const std::string path = dir.file("left-open.wav");
    {
        CBwfFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
        w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Unclosed", false);
        // 50 frames of 16-bit stereo are 200 bytes, the data size expected below.
        const std::vector<int32_t> ch(50, 1 << 20);
        const int32_t* ptrs[2] = {ch.data(), ch.data()};
        ASSERT_EQ(w.WriteAudioData(ptrs, 50), 50u);
    }
    // The writer's scope has ended without CloseFile, so what is read here was completed by its
    // destructor.
    const Bytes b = testsupport::readFile(path);
    ASSERT_GE(b.size(), 910u + 200);
    EXPECT_EQ(getText(b, 12, 4), "bext");
    EXPECT_EQ(field(b, 8, 8), padded("Unclosed", 8));
    EXPECT_EQ(getText(b, 902, 4), "data");
    EXPECT_EQ(getLE(b, 906, 4), 200u);
    // The RIFF size depends on the final file length, so a header left as it was at opening would
    // fail here.
    EXPECT_EQ(getLE(b, 4, 4), b.size() - 8);
}

TEST(BwfFileWrite, FfprobeReportsTheBextTextsAndFfmpegTheSamples) {
    TempDir dir;
    Song s;
    s.rate = 44100;
    s.channels = 2;
    s.title = L"Take 7";
    s.artist = L"Field Crew";
    s.date = L"2021-06-05";
    s.time = L"08:09:10";
    s.device = L"Recorder";
    const uint32_t frames = 4411;
    // The returned bytes are not needed, as the external programs read the file from the
    // directory.
    writeBwf(dir, s, frames);
    const std::string path = dir.file("take.wav");
    const auto r = testsupport::run("ffprobe -v error -show_entries format=duration:format_tags "
                                    "-of default=noprint_wrappers=1 " + testsupport::shellQuote(path));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto tags = testsupport::parseKeyValues(r.output);
    // The wav demuxer renames the bext fields to its generic keys: description -> comment,
    // originator -> encoded_by, origination date -> date, origination time -> creation_time.
    EXPECT_EQ(tags["TAG:comment"], "Take 7") << r.output;
    EXPECT_EQ(tags["TAG:encoded_by"], "Field Crew");
    EXPECT_EQ(tags["TAG:date"], "2021-06-05");
    EXPECT_EQ(tags["TAG:creation_time"], "08:09:10");
    EXPECT_EQ(tags["TAG:time_reference"], "0");
    std::string history = tags["TAG:coding_history"];
    while (!history.empty() && (history.back() == '\r' || history.back() == '\n')) history.pop_back();
    // The line's own CR and LF were removed above along with the line end of the program's output,
    // so the comparison covers the text up to its last comma.
    EXPECT_EQ(history, "A=PCM,F=44100,W=24,M=stereo,T=Recorder,");
    // One frame lasts about 2.3e-5 s, so this tolerance is below a single frame.
    EXPECT_NEAR(std::stod(tags["duration"]), frames / 44100.0, 1e-5);

    const std::string raw = dir.file("out.raw");
    const auto d = testsupport::run("ffmpeg -nostdin -v error -i " + testsupport::shellQuote(path) +
                                    " -f s32le -c:a pcm_s32le " + testsupport::shellQuote(raw));
    ASSERT_EQ(d.exitCode, 0) << d.output;
    Bytes expected;
    // Each 24-bit sample expands to 32 bits with a zero low byte, which is the value given to the
    // writer.
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < 2; ++c) testsupport::putLE(expected, (i * 16 + c + 1) << 8, 4);
    EXPECT_TRUE(testsupport::readFile(raw) == expected);
}

}  // namespace

}  // namespace th_test_file_bwf_file_write
