// AIFF and AIFC "sowt" reading: the header record's rate encoding, files made by ffmpeg and
// mutagen, hand-built files for the rules ffmpeg does not exercise, and hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "Id3TestTags.h"
#include "SourceReadTestUtil.h"
#include "file/AifcSowtFileRead.h"
#include "file/AiffFileRead.h"
#include "file/AiffFormat.h"
#include "support/AudioPeers.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using id3test::Bytes;
using testsupport::TempDir;

namespace {

// Hand-built AIFF or AIFC files. Samples are a deterministic pattern of the given width.
struct AiffLayout {
    std::string formType = "AIFF";
    uint16_t channels = 2;
    uint32_t frames = 100;
    uint16_t bits = 16;
    uint32_t rate = 44100;
    std::string compression = "sowt";  // AIFC only
    int64_t commSize = -1;             // -1: the proper size
    uint32_t offset = 0;               // SSND offset: bytes of junk before the samples
    int64_t statedFrames = -1;         // -1: frames
    bool littleEndian = false;
    bool withSound = true;
    Bytes chunksBefore;  // placed between COMM and SSND
};

int64_t sampleValue(uint32_t frame, uint16_t channel, uint16_t bits) {
    const int64_t range = int64_t(1) << (bits - 1);
    const int64_t v = (int64_t(frame) * 7919 + channel * 104729) % (2 * range);
    return v - range;
}

Bytes buildAiff(const AiffLayout& s) {
    using testsupport::putBE;
    using testsupport::putText;
    Bytes comm;
    putBE(comm, s.channels, 2);
    putBE(comm, s.statedFrames < 0 ? s.frames : uint32_t(s.statedFrames), 4);
    putBE(comm, s.bits, 2);
    uint8_t rate[10];
    if (!CAiffFormat::EncodeSampleRate(s.rate, rate)) {
        // 22050 and other rates as proper 80-bit values.
        std::memset(rate, 0, 10);
        int exponent = 31;
        while (!(s.rate & (1u << exponent))) --exponent;
        const uint64_t mantissa = uint64_t(s.rate) << (63 - exponent);
        rate[0] = 0x40;
        rate[1] = uint8_t(exponent - 1);
        for (int i = 0; i < 8; ++i) rate[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
    }
    comm.insert(comm.end(), rate, rate + 10);
    if (s.formType == "AIFC") {
        putText(comm, s.compression);
        comm.push_back(0);  // empty compression name
        comm.push_back(0);
    }
    Bytes body;
    putText(body, s.formType);
    putText(body, "COMM");
    putBE(body, s.commSize < 0 ? comm.size() : uint64_t(s.commSize), 4);
    body.insert(body.end(), comm.begin(), comm.end());
    body.insert(body.end(), s.chunksBefore.begin(), s.chunksBefore.end());
    if (s.withSound) {
        Bytes samples(s.offset, 0xEE);
        const int bytes = s.bits / 8;
        for (uint32_t f = 0; f < s.frames; ++f)
            for (uint16_t c = 0; c < s.channels; ++c) {
                const uint64_t v = uint64_t(sampleValue(f, c, s.bits));
                for (int b = 0; b < bytes; ++b) {
                    const int shift = s.littleEndian ? 8 * b : 8 * (bytes - 1 - b);
                    samples.push_back(uint8_t(v >> shift));
                }
            }
        putText(body, "SSND");
        putBE(body, 8 + samples.size(), 4);
        putBE(body, s.offset, 4);
        putBE(body, 0, 4);
        body.insert(body.end(), samples.begin(), samples.end());
        if (samples.size() % 2) body.push_back(0);
    }
    Bytes file;
    putText(file, "FORM");
    putBE(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Reads everything the reader has, in blocks of an awkward size.
std::vector<std::vector<int32_t>> readAll(CAudioPlayerInput& reader, uint32_t block = 333) {
    return filetest::readAllChannels(reader, block);
}

// ffmpeg's decode of a file as interleaved left-justified 32-bit integers, per channel.
std::vector<std::vector<int32_t>> ffmpegDecode(const std::string& path, int channels) {
    return testsupport::deinterleave(testsupport::ffmpegDecodeS32(path), channels);
}

std::wstring wide(const std::string& s) { return testsupport::widen(s); }

}  // namespace

// ---- header record -------------------------------------------------------------------

TEST(AiffFormat, EightRatesEncodeToTheirTableBytesAndBack) {
    const std::pair<uint32_t, Bytes> table[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44}},  {48000, {0x40, 0x0E, 0xBB, 0x80}},
        {88200, {0x40, 0x0F, 0xAC, 0x44}},  {96000, {0x40, 0x0F, 0xBB, 0x80}},
        {176400, {0x40, 0x10, 0xAC, 0x44}}, {192000, {0x40, 0x10, 0xBB, 0x80}},
        {352800, {0x40, 0x11, 0xAC, 0x44}}, {384000, {0x40, 0x11, 0xBB, 0x80}},
    };
    for (const auto& [rate, lead] : table) {
        CAiffFormat format;
        EXPECT_EQ(format.SetSampleRate(rate), rate);
        Bytes expected = lead;
        expected.resize(10, 0);
        EXPECT_EQ(Bytes(format.m_sampleRate, format.m_sampleRate + 10), expected) << rate;
        EXPECT_EQ(format.GetSampleRate(), rate);
    }
    // Rates outside the table are stored as their exact extended number, never as zero.
    for (uint32_t other : {22050u, 32000u, 2822400u}) {
        CAiffFormat format;
        EXPECT_EQ(format.SetSampleRate(other), other) << other;
    }
    CAiffFormat zero;
    EXPECT_EQ(zero.SetSampleRate(0), 0u);
    EXPECT_EQ(Bytes(zero.m_sampleRate, zero.m_sampleRate + 10), Bytes(10, 0));
}

TEST(AiffFormat, DecodingIsTheExtendedNumbersIntegerPart) {
    struct Case {
        Bytes bytes;
        uint32_t rate;
    };
    const Case cases[] = {
        {{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 22050},
        {{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 8000},
        {{0x40, 0x0E, 0xAC, 0x44, 0x12, 0x34, 0, 0, 0, 0}, 44100},   // fractions dropped
        {{0x40, 0x1C, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 1u << 29},
        {{0x40, 0x1D, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 1u << 30},
        {{0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 1},             // 1.0
        {{0x3F, 0xFE, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 0},             // 0.5: below 1
        {{0x40, 0x1F, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 0},             // 2^32: too large
        {{0x7F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 0},             // infinity
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0},             // negative
        {Bytes(10, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CAiffFormat::DecodeSampleRate(c.bytes.data()), c.rate);
}

TEST(AiffFormat, DefaultsAndBlockAlign) {
    CAiffFormat format;
    format.m_numChannels = 1;
    format.m_bitsPerSample = 24;
    format.m_formSize = 1;
    EXPECT_EQ(format.GetBlockAlign(), 3u);
    format.Initialize();
    EXPECT_EQ(std::string(format.m_formID, 4), "FORM");
    EXPECT_EQ(format.m_formSize, 46u);
    EXPECT_EQ(std::string(format.m_formType, 4), "AIFF");
    EXPECT_EQ(std::string(format.m_commID, 4), "COMM");
    EXPECT_EQ(format.m_commSize, 18u);
    EXPECT_EQ(format.m_numChannels, 2);
    EXPECT_EQ(format.m_bitsPerSample, 16);
    EXPECT_EQ(format.GetSampleRate(), 44100u);
    EXPECT_EQ(std::string(format.m_ssndID, 4), "SSND");
    EXPECT_EQ(format.m_ssndSize, 8u);
    EXPECT_EQ(format.GetBlockAlign(), 4u);
}

// ---- files of a real peer ------------------------------------------------------------

TEST(AiffFileRead, SamplesOfFfmpegFilesMatchFfmpegsDecode) {
    struct Case {
        const char* codec;
        int channels;
        int rate;
        bool aifc;
        uint16_t bits;
    };
    const Case cases[] = {
        {"pcm_s16be", 2, 44100, false, 16}, {"pcm_s24be", 1, 96000, false, 24},
        {"pcm_s16be", 1, 22050, false, 16}, {"pcm_s24be", 2, 22050, false, 24},
        {"pcm_s16le", 2, 48000, true, 16},  {"pcm_s16le", 1, 22050, true, 16},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.codec) + std::to_string(c.channels) + "_" +
                                          std::to_string(c.rate) + ".aiff");
        const auto made = testsupport::run(
            "ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:duration=0.3,volume=0.9' -af "
            "'aeval=val(0)|-val(0)*0.5:c=stereo' -ac " + std::to_string(c.channels) + " -ar " +
            std::to_string(c.rate) + " -c:a " + c.codec + " -f aiff " + testsupport::shellQuote(path));
        ASSERT_EQ(made.exitCode, 0) << made.output;

        std::unique_ptr<CAiffFileRead> reader(c.aifc ? new CAifcSowtFileRead : new CAiffFileRead);
        ASSERT_EQ(reader->OpenFile(wide(path)), 0) << path;
        EXPECT_EQ(reader->GetSampleRate(), uint32_t(c.rate));
        EXPECT_EQ(reader->GetNumChannels(), c.channels);
        EXPECT_EQ(reader->GetBitsPerSample(), c.bits);
        EXPECT_STREQ(reader->GetFormatUniqueID(), "AIFF");
        const auto expected = ffmpegDecode(path, c.channels);
        EXPECT_EQ(reader->GetNumSamples(), int64_t(expected[0].size()));
        const auto got = readAll(*reader);
        EXPECT_EQ(got, expected) << path;
        EXPECT_FALSE(reader->AudioDataReadErrorOccured());

        // The other reader refuses the other form type.
        std::unique_ptr<CAiffFileRead> other(c.aifc ? new CAiffFileRead : new CAifcSowtFileRead);
        EXPECT_EQ(other->OpenFile(wide(path)), 4);
    }
}

// ffmpeg writing to a pipe leaves the FORM and SSND sizes and the frame count at 0: the file
// holds the frames up to its end, the same as the file ffmpeg writes to a seekable path.
TEST(AiffFileRead, FilesWrittenToAPipeReadTheFramesTheyHold) {
    struct Case {
        const char* codec;
        int channels;
        bool aifc;
    } cases[] = {{"pcm_s16be", 2, false}, {"pcm_s24be", 1, false}, {"pcm_s16le", 2, true}};
    TempDir dir;
    for (const Case& c : cases) {
        const std::string source = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:duration=0.1031,volume=0.9' "
                                   "-ac " + std::to_string(c.channels) + " -c:a " + c.codec + " -f aiff ";
        const std::string piped = dir.file(std::string("piped_") + c.codec + ".aiff");
        const std::string seekable = dir.file(std::string("file_") + c.codec + ".aiff");
        ASSERT_EQ(testsupport::run(source + "pipe: | cat > " + testsupport::shellQuote(piped)).exitCode, 0);
        ASSERT_EQ(testsupport::run(source + testsupport::shellQuote(seekable)).exitCode, 0);
        const auto bytes = testsupport::readFile(piped);
        ASSERT_GT(bytes.size(), 64u);
        ASSERT_EQ(testsupport::getBE(bytes, 4, 4), 0u) << "not a streamed file";

        std::unique_ptr<CAiffFileRead> reader(c.aifc ? new CAifcSowtFileRead : new CAiffFileRead);
        ASSERT_EQ(reader->OpenFile(wide(piped)), 0) << c.codec;
        const auto expected = ffmpegDecode(seekable, c.channels);
        ASSERT_EQ(expected[0].size(), 4547u);  // 0.1031 s at 44.1 kHz
        EXPECT_EQ(reader->GetNumSamples(), int64_t(expected[0].size())) << c.codec;
        EXPECT_EQ(readAll(*reader), expected) << c.codec;
        EXPECT_FALSE(reader->AudioDataReadErrorOccured());
        // A streamed file cut in the middle of a frame holds the whole frames before the cut.
        const size_t frameBytes = size_t(c.channels) * (std::string(c.codec).find("24") != std::string::npos ? 3 : 2);
        ASSERT_TRUE(testsupport::writeFile(piped, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1000)));
        std::unique_ptr<CAiffFileRead> cut(c.aifc ? new CAifcSowtFileRead : new CAiffFileRead);
        ASSERT_EQ(cut->OpenFile(wide(piped)), 0);
        // (An odd count of sample bytes is followed by a pad byte.)
        const size_t pad = expected[0].size() * frameBytes % 2;
        EXPECT_EQ(cut->GetNumSamples(), int64_t(expected[0].size() - (1000 - pad + frameBytes - 1) / frameBytes));
    }
}

TEST(AiffFileRead, UnsupportedFfmpegFilesAreRefused) {
    struct Case {
        const char* codec;
        int channels;
        int aiffResult;
        int aifcResult;
    };
    const Case cases[] = {
        {"pcm_s8", 2, 3, 4},     // 8 bits
        {"pcm_s32be", 2, 3, 4},  // 32 bits
        {"pcm_s16be", 3, 3, 4},  // three channels
        {"pcm_u8", 1, 4, 3},     // AIFC "raw ": the AIFF reader sees the wrong form type
        {"pcm_f32be", 2, 4, 3},  // AIFC "fl32"
        {"pcm_alaw", 1, 4, 3},   // AIFC "alaw" of 16-bit size
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.codec) + ".aiff");
        const auto made = testsupport::run("ffmpeg -v error -y -f lavfi -i sine=duration=0.05 -ac " +
                                           std::to_string(c.channels) + " -c:a " + c.codec + " -f aiff " +
                                           testsupport::shellQuote(path));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        CAiffFileRead aiff;
        CAifcSowtFileRead aifc;
        EXPECT_EQ(aiff.OpenFile(wide(path)), c.aiffResult) << c.codec;
        EXPECT_EQ(aifc.OpenFile(wide(path)), c.aifcResult) << c.codec;
        EXPECT_FALSE(aiff.IsFileOpen());
        EXPECT_FALSE(aifc.IsFileOpen());
    }
}

TEST(AiffFileRead, Id3ChunkWrittenByMutagen) {
    TempDir dir;
    const std::string path = dir.file("tagged.aiff");
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -f lavfi -i sine=duration=0.1 -ac 1 -c:a pcm_s24be -f aiff " +
                               testsupport::shellQuote(path)).exitCode, 0);
    const Bytes cover = id3test::fakeJpeg(3000);
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.jpg"), cover));
    const auto r = testsupport::runPython(
        "import sys\n"
        "from mutagen.aiff import AIFF\n"
        "from mutagen.id3 import TIT2, TPE1, TALB, TRCK, TDRC, APIC, USLT\n"
        "a = AIFF(sys.argv[1])\n"
        "a.add_tags()\n"
        "a.tags.add(TIT2(encoding=3, text='T\\u00eftle'))\n"
        "a.tags.add(TPE1(encoding=1, text='Artist'))\n"
        "a.tags.add(TALB(encoding=0, text='Album'))\n"
        "a.tags.add(TRCK(encoding=0, text='7/9'))\n"
        "a.tags.add(TDRC(encoding=0, text='2014-05-06'))\n"
        "a.tags.add(USLT(encoding=3, lang='eng', desc='', text='la la'))\n"
        "a.tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=open(sys.argv[2],'rb').read()))\n"
        "a.save(v2_version=3)\n",
        {path, dir.file("cover.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    CAiffFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    const MetadataTag& tag = *reader.GetMetadataTagPtr();
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataTitle), L"T\u00EFtle");
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataArtist), L"Artist");
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataAlbum), L"Album");
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataTrackNumber), L"7/9");
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataRecDate).substr(0, 4), L"2014");
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataPictureFilePath), wide(path));
    ASSERT_EQ(reader.GetAttachedPictureSize(), cover.size());
    // Reading the picture keeps the sample position.
    int32_t left[10];
    int32_t* ptrs[] = {left};
    ASSERT_EQ(reader.ReadAudioData(ptrs, 10, 0), 10u);
    Bytes picture(cover.size());
    EXPECT_EQ(reader.ReadAttachedPicture(picture.data(), uint32_t(picture.size())), cover.size());
    EXPECT_EQ(picture, cover);
    EXPECT_EQ(reader.GetCurSamplePosition(), 10);
    EXPECT_GT(reader.GetLyricsSize(), 0u);
    std::vector<wchar_t> lyrics(reader.GetLyricsSize() + 1);
    EXPECT_GT(reader.ReadLyrics(lyrics.data(), uint32_t(lyrics.size())), 0u);
    EXPECT_EQ(std::wstring(lyrics.data()), L"la la");
    // The samples are untouched by the tag.
    reader.SetCurSamplePosition(0);
    EXPECT_EQ(readAll(reader), ffmpegDecode(path, 1));

    // Without the skip flag off, nothing of the tag is read.
    CAiffFileRead skipping;
    skipping.m_skipMetaData = true;
    ASSERT_EQ(skipping.OpenFile(wide(path)), 0);
    EXPECT_TRUE(skipping.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
    EXPECT_EQ(skipping.GetAttachedPictureSize(), 0u);
}

TEST(AiffFileRead, WithoutTagTheFileDateIsTheRecordingDate) {
    TempDir dir;
    const std::string path = dir.file("plain.aiff");
    ASSERT_TRUE(testsupport::writeFile(path, buildAiff({})));
    CAiffFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsRecDateAvailable());
    EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
    EXPECT_EQ(reader.ReadAttachedPicture(nullptr, 0), 0u);
    EXPECT_EQ(reader.ReadLyrics(nullptr, 0), 0u);
}

// ---- layout rules --------------------------------------------------------------------

TEST(AiffFileRead, HandBuiltLayouts) {
    struct Case {
        const char* name;
        AiffLayout layout;
        int result;
    };
    Bytes junkChunk;
    testsupport::putText(junkChunk, "MARK");
    testsupport::putBE(junkChunk, 5, 4);
    junkChunk.insert(junkChunk.end(), {1, 2, 3, 4, 5, 0});
    const Case cases[] = {
        {"plain", {}, 0},
        {"24-bit mono", {.channels = 1, .bits = 24}, 0},
        {"SSND offset", {.offset = 10}, 0},
        {"odd chunk before SSND", {.chunksBefore = junkChunk}, 0},
        {"COMM longer than 18", {.commSize = 18}, 0},
        {"COMM of 17 bytes", {.commSize = 17}, 3},
        {"8 bits", {.bits = 8}, 3},
        {"32 bits", {.bits = 32}, 3},
        {"no channel", {.channels = 0}, 3},
        {"three channels", {.channels = 3}, 3},
        {"no SSND", {.withSound = false}, 4},
        {"wrong form type", {.formType = "WAVE"}, 4},
        {"22050 Hz", {.rate = 22050}, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("case.aiff");
        ASSERT_TRUE(testsupport::writeFile(path, buildAiff(c.layout)));
        CAiffFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(path)), c.result) << c.name;
        if (c.result != 0) continue;
        EXPECT_EQ(reader.GetSampleRate(), c.layout.rate) << c.name;
        ASSERT_EQ(reader.GetNumSamples(), c.layout.frames) << c.name;
        const auto got = readAll(reader);
        for (uint16_t ch = 0; ch < c.layout.channels; ++ch)
            for (uint32_t f = 0; f < c.layout.frames; ++f)
                ASSERT_EQ(got[ch][f], int32_t(uint32_t(sampleValue(f, ch, c.layout.bits)) << (32 - c.layout.bits)))
                    << c.name << " frame " << f << " channel " << ch;
    }
}

TEST(AiffFileRead, AifcSowtRules) {
    struct Case {
        const char* name;
        AiffLayout layout;
        int result;
    };
    const AiffLayout sowt16{.formType = "AIFC", .littleEndian = true};
    AiffLayout sowt24 = sowt16;
    sowt24.bits = 24;
    sowt24.channels = 1;
    AiffLayout other = sowt16;
    other.compression = "NONE";
    AiffLayout shortComm = sowt16;
    shortComm.commSize = 18;  // no room for the compression type
    const Case cases[] = {
        {"16-bit sowt", sowt16, 0},
        {"24-bit sowt", sowt24, 0},
        {"NONE", other, 3},
        {"COMM without compression type", shortComm, 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("case.aifc");
        ASSERT_TRUE(testsupport::writeFile(path, buildAiff(c.layout)));
        CAifcSowtFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(path)), c.result) << c.name;
        if (c.result != 0) continue;
        const auto got = readAll(reader);
        for (uint16_t ch = 0; ch < c.layout.channels; ++ch)
            for (uint32_t f = 0; f < c.layout.frames; ++f)
                ASSERT_EQ(got[ch][f], int32_t(uint32_t(sampleValue(f, ch, c.layout.bits)) << (32 - c.layout.bits)))
                    << c.name;
    }
}

TEST(AiffFileRead, RangesPositionsAndFloats) {
    TempDir dir;
    const std::string path = dir.file("range.aiff");
    const AiffLayout layout{.frames = 1000};
    ASSERT_TRUE(testsupport::writeFile(path, buildAiff(layout)));
    CAiffFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    auto expected = [&](uint32_t frame, uint16_t ch) { return int32_t(uint32_t(sampleValue(frame, ch, 16)) << 16); };

    reader.ExtractData(100, 300);
    EXPECT_EQ(reader.GetAbsStartSample(), 100);
    EXPECT_EQ(reader.GetNumSamples(), 200);
    EXPECT_EQ(reader.GetCurSamplePosition(), 0);
    EXPECT_EQ(reader.SetCurSamplePosition(150), 150);
    std::vector<int32_t> l(100, 7), r(100, 7);
    int32_t* ptrs[] = {l.data(), r.data()};
    // 50 frames left, asked 80 at offset 10: frames 10..59 real, 60..89 silence, rest untouched.
    EXPECT_EQ(reader.ReadAudioData(ptrs, 80, 10), 50u);
    EXPECT_EQ(l[9], 7);
    EXPECT_EQ(l[10], expected(250, 0));
    EXPECT_EQ(r[59], expected(299, 1));
    EXPECT_EQ(l[60], 0);
    EXPECT_EQ(r[89], 0);
    EXPECT_EQ(l[90], 7);
    EXPECT_EQ(reader.GetCurSamplePosition(), 200);
    EXPECT_FALSE(reader.AudioDataReadErrorOccured());

    // A start after the stop keeps the range to the end of the data; both are clamped.
    reader.ExtractData(900, 50);
    EXPECT_EQ(reader.GetAbsStartSample(), 900);
    EXPECT_EQ(reader.GetNumSamples(), 100);
    reader.ExtractData(-5, 5000);
    EXPECT_EQ(reader.GetAbsStartSample(), 0);
    EXPECT_EQ(reader.GetNumSamples(), 1000);
    EXPECT_EQ(reader.SetCurSamplePosition(-3), 0);
    EXPECT_EQ(reader.SetCurSamplePosition(5000), 1000);

    // Floats: the integers scaled by 2^-31; a null channel is skipped.
    reader.SetCurSamplePosition(500);
    std::vector<float> fl(20, 9.0f);
    float* fptrs[] = {fl.data(), nullptr};
    EXPECT_EQ(reader.ReadAudioData(fptrs, 20, 0), 20u);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(fl[i], float(expected(500 + i, 0)) / 2147483648.0f);
    EXPECT_EQ(reader.GetCurSamplePosition(), 520);

    reader.CloseFile();
    EXPECT_FALSE(reader.IsFileOpen());
    EXPECT_EQ(reader.GetNumSamples(), 0);
    EXPECT_EQ(reader.ReadAudioData(ptrs, 10, 0), 0u);
}

// ---- damaged and hostile files -------------------------------------------------------

TEST(AiffFileRead, SizesAreBoundedByTheirChunksAndTheFile) {
    TempDir dir;
    const std::string path = dir.file("hostile.aiff");
    struct Case {
        const char* name;
        AiffLayout layout;
        size_t cut;         // bytes cut from the end
        int result;
        int64_t frames;
    };
    const Case cases[] = {
        // COMM states far more frames than SSND holds: the SSND chunk decides.
        {"stated frames beyond SSND", {.frames = 100, .statedFrames = 0xFFFFFFFF}, 0, 0, 100},
        // The file ends inside the samples: only the whole frames that exist count.
        {"cut inside the samples", {.frames = 100}, 203, 0, 49},
        {"cut inside COMM", {.frames = 0, .withSound = false}, 10, 3, 0},
    };
    for (const Case& c : cases) {
        Bytes file = buildAiff(c.layout);
        file.resize(file.size() - c.cut);
        ASSERT_TRUE(testsupport::writeFile(path, file));
        CAiffFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(path)), c.result) << c.name;
        if (c.result != 0) continue;
        EXPECT_EQ(reader.GetNumSamples(), c.frames) << c.name;
        EXPECT_EQ(int64_t(readAll(reader)[0].size()), c.frames) << c.name;
        EXPECT_FALSE(reader.AudioDataReadErrorOccured()) << c.name;
    }

    // An SSND offset larger than the chunk holds is a file without sample data.
    Bytes file = buildAiff({.frames = 4, .offset = 2});
    ASSERT_EQ(std::string(file.begin() + 38, file.begin() + 42), "SSND");
    file[48] = 0x01;  // offset 258 in a chunk of 26 bytes
    ASSERT_TRUE(testsupport::writeFile(path, file));
    CAiffFileRead reader;
    EXPECT_EQ(reader.OpenFile(wide(path)), 4);

    // A FORM size still at the value of an unfinished file (-8) is bounded by the file.
    file = buildAiff({.frames = 10});
    file[4] = 0xFF, file[5] = 0xFF, file[6] = 0xFF, file[7] = 0xF8;
    ASSERT_TRUE(testsupport::writeFile(path, file));
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    EXPECT_EQ(reader.GetNumSamples(), 10);
    // A FORM size that ends before the SSND chunk hides it.
    file[4] = 0, file[5] = 0, file[6] = 0, file[7] = 30;
    ASSERT_TRUE(testsupport::writeFile(path, file));
    EXPECT_EQ(reader.OpenFile(wide(path)), 4);
}

TEST(AiffFileRead, FileCutWhileOpenGivesSilenceAndTheErrorFlag) {
    TempDir dir;
    const std::string path = dir.file("cut.aiff");
    const AiffLayout layout{.channels = 1, .frames = 10000, .bits = 24};
    const Bytes file = buildAiff(layout);
    ASSERT_TRUE(testsupport::writeFile(path, file));
    CAiffFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    // Cut in the middle of frame 5000 (3 bytes per frame, 54 bytes of header).
    ASSERT_EQ(::truncate(path.c_str(), 54 + 5000 * 3 + 2), 0);
    std::vector<int32_t> buf(12000, 5);
    int32_t* ptrs[] = {buf.data()};
    EXPECT_EQ(reader.ReadAudioData(ptrs, 12000, 0), 5000u);
    EXPECT_TRUE(reader.AudioDataReadErrorOccured());
    EXPECT_EQ(buf[4999], int32_t(uint32_t(sampleValue(4999, 0, 24)) << 8));
    for (size_t i = 5000; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
    // The partial frame is given up; the position stays on the frame boundary.
    EXPECT_EQ(reader.GetCurSamplePosition(), 5000);
    EXPECT_EQ(reader.ReadAudioData(ptrs, 10, 0), 0u);
    EXPECT_EQ(reader.GetCurSamplePosition(), 5000);
    // Moving clears the flag.
    EXPECT_EQ(reader.SetCurSamplePosition(10), 10);
    EXPECT_FALSE(reader.AudioDataReadErrorOccured());
}

TEST(AiffFileRead, TruncatedAndCorruptFilesNeverCrash) {
    TempDir dir;
    const std::string path = dir.file("fuzz.aiff");
    Bytes tagChunk;
    testsupport::putText(tagChunk, "ID3 ");
    const Bytes tag = id3test::tag(3, id3test::frame(3, "TIT2", id3test::latin1Text("x")));
    testsupport::putBE(tagChunk, tag.size(), 4);
    tagChunk.insert(tagChunk.end(), tag.begin(), tag.end());
    const Bytes aiff = buildAiff({.channels = 1, .frames = 40, .bits = 24, .chunksBefore = tagChunk});
    const Bytes aifc = buildAiff({.formType = "AIFC", .frames = 40, .littleEndian = true, .chunksBefore = tagChunk});
    std::mt19937 random(1234);
    for (const Bytes* original : {&aiff, &aifc}) {
        auto check = [&](const Bytes& file) {
            ASSERT_TRUE(testsupport::writeFile(path, file));
            for (int which = 0; which < 2; ++which) {
                std::unique_ptr<CAiffFileRead> reader(which ? new CAifcSowtFileRead : new CAiffFileRead);
                const int result = reader->OpenFile(wide(path));
                ASSERT_TRUE(result == 0 || result == 3 || result == 4) << result;
                if (result != 0) continue;
                ASSERT_LE(reader->GetNumSamples(), 40);
                const auto got = readAll(*reader, 7);
                ASSERT_EQ(int64_t(got[0].size()), reader->GetNumSamples());
                Bytes picture(64);
                reader->ReadAttachedPicture(picture.data(), uint32_t(picture.size()));
            }
        };
        for (size_t length = 0; length <= original->size(); ++length)
            check(Bytes(original->begin(), original->begin() + length));
        for (int round = 0; round < 300; ++round) {
            Bytes file = *original;
            for (int n = 0; n < 4; ++n) file[random() % file.size()] = uint8_t(random());
            check(file);
        }
    }
}

// ---- tracks of a mounted audio CD ----------------------------------------------------

TEST(AifcSowtFileRead, TrackOfAMountedAudioCdTakesItsCdText) {
    TempDir volumes;
    ScopedEnv root("TONEHAVEN_VOLUMES", volumes.path().c_str());
    ScopedEnv language("LANGUAGE", nullptr);
    ScopedEnv lang("LANG", "C.UTF-8");
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    const std::string disc = volumes.file("My Disc");
    std::filesystem::create_directories(disc);
    const std::string track3 = disc + "/3 Track 3.aiff";
    const std::string track12 = disc + "/12 Track 12.aiff";
    // Track 12 carries an ID3 tag of its own (as the tag of a copied file would).
    Bytes tagChunk;
    testsupport::putText(tagChunk, "ID3 ");
    const Bytes tag = id3test::tag(3, id3test::frame(3, "TIT2", id3test::latin1Text("Tagged")));
    testsupport::putBE(tagChunk, tag.size(), 4);
    tagChunk.insert(tagChunk.end(), tag.begin(), tag.end());
    ASSERT_TRUE(testsupport::writeFile(track3, buildAiff({.formType = "AIFC", .littleEndian = true})));
    ASSERT_TRUE(testsupport::writeFile(
        track12, buildAiff({.formType = "AIFC", .littleEndian = true, .chunksBefore = tagChunk})));
    ASSERT_TRUE(testsupport::writeFile(disc + "/.cdtext",
                                       "BLOCK en\n"
                                       "TITLE 0 The Album  \n"
                                       "PERFORMER 0 The Band\n"
                                       "TITLE 3 Third Song\n"
                                       "PERFORMER 3 Guest Singer\n"
                                       "BLOCK ja\n"
                                       "TITLE 0 アルバム\n"
                                       "TITLE 3 三曲目\n"));
    auto field = [](CAifcSowtFileRead& reader, MetadataTag::MetadataText f) {
        return reader.GetMetadataTagPtr()->GetMetadataTextW(f);
    };
    {
        CAifcSowtFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(track3)), 0);
        EXPECT_EQ(field(reader, MetadataTag::kMetadataAlbum), L"The Album");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataAlbumArtist), L"The Band");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataArtist), L"Guest Singer");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTitle), L"Third Song");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTrackNumber), L"3");
        EXPECT_EQ(reader.GetNumSamples(), 100);
    }
    {
        // Track 12 has no CD-TEXT of its own: the fields stay empty, its ID3 tag is not read.
        CAifcSowtFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(track12)), 0);
        EXPECT_EQ(field(reader, MetadataTag::kMetadataAlbum), L"The Album");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTitle), L"");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataArtist), L"");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTrackNumber), L"12");
    }
    {
        // A Japanese user gets the Japanese block where it has the text, English otherwise.
        ScopedEnv japanese("LANG", "ja_JP.UTF-8");
        CAifcSowtFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(track3)), 0);
        EXPECT_EQ(field(reader, MetadataTag::kMetadataAlbum), L"\u30A2\u30EB\u30D0\u30E0");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTitle), L"\u4E09\u66F2\u76EE");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataArtist), L"Guest Singer");
    }
    // Without CD-TEXT the file's own tag counts, and the track number comes from the name.
    std::filesystem::remove(disc + "/.cdtext");
    {
        CAifcSowtFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(track12)), 0);
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTitle), L"Tagged");
        EXPECT_EQ(field(reader, MetadataTag::kMetadataTrackNumber), L"12");
    }
    // Outside the volumes root nothing is taken from the path.
    TempDir elsewhere;
    const std::string copy = elsewhere.file("3 Track 3.aiff");
    std::filesystem::copy_file(track3, copy);
    CAifcSowtFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(copy)), 0);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTrackNumber));
}

TEST(AifcSowtFileRead, VolumePathsGiveVolumeAndTrack) {
    ScopedEnv root("TONEHAVEN_VOLUMES", "/media/cd/");
    struct Case {
        const wchar_t* path;
        bool inVolume;
        const wchar_t* volume;
        int track;
    };
    const Case cases[] = {
        {L"/media/cd/Audio CD/3 Track 3.aiff", true, L"Audio CD", 3},
        {L"/media/cd/Audio CD/12.aiff", true, L"Audio CD", 12},
        {L"/media/cd/Audio CD/Track.aiff", true, L"Audio CD", 0},
        {L"/media/cd/Audio CD/123 Track.aiff", true, L"Audio CD", 0},
        {L"/media/cd/Audio CD", false, L"", 0},
        {L"/media/cd//3.aiff", false, L"", 0},
        {L"/media/cdrom/X/3.aiff", false, L"", 0},
        {L"/Volumes/Audio CD/3.aiff", false, L"", 0},
    };
    for (const Case& c : cases) {
        std::wstring volume;
        int track = -1;
        EXPECT_EQ(CAifcSowtFileRead::ParseVolumeTrackPath(c.path, volume, track), c.inVolume)
            << testsupport::narrow(c.path);
        EXPECT_EQ(volume, c.volume);
        EXPECT_EQ(track, c.track);
    }
}
