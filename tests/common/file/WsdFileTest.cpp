// WSD files: the header record, the writer and the reader with each other, with ffprobe
// and ffmpeg, and with damaged headers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/BinaryFile64.h"
#include "file/WsdFileRead.h"
#include "file/WsdFileWrite.h"
#include "support/TestSupport.h"

using testsupport::shellQuote;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// The header parts of a record written through a file entity.
Bytes headerBytes(const TempDir& dir, const CWsdFormat& format) {
    const std::string path = dir.file("header.bin");
    {
        CBinaryFile64 file(true);
        EXPECT_NE(file.Open(testsupport::widen(path).c_str()), -1);
        format.WriteGeneralInformation(file);
        format.WriteDataSpecification(file);
        format.WriteTextFields(file);
    }
    return testsupport::readFile(path);
}

Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST(WsdFormat, VersionRule) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        uint64_t size;
        uint8_t version;
    };
    const Case cases[] = {
        {2822400, 2, 100000, 0x10},      {1411200, 4, 100000, 0x10},      {2822400, 2, 0xFFFFFFFFull, 0x10},
        {5644800, 2, 100000, 0x11},      {11289600, 2, 100000, 0x11},     {2822400, 1, 100000, 0x11},
        {2822400, 6, 100000, 0x11},      {2822400, 2, 0x100000010ull, 0x11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.size);
        CWsdFormat f;
        f.SetSampleRate(c.rate);
        f.SetNumChannels(c.channels);
        f.SetFileSize(c.size);
        EXPECT_EQ(f.m_version, c.version);
    }
}

TEST(WsdFormat, HeaderBytes) {
    TempDir dir;
    CWsdFormat f;
    EXPECT_EQ(f.m_version, 0x10);
    f.SetFileSize(0x100000010ull);  // 4 GiB + 16
    f.SetNumSamples(3723ull * 2822400 + 5);  // 1 h 2 min 3 s
    f.SetNumChannels(5);
    const Bytes h = headerBytes(dir, f);
    ASSERT_EQ(h.size(), 2048u);
    EXPECT_EQ(slice(h, 0, 4), Bytes({'1', 'b', 'i', 't'}));
    EXPECT_EQ(h[8], 0x11);
    EXPECT_EQ(slice(h, 12, 8), Bytes({0, 0, 0, 0x10, 0, 0, 0, 1}));  // low word first
    EXPECT_EQ(slice(h, 20, 8), Bytes({0, 0, 0, 128, 0, 0, 8, 0}));
    EXPECT_EQ(slice(h, 32, 4), Bytes({0x00, 0x03, 0x02, 0x01}));
    EXPECT_EQ(slice(h, 36, 4), Bytes({0x00, 0x2B, 0x11, 0x00}));  // 2822400
    EXPECT_EQ(h[44], 5);
    EXPECT_EQ(slice(h, 48, 4), Bytes({0x54, 0, 0, 0x44}));
    EXPECT_EQ(slice(h, 128, 1920), Bytes(1920, ' '));

    // Two-digit BCD of each part.
    f.SetSampleRate(5644800);
    f.SetNumSamples((12ull * 3600 + 34 * 60 + 56) * 5644800);
    const Bytes h2 = headerBytes(dir, f);
    EXPECT_EQ(slice(h2, 32, 4), Bytes({0x00, 0x56, 0x34, 0x12}));
}

TEST(WsdFormat, ChannelAssignment) {
    const std::map<uint32_t, uint32_t> byCount = {{1, 0},          {2, 0x44},       {3, 0},          {4, 0x44000044},
                                                  {5, 0x44000054}, {6, 0x44000055}, {7, 0},          {8, 0}};
    for (const auto& [count, expected] : byCount) {
        CWsdFormat f;
        f.SetNumChannels(count);
        EXPECT_EQ(f.m_channelAssignment, expected) << count;
    }
    struct Mono {
        int index;
        uint16_t count;
        uint32_t expected;
    };
    for (const Mono& m : {Mono{0, 2, 0x40}, Mono{1, 2, 0x04}, Mono{0, 1, 0}, Mono{2, 4, 0}}) {
        CWsdFormat f;
        f.SetMultipleMonoChIndex(m.index, m.count);
        EXPECT_EQ(f.m_channelAssignment, m.expected) << m.index << "/" << m.count;
    }
}

TEST(WsdFormat, TextFields) {
    CWsdFormat f;
    MetadataTag tag;
    tag.SetMetadataText(MetadataTag::kMetadataTitle, std::string(200, 't'), false);
    tag.SetMetadataText(MetadataTag::kMetadataArtist, "Caf\xC3\xA9", false);
    tag.SetMetadataText(MetadataTag::kMetadataAlbum, "With\ttab", false);
    tag.SetMetadataText(MetadataTag::kMetadataGenre, "Jazz", false);
    tag.SetMetadataText(MetadataTag::kMetadataLocation, "Hall", false);
    tag.SetMetadataText(MetadataTag::kMetadataEncodingDevice, "Recorder", false);
    tag.SetMetadataText(MetadataTag::kMetadataRecDate, "2021-11-30", false);
    tag.SetMetadataText(MetadataTag::kMetadataRecTime, "23:59:58", false);
    f.SetTextFieldsFromMetadata(tag);
    EXPECT_EQ(std::string(f.m_text.title, 128), std::string(128, 't'));
    EXPECT_EQ(std::string(f.m_text.unused1, 128), std::string(128, ' '));
    EXPECT_EQ(std::string(f.m_text.artist, 128), std::string(128, ' '));
    EXPECT_EQ(std::string(f.m_text.album, 128), std::string(128, ' '));
    EXPECT_EQ(std::string(f.m_text.genre, 32), "Jazz" + std::string(28, ' '));
    EXPECT_EQ(std::string(f.m_text.dateTime, 32), "20211130235958" + std::string(18, ' '));
    EXPECT_EQ(std::string(f.m_text.comment, 8), "Recorder");

    MetadataTag back;
    f.FillMetadataFromTextFields(back);
    EXPECT_EQ(back.GetMetadataText(MetadataTag::kMetadataTitle), std::string(128, 't'));
    EXPECT_TRUE(back.IsEmpty(MetadataTag::kMetadataArtist));
    EXPECT_EQ(back.GetMetadataText(MetadataTag::kMetadataGenre), "Jazz");
    EXPECT_EQ(back.GetMetadataText(MetadataTag::kMetadataLocation), "Hall");
    EXPECT_EQ(back.GetMetadataText(MetadataTag::kMetadataEncodingDevice), "Recorder");
    EXPECT_EQ(back.GetMetadataText(MetadataTag::kMetadataRecDate), "2021-11-30");
    EXPECT_EQ(back.GetMetadataText(MetadataTag::kMetadataRecTime), "23:59:58");

    // Blank date and time give spaces and read back as the blank templates; a date that
    // is too short gives only the parts it holds.
    MetadataTag blank;
    f.SetTextFieldsFromMetadata(blank);
    EXPECT_EQ(std::string(f.m_text.dateTime, 32), std::string(32, ' '));
    EXPECT_EQ(f.GetRecDate(), "    -  -  ");
    EXPECT_EQ(f.GetRecTime(), "  :  :  ");
    blank.SetMetadataText(MetadataTag::kMetadataRecDate, "1999-04", false);
    f.SetTextFieldsFromMetadata(blank);
    EXPECT_EQ(std::string(f.m_text.dateTime, 8), "199904  ");
}

struct Written {
    std::string path;
    Bytes left, right;
};

// A stereo file of the given bytes per channel, written in uneven pieces.
Written writeStereo(const TempDir& dir, const std::string& name, size_t bytesPerChannel, uint32_t rate,
                    const MetadataTag* tag = nullptr) {
    Written w{dir.file(name), randomBytes(bytesPerChannel, 1), randomBytes(bytesPerChannel, 2)};
    CWsdFileWrite writer;
    EXPECT_EQ(writer.OpenFile(testsupport::widen(w.path), rate, 1, 2, 0), 0);
    if (tag) *writer.GetMetadataTagPtr() = *tag;
    size_t done = 0;
    for (size_t piece = 1; done < bytesPerChannel; piece = piece * 7 % 5003 + 1) {
        const size_t n = std::min(piece, bytesPerChannel - done);
        const uint8_t* ch[2] = {w.left.data() + done, w.right.data() + done};
        // A count that is not a multiple of 8 takes whole bytes only.
        EXPECT_EQ(writer.WriteAudioData(ch, static_cast<uint32_t>(8 * n + 5)), 8 * n);
        done += n;
        EXPECT_EQ(writer.GetCurSamplePosition(), static_cast<int64_t>(8 * done));
    }
    writer.CloseFile();
    EXPECT_FALSE(writer.HasWriteError());
    return w;
}

TEST(WsdFile, WriterAndReaderRoundTrip) {
    TempDir dir;
    MetadataTag tag;
    tag.SetMetadataText(MetadataTag::kMetadataTitle, "Round Trip", false);
    tag.SetMetadataText(MetadataTag::kMetadataArtist, "Artist", false);
    tag.SetMetadataText(MetadataTag::kMetadataRecDate, "2022-02-03", false);
    tag.SetMetadataText(MetadataTag::kMetadataRecTime, "10:11:12", false);
    // An odd byte count per channel gets one extra frame of silence.
    const Written w = writeStereo(dir, "odd.wsd", 20001, 2822400, &tag);
    const Bytes file = testsupport::readFile(w.path);
    ASSERT_EQ(file.size(), 2048u + 2 * 20002);
    EXPECT_EQ(file[8], 0x10);
    EXPECT_EQ(slice(file, 12, 8), Bytes({0, 0, 0xA4, 0x44, 0, 0, 0, 0}));  // 2048 + 40004
    EXPECT_EQ(file[file.size() - 2], 0x96);
    EXPECT_EQ(file[file.size() - 1], 0x96);
    EXPECT_EQ(slice(file, 48, 4), Bytes({0x44, 0, 0, 0}));

    CWsdFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(w.path)), 0);
    EXPECT_STREQ(reader.GetFormatUniqueID(), "WSD");
    EXPECT_EQ(reader.GetSampleRate(), 2822400u);
    EXPECT_EQ(reader.GetNumChannels(), 2);
    EXPECT_EQ(reader.GetBitsPerSample(), 1);
    EXPECT_EQ(reader.GetNumSamples(), 8 * 20002);
    const MetadataTag* m = reader.GetMetadataTagPtr();
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataTitle), "Round Trip");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataArtist), "Artist");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecDate), "2022-02-03");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecTime), "10:11:12");

    Bytes left(20010, 0), right(20010, 0);
    uint8_t* ch[2] = {left.data(), right.data()};
    EXPECT_EQ(reader.ReadAudioData(ch, 8 * 20010, 0), 8u * 20002);
    EXPECT_EQ(slice(left, 0, 20001), w.left);
    EXPECT_EQ(slice(right, 0, 20001), w.right);
    EXPECT_EQ(slice(left, 20001, 9), Bytes(9, 0x96));
    EXPECT_FALSE(reader.AudioDataReadErrorOccured());
}

TEST(WsdFile, ReaderPositionsRangesAndFloats) {
    TempDir dir;
    const Written w = writeStereo(dir, "pos.wsd", 10000, 5644800);
    CWsdFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(w.path)), 0);
    EXPECT_EQ(testsupport::readFile(w.path)[8], 0x11);

    reader.ExtractData(8 * 100, 8 * 300);
    EXPECT_EQ(reader.GetAbsStartSample(), 800);
    EXPECT_EQ(reader.GetNumSamples(), 1600);
    Bytes l(10), r(10);
    uint8_t* ch[2] = {l.data(), r.data()};
    EXPECT_EQ(reader.ReadAudioData(ch, 80, 0), 80u);
    EXPECT_EQ(l, slice(w.left, 100, 10));
    EXPECT_EQ(reader.GetCurSamplePosition(), 80);
    EXPECT_EQ(reader.SetCurSamplePosition(8 * 195), 8 * 195);
    // Past the range end: the bytes left, then silence written from the byte offset.
    Bytes l2(20, 1), r2(20, 1);
    uint8_t* ch2[2] = {l2.data(), r2.data()};
    EXPECT_EQ(reader.ReadAudioData(ch2, 8 * 12, 8 * 4), 8u * 5);
    EXPECT_EQ(slice(l2, 0, 4), Bytes(4, 1));
    EXPECT_EQ(slice(l2, 4, 5), slice(w.left, 295, 5));
    EXPECT_EQ(slice(l2, 9, 7), Bytes(7, 0x96));
    EXPECT_EQ(l2[16], 1);
    EXPECT_EQ(reader.SetCurSamplePosition(1 << 30), 1600);

    // Floats: one per bit, +1 for a set bit, expanded in place from the byte read.
    reader.ExtractData(0, 0);
    EXPECT_EQ(reader.GetNumSamples(), 8 * 10000);
    std::vector<float> fl(8 + 16, 5.0f);
    float* fch[2] = {fl.data(), nullptr};
    EXPECT_EQ(reader.ReadAudioData(fch, 16, 8), 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fl[i], 5.0f);
    for (int i = 0; i < 16; ++i) {
        const bool bit = (w.left[i / 8] >> (7 - i % 8)) & 1;
        EXPECT_EQ(fl[8 + i], bit ? 1.0f : -1.0f) << i;
    }
}

TEST(WsdFile, MonoWriterAndMultipleMonoIndex) {
    TempDir dir;
    const std::string path = dir.file("mono.wsd");
    CWsdFileWrite writer;
    EXPECT_EQ(CWsdFileWrite::GetPossibleSampleRates(), (std::vector<uint32_t>{2822400, 5644800, 11289600}));
    EXPECT_EQ(CWsdFileWrite::GetPossibleNumChannels(), (std::vector<uint16_t>{1, 2}));
    ASSERT_EQ(writer.OpenFile(testsupport::widen(path), 2822400, 1, 1, 0), 0);
    EXPECT_EQ(writer.SetMultipleMonoChIndex(1, 2), 1);
    EXPECT_EQ(writer.SetMultipleMonoChIndex(2, 2), -1);
    const Bytes data = randomBytes(64, 3);
    const uint8_t* ch[1] = {data.data()};
    EXPECT_EQ(writer.WriteAudioData(ch, 7), 0u);
    EXPECT_EQ(writer.WriteAudioData(ch, 8 * 64), 8u * 64);
    writer.CloseFile();
    const Bytes file = testsupport::readFile(path);
    ASSERT_EQ(file.size(), 2048u + 64);
    EXPECT_EQ(file[8], 0x11);
    EXPECT_EQ(file[44], 1);
    EXPECT_EQ(slice(file, 48, 4), Bytes({0x04, 0, 0, 0}));
    EXPECT_EQ(slice(file, 2048, 64), data);

    // A stereo writer has no mono index; a writer that cannot be opened reports 2.
    CWsdFileWrite stereo;
    ASSERT_EQ(stereo.OpenFile(testsupport::widen(dir.file("s.wsd")), 2822400, 1, 2, 0), 0);
    EXPECT_EQ(stereo.SetMultipleMonoChIndex(0, 2), -1);
    EXPECT_EQ(stereo.OpenFile(testsupport::widen(dir.file("no/such/folder.wsd")), 2822400, 1, 2, 0), 2);
    EXPECT_EQ(stereo.OpenFile(testsupport::widen(dir.file("zero.wsd")), 2822400, 1, 0, 0), 2);
}

std::map<std::string, std::string> probe(const std::string& path) {
    const auto r = testsupport::run("ffprobe -v error -show_entries "
                                    "stream=codec_name,channels,sample_rate:format=duration:format_tags "
                                    "-of default=nw=1 " +
                                    shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return testsupport::parseKeyValues(r.output);
}

TEST(WsdFile, FfprobeReadsWhatIsWrittenHere) {
    if (!testsupport::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    MetadataTag tag;
    tag.SetMetadataText(MetadataTag::kMetadataTitle, "Probe Title", false);
    tag.SetMetadataText(MetadataTag::kMetadataArtist, "Probe Artist", false);
    struct Case {
        uint32_t rate;
        size_t bytesPerChannel;
    };
    for (const Case& c : {Case{2822400, 352800}, Case{5644800, 141120}}) {
        SCOPED_TRACE(c.rate);
        const Written w = writeStereo(dir, "probe" + std::to_string(c.rate) + ".wsd", c.bytesPerChannel, c.rate, &tag);
        auto p = probe(w.path);
        EXPECT_EQ(p["codec_name"], "dsd_msbf");
        EXPECT_EQ(p["channels"], "2");
        // ffmpeg counts DSD rates in bytes per second.
        EXPECT_EQ(p["sample_rate"], std::to_string(c.rate / 8));
        const double expected = 8.0 * c.bytesPerChannel / c.rate;
        EXPECT_NEAR(std::stod(p["duration"]), expected, 0.01);
        // ffmpeg keeps the padding spaces of the fixed-width fields.
        EXPECT_EQ(p["TAG:title"], "Probe Title" + std::string(128 - 11, ' '));
        EXPECT_EQ(p["TAG:artist"], "Probe Artist" + std::string(128 - 12, ' '));

        // ffmpeg's packets hold the interleaved bytes that were written.
        const std::string raw = dir.file("packets.raw");
        const auto r = testsupport::run("ffmpeg -hide_banner -loglevel error -y -i " + shellQuote(w.path) +
                                        " -map 0:a -c copy -f data " + shellQuote(raw));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Bytes packets = testsupport::readFile(raw);
        ASSERT_GE(packets.size(), 2 * c.bytesPerChannel);
        for (size_t i = 0; i < c.bytesPerChannel; ++i) {
            ASSERT_EQ(packets[2 * i], w.left[i]) << i;
            ASSERT_EQ(packets[2 * i + 1], w.right[i]) << i;
        }
    }
}

Bytes validHeader(uint64_t fileSize, uint8_t channels = 2) {
    CWsdFormat f;
    f.SetNumChannels(channels);
    f.SetFileSize(fileSize);
    TempDir dir;
    return headerBytes(dir, f);
}

TEST(WsdFile, DamagedHeaders) {
    TempDir dir;
    const Bytes samples = randomBytes(1000, 9);
    auto withSamples = [&](Bytes header) {
        header.insert(header.end(), samples.begin(), samples.end());
        return header;
    };
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes f = withSamples(validHeader(3048));
        size_t i = at;
        for (uint8_t b : bytes) f[i++] = b;
        return f;
    };
    struct Case {
        const char* name;
        Bytes file;
        int expected;
        int64_t samples;
    };
    const Case cases[] = {
        {"valid", withSamples(validHeader(3048)), 0, 8 * 500},
        {"wrong file ID", patched(0, {'2', 'b', 'i', 't'}), 4, 0},
        {"zero channels", patched(44, {0}), 3, 0},
        {"data offset beyond the file", patched(24, {0x7F, 0xFF, 0xFF, 0xFF}), 4, 0},
        {"file size before the data offset", patched(12, {0, 0, 0, 100}), 4, 0},
        // A stated size beyond the file (here about 1 TiB) ends at the file's last frame.
        {"file size beyond the file", patched(16, {0, 0, 1, 0}), 0, 8 * 500},
        {"odd byte at the end", withSamples(Bytes(validHeader(3049))), 0, 8 * 500},
        {"text offset beyond the file", patched(20, {0x7F, 0, 0, 0}), 0, 8 * 500},
        {"255 channels", patched(44, {255}), 0, 8 * (1000 / 255)},
        {"empty file", {}, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.wsd");
        ASSERT_TRUE(testsupport::writeFile(path, c.file));
        CWsdFileRead reader;
        ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), c.expected);
        EXPECT_EQ(reader.IsFileOpen(), c.expected == 0);
        if (c.expected != 0) continue;
        EXPECT_EQ(reader.GetNumSamples(), c.samples);
        std::vector<Bytes> buffers(reader.GetNumChannels(), Bytes(600));
        std::vector<uint8_t*> ptrs;
        for (auto& b : buffers) ptrs.push_back(b.data());
        EXPECT_EQ(reader.ReadAudioData(ptrs.data(), 8 * 600, 0), static_cast<uint32_t>(std::min<int64_t>(c.samples, 8 * 600)));
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
    }

    // Every prefix of a file opens with a result of the table and reads safely.
    const Bytes full = withSamples(validHeader(3048));
    for (size_t n = 0; n < full.size(); n += (n < 200 ? 1 : 37)) {
        SCOPED_TRACE(n);
        const std::string path = dir.file("prefix.wsd");
        ASSERT_TRUE(testsupport::writeFile(path, Bytes(full.begin(), full.begin() + n)));
        CWsdFileRead reader;
        const int result = reader.OpenFile(testsupport::widen(path));
        ASSERT_TRUE(result == 0 || result == 3 || result == 4) << result;
        if (result != 0) continue;
        Bytes l(700), r(700);
        uint8_t* ch[2] = {l.data(), r.data()};
        EXPECT_EQ(reader.ReadAudioData(ch, 8 * 700, 0), 8u * ((n - 2048) / 2));
    }
}

TEST(WsdFile, WriterChecksTheHeaderAndEveryWrite) {
    testsupport::TempDir dir;
    const std::string path = dir.file("w.wsd");
    ASSERT_TRUE(testsupport::writeFile(path, std::string("old file")));
    CWsdFileWrite w;
    {
        // The disk is full before the header is whole: the open fails.
        testsupport::FileSizeLimit full(1000);
        EXPECT_EQ(w.OpenFile(testsupport::widen(path), 2822400, 1, 2, 0), 2);
    }
    EXPECT_FALSE(w.IsFileOpen());
    EXPECT_TRUE(w.HasWriteError());
    EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{"w.wsd"});

    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 2822400, 1, 2, 0), 0);
    std::vector<uint8_t> bytes(20000, 0x5A);
    const uint8_t* ch[2] = {bytes.data(), bytes.data()};
    {
        // Room for the header and one buffer (2 x 4096 bytes) and a bit: that buffer counts.
        testsupport::FileSizeLimit full(2048 + 8192 + 100);
        EXPECT_EQ(w.WriteAudioData(ch, 8 * 20000), 8u * 4096);
        EXPECT_EQ(w.GetCurSamplePosition(), 8 * (4096 + 50));  // whole frames of the short write
        EXPECT_EQ(w.WriteAudioData(ch, 8 * 10), 0u);
        w.CloseFile();
    }
    EXPECT_TRUE(w.HasWriteError());
    EXPECT_EQ(testsupport::readFile(path), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{"w.wsd"});
}

}  // namespace
