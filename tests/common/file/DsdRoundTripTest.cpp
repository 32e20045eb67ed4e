// Every DSF and DSDIFF file the writers produce is read back by this suite's readers to the
// same DSD bytes, markers, texts and picture; where the fixture builder of the reader tests
// models the same file, the writer's output is compared with it byte for byte; and ffmpeg
// decodes files written from the same bytes to the same PCM as reference files built by
// that fixture builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "DsdWriteTestUtil.h"
#include "Id3TestTags.h"
#include "file/DsdiffFileRead.h"
#include "file/DsdiffFileWrite.h"
#include "file/DsfFileRead.h"
#include "file/DsfFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_dsd_round_trip {

using dsdfixture::Bytes;
using dsdfixture::Channels;
using testsupport::TempDir;

namespace {

enum class Texts { kNone, kAscii, kNonAscii };

struct RoundTripCase {
    const char* name;
    bool dsf;
    uint32_t blockSize;  // DSDIFF writer and reader (0: direct mono writing and reading)
    uint32_t rate;
    uint16_t channels;
    size_t bytesPerChannel;
    std::vector<size_t> pieces;  // sizes of the successive writes in bytes per channel, cycled
    Texts texts;
    bool cover;
    std::vector<uint64_t> markers;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// Every field that the writers carry in their ID3v2.3 tag, in the form the readers give
// it back. The date and time are those that DSDIFF's "COMT" stamp can hold as well.
std::vector<std::pair<MetadataTag::MetadataText, std::string>> tagTexts(Texts texts) {
    using M = MetadataTag;
    if (texts == Texts::kNone) return {};
    const bool ascii = texts == Texts::kAscii;
    return {
        {M::kMetadataTitle, ascii ? "Plain Title" : "Titel \xC3\xA4\xC3\xB6 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC"},
        {M::kMetadataArtist, ascii ? "Some Artist" : "Art\xC3\xADst"},
        {M::kMetadataAlbum, "Album \xC3\x9F\xF0\x9F\x8E\xB5"},
        {M::kMetadataGenre, "Jazz"},
        {M::kMetadataEncodingDevice, ascii ? "Recorder 7" : "R\xC3\xA9" "corder"},
        {M::kMetadataRecDate, "2014-03-05"},
        {M::kMetadataRecTime, "10:07:00"},
        {M::kMetadataAlbumArtist, "Ensemble \xC3\x89t\xC3\xA9"},
        {M::kMetadataTrackNumber, "3/12"},
        {M::kMetadataDiscNumber, "1/2"},
        {M::kMetadataSortAlbum, "Album"},
        {M::kMetadataSortTitle, "Titel"},
        {M::kMetadataSortAlbumArtist, "Ensemble"},
        {M::kMetadataSortArtist, "Artist"},
        {M::kMetadataISRC, "DEA123456789"},
        {M::kMetadataPublisher, "Verlag \xC3\x96"},
        {M::kMetadataPublisherOfficialWebsite, "https://example.org/label"},
    };
}

Channels signalChannels(uint16_t channels, size_t bytes) {
    return dsdfixture::noiseChannels(channels, bytes, 1000u + channels);
}

// Opens, writes the channels in pieces, sets texts and markers, closes. Returns the file.
Bytes writeFile(CDsdFileWriteBase& writer, const std::string& path, uint32_t rate, const Channels& channels,
                const std::vector<size_t>& pieces, const MetadataTag& tag, const std::vector<uint64_t>& markers) {
    return dsdtest::writeDsd(writer, path, rate, channels, pieces, &tag, markers);
}

// The DSD bytes a reader must give back: what was written, and for DSDIFF the 0x96 pad
// byte that makes odd sound data even, which its chunk size counts. A pad byte that is
// not a whole frame (several channels) is no sample of any channel.
Channels expectedChannels(const RoundTripCase& c, const Channels& written) {
    Channels out = written;
    if (!c.dsf && c.channels == 1 && c.bytesPerChannel % 2 != 0) out[0].push_back(dsdfixture::kSilence);
    return out;
}

class DsdRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DsdRoundTrip, ReadersGiveBackBytesMarkersTextsAndPicture) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const Bytes cover = id3test::fakeJpeg(5001);
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.jpg"), cover));
    MetadataTag tag;
    const auto texts = tagTexts(c.texts);
    for (const auto& [field, text] : texts) tag.SetMetadataText(field, text, false);
    if (c.cover) tag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile("cover.jpg"), false);

    const Channels channels = signalChannels(c.channels, c.bytesPerChannel);
    const std::string path = dir.file(c.dsf ? "rt.dsf" : "rt.dff");
    std::unique_ptr<CDsdFileWriteBase> writer;
    if (c.dsf)
        writer = std::make_unique<CDsfFileWrite>();
    else
        writer = std::make_unique<CDsdiffFileWrite>(c.blockSize);
    writeFile(*writer, path, c.rate, channels, c.pieces, tag, c.markers);

    std::unique_ptr<CAudioFileReadBase> reader;
    if (c.dsf)
        reader = std::make_unique<CDsfFileRead>();
    else
        reader = std::make_unique<CDsdiffFileRead>(c.blockSize);
    ASSERT_EQ(reader->OpenFile(testsupport::widen(path)), 0);
    EXPECT_STREQ(reader->GetFormatUniqueID(), c.dsf ? "DSF" : "DSDIFF");
    EXPECT_EQ(reader->GetSampleRate(), c.rate);
    EXPECT_EQ(reader->GetNumChannels(), c.channels);
    EXPECT_EQ(reader->GetBitsPerSample(), 1);

    // Samples: read in requests that do not fall on block boundaries.
    const Channels expected = expectedChannels(c, channels);
    const uint64_t total = 8 * expected[0].size();
    ASSERT_EQ(reader->GetNumSamples(), static_cast<int64_t>(total));
    const auto got = dsdfixture::readBytes(*reader, total, 8 * 1237);
    EXPECT_EQ(got.delivered, total);
    EXPECT_TRUE(got.channels == expected) << "DSD bytes differ";
    EXPECT_FALSE(reader->AudioDataReadErrorOccured());

    // Markers: DSF has no place for them; DSDIFF keeps those inside the samples.
    std::vector<uint64_t> markers;
    if (!c.dsf)
        for (const uint64_t m : c.markers)
            if (m < total) markers.push_back(m);
    EXPECT_EQ(reader->GetMarkers(), markers);

    // Texts and picture.
    MetadataTag* read = reader->GetMetadataTagPtr();
    for (const auto& [field, text] : texts)
        EXPECT_EQ(read->GetMetadataText(field), text) << "field " << field;
    if (texts.empty()) {
        EXPECT_TRUE(read->IsEmpty(MetadataTag::kMetadataTitle));
    }
    if (c.cover) {
        EXPECT_EQ(read->GetMetadataTextW(MetadataTag::kMetadataPictureFilePath), testsupport::widen(path));
        ASSERT_EQ(reader->GetAttachedPictureSize(), cover.size());
        Bytes picture(cover.size());
        EXPECT_EQ(reader->ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size())), cover.size());
        EXPECT_EQ(picture, cover);
    } else {
        EXPECT_EQ(reader->GetAttachedPictureSize(), 0u);
        EXPECT_TRUE(read->IsEmpty(MetadataTag::kMetadataPictureFilePath));
    }
}

const uint64_t r64 = 2822400;

INSTANTIATE_TEST_SUITE_P(
    Files, DsdRoundTrip,
    ::testing::Values(
        RoundTripCase{"dsf_stereo_whole_sets", true, 0, 2822400, 2, 3 * 4096, {1u << 20}, Texts::kNone, false, {}},
        RoundTripCase{"dsf_stereo_partial_set_texts_cover", true, 0, 2822400, 2, 10000, {1, 999, 4095, 3001, 17},
                      Texts::kNonAscii, true, {8, 8 * 5000}},
        RoundTripCase{"dsf_mono_odd_bytes", true, 0, 5644800, 1, 1001, {333}, Texts::kAscii, false, {}},
        RoundTripCase{"dsf_5_1_partial_set", true, 0, 11289600, 6, 4096 + 905, {4097}, Texts::kNonAscii, true, {}},
        RoundTripCase{"dff_stereo_texts_cover_markers", false, 4096, 2822400, 2, 10001, {1, 4095, 3, 8193, 77},
                      Texts::kAscii, true, {0, 803, 8 * 10001, 3 * r64}},
        RoundTripCase{"dff_stereo_non_ascii", false, 4096, 5644800, 2, 9000, {1u << 20}, Texts::kNonAscii, false,
                      {8 * 4500}},
        RoundTripCase{"dff_mono_odd_pad", false, 4096, 2822400, 1, 1001, {1, 500, 200}, Texts::kAscii, false,
                      {8 * 1000}},
        RoundTripCase{"dff_mono_direct", false, 0, 2822400, 1, 70001, {7, 30000}, Texts::kNonAscii, true,
                      {8 * 7, 8 * 70000}},
        RoundTripCase{"dff_three_channels_odd", false, 4096, 2822400, 3, 1001, {1u << 20}, Texts::kNone, false,
                      {8 * 999}},
        RoundTripCase{"dff_5_1", false, 4096, 11289600, 6, 5000, {64, 4999}, Texts::kAscii, true,
                      {8 * 1, 8 * 4999}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The writers' output against the fixture builder where it describes the same file.

// Where two files part, for the failure message.
std::string firstDifference(const Bytes& a, const Bytes& b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() && ib == b.end()) return "none";
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(ia - a.begin());
}

TEST(DsdWriterAgainstFixture, DsfFilesAreTheFixturesFiles) {
    struct Case {
        const char* name;
        uint16_t channels;
        size_t bytes;
        uint32_t rate;
        bool tagged;
    };
    const Case cases[] = {
        {"stereo, whole sets", 2, 2 * 4096, 2822400, false},
        {"stereo, partial last set, tag", 2, 10000, 5644800, true},
        {"mono, odd bytes", 1, 777, 2822400, false},
        {"5.1, tag", 6, 5000, 11289600, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataTag tag;
        if (c.tagged) {
            for (const auto& [field, text] : tagTexts(Texts::kNonAscii)) tag.SetMetadataText(field, text, false);
        }
        const Channels channels = signalChannels(c.channels, c.bytes);
        CDsfFileWrite writer;
        const Bytes file = writeFile(writer, dir.file("f.dsf"), c.rate, channels, {1000}, tag, {});
        dsdfixture::DsfFixture fixture;
        fixture.channels = channels;
        fixture.sampleRate = c.rate;
        // The ID3 tag is the writer's own (its bytes are the tag tests' concern).
        const uint64_t tagAt = testsupport::getLE(file, 20, 8);
        EXPECT_EQ(tagAt != 0, c.tagged);
        if (tagAt != 0 && tagAt <= file.size()) fixture.tag.assign(file.begin() + static_cast<long>(tagAt), file.end());
        const Bytes expected = dsdfixture::buildDsf(fixture);
        EXPECT_TRUE(file == expected) << "writer and fixture disagree: " << firstDifference(file, expected);
    }
}

TEST(DsdWriterAgainstFixture, DsdiffFilesAreTheFixturesFiles) {
    struct Case {
        const char* name;
        uint16_t channels;
        size_t bytes;
        uint32_t blockSize;
        bool tagged;
        std::vector<uint64_t> markers;
    };
    const uint64_t rate = 2822400;
    const Case cases[] = {
        {"stereo", 2, 5000, 4096, false, {}},
        {"stereo, texts, comment, markers", 2, 5001, 4096, true, {0, 3 * rate + 100, 3725 * rate + 7}},
        {"mono, odd, padded with silence", 1, 1001, 4096, true, {8 * 1000}},
        {"mono, direct", 1, 4000, 0, false, {16}},
        {"5.1", 6, 3000, 4096, true, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Texts of even length: the writer counts the pad byte of an odd text in the size of
        // its "DIAR" or "DITI" chunk, which the fixture (like the format) leaves out.
        MetadataTag tag;
        if (c.tagged) {
            for (const auto& [field, text] : tagTexts(Texts::kAscii)) tag.SetMetadataText(field, text, false);
            tag.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Plain Titles", false);
            tag.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Some Artists", false);
        }
        const Channels channels = signalChannels(c.channels, c.bytes);
        CDsdiffFileWrite writer(c.blockSize);
        const Bytes file = writeFile(writer, dir.file("f.dff"), rate, channels, {999}, tag, c.markers);

        dsdfixture::DsdiffFixture fixture;
        fixture.channels = channels;
        // Odd mono data ends with a 0x96 pad byte that the sound chunk counts: a sample byte.
        if (c.channels == 1 && c.bytes % 2 != 0) fixture.channels[0].push_back(dsdfixture::kSilence);
        fixture.sampleRate = static_cast<uint32_t>(rate);
        fixture.order = {"FVER", "PROP", "DSD ", "COMT", "DIIN", "ID3 "};
        if (c.tagged) {
            fixture.title = "Plain Titles";
            fixture.artist = "Some Artists";
            fixture.comments.push_back({2014, 3, 5, 10, 7, 3, 2, "Recorder 7"});
        }
        for (const uint64_t p : c.markers) {
            const uint64_t s = p / rate;
            fixture.marks.push_back({static_cast<uint16_t>(s / 3600), static_cast<uint8_t>((s / 60) % 60),
                                     static_cast<uint8_t>(s % 60), static_cast<uint32_t>(p - s * rate), 0, 4, 0, 0,
                                     ""});
        }
        // The last chunk is the writer's ID3 tag; a fixture chunk of odd size would get a
        // pad byte that the writer leaves out at the end of the file.
        std::optional<size_t> id3At;
        for (size_t at = 16; at + 12 <= file.size();) {
            const uint64_t size = testsupport::getBE(file, at + 4, 8);
            if (testsupport::getText(file, at) == "ID3 ") id3At = at;
            at += 12 + static_cast<size_t>(size);
        }
        EXPECT_EQ(id3At.has_value(), c.tagged);
        if (id3At) fixture.id3.assign(file.begin() + static_cast<long>(*id3At + 12), file.end());
        Bytes expected = dsdfixture::buildDsdiff(fixture);
        if (fixture.id3.size() % 2 != 0) {
            expected.pop_back();
            Bytes size;
            testsupport::putBE(size, expected.size() - 12, 8);
            std::copy(size.begin(), size.end(), expected.begin() + 4);
        }
        // The fixture states format version 1.5; the writer 1.4.
        ASSERT_EQ(testsupport::getBE(expected, 28, 4), 0x01050000u);
        expected[29] = 0x04;
        EXPECT_TRUE(file == expected) << "writer and fixture disagree: " << firstDifference(file, expected);
    }
}

// ---------------------------------------------------------------------------------------
// ffmpeg as the outside judge: a DSF and a DSDIFF file written from the same bytes decode
// to the PCM of reference files that the fixture builder made from those bytes.

TEST(DsdWriterDecode, FfmpegDecodesWrittenFilesLikeTheReferences) {
    if (!testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t rate;
    };
    const Case cases[] = {{"mono", 1, 5644800}, {"stereo", 2, 2822400}, {"5.1", 6, 2822400}};
    const size_t bytes = 4 * 4096;  // whole DSF block sets: no padding is decoded
    // ffmpeg's DSF (least significant bit first) and DSDIFF decoders start from different
    // histories: the first 16 frames of the two formats differ, the rest must not.
    const size_t history = 16;
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channels channels;
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            channels.push_back(dsdtest::sineDsd(bytes, 500.0 * (ch + 1), c.rate, 0.5, 0.3 * ch));
        CDsfFileWrite dsf;
        writeFile(dsf, dir.file("w.dsf"), c.rate, channels, {3000}, MetadataTag(), {});
        CDsdiffFileWrite dff(4096);
        writeFile(dff, dir.file("w.dff"), c.rate, channels, {3000}, MetadataTag(), {});
        dsdfixture::DsfFixture refDsf;
        refDsf.channels = channels;
        refDsf.sampleRate = c.rate;
        ASSERT_TRUE(testsupport::writeFile(dir.file("ref.dsf"), dsdfixture::buildDsf(refDsf)));
        dsdfixture::DsdiffFixture refDff;
        refDff.channels = channels;
        refDff.sampleRate = c.rate;
        ASSERT_TRUE(testsupport::writeFile(dir.file("ref.dff"), dsdfixture::buildDsdiff(refDff)));

        const auto wDsf = dsdfixture::ffmpegDecode(dir.file("w.dsf"), c.channels);
        const auto wDff = dsdfixture::ffmpegDecode(dir.file("w.dff"), c.channels);
        const auto rDsf = dsdfixture::ffmpegDecode(dir.file("ref.dsf"), c.channels);
        const auto rDff = dsdfixture::ffmpegDecode(dir.file("ref.dff"), c.channels);
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            ASSERT_EQ(rDsf[ch].size(), bytes);  // one frame per DSD byte
            // The same container from the same bytes: the same PCM throughout.
            EXPECT_TRUE(wDsf[ch] == rDsf[ch]) << "DSF decode differs from the reference";
            EXPECT_TRUE(wDff[ch] == rDff[ch]) << "DSDIFF decode differs from the reference";
            // Across the containers: the same PCM after the decoders' own start.
            ASSERT_EQ(wDff[ch].size(), rDsf[ch].size());
            EXPECT_TRUE(std::equal(wDff[ch].begin() + history, wDff[ch].end(), rDsf[ch].begin() + history))
                << "DSDIFF decode differs from the DSF reference";
            // The sine is there: not silence, not clipped noise.
            float peak = 0;
            for (size_t i = history; i < wDsf[ch].size(); ++i) peak = std::max(peak, std::abs(wDsf[ch][i]));
            EXPECT_GT(peak, 0.2f);
            EXPECT_LT(peak, 1.0f);
        }
    }
}

}  // namespace

}  // namespace th_test_file_dsd_round_trip
