/*
 * Checks the DSDIFF writer by writing small files into a temporary directory, reading the bytes
 * back and comparing IDs, sizes and contents at computed offsets. Many tests go through
 * writeDsdiff, which writes a whole file and locates its sound data, and then through
 * trailingChunks, which walks the chunks that follow that data. Tests of refused opens, channel
 * IDs and failed writes drive the writer directly, in the order open, write, close. All sizes in
 * the file are big-endian and leave out the 12 bytes of ID and size in front of a chunk's
 * contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "DsdWriteTestUtil.h"
#include "Id3TestTags.h"
#include "file/DsdiffFileRead.h"
#include "file/DsdiffFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_dsdiff_file_write {

using namespace dsdtest;
using testsupport::TempDir;

namespace {

// The whole file with the position and size of its sound data. dataSize comes from the file itself
// and stays 0 when the file is too short to hold the header.
struct Written {
    Bytes file;
    size_t dataStart = 0;
    uint64_t dataSize = 0;
};

// Writes the channels in pieces of the given sizes (cycled), with markers and tag, closes.
Written writeDsdiff(const std::string& path, const std::vector<Bytes>& channels, uint32_t rate,
                    uint32_t blockSize = 4096, const std::vector<size_t>& pieces = {1u << 20},
                    const MetadataTag* tag = nullptr, const std::vector<uint64_t>& markers = {}) {
    CDsdiffFileWrite writer(blockSize);
    Written w;
    w.file = writeDsd(writer, path, rate, channels, pieces, tag, markers);
    // The fixed part adds up as FRM8 16, FVER 16, PROP with its type 16, FS 16, CHNL 14, CMPR 32
    // and the sound chunk's ID and size 12, which is 122. Each channel adds a 4-byte ID, so mono
    // data starts at 126 and stereo at 130.
    w.dataStart = 122 + 4 * channels.size();
    if (w.file.size() >= w.dataStart) w.dataSize = getBE(w.file, w.dataStart - 8, 8);
    return w;
}

// The top-level chunks after the sound data: ID -> (offset, size).
std::map<std::string, std::pair<size_t, uint64_t>> trailingChunks(const Written& w) {
    std::map<std::string, std::pair<size_t, uint64_t>> out;
    // No pad step is needed here, because the writer counts the filler byte of an odd sound length
    // in the data size: 1001 mono bytes are recorded as 1002.
    size_t at = w.dataStart + w.dataSize;
    // A chunk needs at least 12 bytes, 4 for the ID and 8 for the size. A repeated ID would
    // overwrite the earlier entry, so the map suits IDs that occur once.
    while (at + 12 <= w.file.size()) {
        const uint64_t size = getBE(w.file, at + 4, 8);
        out[getText(w.file, at)] = {at, size};
        at += 12 + size + (size & 1);  // an odd chunk is followed by its pad byte
    }
    // Both a size that runs past the end and a remainder too short for a chunk leave the position
    // different from the file size.
    EXPECT_EQ(at, w.file.size()) << "chunks do not end with the file";
    return out;
}

TEST(DsdiffFileWrite, HeaderLayoutByChannelCount) {
    TempDir dir;
    // One to six channels have fixed ID sets, and seven falls back to numbered IDs, as does a
    // single channel. Shorter IDs are filled with spaces to four characters.
    const struct {
        uint16_t channels;
        const char* ids;
    } cases[] = {
        {1, "C000"},
        {2, "SLFTSRGT"},
        {3, "MLFTMRGTC   "},
        {4, "MLFTMRGTLS  RS  "},
        {5, "MLFTMRGTC   LS  RS  "},
        {6, "MLFTMRGTC   LFE LS  RS  "},
        {7, "C000C001C002C003C004C005C006"},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> chans;
        for (int i = 0; i < c.channels; ++i) chans.push_back(pattern(1000, i));
        const Written w = writeDsdiff(dir.file("h.dff"), chans, 5644800);
        const Bytes& f = w.file;
        const size_t n = c.channels;
        ASSERT_EQ(w.dataStart, 122 + 4 * n);
        EXPECT_EQ(getText(f, 0), "FRM8");
        EXPECT_EQ(getBE(f, 4, 8), f.size() - 12);
        EXPECT_EQ(getText(f, 12), "DSD ");
        EXPECT_EQ(getText(f, 16), "FVER");
        EXPECT_EQ(getBE(f, 20, 8), 4u);
        EXPECT_EQ(getBE(f, 28, 4), 0x01040000u);
        EXPECT_EQ(getText(f, 32), "PROP");
        // PROP holds its type (4), FS (16), CHNL (14 + 4n) and CMPR (32), hence 66 + 4n; stereo
        // gives 74.
        EXPECT_EQ(getBE(f, 36, 8), 66 + 4 * n);
        EXPECT_EQ(getText(f, 44), "SND ");
        EXPECT_EQ(getText(f, 48), "FS  ");
        EXPECT_EQ(getBE(f, 52, 8), 4u);
        EXPECT_EQ(getBE(f, 60, 4), 5644800u);
        EXPECT_EQ(getText(f, 64), "CHNL");
        EXPECT_EQ(getBE(f, 68, 8), 2 + 4 * n);
        EXPECT_EQ(getBE(f, 76, 2), n);
        EXPECT_EQ(getText(f, 78, 4 * n), c.ids);
        // The channel IDs start at 78 and take 4 bytes each, so everything behind them moves with
        // the channel count.
        const size_t cmpr = 78 + 4 * n;
        EXPECT_EQ(getText(f, cmpr), "CMPR");
        // 4 bytes of type, 1 length byte, 14 characters and 1 pad byte. The length byte and the
        // text make 15, which is odd, so the zero checked at offset 31 evens it out.
        EXPECT_EQ(getBE(f, cmpr + 4, 8), 20u);
        EXPECT_EQ(getText(f, cmpr + 12), "DSD ");
        EXPECT_EQ(f[cmpr + 16], 14);
        EXPECT_EQ(getText(f, cmpr + 17, 14), "not compressed");
        EXPECT_EQ(f[cmpr + 31], 0);
        EXPECT_EQ(getText(f, cmpr + 32), "DSD ");
        // Interleaved, one byte per channel in channel order; no tag, so nothing follows.
        EXPECT_EQ(w.dataSize, 1000 * n);
        EXPECT_EQ(f.size(), w.dataStart + 1000 * n);
        for (size_t i = 0; i < 1000; ++i)
            for (size_t ch = 0; ch < n; ++ch) ASSERT_EQ(f[w.dataStart + i * n + ch], chans[ch][i]);
    }
}

// The way the input is cut up and the buffer size must not show in the file: the same audio has to
// give identical bytes each time.
TEST(DsdiffFileWrite, BufferedAndDirectWritingAndOddPad) {
    TempDir dir;
    const std::vector<Bytes> stereo = {pattern(10001, 0), pattern(10001, 1)};
    const Written one = writeDsdiff(dir.file("a.dff"), stereo, 2822400);
    // The pieces hit the edges of a 4096 block: 1 and 4095 fill one exactly, and 8193 is two
    // blocks plus one byte.
    const Written pieces = writeDsdiff(dir.file("b.dff"), stereo, 2822400, 4096, {1, 4095, 3, 8193, 77});
    const Written smallBlocks = writeDsdiff(dir.file("c.dff"), stereo, 2822400, 3, {5, 1});
    EXPECT_EQ(one.file, pieces.file);
    EXPECT_EQ(one.file, smallBlocks.file);
    EXPECT_EQ(one.dataSize, 20002u);  // even: no pad
    EXPECT_EQ(one.file.size(), 130u + 20002);

    const Bytes mono = pattern(1001, 5);
    // Block size 0 selects direct writing without a buffer. Both ways must add the same filler
    // byte to an odd length.
    for (uint32_t blockSize : {4096u, 0u}) {
        const Written w = writeDsdiff(dir.file("m.dff"), {mono}, 2822400, blockSize, {1, 500, 200});
        ASSERT_EQ(w.dataStart, 126u);
        EXPECT_EQ(w.dataSize, 1002u) << blockSize;
        ASSERT_EQ(w.file.size(), 126u + 1002);
        EXPECT_TRUE(std::equal(mono.begin(), mono.end(), w.file.begin() + 126)) << blockSize;
        // The filler is the DSD silence byte 0x96, not zero, because it counts as sound data.
        EXPECT_EQ(w.file.back(), 0x96);
        EXPECT_EQ(getBE(w.file, 4, 8), w.file.size() - 12);
    }
}

// Follows one file from open to close, then tries opens that must return 2 instead of 0.
TEST(DsdiffFileWrite, ProvisionalHeaderAndRefusedOpens) {
    TempDir dir;
    CDsdiffFileWrite writer(4096);
    EXPECT_STREQ(writer.GetFormatUniqueID(), "DSDIFF");
    ASSERT_EQ(writer.OpenFile(dir.wfile("p.dff"), 2822400, 1, 2, 0), 0);
    // The file is written under a temporary name until it is complete.
    EXPECT_TRUE(testsupport::readFile(dir.file("p.dff")).empty());
    const Bytes head = testsupport::readWritingFile(dir.path());
    ASSERT_EQ(head.size(), 130u);
    // This is 0 - 12 wrapped to 64 bits, so the header on disk carries an impossible size until
    // closing fills in the real one.
    EXPECT_EQ(getBE(head, 4, 8), 0xFFFFFFFFFFFFFFF4ull);  // an unfinished file
    EXPECT_EQ(getBE(head, 122, 8), 0u);
    const uint8_t* none[2] = {nullptr, nullptr};
    // Lengths are in samples per channel, eight to a byte. Seven samples do not make a byte, so
    // nothing is taken.
    EXPECT_EQ(writer.WriteAudioData(none, 7), 0u);
    EXPECT_EQ(writer.WriteAudioData(none, 16), 16u);  // missing channels are silence
    writer.CloseFile();
    const Bytes file = testsupport::readFile(dir.file("p.dff"));
    // 16 samples are 2 bytes per channel, so two channels add 4 bytes to the 130 of the header.
    ASSERT_EQ(file.size(), 134u);
    EXPECT_EQ(getText(file, 130), "\x96\x96\x96\x96");

    EXPECT_EQ(writer.OpenFile(dir.wfile("missing/x.dff"), 2822400, 1, 2, 0), 2);
    EXPECT_EQ(writer.OpenFile(dir.wfile("zero.dff"), 2822400, 1, 0, 0), 2);
    CDsdiffFileWrite direct(0);
    EXPECT_EQ(direct.OpenFile(dir.wfile("direct.dff"), 2822400, 1, 2, 0), 2);  // direct is mono only
    // Two channels of 0x80000000 bytes make 2^32, one more than a 32-bit size can hold.
    CDsdiffFileWrite huge(0x80000000u);
    EXPECT_EQ(huge.OpenFile(dir.wfile("huge.dff"), 2822400, 1, 2, 0), 2);  // buffer beyond 32 bits
}

// A mono file that is one part of a multichannel set carries the ID its channel would have in the
// full set.
TEST(DsdiffFileWrite, MultipleMonoChannelIDs) {
    TempDir dir;
    // The ID depends on the count as well as the index: index 2 is the centre of three channels
    // but the left surround of four. Counts above six use the number, so index 12 of 20 gives
    // C012.
    const struct {
        int index;
        uint16_t count;
        const char* id;
    } cases[] = {
        {0, 1, "C000"}, {0, 2, "SLFT"}, {1, 2, "SRGT"}, {0, 3, "MLFT"}, {1, 3, "MRGT"}, {2, 3, "C   "},
        {2, 4, "LS  "}, {3, 4, "RS  "}, {3, 5, "LS  "}, {4, 5, "RS  "}, {2, 5, "C   "}, {3, 6, "LFE "},
        {4, 6, "LS  "}, {5, 6, "RS  "}, {0, 7, "C000"}, {6, 7, "C006"}, {12, 20, "C012"},
    };
    const Bytes mono = pattern(64, 0);
    const uint8_t* p[1] = {mono.data()};
    for (const auto& c : cases) {
        CDsdiffFileWrite writer(0);
        ASSERT_EQ(writer.OpenFile(dir.wfile("mm.dff"), 2822400, 1, 1, 0), 0);
        // The index is set after opening and before the first write. The call returns the index
        // when it is accepted and -1 when it is refused.
        EXPECT_EQ(writer.SetMultipleMonoChIndex(c.index, c.count), c.index);
        writer.WriteAudioData(p, 8 * 64);
        writer.CloseFile();
        const Bytes f = testsupport::readFile(dir.file("mm.dff"));
        EXPECT_EQ(getText(f, 78), c.id) << c.index << " of " << c.count;
        EXPECT_EQ(getBE(f, 68, 8), 6u);
    }
    CDsdiffFileWrite stereo(4096);
    ASSERT_EQ(stereo.OpenFile(dir.wfile("st.dff"), 2822400, 1, 2, 0), 0);
    // A file with two channels has no single place in a set, so the call is refused and the stereo
    // IDs stay.
    EXPECT_EQ(stereo.SetMultipleMonoChIndex(0, 2), -1);
    stereo.CloseFile();
    EXPECT_EQ(getText(testsupport::readFile(dir.file("st.dff")), 78, 8), "SLFTSRGT");
    CDsdiffFileWrite mono1(0);
    ASSERT_EQ(mono1.OpenFile(dir.wfile("m1.dff"), 2822400, 1, 1, 0), 0);
    // The index must lie from 0 to count - 1. A refused call leaves the default C000 in place.
    EXPECT_EQ(mono1.SetMultipleMonoChIndex(2, 2), -1);
    EXPECT_EQ(mono1.SetMultipleMonoChIndex(-1, 2), -1);
    mono1.CloseFile();
    EXPECT_EQ(getText(testsupport::readFile(dir.file("m1.dff")), 78), "C000");
}

TEST(DsdiffFileWrite, CommentChunkStamps) {
    TempDir dir;
    // Without a year the whole stamp is zero, even when a time is given; a missing day or time
    // zeroes just those fields. Seconds are not stored: 2014-03-05 10:07:30 becomes 0x07DE, 3, 5,
    // 10, 7. An empty device, or one with a non-ASCII character or a line break, gives no COMT
    // chunk at all.
    const struct {
        const char* name;
        std::wstring device, date, time;
        Bytes stamp;  // year (2), month, day, hour, minutes
        bool written;
    } cases[] = {
        {"full stamp", L"Recorder X", L"2014-03-05", L"10:07:30", {0x07, 0xDE, 3, 5, 10, 7}, true},
        {"blank date", L"Recorder X", L"    -  -  ", L"10:07:30", {0, 0, 0, 0, 0, 0}, true},
        {"empty date", L"Recorder", L"", L"", {0, 0, 0, 0, 0, 0}, true},
        {"month only", L"Rec", L"2014-03-  ", L"  :  :  ", {0x07, 0xDE, 3, 0, 0, 0}, true},
        {"non-ASCII device", L"R\u00E9corder", L"2014-03-05", L"10:07:30", {}, false},
        {"line break", L"Rec\norder", L"2014-03-05", L"", {}, false},
        {"no device", L"", L"2014-03-05", L"10:07:30", {}, false},
    };
    for (const auto& c : cases) {
        MetadataTag tag;
        tag.SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, c.device, false);
        tag.SetMetadataTextW(MetadataTag::kMetadataRecDate, c.date, false);
        tag.SetMetadataTextW(MetadataTag::kMetadataRecTime, c.time, false);
        const Written w = writeDsdiff(dir.file("c.dff"), {pattern(64, 0), pattern(64, 1)}, 2822400, 4096,
                                      {64}, &tag);
        const auto chunks = trailingChunks(w);
        ASSERT_EQ(chunks.count("COMT"), c.written ? 1u : 0u) << c.name;
        if (!c.written) continue;
        const auto [at, size] = chunks.at("COMT");
        const std::string text = testsupport::narrow(c.device);
        const size_t padded = text.size() + (text.size() & 1);
        // 2 bytes hold the number of comments, and 14 hold the stamp (6), two 16-bit fields (4)
        // and the text length (4). Recorder X has 10 characters and gives 26; Rec is padded from 3
        // to 4 and gives 20.
        EXPECT_EQ(size, 2 + 14 + padded) << c.name;
        EXPECT_EQ(getBE(w.file, at + 12, 2), 1u);
        EXPECT_EQ(Bytes(w.file.begin() + static_cast<long>(at + 14), w.file.begin() + static_cast<long>(at + 20)),
                  c.stamp)
            << c.name;
        EXPECT_EQ(getBE(w.file, at + 20, 2), 3u);
        EXPECT_EQ(getBE(w.file, at + 22, 2), 2u);
        // The stored length leaves out the pad byte, while the chunk size includes it.
        EXPECT_EQ(getBE(w.file, at + 24, 4), text.size());
        EXPECT_EQ(getText(w.file, at + 28, text.size()), text);
        if (text.size() & 1) {
            EXPECT_EQ(w.file[at + 28 + text.size()], 0);
        }
    }
}

// Exercises the comment builder alone, without a file. The empty chunk already takes 14 bytes: ID,
// size and a comment count of zero.
TEST(DsdiffFileWrite, CommentsBuilderCountsAndSizes) {
    CDsdiffFileWrite::CCommentsChunkCreate chunk;
    EXPECT_EQ(chunk.GetBufFilledSize(), 14u);
    EXPECT_TRUE(chunk.AddComment(L"abc", 3, 2, 2020, 1, 2, 3, 4));
    EXPECT_TRUE(chunk.AddComment(L"de", 1, 0, 0, 9, 9, 9, 9));
    // A refused comment must leave count and size untouched, which the checks below confirm.
    EXPECT_FALSE(chunk.AddComment(L"\u00FC", 1, 0, 2020, 1, 1, 1, 1));
    EXPECT_EQ(chunk.GetNumComments(), 2);
    const Bytes b(chunk.GetBufferPtr(), chunk.GetBufferPtr() + chunk.GetBufFilledSize());
    // Each comment has 14 fixed bytes plus its padded text: abc takes 18 and de takes 16, so the
    // total is 48 and the second comment starts at 32.
    ASSERT_EQ(b.size(), 14u + (14 + 4) + (14 + 2));
    EXPECT_EQ(getBE(b, 4, 8), b.size() - 12);
    EXPECT_EQ(getBE(b, 12, 2), 2u);
    EXPECT_EQ(getBE(b, 14, 2), 2020u);
    EXPECT_EQ(getText(b, 28, 4), std::string("abc\0", 4));
    EXPECT_EQ(getBE(b, 32, 2), 0u);  // year 0: the whole stamp is zero
    EXPECT_EQ(getBE(b, 34, 4), 0u);
    chunk.Clear();
    EXPECT_EQ(chunk.GetBufFilledSize(), 14u);
    EXPECT_EQ(chunk.GetNumComments(), 0);
}

// The DIIN chunk nests the title or artist text first and then one MARK chunk per marker.
TEST(DsdiffFileWrite, EditedMasterTextsAndMarkers) {
    TempDir dir;
    const uint64_t r = 2822400;
    MetadataTag tag;
    tag.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Art\u00EDst", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Odd", false);
    // A marker is a sample position that is split by the rate: 3725 * r + 7 becomes 1 hour, 2
    // minutes, 5 seconds and 7 samples. The hour field has 16 bits, so 65536 hours cannot be
    // stored and that marker is dropped.
    const std::vector<uint64_t> markers = {3 * r, 3 * r + 100, 3725 * r + 7, 65536ull * 3600 * r};
    const Written w = writeDsdiff(dir.file("d.dff"), {pattern(64, 0), pattern(64, 1)}, 2822400, 4096, {64}, &tag,
                                  markers);
    const auto chunks = trailingChunks(w);
    ASSERT_EQ(chunks.count("DIIN"), 1u);
    const auto [at, size] = chunks.at("DIIN");
    const Bytes& f = w.file;
    // Only the title: the artist is not plain ASCII.
    size_t p = at + 12;
    EXPECT_EQ(getText(f, p), "DITI");
    // 4 bytes of length, 3 characters and a pad byte; unlike the size, the length that follows
    // does not count the pad.
    EXPECT_EQ(getBE(f, p + 4, 8), 8u);
    EXPECT_EQ(getBE(f, p + 12, 4), 3u);
    EXPECT_EQ(getText(f, p + 16, 4), std::string("Odd\0", 4));
    p += 20;
    const struct {
        uint16_t h;
        uint8_t m, s;
        uint32_t samples;
    } expected[] = {{0, 0, 3, 0}, {0, 0, 3, 100}, {1, 2, 5, 7}};  // the last marker is past 65535 hours
    for (const auto& e : expected) {
        ASSERT_EQ(getText(f, p), "MARK");
        // Hours 2, minutes 1, seconds 1, samples 4, offset 4, three 16-bit fields 6 and a last
        // 32-bit field 4 make 22. With the 12 bytes in front, each marker advances the position by
        // 34.
        EXPECT_EQ(getBE(f, p + 4, 8), 22u);
        EXPECT_EQ(getBE(f, p + 12, 2), e.h);
        EXPECT_EQ(f[p + 14], e.m);
        EXPECT_EQ(f[p + 15], e.s);
        EXPECT_EQ(getBE(f, p + 16, 4), e.samples);
        EXPECT_EQ(getBE(f, p + 20, 4), 0u);  // offset
        EXPECT_EQ(getBE(f, p + 24, 2), 4u);  // index marker
        EXPECT_EQ(getBE(f, p + 26, 2), 0u);
        EXPECT_EQ(getBE(f, p + 28, 2), 0u);
        EXPECT_EQ(getBE(f, p + 30, 4), 0u);
        p += 34;
    }
    // Ending exactly here proves that the fourth marker left no chunk behind.
    EXPECT_EQ(p, at + 12 + size);

    // An artist alone, without markers; nothing at all gives no DIIN.
    MetadataTag artistOnly;
    artistOnly.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Ab", false);
    const Written a = writeDsdiff(dir.file("e.dff"), {pattern(8, 0)}, 2822400, 4096, {8}, &artistOnly);
    const auto ac = trailingChunks(a);
    ASSERT_EQ(ac.count("DIIN"), 1u);
    // The nested artist chunk has 12 bytes of ID and size, 4 of text length and 2 characters,
    // which need no pad.
    EXPECT_EQ(ac.at("DIIN").second, 12u + 4 + 2);
    EXPECT_EQ(getText(a.file, ac.at("DIIN").first + 12), "DIAR");
    const Written none = writeDsdiff(dir.file("f.dff"), {pattern(8, 0)}, 2822400);
    EXPECT_TRUE(trailingChunks(none).empty());
    EXPECT_EQ(none.file.size(), 126u + 8);
}

// Without a sample rate a position cannot be turned into hours, minutes and seconds, so even
// marker 0 is dropped. The sound data is still written.
TEST(DsdiffFileWrite, MarkersWithoutRateAreLeftOut) {
    TempDir dir;
    const Written w = writeDsdiff(dir.file("z.dff"), {pattern(8, 0)}, 0, 4096, {8}, nullptr, {0, 100});
    EXPECT_TRUE(trailingChunks(w).empty());
}

// With all kinds of metadata present, the order after the sound data is COMT, DIIN, ID3. The odd
// sound length of 1001 also checks that the first of them starts behind the filler byte.
TEST(DsdiffFileWrite, ID3ChunkEndsTheFile) {
    TempDir dir;
    const Bytes cover = id3test::fakePng(2001);
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.png"), cover));
    MetadataTag tag;
    tag.SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Alb", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataTitle, L"T", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, L"Dev", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile("cover.png"), false);
    const Written w = writeDsdiff(dir.file("i.dff"), {pattern(1001, 0)}, 2822400, 4096, {1001}, &tag, {100});
    const auto chunks = trailingChunks(w);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_LT(chunks.at("COMT").first, chunks.at("DIIN").first);
    EXPECT_LT(chunks.at("DIIN").first, chunks.at("ID3 ").first);
    const auto [at, size] = chunks.at("ID3 ");
    // An odd tag is followed by its pad byte, so that the FRM8 size stays even.
    EXPECT_EQ(at + 12 + size + (size & 1), w.file.size());
    EXPECT_EQ(w.file.size() % 2, 0u);
    EXPECT_EQ(getText(w.file, at + 12, 3), "ID3");
    // The byte after the ID3 letters is the major version, so the tag is ID3v2.3.
    EXPECT_EQ(w.file[at + 15], 3);
    // The picture holds arbitrary bytes, zeros included, so the search uses strings with an
    // explicit length. The picture must appear in the tag in one unbroken piece.
    const std::string tagBytes(w.file.begin() + static_cast<long>(at + 12), w.file.end());
    EXPECT_NE(tagBytes.find(std::string(cover.begin(), cover.end())), std::string::npos);
    EXPECT_NE(tagBytes.find("TALB"), std::string::npos);
}

TEST(DsdiffFileWrite, WriteFailuresAreReported) {
    TempDir dir;
    {
        CDsdiffFileWrite writer(4096);
        // On Linux this device can be opened, but each write to it fails as if the disk were full,
        // so the open fails while writing the header.
        EXPECT_EQ(writer.OpenFile(L"/dev/full", 2822400, 1, 2, 0), 2);
        EXPECT_TRUE(writer.HasWriteError());
    }
    // Direct writing counts what reached the file, not what was asked for.
    CDsdiffFileWrite direct(0);
    ASSERT_EQ(direct.OpenFile(dir.wfile("d.dff"), 2822400, 1, 1, 0), 0);
    const Bytes b = pattern(5000, 0);
    const uint8_t* p[1] = {b.data()};
    {
        // The limit covers the whole file, so 126 bytes of header leave room for 3001 sound bytes.
        // The write returns 8 * 3001 samples, and after this error the next write takes nothing.
        FileSizeLimit limit(126 + 3001);
        EXPECT_EQ(direct.WriteAudioData(p, 8 * 5000), 8u * 3001);
        EXPECT_EQ(direct.GetCurSamplePosition(), 8 * 3001);
        EXPECT_EQ(direct.WriteAudioData(p, 8 * 5000), 0u);
        EXPECT_TRUE(direct.HasWriteError());
        EXPECT_FALSE(direct.CloseAndRenameFile(dir.wfile("final.dff")));
    }
    // A damaged file is not kept under either name.
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());

    // Buffered writing: only buffers that reached the file count, and the data end stays
    // on a whole frame (three channels, a short write of 1000 bytes keeps 333 frames).
    CDsdiffFileWrite buffered(4096);
    ASSERT_EQ(buffered.OpenFile(dir.wfile("b.dff"), 2822400, 1, 3, 0), 0);
    const uint8_t* q[3] = {b.data(), b.data(), b.data()};
    {
        // 134 is the header size for three channels. Of the 1000 sound bytes that fit, 999 form
        // 333 whole frames and the last byte is left out of the position.
        FileSizeLimit limit(134 + 1000);
        // The return value is 0 because no complete buffer reached the file, although the position
        // moves on by the 333 frames that did.
        EXPECT_EQ(buffered.WriteAudioData(q, 8 * 5000), 0u);
        EXPECT_EQ(buffered.GetCurSamplePosition(), 8 * 333);
        EXPECT_EQ(buffered.WriteAudioData(q, 8 * 100), 0u);
        EXPECT_TRUE(buffered.HasWriteError());
        EXPECT_FALSE(buffered.CloseAndRenameFile(dir.wfile("final.dff")));
    }
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());
    // The same writer must be usable again after a failure: opening clears the error, and the file
    // gets its final name. Two channels use the first two of the three pointers.
    ASSERT_EQ(buffered.OpenFile(dir.wfile("ok.dff"), 2822400, 1, 2, 0), 0);
    buffered.WriteAudioData(q, 8 * 5000);
    EXPECT_TRUE(buffered.CloseAndRenameFile(dir.wfile("final.dff")));
    EXPECT_EQ(testsupport::readFile(dir.file("final.dff")).size(), 130u + 10000);
}

// 64 channels is the highest count accepted. The refused open with 65 must not leave a file
// behind, not even a temporary one.
TEST(DsdiffFileWrite, RefusesMoreChannelsThanTheReadersTake) {
    TempDir dir;
    CDsdiffFileWrite writer(4096);
    EXPECT_EQ(writer.OpenFile(dir.wfile("c.dff"), 2822400, 1, 65, 0), 2);
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());
    ASSERT_EQ(writer.OpenFile(dir.wfile("c.dff"), 2822400, 1, 64, 0), 0);
    const Bytes b = pattern(16, 1);
    // All 64 channels share one 16-byte buffer, since the test is about the count and not the
    // contents.
    const std::vector<const uint8_t*> p(64, b.data());
    EXPECT_EQ(writer.WriteAudioData(p.data(), 8 * 16), 8u * 16);
    // Closing comes before reading, because the file has its own name only once it is complete.
    writer.CloseFile();
    CDsdiffFileRead reader;
    EXPECT_EQ(reader.OpenFile(dir.wfile("c.dff")), 0);
    EXPECT_EQ(reader.GetNumChannels(), 64);
}

// These lists are narrower than what OpenFile accepts: other tests here write three to seven and
// even 64 channels, while the list names one and two.
TEST(DsdiffFileWrite, Capabilities) {
    EXPECT_EQ(CDsdiffFileWrite::GetPossibleSampleRates(), (std::vector<uint32_t>{2822400, 5644800, 11289600}));
    EXPECT_EQ(CDsdiffFileWrite::GetPossibleBitsPerSamples(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(CDsdiffFileWrite::GetPossibleNumChannels(), (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(CDsdiffFileWrite::GetPossibleQualityOptions().empty());
}

}  // namespace

}  // namespace th_test_file_dsdiff_file_write
