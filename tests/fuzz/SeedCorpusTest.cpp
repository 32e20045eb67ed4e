// The seed inputs reach the code they are meant to exercise: a seed that its reader
// refuses at the first byte would leave the fuzzer to rediscover the format by chance.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "file/ID3v1.h"
#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2Read.h"
#include "file/ItunesMP4MetadataRead.h"
#include "support/ReaderExercise.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Path of a seed in the source tree itself, so the test reads the same file the fuzz target starts
// from, whatever the working directory is. The ID3 and MP4 seeds are opened in place through it,
// first byte included; only the reader seeds further down are copied without theirs.
std::wstring seed(const std::string& target, const std::string& name) {
    return testsupport::widen((fs::path(TONEHAVEN_SOURCE_DIR) / "fuzz" / "corpus" / target / name).string());
}

// The version is compared as one 16-bit number with the major version in the high byte: 0x0200 for
// a 2.2 tag, 0x0300 for 2.3, 0x0400 for 2.4. The non-ASCII titles check the decoding as well,
// among them one with a character beyond the 16-bit range.
TEST(SeedCorpus, ID3v2SeedsOpenWithTheirVersionAndTitle) {
    const struct {
        const char* name;
        uint16_t version;
        const wchar_t* title;  // null: the tag yields no frames (unsynchronised)
    } kSeeds[] = {
        {"seed-creator-full.id3", 0x0300, L"Seed Title"},
        {"seed-creator-unicode.id3", 0x0300, L"Seed Title \u00e9\u65e5\u672c \U0001F3B5"},
        {"seed-creator-title.id3", 0x0300, L"Only a title"},
        {"seed-mutagen-23.id3", 0x0300, L"Mutagen 2.3 title"},
        {"seed-mutagen-24.id3", 0x0400, L"Mutagen UTF-8 title \u00e9\u266a"},
        {"seed-hand-22.id3", 0x0200, L"Version 2.2 title"},
        {"seed-hand-23-extended.id3", 0x0300, L"Behind an extended header"},
        {"seed-hand-24-extended.id3", 0x0400, L"2.4 ext"},
        {"seed-hand-23-flagged-frames.id3", 0x0300, L""},
    };
    for (const auto& s : kSeeds) {
        SCOPED_TRACE(s.name);
        // The last argument is the byte offset at which the tag starts: 0 for the seeds of the
        // table, 8 for the one opened after the loop.
        std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(seed("ID3v2ReadFuzz", s.name).c_str(), 0));
        // A fatal check inside the loop ends the whole test, so the seeds after a refused one are
        // not tried in that run; the trace names the one that stopped it.
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetID3v2Version(), s.version);
        wchar_t title[128];
        // The buffer is not initialised, so the seed with the expected title L"" also requires
        // ReadTitle() to write a terminator when it has no title to give.
        reader->ReadTitle(title, 128);
        EXPECT_EQ(std::wstring(title), s.title);
    }
    // The unsynchronised tag stands 8 bytes into its file and is read as version 2.4.
    std::unique_ptr<CID3v2Read> unsync(
        HighcrestFileUtil::CreateID3v2ReadObject(seed("ID3v2ReadFuzz", "seed-hand-23-unsync-offset.id3").c_str(), 8));
    ASSERT_NE(unsync, nullptr);
    EXPECT_EQ(unsync->GetID3v2Version(), 0x0301);
}

// OpenFile() reports success as 0 here, unlike the MP4 reader below, whose OpenFile() is true on
// success.
TEST(SeedCorpus, ID3v1SeedsHoldARecord) {
    for (const char* name : {"seed-mutagen-v11.mp3", "seed-hand-v10.mp3"}) {
        SCOPED_TRACE(name);
        CID3v1FileRead reader;
        EXPECT_EQ(reader.OpenFile(seed("ID3v1ReadFuzz", name).c_str()), 0);
    }
}

// Both files are expected to give the same three items, so one set of checks serves the two of
// them.
TEST(SeedCorpus, MP4SeedsHoldTheirItems) {
    for (const char* name : {"seed-aac.m4a", "seed-alac-faststart.m4a"}) {
        SCOPED_TRACE(name);
        ItunesMP4MetadataRead reader;
        ASSERT_TRUE(reader.OpenFile(seed("MP4ItemsFuzz", name)));
        EXPECT_TRUE(reader.FoundMetadata());
        std::string text;
        reader.GetTitle(&text);
        EXPECT_EQ(text, "MP4 title \xc3\xa9");
        reader.GetTrkNum(&text);
        // Track number and track total arrive as one text, "3/12" for track 3 of 12.
        EXPECT_EQ(text, "3/12");
        ItunesMP4MetadataRead::Picture picture;
        reader.GetPicture(&picture);
        EXPECT_FALSE(picture.bytes.empty());
    }
    // Nothing is asked about a title or a picture here, only that the file opens and that
    // FoundMetadata() is true for it too. The flag alone therefore does not tell a caller that
    // those items exist.
    ItunesMP4MetadataRead untagged;
    ASSERT_TRUE(untagged.OpenFile(seed("MP4ItemsFuzz", "seed-untagged.m4a")));
    EXPECT_TRUE(untagged.FoundMetadata());
}

// Each reader seed, under the extension its first byte picks, opens with the reader it was
// made for, has samples, and carries the title, the picture or the markers it was made with.
TEST(SeedCorpus, ReaderSeedsOpenWithTheirReader) {
    // A new seed needs a row here with the exact identifier its reader returns. The target column
    // does double duty: it is the corpus directory and it selects the extension table used below.
    const struct {
        const char* target;
        const char* name;
        const char* format;
        bool tagged;   // carries a title (the Broadcast Wave and WSD writers write none here)
        bool picture;  // carries the front cover
        bool markers;
    } kSeeds[] = {
        {"ReaderFactoryFuzz", "seed-writer-wav16", "WAV", true, true, true},
        {"ReaderFactoryFuzz", "seed-writer-wav24-stereo", "WAV", true, true, true},
        {"ReaderFactoryFuzz", "seed-writer-wav32-float", "WAV", true, true, true},
        {"ReaderFactoryFuzz", "seed-writer-bwf24", "BWF", false, false, true},
        {"ReaderFactoryFuzz", "seed-writer-bwf24-as-wav", "BWF", false, false, true},
        {"ReaderFactoryFuzz", "seed-writer-aiff16", "AIFF", true, true, false},
        {"ReaderFactoryFuzz", "seed-writer-aiff24-stereo", "AIFF", true, true, false},
        {"ReaderFactoryFuzz", "seed-writer-dsf", "DSF", true, true, false},
        {"ReaderFactoryFuzz", "seed-writer-dff", "DSDIFF", true, true, true},
        {"ReaderFactoryFuzz", "seed-writer-dff-stereo", "DSDIFF", true, true, true},
        {"ReaderFactoryFuzz", "seed-writer-wsd", "WSD", false, false, false},
        {"ReaderFactoryFuzz", "seed-writer-flac16", "FLAC", true, true, false},
        {"ReaderFactoryFuzz", "seed-writer-flac24-stereo", "FLAC", true, true, false},
        {"ReaderFactoryFuzz", "seed-ffmpeg-s16-wav", "WAV", true, false, false},
        {"ReaderFactoryFuzz", "seed-ffmpeg-bext-bwf", "BWF", false, false, false},
        {"ReaderFactoryFuzz", "seed-ffmpeg-extensible-3ch-wav", "WAV", false, false, false},
        {"ReaderFactoryFuzz", "seed-ffmpeg-float-wav", "WAV", false, false, false},
        {"ReaderFactoryFuzz", "seed-ffmpeg-id3-aif", "AIFF", true, false, false},
        {"ReaderFactoryFuzz", "seed-ffmpeg-sowt-aiff", "AIFF", false, false, false},
        {"ReaderFactoryFuzz", "seed-flac-picture", "FLAC", true, true, false},
        {"ReaderFactoryFuzz", "seed-mutagen-id3-wav", "WAV", true, true, false},
        {"ReaderFactoryFuzz", "seed-mutagen-id3-sowt-aif", "AIFF", true, true, false},
        {"CompressedReaderFuzz", "seed-ffmpeg-plain-mp3", "MP3", false, false, false},
        {"CompressedReaderFuzz", "seed-ffmpeg-tagged-mp3", "MP3", true, false, false},
        {"CompressedReaderFuzz", "seed-mutagen-id3-mp3", "MP3", true, true, false},
        {"CompressedReaderFuzz", "seed-ffmpeg-adts-aac", "AAC", false, false, false},
        {"CompressedReaderFuzz", "seed-writer-aac-m4a", "AAC", true, true, false},
        {"CompressedReaderFuzz", "seed-writer-alac-m4a", "ALAC", true, true, false},
        {"CompressedReaderFuzz", "seed-ffmpeg-alac-mp4", "ALAC", false, false, false},
        {"CompressedReaderFuzz", "seed-mutagen-items-m4a", "AAC", true, true, false},
        {"CompressedReaderFuzz", "seed-none-wav", "WAV", true, false, false},
        {"CompressedReaderFuzz", "seed-none-flac", "FLAC", true, true, false},
        {"CompressedReaderFuzz", "seed-none-dsf", "DSF", true, true, false},
    };
    // Declared outside the loop so that the directory outlives each reader, which is destroyed at
    // the end of its own pass.
    testsupport::TempDir dir;
    for (const auto& s : kSeeds) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> bytes = testsupport::readFile(
            (fs::path(TONEHAVEN_SOURCE_DIR) / "fuzz" / "corpus" / s.target / s.name).string());
        // One byte picks the extension and at least one more has to remain as the file. The check
        // also guards the read of bytes[0] below.
        ASSERT_GT(bytes.size(), 1u);
        const bool native = std::string(s.target) == "ReaderFactoryFuzz";
        // The remainder turns whatever value the byte has into a valid index: with a table of 5
        // extensions, byte 7 would pick entry 2. Adding, removing or reordering entries of a table
        // can therefore give an existing seed another extension, and with it another reader.
        const char* extension = native ? thfuzz::kNativeReaderExtensions[bytes[0] % std::size(thfuzz::kNativeReaderExtensions)]
                                       : thfuzz::kCompressedReaderExtensions[bytes[0] % std::size(thfuzz::kCompressedReaderExtensions)];
        // Only after the extension has been chosen: from here on the bytes are the plain audio
        // file, starting with its own signature.
        bytes.erase(bytes.begin());
        const std::string path = dir.file(std::string(s.name) + extension);
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(path), false));
        ASSERT_NE(reader, nullptr);
        EXPECT_STREQ(reader->GetFormatUniqueID(), s.format);
        EXPECT_GT(reader->GetNumSamples(), 0);
        // Checked in one direction only: a row with tagged false says nothing about the title, so
        // such a seed may carry one without failing.
        if (s.tagged) {
            EXPECT_FALSE(reader->GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
        }
        // Picture and markers are compared both ways, so a false in the table means that the
        // reader must find none.
        EXPECT_EQ(reader->GetAttachedPictureSize() > 0, s.picture);
        EXPECT_EQ(!reader->GetMarkers().empty(), s.markers);
    }
}

}  // namespace
