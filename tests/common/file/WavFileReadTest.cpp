// The WAV reader on hand-built files: format checks, sample decoding of every depth,
// positions, extraction and markers, INFO and ID3 texts, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "WavReadFixtures.h"
#include "file/WavFileRead.h"
#include "support/TestSupport.h"

using namespace wavfix;
using testsupport::TempDir;

namespace {

struct Opened {
    std::unique_ptr<CWavFileRead> reader = std::make_unique<CWavFileRead>();
    int result = -1;
};

Opened openBytes(const TempDir& dir, const Bytes& file, bool skipMetaData = false) {
    static int counter = 0;
    const std::string name = "f" + std::to_string(counter++) + ".wav";
    EXPECT_TRUE(testsupport::writeFile(dir.file(name), file));
    Opened o;
    o.reader->m_skipMetaData = skipMetaData;
    o.result = o.reader->OpenFile(dir.wfile(name));
    return o;
}

std::vector<int32_t> readInts(CWavFileRead& r, uint32_t count, uint32_t* delivered = nullptr) {
    const uint16_t ch = r.GetNumChannels();
    std::vector<std::vector<int32_t>> buffers(ch, std::vector<int32_t>(count, 12345));
    std::vector<int32_t*> ptrs;
    for (auto& b : buffers) ptrs.push_back(b.data());
    const uint32_t n = r.ReadAudioData(ptrs.data(), count, 0);
    if (delivered) *delivered = n;
    std::vector<int32_t> interleaved;
    for (uint32_t i = 0; i < count; ++i)
        for (uint16_t c = 0; c < ch; ++c) interleaved.push_back(buffers[c][i]);
    return interleaved;
}

TEST(WavFileRead, FormatChunkChecks) {
    TempDir dir;
    const Bytes data = chunk("data", Bytes(96, 0));
    const Bytes fullFmt = fmtBody({});
    const Bytes shortFmt(fullFmt.begin(), fullFmt.begin() + 14);
    struct Case {
        const char* name;
        Bytes fmt;
        int expected;
        uint16_t bits;
        bool isFloat;
    };
    const Case cases[] = {
        {"16-bit stereo", fmtBody({}), 0, 16, false},
        {"24-bit mono", fmtBody({1, 1, 48000, 24}), 0, 24, false},
        {"32-bit integer", fmtBody({1, 2, 44100, 32}), 0, 32, false},
        {"32-bit float", fmtBody({3, 2, 44100, 32}), 0, 32, true},
        {"block align 2 for 16-bit stereo", fmtBody({1, 2, 44100, 16, 2}), 3, 0, false},
        {"byte rate off by one", fmtBody({1, 2, 44100, 16, -1, 176401}), 3, 0, false},
        {"8 bits", fmtBody({1, 2, 44100, 8}), 3, 0, false},
        {"64-bit float", fmtBody({3, 1, 44100, 64}), 3, 0, false},
        {"float tag with 16 bits", fmtBody({3, 2, 44100, 16}), 3, 0, false},
        {"ADPCM tag", fmtBody({2, 2, 44100, 16}), 3, 0, false},
        {"zero channels", fmtBody({1, 0, 44100, 16}), 3, 0, false},
        {"zero rate", fmtBody({1, 2, 0, 16}), 3, 0, false},
        // 4 bytes x 16384 channels wraps to a 16-bit block align of 0.
        {"block align that wraps to 0", fmtBody({1, 16384, 8, 32, 0, 0}), 3, 0, false},
        {"fmt body of 14 bytes", shortFmt, 3, 0, false},
        {"extensible PCM 24-bit", extensibleFmtBody({1, 2, 96000, 24}, 1), 0, 24, false},
        {"extensible float 32-bit", extensibleFmtBody({1, 2, 44100, 32}, 3), 0, 32, true},
        {"extensible with foreign sub-format", extensibleFmtBody({1, 2, 44100, 24}, 2), 3, 0, false},
        {"extensible with foreign GUID tail", extensibleFmtBody({1, 2, 44100, 24}, 1, false), 3, 0, false},
        {"extensible too short", fmtBody({0xFFFE, 2, 44100, 24}), 3, 0, false},
        {"extensible float with 24 bits", extensibleFmtBody({1, 2, 44100, 24}, 3), 3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = openBytes(dir, riff({chunk("fmt ", c.fmt), data}));
        ASSERT_EQ(o.result, c.expected);
        if (c.expected != 0) {
            EXPECT_FALSE(o.reader->IsFileOpen());
            continue;
        }
        EXPECT_EQ(o.reader->GetBitsPerSample(), c.bits);
        EXPECT_EQ(o.reader->IsFloatingPoint(), c.isFloat);
        EXPECT_STREQ(o.reader->GetFormatUniqueID(), "WAV");
    }
}

TEST(WavFileRead, ContainerFailures) {
    TempDir dir;
    const Bytes fmt = chunk("fmt ", fmtBody({}));
    struct Case {
        const char* name;
        Bytes file;
        int expected;
    };
    Bytes rifx = riff({fmt, chunk("data", Bytes(8, 0))});
    std::memcpy(rifx.data(), "RIFX", 4);
    const Case cases[] = {
        {"empty file", {}, 4},
        {"RIFX", rifx, 4},
        {"AVI form", join({text("RIFF"), {4, 0, 0, 0}, text("AVI ")}), 4},
        {"no data chunk", riff({fmt}), 4},
        {"empty data chunk", riff({fmt, chunk("data", {})}), 4},
        {"no fmt chunk", riff({chunk("data", Bytes(8, 0))}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openBytes(dir, c.file).result, c.expected);
    }
    CWavFileRead reader;
    EXPECT_EQ(reader.OpenFile(dir.wfile("missing.wav")), 2);
}

TEST(WavFileRead, DecodesEveryDepthLeftJustified) {
    TempDir dir;
    Bytes s24, s32, f32;
    for (int32_t v : {0x123456, -0x123456, 0x7FFFFF, -0x800000}) testsupport::putLE(s24, static_cast<uint32_t>(v), 3);
    for (int32_t v : {0x12345678, -0x12345678, INT32_MAX, INT32_MIN}) testsupport::putLE(s32, static_cast<uint32_t>(v), 4);
    for (float v : {0.5f, -1.0f, 0.25f, 2.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        testsupport::putLE(f32, bits, 4);
    }
    struct Case {
        const char* name;
        Bytes fmt;
        Bytes data;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"16-bit", fmtBody({}), samples16({0x1234, -2, 32767, -32768}),
         {0x12340000, -0x20000, 0x7FFF0000, INT32_MIN}},
        {"24-bit", fmtBody({1, 2, 44100, 24}), s24, {0x12345600, -0x12345600, 0x7FFFFF00, INT32_MIN}},
        {"32-bit", fmtBody({1, 2, 44100, 32}), s32, {0x12345678, -0x12345678, INT32_MAX, INT32_MIN}},
        // Floats beyond full scale arrive clamped.
        {"32-bit float", fmtBody({3, 2, 44100, 32}), f32, {1073741824, -2147483647, 536870912, 2147483647}},
        {"extensible float", extensibleFmtBody({1, 2, 44100, 32}, 3), f32,
         {1073741824, -2147483647, 536870912, 2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = openBytes(dir, riff({chunk("fmt ", c.fmt), chunk("data", c.data)}));
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.reader->GetNumSamples(), 2);
        uint32_t delivered = 0;
        EXPECT_EQ(readInts(*o.reader, 2, &delivered), c.expected);
        EXPECT_EQ(delivered, 2u);
        EXPECT_FALSE(o.reader->AudioDataReadErrorOccured());
    }
}

TEST(WavFileRead, FloatFilesThroughTheFloatRead) {
    TempDir dir;
    Bytes f32;
    for (float v : {0.5f, -1.0f, 0.125f, -0.75f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        testsupport::putLE(f32, bits, 4);
    }
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({3, 2, 44100, 32})), chunk("data", f32)}));
    ASSERT_EQ(o.result, 0);
    float left[3] = {9, 9, 9}, right[3] = {9, 9, 9};
    float* ch[2] = {left, right};
    EXPECT_EQ(o.reader->ReadAudioData(ch, 3, 0), 2u);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(right[0], -1.0f);
    EXPECT_FLOAT_EQ(left[1], 0.125f);
    EXPECT_FLOAT_EQ(right[1], -0.75f);
    EXPECT_EQ(left[2], 0.0f);
    EXPECT_EQ(right[2], 0.0f);
}

TEST(WavFileRead, OverlongSizesCountTheWholeFramesTheFileHolds) {
    TempDir dir;
    // The data chunk claims 1000 frames, or the 0xFFFFFFFF that programs writing to a pipe
    // leave (with the same RIFF size); the file holds 10 and half of the 11th.
    for (const uint32_t claimed : {4000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claimed);
        Bytes body = rampStereo16(10);
        body.push_back(0x77);
        body.push_back(0x77);
        Bytes file = riff({chunk("fmt ", fmtBody({}))});
        Bytes data = text("data");
        testsupport::putLE(data, claimed, 4);
        file.insert(file.end(), data.begin(), data.end());
        file.insert(file.end(), body.begin(), body.end());
        if (claimed == 0xFFFFFFFFu) file[4] = file[5] = file[6] = file[7] = 0xFF;  // the RIFF size too
        auto o = openBytes(dir, file);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.reader->GetNumSamples(), 10);
        uint32_t delivered = 0;
        const auto s = readInts(*o.reader, 16, &delivered);
        EXPECT_EQ(delivered, 10u);
        for (uint32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(s[2 * i], static_cast<int32_t>(i) << 16);
            EXPECT_EQ(s[2 * i + 1], -static_cast<int32_t>(i) * 65536);
        }
        for (uint32_t i = 20; i < 32; ++i) EXPECT_EQ(s[i], 0) << i;
        EXPECT_FALSE(o.reader->AudioDataReadErrorOccured());  // the end of the data, not a failure
        EXPECT_EQ(o.reader->SetCurSamplePosition(3), 3);
        const auto again = readInts(*o.reader, 2, &delivered);
        EXPECT_EQ(delivered, 2u);
        EXPECT_EQ(again[0], 3 << 16);
        // An extraction cannot reach past what the file holds either.
        o.reader->ExtractData(2, 5000);
        EXPECT_EQ(o.reader->GetNumSamples(), 8);
    }
}

TEST(WavFileRead, OddChunkBeforeDataIsSkippedWithItsPad) {
    TempDir dir;
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({})), chunk("junk", Bytes(5, 0xAB)),
                                  chunk("data", rampStereo16(4))}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetNumSamples(), 4);
    const auto s = readInts(*o.reader, 4);
    EXPECT_EQ(s[6], 3 << 16);
}

TEST(WavFileRead, SilenceLandsBehindTheDeliveredSamplesAtTheDestinationOffset) {
    TempDir dir;
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(8))}));
    ASSERT_EQ(o.result, 0);
    o.reader->SetCurSamplePosition(5);
    std::vector<int32_t> left(120, 777), right(120, 777);
    int32_t* ch[2] = {left.data(), right.data()};
    EXPECT_EQ(o.reader->ReadAudioData(ch, 10, 100), 3u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(left[i], 777) << i;
    EXPECT_EQ(left[100], 5 << 16);
    EXPECT_EQ(left[102], 7 << 16);
    for (int i = 103; i < 110; ++i) EXPECT_EQ(left[i], 0) << i;
    for (int i = 110; i < 120; ++i) EXPECT_EQ(left[i], 777) << i;
    EXPECT_FALSE(o.reader->AudioDataReadErrorOccured());
}

TEST(WavFileRead, PositionsExtractionAndBufferedReads) {
    TempDir dir;
    // More than one read buffer (a piece of 64 KiB = 16384 frames) of samples.
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(50000))}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetNumSamples(), 50000);
    readInts(*o.reader, 10);
    // Bytes read ahead into the buffer do not count.
    EXPECT_EQ(o.reader->GetCurSamplePosition(), 10);
    auto s = readInts(*o.reader, 20000);
    EXPECT_EQ(s[2 * 19999], 20009 << 16);
    EXPECT_EQ(o.reader->GetCurSamplePosition(), 20010);

    o.reader->ExtractData(10000, 30000);
    EXPECT_EQ(o.reader->GetAbsStartSample(), 10000);
    EXPECT_EQ(o.reader->GetNumSamples(), 20000);
    EXPECT_EQ(o.reader->GetCurSamplePosition(), 0);
    s = readInts(*o.reader, 1);
    EXPECT_EQ(s[0], 10000 << 16);
    EXPECT_EQ(o.reader->SetCurSamplePosition(99999), 20000);
    uint32_t delivered = 9;
    readInts(*o.reader, 4, &delivered);
    EXPECT_EQ(delivered, 0u);
    EXPECT_FALSE(o.reader->AudioDataReadErrorOccured());
    EXPECT_EQ(o.reader->SetCurSamplePosition(-5), 0);

    // A stop at or before the start means up to the end; the start is clamped.
    o.reader->ExtractData(49990, 0);
    EXPECT_EQ(o.reader->GetNumSamples(), 10);
    o.reader->ExtractData(90000, 100);
    EXPECT_EQ(o.reader->GetAbsStartSample(), 50000);
    EXPECT_EQ(o.reader->GetNumSamples(), 0);
}

TEST(WavFileRead, CuePointsBecomeMarkersOfTheExtractedRange) {
    TempDir dir;
    const Bytes data = chunk("data", Bytes(200000 * 4, 0));
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({})), cue({88200, 10, 200000, 44100, 150000}), data}));
    ASSERT_EQ(o.result, 0);
    // File order, no sorting; the point at the end of the data is outside.
    EXPECT_EQ(o.reader->GetMarkers(), (std::vector<uint64_t>{88200, 10, 44100, 150000}));
    o.reader->ExtractData(44100, 0);
    EXPECT_EQ(o.reader->GetMarkers(), (std::vector<uint64_t>{44100, 0, 105900}));
    o.reader->ExtractData(44100, 100000);
    EXPECT_EQ(o.reader->GetMarkers(), (std::vector<uint64_t>{44100, 0}));

    CWavFormat::CuePointData point;
    ASSERT_TRUE(o.reader->ReadCuePointData(1, point));
    EXPECT_EQ(point.dwIdentifier, 2u);
    EXPECT_EQ(point.dwSampleOffset, 10u);
    EXPECT_FALSE(o.reader->ReadCuePointData(5, point));

    auto skipped = openBytes(dir, riff({chunk("fmt ", fmtBody({})), cue({10}), data}), true);
    ASSERT_EQ(skipped.result, 0);
    EXPECT_TRUE(skipped.reader->GetMarkers().empty());
}

TEST(WavFileRead, InfoTextsAndTheId3Tag) {
    TempDir dir;
    const Bytes fmt = chunk("fmt ", fmtBody({}));
    const Bytes data = chunk("data", rampStereo16(4));
    const Bytes tag = id3Tag(L"Tag Title", {}, L"Tag Album");

    // ASCII INFO texts win over the tag; the tag fills what INFO leaves empty.
    auto o = openBytes(dir, riff({fmt, listInfo({{"INAM", "Info Title  "},
                                                 {"IART", "Info Artist"},
                                                 {"IGNR", "Jazz"},
                                                 {"IARL", "Hall"},
                                                 {"ISFT", "Recorder 1"},
                                                 {"ICRD", "2019-03-04"}},
                                                chunk("id3 ", tag)),
                                  data}));
    ASSERT_EQ(o.result, 0);
    MetadataTag* m = o.reader->GetMetadataTagPtr();
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataTitle), "Info Title");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataArtist), "Info Artist");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataAlbum), "Tag Album");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataGenre), "Jazz");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataLocation), "Hall");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataEncodingDevice), "Recorder 1");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecDate), "2019-03-04");

    // An INFO title with a non-ASCII byte is ignored and the tag's title used instead.
    o = openBytes(dir, riff({fmt, listInfo({{"INAM", "Caf\xE9"}}, chunk("id3 ", tag)), data}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "Tag Title");

    // A top-level "id3 " chunk after the data, with and without a LIST/INFO chunk.
    o = openBytes(dir, riff({fmt, listInfo({{"IART", "A"}}), data, chunk("id3 ", tag)}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "Tag Title");
    o = openBytes(dir, riff({fmt, data, chunk("id3 ", tag)}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "Tag Title");
    // ... and before the LIST chunk.
    o = openBytes(dir, riff({fmt, chunk("id3 ", tag), listInfo({{"IART", "A"}}), data}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), "Tag Title");

    // Skipping metadata reads nothing.
    o = openBytes(dir, riff({fmt, listInfo({{"INAM", "X"}}), data}), true);
    ASSERT_EQ(o.result, 0);
    EXPECT_TRUE(o.reader->GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
}

TEST(WavFileRead, RecordingDateFallsBackToTheFileTimeStamp) {
    TempDir dir;
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4))}));
    ASSERT_EQ(o.result, 0);
    const std::string date = o.reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataRecDate);
    ASSERT_EQ(date.size(), 10u);
    EXPECT_TRUE(o.reader->GetMetadataTagPtr()->IsRecDateAvailable()) << date;
}

TEST(WavFileRead, FrontCoverFromTheId3Chunk) {
    TempDir dir;
    const Bytes cover = fakeJpeg(3000);
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(4)),
                                  chunk("id3 ", id3Tag(L"T", cover))}));
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.reader->GetAttachedPictureSize(), 3000u);
    EXPECT_EQ(o.reader->GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataPictureFilePath),
              o.reader->GetFilePathW());
    Bytes out(3000);
    EXPECT_EQ(o.reader->ReadAttachedPicture(out.data(), 3000), 3000u);
    EXPECT_EQ(out, cover);
    // Closing forgets the picture.
    o.reader->CloseFile();
    EXPECT_EQ(o.reader->GetAttachedPictureSize(), 0u);
    EXPECT_EQ(o.reader->ReadAttachedPicture(out.data(), 3000), 0u);
}

TEST(WavFileRead, CloseResetsAndTheReaderCanBeReused) {
    TempDir dir;
    auto o = openBytes(dir, riff({chunk("fmt ", fmtBody({1, 1, 96000, 24})), cue({1}), chunk("data", Bytes(30, 0))}));
    ASSERT_EQ(o.result, 0);
    o.reader->CloseFile();
    EXPECT_FALSE(o.reader->IsFileOpen());
    EXPECT_EQ(o.reader->GetSampleRate(), 44100u);
    EXPECT_EQ(o.reader->GetNumChannels(), 2);
    EXPECT_EQ(o.reader->GetNumSamples(), 0);
    EXPECT_TRUE(o.reader->GetMarkers().empty());
    ASSERT_TRUE(testsupport::writeFile(dir.file("second.wav"),
                                       riff({chunk("fmt ", fmtBody({})), chunk("data", rampStereo16(3))})));
    EXPECT_EQ(o.reader->OpenFile(dir.wfile("second.wav")), 0);
    EXPECT_EQ(o.reader->GetNumSamples(), 3);
}

TEST(WavFileRead, HostileChunkSizesAndTruncatedFilesNeverCrash) {
    TempDir dir;
    const Bytes fmt = chunk("fmt ", fmtBody({}));
    const Bytes data = chunk("data", rampStereo16(16));
    // A cue chunk and a LIST chunk claiming nearly 4 GiB at the end of a small file.
    const Bytes cueChunk = cue({5, 6});
    const Bytes cueBody(cueChunk.begin() + 8, cueChunk.end());
    auto o = openBytes(dir, riff({fmt, data, chunk("cue ", cueBody, 0xFFFFFFF0)}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetMarkers(), (std::vector<uint64_t>{5, 6}));
    o = openBytes(dir, riff({fmt, data, chunk("LIST", text("INFOINAM"), 0xFFFFFFF0)}));
    ASSERT_EQ(o.result, 0);
    // An "id3 " chunk that holds no tag.
    o = openBytes(dir, riff({fmt, data, chunk("id3 ", text("ID3garbage"))}));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.reader->GetAttachedPictureSize(), 0u);

    // Every prefix of a complete file opens with a result of the table and reads safely.
    const Bytes full = riff({fmt, listInfo({{"INAM", "Title"}}), cue({3}), data, chunk("id3 ", id3Tag(L"T"))});
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        auto p = openBytes(dir, Bytes(full.begin(), full.begin() + n));
        ASSERT_TRUE(p.result == 0 || p.result == 3 || p.result == 4) << p.result;
        if (p.result == 0) readInts(*p.reader, 32);
    }
}

}  // namespace
