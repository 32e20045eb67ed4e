#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "DsdWriteTestUtil.h"
#include "Id3TestTags.h"
#include "file/DsfFileRead.h"
#include "file/DsfFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_dsf_file_write {

using namespace dsdtest;
using testsupport::TempDir;

namespace {

// Writes the channels' bytes in pieces of the given sizes (cycled) and closes the file.
Bytes writeDsf(const std::string& path, const std::vector<Bytes>& channels, uint32_t rate,
               const std::vector<size_t>& pieces = {1u << 20}, MetadataTag* tag = nullptr) {
    CDsfFileWrite writer;
    return writeDsd(writer, path, rate, channels, pieces, tag);
}

TEST(DsfFileWrite, StereoLayoutBlockSetsAndPadding) {
    TempDir dir;
    const size_t perChannel = 10000;
    const std::vector<Bytes> ch = {pattern(perChannel, 0), pattern(perChannel, 1)};
    // One big write, and odd pieces that cross block boundaries, give the same file.
    const Bytes file = writeDsf(dir.file("a.dsf"), ch, 2822400);
    const Bytes pieces = writeDsf(dir.file("b.dsf"), ch, 2822400, {1, 999, 4095, 3001, 17});
    EXPECT_EQ(file, pieces);

    ASSERT_EQ(file.size(), 92u + 3 * 2 * 4096);
    const struct {
        size_t at;
        int bytes;
        uint64_t value;
    } fields[] = {
        {4, 8, 28},           {12, 8, file.size()}, {20, 8, 0},       {32, 8, 52},    {40, 4, 1},  {44, 4, 0},
        {48, 4, 2},           {52, 4, 2},           {56, 4, 2822400}, {60, 4, 1},     {64, 8, 80000},
        {72, 4, 4096},        {76, 4, 0},           {84, 8, 12 + 3 * 2 * 4096},
    };
    for (const auto& f : fields) EXPECT_EQ(getLE(file, f.at, f.bytes), f.value) << "field at " << f.at;
    EXPECT_EQ(getText(file, 0), "DSD ");
    EXPECT_EQ(getText(file, 28), "fmt ");
    EXPECT_EQ(getText(file, 80), "data");

    // Block set s holds bytes [4096 s, 4096 s + 4096) of channel 0, then of channel 1,
    // each bit-reversed; the last set has 10000 - 8192 = 1808 valid bytes, then zeros.
    for (size_t s = 0; s < 3; ++s)
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 4096; ++i) {
                const size_t src = s * 4096 + i;
                const uint8_t expected = src < perChannel ? reverseBits(ch[c][src]) : 0x00;
                const size_t at = 92 + (s * 2 + c) * 4096 + i;
                ASSERT_EQ(file[at], expected) << "set " << s << " channel " << c << " byte " << i;
            }
}

// FNV-1a, 64 bits: a short fingerprint of a whole file.
uint64_t fingerprint(const Bytes& b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t x : b) h = (h ^ x) * 1099511628211ull;
    return h;
}

TEST(DsfFileWrite, LongWritesGiveTheSameBytesHoweverTheyArrive) {
    // Several megabytes, so that sets gathered for one write span many batches, written in
    // calls whose sizes cross set and batch boundaries, one set per call, and all at once: the
    // same file each time, with the layout of the format, and the very bytes the writer
    // gave when it wrote one set per system call (fingerprints taken from that writer).
    TempDir dir;
    MetadataTag tag;
    tag.SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Long Album", true);
    const struct {
        size_t channels;
        uint64_t oldFingerprint;
    } cases[] = {{1, 0xf662f53831beb837ull}, {2, 0x331b0803d930bbcaull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const size_t perChannel = 3 * (1u << 20) + 1808;
        std::vector<Bytes> ch;
        for (size_t i = 0; i < c.channels; ++i) ch.push_back(pattern(perChannel, static_cast<int>(i)));
        const Bytes whole = writeDsf(dir.file("whole.dsf"), ch, 2822400, {perChannel}, &tag);
        const Bytes sets = writeDsf(dir.file("sets.dsf"), ch, 2822400, {4096}, &tag);
        const Bytes scattered = writeDsf(dir.file("scattered.dsf"), ch, 2822400, {1, 4095, 70001, (1u << 20) + 3, 13, 32768}, &tag);
        EXPECT_EQ(whole, sets);
        EXPECT_EQ(whole, scattered);
        EXPECT_EQ(fingerprint(whole), c.oldFingerprint);

        const size_t numSets = (perChannel + 4095) / 4096;
        const size_t dataEnd = 92 + numSets * c.channels * 4096;
        ASSERT_GT(whole.size(), dataEnd);
        EXPECT_EQ(getLE(whole, 64, 8), 8u * perChannel);
        EXPECT_EQ(getLE(whole, 20, 8), dataEnd);  // the tag follows the last set
        EXPECT_EQ(getText(whole, dataEnd), std::string("ID3\x03", 4));  // ID3v2.3
        size_t wrong = 0;
        for (size_t s = 0; s < numSets; ++s)
            for (size_t k = 0; k < c.channels; ++k)
                for (size_t i = 0; i < 4096; ++i) {
                    const size_t src = s * 4096 + i;
                    const uint8_t expected = src < perChannel ? reverseBits(ch[k][src]) : 0x00;
                    wrong += whole[92 + (s * c.channels + k) * 4096 + i] != expected;
                }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(DsfFileWrite, ScratchFilesTakeTheirNameLikeOthers) {
    // A scratch file skips only the wait for the disk: same bytes, same replacement of an
    // existing file (its permission bits kept), no temporary name left behind.
    TempDir dir;
    const std::vector<Bytes> ch = {pattern(10000, 0), pattern(10000, 1)};
    const Bytes plain = writeDsf(dir.file("plain.dsf"), ch, 2822400);
    testsupport::writeFile(dir.file("scratch.dsf"), Bytes(50, 0x11));
    ASSERT_EQ(::chmod(dir.file("scratch.dsf").c_str(), 0640), 0);
    CDsfFileWrite writer;
    writer.SetScratchFile(true);
    EXPECT_EQ(writeDsd(writer, dir.file("scratch.dsf"), 2822400, ch), plain);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("scratch.dsf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 2u);
}

TEST(DsfFileWrite, ChannelTypesAndCounts) {
    TempDir dir;
    const struct {
        uint16_t channels;
        uint32_t type;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 7}, {7, 0}, {8, 0}};
    for (const auto& c : cases) {
        std::vector<Bytes> chans;
        for (int i = 0; i < c.channels; ++i) chans.push_back(pattern(5000, i));
        const Bytes file = writeDsf(dir.file("c.dsf"), chans, 5644800);
        ASSERT_EQ(file.size(), 92u + 2u * c.channels * 4096) << c.channels;
        EXPECT_EQ(getLE(file, 48, 4), c.type) << c.channels;
        EXPECT_EQ(getLE(file, 52, 4), c.channels);
        EXPECT_EQ(getLE(file, 64, 8), 40000u);
        // The last channel's second block: 904 valid bytes, then padding.
        const size_t last = 92 + (static_cast<size_t>(c.channels) * 2 - 1) * 4096;
        EXPECT_EQ(file[last + 903], reverseBits(chans.back()[4096 + 903]));
        EXPECT_EQ(file[last + 904], 0x00);
    }
}

TEST(DsfFileWrite, ProvisionalHeaderCountsAndNullChannels) {
    TempDir dir;
    CDsfFileWrite writer;
    EXPECT_STREQ(writer.GetFormatUniqueID(), "DSF");
    ASSERT_EQ(writer.OpenFile(dir.wfile("p.dsf"), 11289600, 1, 2, 0), 0);
    EXPECT_EQ(writer.GetSampleRate(), 11289600u);
    EXPECT_EQ(writer.GetNumChannels(), 2);
    EXPECT_EQ(writer.GetBitsPerSample(), 1);
    // The file is written under a temporary name until it is complete.
    EXPECT_TRUE(testsupport::readFile(dir.file("p.dsf")).empty());
    Bytes head = testsupport::readWritingFile(dir.path());
    ASSERT_EQ(head.size(), 92u);
    EXPECT_EQ(getLE(head, 12, 8), 0u);   // the file was still empty
    EXPECT_EQ(getLE(head, 84, 8), 12u);  // no samples yet
    EXPECT_EQ(getLE(head, 64, 8), 0u);

    const Bytes left = pattern(4096, 3);
    const uint8_t* ptrs[2] = {left.data(), nullptr};
    EXPECT_EQ(writer.WriteAudioData(ptrs, 7), 0u);  // below one byte
    EXPECT_EQ(writer.WriteAudioData(ptrs, 8 * 4096 + 5), 8u * 4096);
    EXPECT_EQ(writer.GetCurSamplePosition(), 8 * 4096);
    EXPECT_DOUBLE_EQ(writer.GetCurTimeSecond(), 8.0 * 4096 / 11289600);
    writer.CloseFile();
    EXPECT_EQ(writer.GetCurSamplePosition(), 0);

    const Bytes file = testsupport::readFile(dir.file("p.dsf"));
    ASSERT_EQ(file.size(), 92u + 2 * 4096);
    EXPECT_EQ(getLE(file, 64, 8), 8u * 4096);
    EXPECT_EQ(getLE(file, 20, 8), 0u);  // no tag
    // A missing channel is silence (0x96, stored bit-reversed).
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(file[92 + 4096 + i], 0x69);
    EXPECT_EQ(file[92], reverseBits(left[0]));
}

TEST(DsfFileWrite, TagWithCoverAtTheEnd) {
    TempDir dir;
    const Bytes cover = id3test::fakeJpeg(3000);
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.jpg"), cover));
    MetadataTag tag;
    tag.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Title", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile("cover.jpg"), false);
    const Bytes file = writeDsf(dir.file("t.dsf"), {pattern(100, 0)}, 2822400, {100}, &tag);

    const uint64_t offset = getLE(file, 20, 8);
    ASSERT_EQ(offset, 92u + 4096);  // right after the only block set
    EXPECT_EQ(getLE(file, 12, 8), file.size());
    EXPECT_EQ(getText(file, offset, 3), "ID3");
    EXPECT_EQ(file[offset + 3], 3);  // version 2.3
    const uint64_t tagSize = 10 + ((uint64_t{file[offset + 6]} << 21) | (uint64_t{file[offset + 7]} << 14) |
                                   (uint64_t{file[offset + 8]} << 7) | file[offset + 9]);
    EXPECT_EQ(offset + tagSize, file.size());
    const std::string rest(file.begin() + static_cast<long>(offset), file.end());
    EXPECT_NE(rest.find("TIT2"), std::string::npos);
    EXPECT_NE(rest.find("APIC"), std::string::npos);
    EXPECT_NE(rest.find(std::string(cover.begin(), cover.end())), std::string::npos);

    // A picture path naming no picture leaves the tag without cover; nothing else gives no tag.
    tag.SetMetadataTextW(MetadataTag::kMetadataTitle, L"", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile("missing.jpg"), false);
    const Bytes bare = writeDsf(dir.file("u.dsf"), {pattern(100, 0)}, 2822400, {100}, &tag);
    EXPECT_EQ(getLE(bare, 20, 8), 0u);
    EXPECT_EQ(bare.size(), 92u + 4096);
}

TEST(DsfFileWrite, RefusedOpensAndReuse) {
    TempDir dir;
    CDsfFileWrite writer;
    EXPECT_EQ(writer.OpenFile(dir.wfile("no/such/folder/x.dsf"), 2822400, 1, 2, 0), 2);
    EXPECT_EQ(writer.OpenFile(dir.wfile("zero.dsf"), 2822400, 1, 0, 0), 2);
    EXPECT_FALSE(writer.IsFileOpen());
    writer.CloseFile();  // nothing open: only resets
    const uint8_t* none[2] = {nullptr, nullptr};
    EXPECT_EQ(writer.WriteAudioData(none, 800), 0u);

    // A second open completes the first file.
    ASSERT_EQ(writer.OpenFile(dir.wfile("one.dsf"), 2822400, 1, 1, 0), 0);
    const Bytes b = pattern(10, 0);
    const uint8_t* p[1] = {b.data()};
    EXPECT_EQ(writer.WriteAudioData(p, 80), 80u);
    ASSERT_EQ(writer.OpenFile(dir.wfile("two.dsf"), 2822400, 1, 1, 0), 0);
    writer.CloseFile();
    const Bytes one = testsupport::readFile(dir.file("one.dsf"));
    ASSERT_EQ(one.size(), 92u + 4096);
    EXPECT_EQ(getLE(one, 64, 8), 80u);
    EXPECT_EQ(testsupport::readFile(dir.file("two.dsf")).size(), 92u);
}

TEST(DsfFileWrite, WriteFailuresAreReported) {
    TempDir dir;
    {
        // A device that takes no byte: the header cannot be written.
        CDsfFileWrite writer;
        EXPECT_EQ(writer.OpenFile(L"/dev/full", 2822400, 1, 2, 0), 2);
        EXPECT_TRUE(writer.HasWriteError());
        EXPECT_FALSE(writer.IsFileOpen());
    }
    CDsfFileWrite writer;
    ASSERT_EQ(writer.OpenFile(dir.wfile("full.dsf"), 2822400, 1, 2, 0), 0);
    const Bytes b = pattern(40000, 0);
    const uint8_t* p[2] = {b.data(), b.data()};
    {
        // The disk fills up during the fourth block set: three sets (3 x 4096 bytes of
        // each channel) are stored, and only they count.
        FileSizeLimit limit(30000);
        EXPECT_EQ(writer.WriteAudioData(p, 8 * 40000), 8u * 3 * 4096);
        EXPECT_TRUE(writer.HasWriteError());
        EXPECT_EQ(writer.GetCurSamplePosition(), 8 * 3 * 4096);
        EXPECT_EQ(writer.WriteAudioData(p, 8 * 100), 0u);
        EXPECT_FALSE(writer.CloseAndRenameFile(dir.wfile("final.dsf")));
    }
    // A damaged file is not kept under either name.
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());

    // A clean file renames.
    ASSERT_EQ(writer.OpenFile(dir.wfile("ok.dsf"), 2822400, 1, 2, 0), 0);
    writer.WriteAudioData(p, 800);
    EXPECT_TRUE(writer.CloseAndRenameFile(dir.wfile("final.dsf")));
    EXPECT_EQ(testsupport::readFile(dir.file("final.dsf")).size(), 92u + 2 * 4096);
}

TEST(DsfFileWrite, RefusesMoreChannelsThanTheReadersTake) {
    TempDir dir;
    CDsfFileWrite writer;
    EXPECT_EQ(writer.OpenFile(dir.wfile("c.dsf"), 2822400, 1, 65, 0), 2);
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());
    ASSERT_EQ(writer.OpenFile(dir.wfile("c.dsf"), 2822400, 1, 64, 0), 0);
    writer.CloseFile();
    CDsfFileRead reader;
    EXPECT_EQ(reader.OpenFile(dir.wfile("c.dsf")), 0);
    EXPECT_EQ(reader.GetNumChannels(), 64);
}

TEST(DsfFileWrite, Capabilities) {
    EXPECT_EQ(CDsfFileWrite::GetPossibleSampleRates(), (std::vector<uint32_t>{2822400, 5644800, 11289600}));
    EXPECT_EQ(CDsfFileWrite::GetPossibleBitsPerSamples(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(CDsfFileWrite::GetPossibleNumChannels(), (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(CDsfFileWrite::GetPossibleQualityOptions().empty());
    CDsfFileWrite writer;
    EXPECT_EQ(writer.SetMultipleMonoChIndex(0, 2), -1);
}

}  // namespace

}  // namespace th_test_file_dsf_file_write
