// The DSDIFF reader against files built chunk by chunk, tags written by mutagen, and
// ffprobe / ffmpeg as the outside peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "Id3TestTags.h"
#include "file/BinaryFile64.h"
#include "file/DsdiffFileRead.h"
#include "util/DsdUtil.h"

namespace th_test_file_dsdiff_file_read {

using namespace dsdfixture;
using testsupport::TempDir;

namespace {

std::string put(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

DsdiffFixture stereoFixture(size_t bytesPerChannel = 10000) {
    DsdiffFixture fixture;
    fixture.channels = noiseChannels(2, bytesPerChannel, 21);
    return fixture;
}

int openDff(CDsdiffFileRead& reader, const std::string& path) { return reader.OpenFile(testsupport::widen(path)); }

// Offset of the sound data: walks the top-level chunks to the "DSD " chunk.
size_t soundDataOffset(const Bytes& file) {
    size_t at = 16;
    while (at + 12 <= file.size()) {
        uint64_t size = 0;
        for (size_t i = 0; i < 8; ++i) size = (size << 8) | file[at + 4 + i];
        if (std::memcmp(file.data() + at, "DSD ", 4) == 0) return at + 12;
        at += 12 + static_cast<size_t>(size + (size & 1));
    }
    return 0;
}

std::pair<std::string, std::string> fileTimeStamp(const std::string& path) {
    CBinaryFile64 file(false);
    file.Open(testsupport::widen(path).c_str());
    char date[11], time[9];
    file.GetFileTimeStamp(date, time);
    return {std::string(date, 10), std::string(time, 8)};
}

TEST(DsdiffFileRead, ChunksAreFoundInAnyOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> order;
        std::vector<std::string> propOrder;
    };
    const std::vector<Case> cases = {
        {"as written", {"FVER", "PROP", "COMT", "DSD ", "DIIN", "ID3 "}, {"FS  ", "CHNL", "CMPR"}},
        {"sound before the properties", {"DSD ", "PROP", "FVER"}, {"FS  ", "CHNL", "CMPR"}},
        {"other chunks between, odd sizes padded", {"JUNK", "FVER", "ODD1", "PROP", "ODD2", "DSD ", "TAIL"},
         {"FS  ", "CHNL", "CMPR"}},
        {"local chunks reordered with others between", {"FVER", "PROP", "DSD "}, {"CMPR", "LSCO", "CHNL", "FS  "}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsdiffFixture fixture = stereoFixture();
        fixture.sampleRate = 5644800;
        fixture.order = c.order;
        fixture.propOrder = c.propOrder;
        const std::string path = put(dir, "o.dff", buildDsdiff(fixture));
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), 0);
        EXPECT_STREQ(reader.GetFormatUniqueID(), "DSDIFF");
        EXPECT_EQ(reader.GetSampleRate(), 5644800u);
        EXPECT_EQ(reader.GetNumChannels(), 2);
        EXPECT_EQ(reader.GetBitsPerSample(), 1);
        EXPECT_EQ(reader.GetChannelID(0), "SLFT");
        EXPECT_EQ(reader.GetChannelID(1), "SRGT");
        EXPECT_EQ(reader.GetNumSamples(), 8 * 10000);
        const auto got = readBytes(reader, 8 * 10000, 8 * 3000);
        EXPECT_EQ(got.channels, fixture.channels);
    }
}

TEST(DsdiffFileRead, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::function<void(DsdiffFixture&)> change;
        int result;
    };
    const std::vector<Case> cases = {
        {"not FRM8", [](DsdiffFixture& s) { s.formID = "FORM"; }, 4},
        {"form type not DSD", [](DsdiffFixture& s) { s.formType = "DST "; }, 4},
        {"no sound chunk", [](DsdiffFixture& s) { s.order = {"FVER", "PROP"}; }, 4},
        {"no FVER", [](DsdiffFixture& s) { s.order = {"PROP", "DSD "}; }, 3},
        {"no PROP", [](DsdiffFixture& s) { s.order = {"FVER", "DSD "}; }, 3},
        {"PROP not of type SND", [](DsdiffFixture& s) { s.propType = "SNDX"; }, 3},
        {"no FS", [](DsdiffFixture& s) { s.propOrder = {"CHNL", "CMPR"}; }, 3},
        {"no CHNL", [](DsdiffFixture& s) { s.propOrder = {"FS  ", "CMPR"}; }, 3},
        {"no CMPR", [](DsdiffFixture& s) { s.propOrder = {"FS  ", "CHNL"}; }, 3},
        {"no channels", [](DsdiffFixture& s) { s.channelCount = 0; }, 3},
        {"compressed DSD", [](DsdiffFixture& s) { s.compression = "DST "; }, 3},
        // More channels than can be buffered safely: refused before anything is sized.
        {"65 channels", [](DsdiffFixture& s) { s.channelCount = 65; }, 3},
        {"65535 channels", [](DsdiffFixture& s) { s.channelCount = 65535; }, 3},
        {"a sound size that is no size", [](DsdiffFixture& s) { s.soundSize = std::numeric_limits<uint64_t>::max(); }, 4},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsdiffFixture fixture = stereoFixture(100);
        c.change(fixture);
        const std::string path = put(dir, "r.dff", buildDsdiff(fixture));
        CDsdiffFileRead reader;
        EXPECT_EQ(openDff(reader, path), c.result);
        EXPECT_FALSE(reader.IsFileOpen());
        EXPECT_EQ(reader.GetNumSamples(), 0);
    }
    CDsdiffFileRead reader;
    EXPECT_EQ(openDff(reader, dir.file("missing.dff")), 2);
}

TEST(DsdiffFileRead, SoundSizeIsBoundedByTheFile) {
    struct Case {
        const char* name;
        uint64_t soundSize;
        int64_t samples;
        bool errorAtEnd;
    };
    const std::vector<Case> cases = {
        {"exact", 20000, 8 * 10000, false},
        {"2^62 bytes", 1ull << 62, 8 * 10000, true},
        {"one byte more than the file", 20001, 8 * 10000, true},
        {"part of a frame less", 19999, 8 * 9999, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsdiffFixture fixture = stereoFixture();
        fixture.order = {"FVER", "PROP", "DSD "};
        fixture.soundSize = c.soundSize;
        const std::string path = put(dir, "b.dff", buildDsdiff(fixture));
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), 0);
        EXPECT_EQ(reader.GetNumSamples(), c.samples);
        const auto got = readBytes(reader, 8 * 10100, 8 * 4000);
        EXPECT_EQ(static_cast<int64_t>(got.delivered), c.samples);
        EXPECT_EQ(slice(got.channels, 0, static_cast<size_t>(c.samples / 8)),
                  slice(fixture.channels, 0, static_cast<size_t>(c.samples / 8)));
        EXPECT_EQ(reader.AudioDataReadErrorOccured(), c.errorAtEnd);
    }
}

TEST(DsdiffFileRead, DeinterleavesEveryChannel) {
    TempDir dir;
    for (size_t channels : {1u, 2u, 3u, 6u}) {
        DsdiffFixture fixture;
        fixture.channels = noiseChannels(channels, 9001, static_cast<uint32_t>(channels));
        const std::string path = put(dir, "d.dff", buildDsdiff(fixture));
        for (uint32_t blockSize : {4096u, 7u}) {
            for (uint32_t step : {8u, 8u * 1000, 8u * 4096, 8u * 20000}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, block " << blockSize << ", step " << step);
                CDsdiffFileRead reader(blockSize);
                ASSERT_EQ(openDff(reader, path), 0);
                const int64_t total = reader.GetNumSamples();
                ASSERT_EQ(total, 8 * 9001);
                const auto got = readBytes(reader, static_cast<uint64_t>(total) + 8 * 16, step);
                EXPECT_EQ(slice(got.channels, 0, 9001), fixture.channels);
                EXPECT_EQ(slice(got.channels, 9001, 9017), Channels(channels, Bytes(16, kSilence)));
                EXPECT_EQ(static_cast<int64_t>(got.delivered), total);
                EXPECT_EQ(reader.GetCurSamplePosition(), total);
                EXPECT_FALSE(reader.AudioDataReadErrorOccured());
            }
        }
    }
}

TEST(DsdiffFileRead, RangesAndPositions) {
    TempDir dir;
    DsdiffFixture fixture;
    fixture.channels = noiseChannels(3, 12000, 31);
    const std::string path = put(dir, "x.dff", buildDsdiff(fixture));
    const int64_t total = 8 * 12000;
    struct Case {
        int64_t start, stop, wantStart, wantStop;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, total},       {8000, 40000, 8000, 40000}, {-9, total * 2, 0, total},
        {101, 50, 96, total},   {total, 0, total, total},   {total - 8, total + 1, total - 8, total},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " .. " << c.stop);
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), 0);
        reader.ExtractData(c.start, c.stop);
        EXPECT_EQ(reader.GetAbsStartSample(), c.wantStart);
        const int64_t n = reader.GetNumSamples();
        EXPECT_EQ(n, c.wantStop - c.wantStart);
        const auto got = readBytes(reader, static_cast<uint64_t>(n) + 8 * 24, 8 * 1500);
        EXPECT_EQ(static_cast<int64_t>(got.delivered), n);
        EXPECT_EQ(slice(got.channels, 0, static_cast<size_t>(n / 8)),
                  slice(fixture.channels, static_cast<size_t>(c.wantStart / 8), static_cast<size_t>(c.wantStop / 8)));
        EXPECT_EQ(slice(got.channels, static_cast<size_t>(n / 8), static_cast<size_t>(n / 8) + 24),
                  Channels(3, Bytes(24, kSilence)));
    }
    // Positions inside a range.
    CDsdiffFileRead reader;
    ASSERT_EQ(openDff(reader, path), 0);
    reader.ExtractData(8 * 500, 8 * 11000);
    const int64_t n = reader.GetNumSamples();
    for (int64_t asked : {int64_t{0}, int64_t{8}, int64_t{8 * 777 + 5}, n - 8, n, n + 100, int64_t{-3}}) {
        SCOPED_TRACE(asked);
        const int64_t landed = std::clamp<int64_t>(asked, 0, n) / 8 * 8;
        EXPECT_EQ(reader.SetCurSamplePosition(asked), landed);
        const auto got = readBytes(reader, 8 * 300, 8 * 100);
        const int64_t available = std::min<int64_t>(8 * 300, n - landed);
        EXPECT_EQ(static_cast<int64_t>(got.delivered), available);
        const size_t from = static_cast<size_t>((8 * 500 + landed) / 8);
        EXPECT_EQ(slice(got.channels, 0, static_cast<size_t>(available / 8)),
                  slice(fixture.channels, from, from + static_cast<size_t>(available / 8)));
        EXPECT_EQ(reader.GetCurSamplePosition(), landed + available);
    }
}

TEST(DsdiffFileRead, FloatFormAgreesWithTheByteForm) {
    TempDir dir;
    DsdiffFixture fixture;
    fixture.channels = {signalIn(7000, {{10, 2000}, {4000, 5000}}, 2), noise(7000, 3)};
    const std::string path = put(dir, "f.dff", buildDsdiff(fixture));
    for (uint32_t blockSize : {4096u, 0u}) {
        SCOPED_TRACE(blockSize);
        CDsdiffFileRead bytesReader(blockSize), floatReader(blockSize);
        ASSERT_EQ(openDff(bytesReader, path), 0);
        ASSERT_EQ(openDff(floatReader, path), 0);
        for (auto* r : {&bytesReader, &floatReader}) {
            r->ExtractData(8 * 33, 8 * 6900);
            r->SetCurSamplePosition(8 * 100);
        }
        const uint32_t offset = 8 * 5;
        for (uint32_t step : {8u * 700, 8u * 4096, 8u * 3000}) {
            SCOPED_TRACE(step);
            Bytes b0(offset / 8 + step / 8, 0), b1(offset / 8 + step / 8, 0);
            uint8_t* bp[2] = {b0.data(), b1.data()};
            std::vector<float> f0(offset + step, 5.0f), f1(offset + step, 5.0f);
            float* fp[2] = {f0.data(), f1.data()};
            EXPECT_EQ(bytesReader.ReadAudioData(bp, step, offset), floatReader.ReadAudioData(fp, step, offset));
            std::vector<float> e0(offset + step, 5.0f), e1(offset + step, 5.0f);
            const uint8_t* src[2] = {b0.data() + offset / 8, b1.data() + offset / 8};
            float* dst[2] = {e0.data(), e1.data()};
            CDsdUtil::ByteToFloatSamples(src, dst, step / 8, 2, offset);
            EXPECT_EQ(f0, e0);
            EXPECT_EQ(f1, e1);
        }
    }
}

TEST(DsdiffFileRead, EditedMasterTextsStandInForAMissingID3Tag) {
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(4000);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    DsdiffFixture fixture = stereoFixture(3000);
    fixture.title = "Edited Title  ";
    fixture.artist = "Artist \xC3\xA9";
    fixture.comments = {{2014, 3, 5, 10, 7, 0, 0, "recorded"}};
    const std::string path = put(dir, "m.dff", buildDsdiff(fixture));
    {
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), 0);
        const MetadataTag* tag = reader.GetMetadataTagPtr();
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataTitle), L"Edited Title");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataArtist), L"Artist \u00e9");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), L"2014-03-05");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecTime), L"10:07:00");
        EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
        id3test::Bytes none(10, 1);
        EXPECT_EQ(reader.ReadAttachedPicture(none.data(), 10), 0u);
    }
    if (testsupport::haveProgram("ffprobe")) {
        // ffprobe reads the same texts from the edited-master chunk.
        ProbeResult p = probe(path);
        EXPECT_EQ(p.tags["title"], "Edited Title  ");
        EXPECT_EQ(p.tags["artist"], "Artist \xC3\xA9");
    }
    // With an ID3 chunk the texts come from the tag only; the first comment still dates.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string tagged = put(dir, "t" + std::to_string(version) + ".dff", buildDsdiff(fixture));
        ASSERT_EQ(tagWithMutagen("mutagen.dsdiff", "DSDIFF", tagged, coverPath, version), "");
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, tagged), 0);
        const MetadataTag* tag = reader.GetMetadataTagPtr();
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataTitle), L"Tag Title \u00e9");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataArtist), L"Tag Artist");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataAlbum), L"Tag Album");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), L"2014-03-05");
        EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataPictureFilePath), testsupport::widen(tagged));
        ASSERT_EQ(reader.GetAttachedPictureSize(), cover.size());
        id3test::Bytes picture(cover.size());
        EXPECT_EQ(reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size())), cover.size());
        EXPECT_EQ(picture, cover);
        std::vector<wchar_t> lyrics(reader.GetLyricsSize() + 1, L'x');
        ASSERT_GT(reader.ReadLyrics(lyrics.data(), static_cast<uint32_t>(lyrics.size())), 0u);
        EXPECT_EQ(std::wstring(lyrics.data()), L"first line\nsecond line");
        const auto got = readBytes(reader, 8 * 3000, 8 * 1000);
        EXPECT_EQ(got.channels, fixture.channels);
    }
    // Nothing of it when metadata is skipped.
    CDsdiffFileRead reader;
    reader.m_skipMetaData = true;
    ASSERT_EQ(openDff(reader, path), 0);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
    EXPECT_FALSE(reader.GetMetadataTagPtr()->IsRecDateAvailable());
}

TEST(DsdiffFileRead, FirstCommentGivesTheRecordingDateAndTime) {
    struct Case {
        DsdiffComment first;
        const wchar_t* date;  // null: the file's time stamp
        const wchar_t* time;
    };
    const std::vector<Case> cases = {
        {{2014, 3, 5, 10, 7}, L"2014-03-05", L"10:07:00"},
        {{2014, 3, 0, 10, 7}, L"2014-03-  ", L"  :  :  "},
        {{2014, 0, 5, 10, 7}, L"2014-  -  ", L"  :  :  "},
        {{1999, 12, 31, 23, 59}, L"1999-12-31", L"23:59:00"},
        {{0, 3, 5, 10, 7}, nullptr, nullptr},  // blank, so the file's time stamp stands in
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.year * 10000 + c.first.month * 100 + c.first.day);
        DsdiffFixture fixture = stereoFixture(100);
        fixture.comments = {c.first, {2001, 1, 1, 1, 1, 3, 2, "Second Machine"}};
        const std::string path = put(dir, "c.dff", buildDsdiff(fixture));
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), 0);
        const MetadataTag* tag = reader.GetMetadataTagPtr();
        if (c.date != nullptr) {
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), c.date);
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecTime), c.time);
        } else {
            const auto [date, time] = fileTimeStamp(path);
            EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataRecDate), date);
            EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataRecTime), time);
        }
    }
}

TEST(DsdiffFileRead, CommentsAndTheEncodingDevice) {
    TempDir dir;
    DsdiffFixture fixture = stereoFixture(100);
    fixture.comments = {
        {2020, 2, 3, 4, 5, 0, 0, "general"},
        {2020, 2, 3, 4, 5, 3, 2, "First Machine"},
        {2020, 2, 3, 4, 5, 3, 1, "operator, not a machine"},
        {2021, 6, 7, 8, 9, 3, 2, "Last Machine!"},  // odd length: padded
        {2022, 1, 1, 0, 0, 1, 2, "a channel comment"},
    };
    const std::string path = put(dir, "k.dff", buildDsdiff(fixture));
    CDsdiffFileRead reader;
    ASSERT_EQ(openDff(reader, path), 0);
    EXPECT_EQ(reader.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataEncodingDevice), L"Last Machine!");
    const int64_t before = reader.GetCurSamplePosition();
    DsdiffCommentHeader header;
    char text[64];
    EXPECT_EQ(reader.ReadComment(&header, text, sizeof text, 3), 13u);
    EXPECT_STREQ(text, "Last Machine!");
    EXPECT_EQ(header.year, 2021);
    EXPECT_EQ(header.month, 6);
    EXPECT_EQ(header.day, 7);
    EXPECT_EQ(header.hour, 8);
    EXPECT_EQ(header.minutes, 9);
    EXPECT_EQ(header.commentType, 3);
    EXPECT_EQ(header.commentReference, 2);
    EXPECT_EQ(header.textLength, 13u);
    // A small buffer takes what fits, terminated.
    char small[5];
    EXPECT_EQ(reader.ReadComment(&header, small, sizeof small, 4), 4u);
    EXPECT_STREQ(small, "a ch");
    // No such comment: header and buffer cleared.
    EXPECT_EQ(reader.ReadComment(&header, text, sizeof text, 5), 0u);
    EXPECT_EQ(header.year, 0);
    EXPECT_STREQ(text, "");
    // The sample position is left as it was.
    EXPECT_EQ(reader.GetCurSamplePosition(), before);
    const auto got = readBytes(reader, 8 * 100, 8 * 100);
    EXPECT_EQ(got.channels, fixture.channels);
}

TEST(DsdiffFileRead, TrackStartAndIndexMarksBecomeMarkers) {
    TempDir dir;
    DsdiffFixture fixture;
    fixture.sampleRate = 2822400;
    fixture.channels = noiseChannels(2, 4 * 2822400 / 8, 41);  // 4 seconds
    const uint32_t rate = fixture.sampleRate;
    fixture.marks = {
        {0, 0, 0, 0, 0, 0},                        // track start at 0
        {0, 0, 1, 800, 0, 4},                      // index at 1 s + 800
        {0, 0, 2, 0, -16, 0},                      // negative offset
        {0, 0, 2, 0, 0, 1},                        // type 1: not a marker
        {0, 0, 3, 0, 0, 2},                        // type 2: not a marker
        {0, 0, 4, 0, 0, 0},                        // at the end of the data: dropped
        {1, 0, 0, 0, 0, 4},                        // an hour on: dropped
        {0, 0, 0, 5 * rate, -static_cast<int32_t>(rate), 4},  // samples 5 s, offset -1 s: 4 s, dropped
        {0, 0, 3, 7, 0, 4, 0, 0, "odd text"},
    };
    fixture.title = "t";
    const std::string path = put(dir, "mk.dff", buildDsdiff(fixture));
    CDsdiffFileRead reader;
    ASSERT_EQ(openDff(reader, path), 0);
    const std::vector<uint64_t> all = {0, rate + 800, 2ull * rate - 16, 3ull * rate + 7};
    EXPECT_EQ(reader.GetMarkers(), all);
    // Relative to a new range start; those outside the range are dropped.
    reader.ExtractData(rate, 3ll * rate);
    EXPECT_EQ(reader.GetMarkers(), (std::vector<uint64_t>{800, uint64_t{rate} - 16}));
    reader.ExtractData(2ll * rate, 0);
    EXPECT_EQ(reader.GetMarkers(), (std::vector<uint64_t>{uint64_t{rate} + 7}));

    CDsdiffFileRead skipping;
    skipping.m_skipMetaData = true;
    ASSERT_EQ(openDff(skipping, path), 0);
    EXPECT_TRUE(skipping.GetMarkers().empty());
}

TEST(DsdiffFileRead, DirectReadingOfMonoTrackFiles) {
    TempDir dir;
    DsdiffFixture mono;
    mono.channels = {noise(50000, 51)};
    mono.channelCount = 1;
    const std::string path = put(dir, "track.dff", buildDsdiff(mono));
    {
        CDsdiffFileRead reader(0);
        ASSERT_EQ(openDff(reader, path), 0);
        EXPECT_EQ(reader.GetBlockSize(), 0u);
        reader.ExtractData(8 * 100, 8 * 49000);
        const auto got = readBytes(reader, 8 * 49000, 8 * 7777);
        EXPECT_EQ(got.delivered, 8u * 48900);
        EXPECT_EQ(slice(got.channels, 0, 48900), slice(mono.channels, 100, 49000));
        EXPECT_EQ(slice(got.channels, 48900, 49000), Channels(1, Bytes(100, kSilence)));
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
        EXPECT_EQ(reader.SetCurSamplePosition(8 * 10), 8 * 10);
        EXPECT_EQ(readBytes(reader, 8 * 10, 8 * 10).channels, slice(mono.channels, 110, 120));
    }
    // A stereo file asked to be read directly is read through the buffer instead.
    const DsdiffFixture stereo = stereoFixture(3000);
    const std::string stereoPath = put(dir, "stereo.dff", buildDsdiff(stereo));
    CDsdiffFileRead reader(0);
    ASSERT_EQ(openDff(reader, stereoPath), 0);
    EXPECT_EQ(readBytes(reader, 8 * 3000, 8 * 1000).channels, stereo.channels);
}

// A file cut while it is being read (a track file of a recording that another process
// shortens): the read comes up short, the error flag is set, silence follows.
TEST(DsdiffFileRead, AShortReadSetsTheErrorFlag) {
    TempDir dir;
    for (size_t channels : {1u, 2u}) {
        for (uint32_t blockSize : {0u, 4096u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, block " << blockSize);
            DsdiffFixture fixture;
            fixture.channels = noiseChannels(channels, 20000, 61);
            fixture.order = {"FVER", "PROP", "DSD "};
            const Bytes file = buildDsdiff(fixture);
            const std::string path = put(dir, "short.dff", file);
            CDsdiffFileRead reader(blockSize);
            ASSERT_EQ(openDff(reader, path), 0);
            // Cut inside a frame after 5000 frames and a byte.
            const size_t keep = soundDataOffset(file) + channels * 5000 + 1;
            std::filesystem::resize_file(path, keep);
            const auto got = readBytes(reader, 8 * 20000, 8 * 3000);
            const size_t frames = channels == 1 ? 5001 : 5000;
            EXPECT_EQ(got.delivered, 8u * frames);
            EXPECT_EQ(slice(got.channels, 0, frames), slice(fixture.channels, 0, frames));
            EXPECT_EQ(slice(got.channels, frames, 20000), Channels(channels, Bytes(20000 - frames, kSilence)));
            EXPECT_TRUE(reader.AudioDataReadErrorOccured());
            EXPECT_EQ(reader.GetCurSamplePosition(), static_cast<int64_t>(8 * frames));
        }
    }
}

TEST(DsdiffFileRead, TruncatedFilesOpenOrReadWhatIsThereThenSilence) {
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(3000);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    DsdiffFixture fixture = stereoFixture(6000);
    fixture.order = {"FVER", "PROP", "COMT", "DSD "};
    fixture.comments = {{2014, 3, 5, 10, 7, 0, 0, "c"}};
    const std::string full = put(dir, "full.dff", buildDsdiff(fixture));
    ASSERT_EQ(tagWithMutagen("mutagen.dsdiff", "DSDIFF", full, coverPath, 3), "");
    const Bytes whole = testsupport::readFile(full);
    const size_t data = soundDataOffset(whole);
    ASSERT_GT(data, 0u);
    struct Case {
        const char* name;
        size_t cut;
        int result;
        size_t frames;
        bool error;
    };
    const std::vector<Case> cases = {
        {"empty", 0, 4, 0, false},
        {"inside the form header", 12, 4, 0, false},
        {"inside FVER", 20, 3, 0, false},
        {"inside PROP", 60, 3, 0, false},
        {"inside the sound chunk header", data - 4, 4, 0, false},
        {"no sound data", data, 0, 0, true},
        {"at a frame", data + 2 * 2500, 0, 2500, true},
        {"inside a frame", data + 2 * 2500 + 1, 0, 2500, true},
        {"inside the ID3 chunk", whole.size() - 500, 0, 6000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(dir, "cut.dff", Bytes(whole.begin(), whole.begin() + static_cast<long>(c.cut)));
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(reader.GetNumSamples(), static_cast<int64_t>(8 * c.frames));
        const auto got = readBytes(reader, 8 * 6100, 8 * 1024);
        EXPECT_EQ(got.delivered, 8 * c.frames);
        EXPECT_EQ(slice(got.channels, 0, c.frames), slice(fixture.channels, 0, c.frames));
        EXPECT_EQ(slice(got.channels, c.frames, 6100), Channels(2, Bytes(6100 - c.frames, kSilence)));
        EXPECT_EQ(reader.AudioDataReadErrorOccured(), c.error);
        id3test::Bytes picture(reader.GetAttachedPictureSize());
        reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size()));
    }
}

TEST(DsdiffFileRead, FfprobeAndFfmpegAgree) {
    if (!testsupport::haveProgram("ffprobe") || !testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(2000);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    auto make = [](size_t channels, uint32_t rate, size_t bytes) {
        DsdiffFixture s;
        s.sampleRate = rate;
        for (size_t c = 0; c < channels; ++c) {
            const size_t shift = 700 * c;
            s.channels.push_back(
                signalIn(bytes, {{30 + shift, 2500 + shift}, {5000, 5300}, {7100 + shift, bytes}}, uint32_t(c + 5)));
        }
        return s;
    };
    struct Case {
        const char* name;
        DsdiffFixture fixture;
        bool tag;
    };
    std::vector<Case> cases;
    cases.push_back({"stereo DSD64 with chunks after the sound", make(2, 2822400, 12000), false});
    cases.back().fixture.title = "Peer Title";
    cases.back().fixture.comments = {{2014, 3, 5, 10, 7, 0, 0, "x"}};
    cases.back().fixture.order = {"FVER", "PROP", "DSD ", "DIIN", "COMT"};
    cases.push_back({"mono DSD128", make(1, 5644800, 9000), false});
    cases.push_back({"6 channels DSD64", make(6, 2822400, 8500), false});
    cases.push_back({"stereo with a mutagen tag", make(2, 2822400, 10000), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(dir, "peer.dff", buildDsdiff(c.fixture));
        if (c.tag) {
            ASSERT_EQ(tagWithMutagen("mutagen.dsdiff", "DSDIFF", path, coverPath, 4), "");
        }
        CDsdiffFileRead reader;
        ASSERT_EQ(openDff(reader, path), 0);
        const ProbeResult p = probe(path);
        ASSERT_TRUE(p.ok) << p.output;
        EXPECT_EQ(p.channels, reader.GetNumChannels());
        EXPECT_EQ(p.sampleRate, static_cast<int64_t>(reader.GetSampleRate()));
        EXPECT_EQ(p.dsdSamples, reader.GetNumSamples());
        if (!c.fixture.title.empty()) {
            EXPECT_EQ(p.tags.at("title"), reader.GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle));
        }
        const auto ours = readBytes(reader, static_cast<uint64_t>(reader.GetNumSamples()), 8 * 4096);
        const auto theirs = ffmpegDecode(path, p.channels);
        for (size_t ch = 0; ch < ours.channels.size(); ++ch) {
            SCOPED_TRACE(ch);
            EXPECT_EQ(compareSilence(ours.channels[ch], theirs[ch]), "");
        }
    }
}

}  // namespace

namespace {

// Damaged bytes in the chunk headers, the metadata chunks and the tag: every open either fails
// cleanly or gives a reader whose counts stay inside the file and whose reads end in silence.
TEST(DsdiffFileRead, RandomDamageIsHandled) {
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(600);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    DsdiffFixture fixture = stereoFixture(2000);
    fixture.order = {"FVER", "PROP", "COMT", "DIIN", "DSD "};
    fixture.title = "title";
    fixture.artist = "artist";
    fixture.marks = {{0, 0, 0, 100, 0, 0}, {0, 0, 0, 900, 0, 4, 0, 0, "m"}};
    fixture.comments = {{2014, 3, 5, 10, 7, 3, 2, "machine"}, {2015, 1, 1, 1, 1, 0, 0, "x"}};
    const std::string original = put(dir, "o.dff", buildDsdiff(fixture));
    ASSERT_EQ(tagWithMutagen("mutagen.dsdiff", "DSDIFF", original, coverPath, 3), "");
    const Bytes whole = testsupport::readFile(original);
    const size_t data = soundDataOffset(whole);
    ASSERT_GT(data, 0u);
    const Bytes changes = noise(4 * 400, 99);
    for (size_t i = 0; i < 400; ++i) {
        Bytes damaged = whole;
        for (size_t k = 0; k < 3; ++k) {
            const size_t pick = (changes[4 * i + k] * 2654435761u + i * 40503u);
            // Before the samples, or in the ID3 chunk after them.
            const size_t at = i % 2 == 0 ? pick % data : data + 4000 + pick % (damaged.size() - data - 4000);
            damaged[at] = changes[4 * i + 3 - k];
        }
        const std::string path = put(dir, "d.dff", damaged);
        CDsdiffFileRead reader;
        const int result = openDff(reader, path);
        ASSERT_TRUE(result == 0 || result == 3 || result == 4) << result;
        if (result != 0) continue;
        EXPECT_LE(reader.GetNumSamples(), static_cast<int64_t>(8 * damaged.size()));
        readBytes(reader, static_cast<uint64_t>(std::min<int64_t>(reader.GetNumSamples(), 8 * 40000)) + 64, 8 * 1000);
        reader.ExtractData(8 * 100, 8 * 1500);
        readBytes(reader, 8 * 1500, 8 * 700);
        for (uint16_t c = 0; c < 3; ++c) {
            DsdiffCommentHeader header;
            char text[32];
            reader.ReadComment(&header, text, sizeof text, c);
        }
        id3test::Bytes picture(std::min<uint32_t>(reader.GetAttachedPictureSize(), 1u << 20));
        reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size()));
    }
}

}  // namespace

}  // namespace th_test_file_dsdiff_file_read
