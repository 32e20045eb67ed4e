// The DSF reader against files built byte by byte, tags written by mutagen, and ffprobe /
// ffmpeg as the outside peer.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "Id3TestTags.h"
#include "file/DsfFileRead.h"
#include "util/DsdUtil.h"

namespace th_test_file_dsf_file_read {

using namespace dsdfixture;
using testsupport::TempDir;

namespace {

// Counted per channel, so a stereo block set takes 2 * 4096 = 8192 bytes in the file and carries
// 4096 * 8 = 32768 samples for each channel.
constexpr size_t kSet = 4096;  // bytes of one channel's block

// A failed write is only recorded by EXPECT_TRUE, so the path is returned regardless and the
// caller goes on to open whatever is there. Reusing a name within one TempDir yields the same path
// again, which the looping tests rely on to replace the previous case's file.
std::string put(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

// A stereo file of three full block sets and a partial fourth (1500 valid bytes).
DsfFixture stereoFixture(size_t bytesPerChannel = 3 * kSet + 1500) {
    // sampleCount is left unset here. The tests then expect a count of 8 * bytesPerChannel, which
    // for the default size is 8 * (3 * 4096 + 1500) = 110304.
    DsfFixture fixture;
    fixture.channels = noiseChannels(2, bytesPerChannel, 11);
    return fixture;
}

// Returns the reader's own result code, which the tests compare directly: 0 opened, 2 the file is
// missing, 3 too many channels, 4 a header that is cut short or not accepted.
int openDsf(CDsfFileRead& reader, const std::string& path) { return reader.OpenFile(testsupport::widen(path)); }

// Every case starts from the same valid stereo fixture and alters at most one field, so the
// expected code can be put down to that field alone. A new case should keep to one change for the
// same reason.
TEST(DsfFileRead, HeaderChecks) {
    struct Case {
        const char* name;
        std::function<void(DsfFixture&)> change;
        int result;
    };
    const std::vector<Case> cases = {
        {"valid", [](DsfFixture&) {}, 0},
        {"format version is not checked", [](DsfFixture& s) { s.formatVersion = 7; }, 0},
        {"any sample rate", [](DsfFixture& s) { s.sampleRate = 12345; }, 0},
        {"first chunk is not DSD", [](DsfFixture& s) { s.dsdID = "DSF "; }, 4},
        {"no fmt chunk at 28", [](DsfFixture& s) { s.fmtID = "fmtx"; }, 4},
        {"format ID 1", [](DsfFixture& s) { s.formatID = 1; }, 4},
        {"8 bits per sample", [](DsfFixture& s) { s.bitsPerSample = 8; }, 4},
        {"block size 8192", [](DsfFixture& s) { s.blockSize = 8192; }, 4},
        {"no channels", [](DsfFixture& s) { s.channelNum = 0; }, 4},
        {"no data chunk at 80", [](DsfFixture& s) { s.dataID = "DATA"; }, 4},
        // More channels than can be buffered safely: refused before anything is sized.
        {"65 channels", [](DsfFixture& s) { s.channelNum = 65; }, 3},
        {"4294967295 channels", [](DsfFixture& s) { s.channelNum = 0xFFFFFFFFu; }, 3},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsfFixture fixture = stereoFixture();
        c.change(fixture);
        const std::string path = put(dir, "h.dsf", buildDsf(fixture));
        CDsfFileRead reader;
        ASSERT_EQ(openDsf(reader, path), c.result);
        // A refused open must leave nothing of the rejected header behind. After the case with 65
        // channels the reader has to report 2 again and no samples, not the count it has just
        // read.
        if (c.result != 0) {
            EXPECT_FALSE(reader.IsFileOpen());
            EXPECT_EQ(reader.GetNumChannels(), 2);  // the header defaults again
            EXPECT_EQ(reader.GetNumSamples(), 0);
            continue;
        }
        EXPECT_STREQ(reader.GetFormatUniqueID(), "DSF");
        EXPECT_EQ(reader.GetSampleRate(), fixture.sampleRate);
        EXPECT_EQ(reader.GetNumChannels(), 2);
        EXPECT_EQ(reader.GetBitsPerSample(), 1);
        // The count is per channel, not summed over both: 13788 bytes in one channel give 110304
        // samples.
        EXPECT_EQ(reader.GetNumSamples(), static_cast<int64_t>(8 * fixture.channels[0].size()));
        EXPECT_TRUE(reader.GetMarkers().empty());
    }
    // A path that does not exist has its own code, 2, apart from the 4 given for a file that
    // exists but has an unusable header.
    CDsfFileRead reader;
    EXPECT_EQ(openDsf(reader, dir.file("missing.dsf")), 2);
}

// The sizes in the header are claims that the reader has to limit by the real file length. Each
// case distorts one of them and then checks that the reported length and the delivered samples
// agree on the same limited figure.
TEST(DsfFileRead, HeaderSizesAreBoundedByTheFile) {
    struct Case {
        const char* name;
        std::function<void(DsfFixture&)> change;
        // Only the count's remainder within a block set matters once it exceeds the data. For 2^64
        // - 1 that remainder is 32767 samples, or 4095 whole bytes, so four block sets give 8 * (3
        // * 4096 + 4095). With the data size cut to three sets, the 100 odd bytes are dropped and
        // the third set becomes the partial one with its 1500 bytes.
        int64_t samples;  // what the reader must report and deliver
    };
    const int64_t full = 8 * (3 * kSet + 1500);
    const std::vector<Case> cases = {
        // A data size beyond the file keeps the block sets that are there, of which the
        // header's count are samples.
        {"data size 2^64 - 1", [](DsfFixture& s) { s.dataChunkSize = std::numeric_limits<uint64_t>::max(); },
         full},
        {"data size below its own header", [](DsfFixture& s) { s.dataChunkSize = 5; }, 0},
        {"data size of no block set with a partial count", [](DsfFixture& s) { s.dataChunkSize = 12; }, 0},
        // A size that is not whole block sets is cut to whole block sets.
        {"data size beyond whole block sets", [](DsfFixture& s) { s.dataChunkSize = 12 + 3 * 2 * kSet + 100; },
         8 * (2 * kSet + 1500)},
        {"sample count 2^64 - 1", [](DsfFixture& s) { s.sampleCount = std::numeric_limits<uint64_t>::max(); },
         8 * (3 * kSet + 4095)},
        {"metadata offset beyond the file", [](DsfFixture& s) { s.metadataOffset = 1ull << 62; }, full},
        // Where the data holds more than the header's count, the count decides.
        {"sample count of whole block sets", [](DsfFixture& s) { s.sampleCount = 8 * 2 * kSet; }, 8 * 2 * kSet},
        {"sample count inside an earlier block set", [](DsfFixture& s) { s.sampleCount = 8 * (kSet + 100); },
         8 * (kSet + 100)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DsfFixture fixture = stereoFixture();
        c.change(fixture);
        const std::string path = put(dir, "b.dsf", buildDsf(fixture));
        CDsfFileRead reader;
        ASSERT_EQ(openDsf(reader, path), 0);
        EXPECT_EQ(reader.GetNumSamples(), c.samples);
        // The length is the same however the range was last set.
        reader.ExtractData(0, 0);
        EXPECT_EQ(reader.GetNumSamples(), c.samples);
        reader.Reload();
        EXPECT_EQ(reader.GetNumSamples(), c.samples);
        // 64 bytes per channel are requested beyond the reported end so that the silence can be
        // checked. The step of 3000 bytes does not divide 4096, so requests run across block
        // borders.
        const auto got = readBytes(reader, static_cast<uint64_t>(c.samples) + 8 * 64, 8 * 3000);
        // Whatever is delivered comes from the file in order; the rest is silence.
        const size_t real = std::min<size_t>(static_cast<size_t>(c.samples / 8), fixture.channels[0].size());
        // For the largest sample count the reader reports 16383 bytes per channel while the
        // fixture has only 13788. The bytes between come from the block's padding and are compared
        // by neither check; only the prefix up to real and the part after c.samples are.
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_TRUE(std::equal(fixture.channels[ch].begin(), fixture.channels[ch].begin() + static_cast<long>(real),
                                   got.channels[ch].begin()));
            EXPECT_TRUE(std::all_of(got.channels[ch].begin() + static_cast<long>(c.samples / 8),
                                    got.channels[ch].end(), [](uint8_t b) { return b == kSilence; }));
        }
        // The delivered total leaves out the silence, so it must equal the reported length even
        // though 64 more bytes per channel were requested.
        EXPECT_EQ(static_cast<int64_t>(got.delivered), c.samples);
    }
}

// Every channel holds 2 * 4096 + 777 = 8969 bytes, so each run passes through two full block sets
// and a partial one.
TEST(DsfFileRead, DeliversBlockSetsInMemoryBitOrder) {
    TempDir dir;
    for (size_t channels : {1u, 2u, 3u, 6u}) {
        DsfFixture fixture;
        fixture.channels = noiseChannels(channels, 2 * kSet + 777, static_cast<uint32_t>(channels));
        const std::string path = put(dir, "o.dsf", buildDsf(fixture));
        // The steps go from a single byte per request, through exactly one block, to 70000 bytes,
        // which is more than the whole channel. The result must not depend on how the reading is
        // divided up.
        for (uint32_t step : {8u, 8u * 1000, 8u * 4096, 8u * 5000, 8u * 70000}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, step " << step);
            CDsfFileRead reader;
            ASSERT_EQ(openDsf(reader, path), 0);
            ASSERT_EQ(reader.GetNumChannels(), channels);
            const int64_t total = reader.GetNumSamples();
            ASSERT_EQ(total, static_cast<int64_t>(8 * fixture.channels[0].size()));
            const auto got = readBytes(reader, static_cast<uint64_t>(total), step);
            // The comparison is with the fixture's separate channel arrays, not with the file's
            // bytes, so the block interleaving must have been undone for every channel count.
            EXPECT_EQ(got.channels, fixture.channels);
            EXPECT_EQ(static_cast<int64_t>(got.delivered), total);
            EXPECT_EQ(reader.GetCurSamplePosition(), total);
            // Reading exactly up to the end is not an error, even when the last request asked for
            // more than was left.
            EXPECT_FALSE(reader.AudioDataReadErrorOccured());
        }
    }
}

TEST(DsfFileRead, PartialLastBlockSetDeliversOnlyItsValidBytes) {
    TempDir dir;
    // 32768 k + r samples: exactly r div 8 bytes of the last block set are read.
    for (uint64_t r : {0ull, 7ull, 8ull, 8000ull, 12345ull, 32760ull, 32767ull}) {
        SCOPED_TRACE(testing::Message() << "r = " << r);
        const uint64_t count = 2 * 32768 + r;
        DsfFixture fixture;
        // Rounded up so that the file also holds the byte that is only partly filled. With r =
        // 12345 the count is 77881, which gives 9736 bytes in the file, of which the reader may
        // hand out 9735.
        fixture.channels = noiseChannels(2, static_cast<size_t>((count + 7) / 8), 3);
        fixture.sampleCount = count;
        const std::string path = put(dir, "p.dsf", buildDsf(fixture));
        CDsfFileRead reader;
        ASSERT_EQ(openDsf(reader, path), 0);
        // Samples are handed out in whole bytes, so the count is rounded down to a multiple of 8:
        // 77881 becomes 77880, and r = 7 yields nothing from the last block set.
        const int64_t expected = static_cast<int64_t>(count / 8 * 8);
        EXPECT_EQ(reader.GetNumSamples(), expected);
        // One request beyond the end: the valid bytes, then silence.
        const auto got = readBytes(reader, static_cast<uint64_t>(expected) + 8 * 100, 8 * 80000);
        EXPECT_EQ(static_cast<int64_t>(got.delivered), expected);
        for (size_t ch = 0; ch < 2; ++ch) {
            const Bytes want(fixture.channels[ch].begin(), fixture.channels[ch].begin() + expected / 8);
            EXPECT_EQ(Bytes(got.channels[ch].begin(), got.channels[ch].begin() + expected / 8), want);
            EXPECT_TRUE(std::all_of(got.channels[ch].begin() + expected / 8, got.channels[ch].end(),
                                    [](uint8_t b) { return b == kSilence; }));
        }
        // The padding of the last block set never counts as a position.
        EXPECT_EQ(reader.GetCurSamplePosition(), expected);
        EXPECT_EQ(reader.GetNumSamplesLeft(), 0);
        // Later reads deliver nothing and fill with silence.
        Bytes a(16, 0), b(16, 0);
        uint8_t* ptrs[2] = {a.data(), b.data()};
        // 128 samples fill the 16 bytes of each array. A return of 0 therefore does not mean that
        // the buffers were left alone: the reader still has to write silence to all of them.
        EXPECT_EQ(reader.ReadAudioData(ptrs, 128, 0), 0u);
        EXPECT_EQ(a, Bytes(16, kSilence));
        EXPECT_EQ(b, Bytes(16, kSilence));
        // Running out of samples at the regular end must stay distinguishable from data missing in
        // a cut-off file, which does raise this flag.
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
    }
}

// A range can start in the middle of a block set, although the file is laid out in whole sets. The
// reader then has to drop the leading bytes of the first set it reads, and the number to drop must
// survive until that read takes place.
TEST(DsfFileRead, ExtractDataAlignsToBlockSetsAndKeepsThePendingSkip) {
    TempDir dir;
    const uint64_t count = 4 * 32768 + 12000;
    DsfFixture fixture;
    fixture.channels = noiseChannels(2, static_cast<size_t>(count / 8), 5);
    fixture.sampleCount = count;
    const std::string path = put(dir, "x.dsf", buildDsf(fixture));
    const int64_t total = static_cast<int64_t>(count);
    struct Case {
        int64_t start, stop;
        // Limits are cut to 0 .. total, and a start of 100 becomes 100 / 8 * 8 = 96. A start of 8
        // * 4096 + 800 lies 100 bytes into the second block set. A start equal to total gives an
        // empty range, from which nothing but silence may come.
        int64_t wantStart, wantStop;  // in samples, multiples of 8
    };
    const std::vector<Case> cases = {
        {0, 0, 0, total},                              // stop not after start: to the end
        {8000, 40000, 8000, 40000},
        {8 * 4096 + 800, 8 * 4096 * 3 + 16, 8 * 4096 + 800, 8 * 4096 * 3 + 16},  // across block sets
        {-50, 1'000'000'000'000, 0, total},
        {total - 80, total + 999, total - 80, total},  // inside the partial last block set
        {100, 50, 96, total},                          // start rounded down to whole bytes
        {total, 0, total, total},
        {8 * 4096 * 4, 8 * 4096 * 4 + 8, 8 * 4096 * 4, 8 * 4096 * 4 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " .. " << c.stop);
        CDsfFileRead reader;
        ASSERT_EQ(openDsf(reader, path), 0);
        reader.ExtractData(c.start, c.stop);
        EXPECT_EQ(reader.GetAbsStartSample(), c.wantStart);
        EXPECT_EQ(reader.GetNumSamples(), c.wantStop - c.wantStart);
        // Positions count from the start of the range, not of the file. GetAbsStartSample is the
        // one that gives the place in the file.
        EXPECT_EQ(reader.GetCurSamplePosition(), 0);
        const int64_t n = reader.GetNumSamples();
        // An odd step of 3001 bytes moves the request borders to changing places within the
        // blocks, and the 40 extra bytes per channel reach past the stop, where the samples that
        // follow in the file must not show up.
        const auto got = readBytes(reader, static_cast<uint64_t>(n) + 8 * 40, 8 * 3001);
        EXPECT_EQ(static_cast<int64_t>(got.delivered), n);
        const Channels want = slice(fixture.channels, static_cast<size_t>(c.wantStart / 8), static_cast<size_t>(c.wantStop / 8));
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(Bytes(got.channels[ch].begin(), got.channels[ch].begin() + n / 8), want[ch]);
            EXPECT_EQ(Bytes(got.channels[ch].begin() + n / 8, got.channels[ch].end()), Bytes(40, kSilence));
        }
        EXPECT_EQ(reader.GetCurSamplePosition(), n);
    }
}

// One reader serves all cases, so each seek starts from wherever the previous read ended,
// sometimes at the end of the range, and must discard anything still buffered from there.
TEST(DsfFileRead, SetCurSamplePositionInsideARange) {
    TempDir dir;
    const uint64_t count = 3 * 32768 + 4000;
    DsfFixture fixture;
    fixture.channels = noiseChannels(3, static_cast<size_t>(count / 8), 9);
    fixture.sampleCount = count;
    const std::string path = put(dir, "s.dsf", buildDsf(fixture));
    CDsfFileRead reader;
    ASSERT_EQ(openDsf(reader, path), 0);
    // Byte 1001 of the file's channel data. Because the range does not begin on a block border,
    // positions in the range and positions within a block are out of step, and a seek has to add
    // the two offsets.
    const int64_t rangeStart = 8 * 1000 + 8;  // inside the first block set
    reader.ExtractData(rangeStart, static_cast<int64_t>(count));
    const int64_t n = reader.GetNumSamples();
    ASSERT_EQ(n, static_cast<int64_t>(count) - rangeStart);
    struct Case {
        int64_t asked, landed;
    };
    // 8 * 3095 lands on byte 1001 + 3095 = 4096, the first of the second block set, and 8 * 3096
    // on the one after it. 8 * 4097 + 3 is rounded down to a whole byte, while requests outside
    // the range are drawn to 0 or n.
    const std::vector<Case> cases = {{0, 0},           {8, 8},           {8 * 3095, 8 * 3095}, {8 * 3096, 8 * 3096},
                                     {8 * 4097 + 3, 8 * 4097}, {n - 8, n - 8}, {n, n},   {n + 800, n},
                                     {-5, 0},          {8 * 4096 * 2 + 8 * 7, 8 * 4096 * 2 + 8 * 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(reader.SetCurSamplePosition(c.asked), c.landed);
        EXPECT_EQ(reader.GetCurSamplePosition(), c.landed);
        const auto got = readBytes(reader, 8 * 600, 8 * 600);
        // Close to the end fewer than 600 bytes remain: landing on n - 8 leaves one byte per
        // channel, landing on n leaves none.
        const int64_t available = std::min<int64_t>(8 * 600, n - c.landed);
        EXPECT_EQ(static_cast<int64_t>(got.delivered), available);
        const size_t from = static_cast<size_t>((rangeStart + c.landed) / 8);
        const Channels want = slice(fixture.channels, from, from + static_cast<size_t>(available / 8));
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_EQ(Bytes(got.channels[ch].begin(), got.channels[ch].begin() + available / 8), want[ch]);
        EXPECT_EQ(reader.GetCurSamplePosition(), c.landed + available);
    }
}

// Two readers on the same file are moved in step, one delivering bytes and the other floats. The
// byte result, converted with CDsdUtil, serves as the expected value for the floats.
TEST(DsfFileRead, FloatFormAgreesWithTheByteForm) {
    TempDir dir;
    const uint64_t count = 2 * 32768 + 5000;
    DsfFixture fixture;
    fixture.channels = {signalIn(static_cast<size_t>(count / 8), {{100, 3000}, {6000, 9000}}, 4),
                     noise(static_cast<size_t>(count / 8), 8)};
    fixture.sampleCount = count;
    const std::string path = put(dir, "f.dsf", buildDsf(fixture));
    CDsfFileRead bytesReader, floatReader;
    ASSERT_EQ(openDsf(bytesReader, path), 0);
    ASSERT_EQ(openDsf(floatReader, path), 0);
    // Both readers must get the same range and position before the loop, as the comparison depends
    // on equal state. They begin at byte 77 + 1234 = 1311 of 8817 in each channel.
    for (auto* r : {static_cast<CDsfFileRead*>(&bytesReader), &floatReader}) {
        r->ExtractData(8 * 77, static_cast<int64_t>(count));
        r->SetCurSamplePosition(8 * 1234);
    }
    // Requests of several sizes and offsets, running past the end of the data.
    const uint32_t offset = 8 * 3;
    // From byte 1311 the first two requests are met in full and reach byte 6107. The third gets
    // 2710 of its 9000 bytes, and the last gets none, so the float form of silence is compared as
    // well.
    for (uint32_t step : {8u * 700, 8u * 4096, 8u * 9000, 8u * 2000}) {
        SCOPED_TRACE(step);
        Bytes b0(offset / 8 + step / 8, 0), b1(offset / 8 + step / 8, 0);
        uint8_t* bp[2] = {b0.data(), b1.data()};
        // 5.0 cannot come from a DSD bit. The first 24 floats, before the offset, must still hold
        // it afterwards, just as in the expected arrays.
        std::vector<float> f0(offset + step, 5.0f), f1(offset + step, 5.0f);
        float* fp[2] = {f0.data(), f1.data()};
        const uint32_t nb = bytesReader.ReadAudioData(bp, step, offset);
        const uint32_t nf = floatReader.ReadAudioData(fp, step, offset);
        EXPECT_EQ(nb, nf);
        EXPECT_EQ(bytesReader.GetCurSamplePosition(), floatReader.GetCurSamplePosition());
        std::vector<float> e0(offset + step, 5.0f), e1(offset + step, 5.0f);
        // The offset is in samples: 24 floats, but only 3 bytes in the byte buffers. The source
        // pointers are therefore advanced by hand, while the converter receives the offset for its
        // float output.
        const uint8_t* src[2] = {b0.data() + offset / 8, b1.data() + offset / 8};
        float* dst[2] = {e0.data(), e1.data()};
        CDsdUtil::ByteToFloatSamples(src, dst, step / 8, 2, offset);
        EXPECT_EQ(f0, e0);
        EXPECT_EQ(f1, e1);
    }
    // A null channel is skipped.
    std::vector<float> only(8 * 100, 3.0f);
    float* fp[2] = {nullptr, only.data()};
    // The loop above left this reader at the end of its range, so it has to go back before any
    // samples can be delivered.
    floatReader.SetCurSamplePosition(0);
    EXPECT_EQ(floatReader.ReadAudioData(fp, 8 * 100, 0), 8u * 100);
    // Any 3.0 that is left would show that the channel after the null one was not completely
    // filled.
    EXPECT_TRUE(std::all_of(only.begin(), only.end(), [](float v) { return v == 1.0f || v == -1.0f; }));
}

TEST(DsfFileRead, ReadsTheID3TagThatMutagenWrites) {
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(20000);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        DsfFixture fixture = stereoFixture();
        const std::string path = put(dir, "t" + std::to_string(version) + ".dsf", buildDsf(fixture));
        // An empty string means that the tagging worked. Without the tag the checks below would
        // have nothing to find, so the test stops here.
        ASSERT_EQ(tagWithMutagen("mutagen.dsf", "DSF", path, coverPath, version), "");
        {
            CDsfFileRead reader;
            ASSERT_EQ(openDsf(reader, path), 0);
            MetadataTag* tag = reader.GetMetadataTagPtr();
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataTitle), L"Tag Title \u00e9");
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataArtist), L"Tag Artist");
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataAlbum), L"Tag Album");
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), L"2016-07-09");
            // The picture is embedded, so the path given for it is that of the audio file itself.
            EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataPictureFilePath), testsupport::widen(path));
            ASSERT_EQ(reader.GetAttachedPictureSize(), cover.size());
            id3test::Bytes picture(cover.size());
            EXPECT_EQ(reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size())), cover.size());
            EXPECT_EQ(picture, cover);
            ASSERT_GT(reader.GetLyricsSize(), 0u);
            // GetLyricsSize is used as a number of wide characters. Filling the buffer with x
            // makes a missing terminator visible, because the string built from it below would not
            // end after the second line.
            std::vector<wchar_t> lyrics(reader.GetLyricsSize(), L'x');
            EXPECT_GT(reader.ReadLyrics(lyrics.data(), reader.GetLyricsSize()), 0u);
            EXPECT_EQ(std::wstring(lyrics.data()), L"first line\nsecond line");
            // The tag after the data leaves the samples as they were.
            const auto got = readBytes(reader, static_cast<uint64_t>(reader.GetNumSamples()) + 8 * 8, 8 * 5000);
            EXPECT_EQ(slice(got.channels, 0, fixture.channels[0].size()), fixture.channels);
        }
        {
            CDsfFileRead reader;
            // Has to be set before the file is opened, since the checks below expect the open
            // itself to leave the tag out.
            reader.m_skipMetaData = true;
            ASSERT_EQ(openDsf(reader, path), 0);
            EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
            EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
            // Large enough for the real cover, so a result of 0 can only mean that the reader
            // holds no picture, not that the buffer was too small.
            id3test::Bytes picture(cover.size(), 1);
            EXPECT_EQ(reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size())), 0u);
        }
    }
    // Without a tag the file's time stamp stands for the recording date.
    const std::string plain = put(dir, "plain.dsf", buildDsf(stereoFixture()));
    CDsfFileRead reader;
    ASSERT_EQ(openDsf(reader, plain), 0);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsRecDateAvailable());
    EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
    EXPECT_EQ(reader.GetLyricsSize(), 0u);
}

TEST(DsfFileRead, TruncatedFilesOpenOrReadWhatIsThereThenSilence) {
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(3000);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    DsfFixture fixture = stereoFixture();  // block sets at 92 + 8192 k; the fourth holds 1500 valid bytes
    const std::string full = put(dir, "full.dsf", buildDsf(fixture));
    ASSERT_EQ(tagWithMutagen("mutagen.dsf", "DSF", full, coverPath, 3), "");
    const Bytes whole = testsupport::readFile(full);
    // The sample data begins after 28 bytes of DSD chunk, 52 of fmt chunk and 12 of data chunk
    // header, hence 92. The partial set starts at 92 + 3 * 8192 = 24668.
    const size_t set = 2 * kSet, data = 92, last = data + 3 * set;
    struct Case {
        const char* name;
        size_t cut;
        int result;
        // Limited by the channel with the least data, as samples are handed out for both together.
        // Cut 1000 bytes into channel 0 of a set, channel 1 has nothing, so the set gives none;
        // cut 700 bytes into channel 1, both channels give 700.
        size_t bytes;  // per channel delivered before the silence
        // Set only when valid samples are missing. A cut in the padding or in the tag loses no
        // audio, so it must not raise the error.
        bool error;
    };
    const std::vector<Case> cases = {
        {"empty", 0, 4, 0, false},
        {"inside the DSD chunk", 10, 4, 0, false},
        {"inside the fmt chunk", 60, 4, 0, false},
        {"inside the data chunk header", 91, 4, 0, false},
        {"no sample data", 92, 0, 0, true},
        {"at a block set boundary", data + set, 0, kSet, true},
        {"inside channel 0 of a block set", data + set + 100, 0, kSet, true},
        {"inside channel 1 of a block set", data + set + kSet + 1000, 0, kSet + 1000, true},
        {"inside channel 0 of the partial set", last + 1000, 0, 3 * kSet, true},
        {"inside channel 1 of the partial set", last + kSet + 700, 0, 3 * kSet + 700, true},
        {"in the padding of the partial set", last + kSet + 1500 + 10, 0, 3 * kSet + 1500, false},
        {"inside the tag header", last + set + 5, 0, 3 * kSet + 1500, false},
        {"inside the tag", whole.size() - 1000, 0, 3 * kSet + 1500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(dir, "cut.dsf", Bytes(whole.begin(), whole.begin() + static_cast<long>(c.cut)));
        CDsfFileRead reader;
        ASSERT_EQ(openDsf(reader, path), c.result);
        if (c.result != 0) continue;
        // Never more than the file can hold.
        EXPECT_LE(reader.GetNumSamples(), static_cast<int64_t>(8 * (c.cut - 92 + set) / 2));
        // Based on the uncut length for every case, not on what the reader reports, so that
        // reading runs into the missing part and the error flag has a reason to be set.
        const uint64_t total = 8 * (3 * kSet + 1500) + 8 * 64;
        const auto got = readBytes(reader, total, 8 * 2500);
        EXPECT_EQ(got.delivered, 8 * c.bytes);
        const Channels want = slice(fixture.channels, 0, c.bytes);
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(Bytes(got.channels[ch].begin(), got.channels[ch].begin() + static_cast<long>(c.bytes)), want[ch]);
            EXPECT_TRUE(std::all_of(got.channels[ch].begin() + static_cast<long>(c.bytes), got.channels[ch].end(),
                                    [](uint8_t b) { return b == kSilence; }));
        }
        EXPECT_EQ(reader.AudioDataReadErrorOccured(), c.error);
        EXPECT_LE(reader.GetCurSamplePosition(), reader.GetNumSamples());
        // A cut-off tag may leave the texts or the picture out, but never crashes.
        id3test::Bytes picture(reader.GetAttachedPictureSize());
        reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size()));
        // A seek clears the error until the missing data is reached again.
        reader.SetCurSamplePosition(0);
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
    }
}

TEST(DsfFileRead, FfprobeAndFfmpegAgree) {
    if (!testsupport::haveProgram("ffprobe") || !testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(2000);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    struct Case {
        const char* name;
        DsfFixture fixture;
        bool tag;
    };
    // Moves the first signal range by 900 bytes per channel, so channels that were swapped would
    // not match. For channel 1 it is 940 to 3900, and for the fifth channel it ends at 6600, still
    // ahead of the range at 7000.
    auto make = [](size_t channels, uint32_t rate, size_t bytes, std::optional<uint64_t> count) {
        DsfFixture s;
        s.sampleRate = rate;
        for (size_t c = 0; c < channels; ++c) {
            const size_t shift = 900 * c;
            s.channels.push_back(signalIn(bytes, {{40 + shift, 3000 + shift}, {7000, 7400}, {9100 + shift, bytes}},
                                          static_cast<uint32_t>(c + 1)));
        }
        s.sampleCount = count;
        return s;
    };
    std::vector<Case> cases;
    cases.push_back({"stereo DSD64, partial last block set", make(2, 2822400, 3 * kSet + 1500, std::nullopt), false});
    cases.push_back({"mono DSD128, whole block sets", make(1, 5644800, 3 * kSet, std::nullopt), false});
    cases.push_back({"5 channels DSD64", make(5, 2822400, 2 * kSet + 100, std::nullopt), false});
    cases.push_back({"stereo with a mutagen tag", make(2, 2822400, 3 * kSet + 2000, std::nullopt), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(dir, "peer.dsf", buildDsf(c.fixture));
        if (c.tag) {
            ASSERT_EQ(tagWithMutagen("mutagen.dsf", "DSF", path, coverPath, 4), "");
        }
        CDsfFileRead reader;
        ASSERT_EQ(openDsf(reader, path), 0);
        const ProbeResult p = probe(path);
        ASSERT_TRUE(p.ok) << p.output;
        EXPECT_EQ(p.channels, reader.GetNumChannels());
        EXPECT_EQ(p.sampleRate, static_cast<int64_t>(reader.GetSampleRate()));
        // Checks the length against an independent reader, including the partial last block set,
        // where counting the padding would give a larger number.
        EXPECT_EQ(p.dsdSamples, reader.GetNumSamples());
        const auto ours = readBytes(reader, static_cast<uint64_t>(reader.GetNumSamples()), 8 * 4096);
        const auto theirs = ffmpegDecode(path, p.channels);
        for (size_t ch = 0; ch < ours.channels.size(); ++ch) {
            SCOPED_TRACE(ch);
            // What is compared is the place of the silence in each channel, not the samples
            // themselves. An empty string means agreement.
            EXPECT_EQ(compareSilence(ours.channels[ch], theirs[ch]), "");
        }
    }
}

}  // namespace

namespace {

// Damaged bytes anywhere in a small tagged file: every open either fails cleanly or gives a
// reader whose counts stay inside the file and whose reads end in silence.
TEST(DsfFileRead, RandomDamageIsHandled) {
    TempDir dir;
    const id3test::Bytes cover = id3test::fakeJpeg(600);
    const std::string coverPath = put(dir, "cover.jpg", cover);
    // 4396 bytes per channel make one full and one partial block set, enough to reach both paths
    // while keeping 400 rounds quick.
    DsfFixture fixture = stereoFixture(kSet + 300);
    const std::string original = put(dir, "o.dsf", buildDsf(fixture));
    ASSERT_EQ(tagWithMutagen("mutagen.dsf", "DSF", original, coverPath, 3), "");
    const Bytes whole = testsupport::readFile(original);
    // Four bytes for each round, used below both to choose the places and as the new values.
    const Bytes changes = noise(4 * 400, 77);
    for (size_t i = 0; i < 400; ++i) {
        Bytes damaged = whole;
        // Mostly header and tag bytes, where the fields are.
        const size_t span = i % 2 == 0 ? 92 : damaged.size();
        for (size_t k = 0; k < 3; ++k) {
            const size_t at = (changes[4 * i + k] * 2654435761u + i * 40503u) % span;
            // Even rounds hit the first 92 bytes, which are the headers. Odd rounds count back
            // from the end and stay within the last 1200 bytes, where the tag and the end of the
            // sample data lie.
            damaged[i % 2 == 0 ? at : damaged.size() - 1 - at % 1200] = changes[4 * i + 3 - k];
        }
        const std::string path = put(dir, "d.dsf", damaged);
        CDsfFileRead reader;
        const int result = openDsf(reader, path);
        // Code 2 is not accepted, because the file does exist; damage may only show up as too many
        // channels or a bad header.
        ASSERT_TRUE(result == 0 || result == 3 || result == 4) << result;
        if (result != 0) continue;
        EXPECT_LE(reader.GetNumSamples(), static_cast<int64_t>(8 * (damaged.size() + 2 * kSet)));
        // A damaged header can change the length and the channel count, so the read is limited to
        // 40000 bytes per channel, plus 8 bytes to go past the end of shorter files.
        readBytes(reader, static_cast<uint64_t>(std::min<int64_t>(reader.GetNumSamples(), 8 * 40000)) + 64, 8 * 1000);
        reader.ExtractData(8 * 100, 8 * 5000);
        readBytes(reader, 8 * 5000, 8 * 700);
        // A damaged tag may claim a huge picture, so the buffer is held to 1 MiB. The reader is
        // given the buffer's real size and must not write beyond it, whatever size the tag states.
        id3test::Bytes picture(std::min<uint32_t>(reader.GetAttachedPictureSize(), 1u << 20));
        reader.ReadAttachedPicture(picture.data(), static_cast<uint32_t>(picture.size()));
    }
}

}  // namespace

}  // namespace th_test_file_dsf_file_read
