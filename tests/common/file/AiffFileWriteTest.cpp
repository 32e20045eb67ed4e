#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PcmWriterTestUtil.h"
#include "file/AiffFileWrite.h"
#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2Read.h"
#include "util/DataUtil.h"

using namespace pcmtest;
using testsupport::getBE;
using testsupport::getText;
using testsupport::TempDir;

namespace {

// A record without any text: the fresh record's blank date and time templates would be
// exported as ID3 frames.
void clearTag(CAudioFileWriteBase& w) {
    w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataRecDate, L"", false);
    w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataRecTime, L"", false);
}

// Writes the samples in pieces of uneven size, so that the write buffer wraps many times.
void writeAll(CAiffFileWrite& w, const Channels& samples) { writeInPieces(w, samples, {1, 7, 1000, 3333}); }

TEST(AiffFileWrite, HeaderOfSixteenBitStereo) {
    TempDir dir;
    const std::string path = dir.file("a.aif");
    CAiffFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
    clearTag(w);
    EXPECT_EQ(w.GetCurSamplePosition(), 0);
    writeAll(w, makeSamples(2, 1000, 16, 1));
    EXPECT_EQ(w.GetCurSamplePosition(), 1000);
    w.CloseFile();
    EXPECT_FALSE(w.HasWriteError());

    const Bytes f = testsupport::readFile(path);
    ASSERT_EQ(f.size(), 54u + 4000u);  // no tag: no "ID3 " chunk
    EXPECT_EQ(getText(f, 0), "FORM");
    EXPECT_EQ(getBE(f, 4, 4), f.size() - 8);
    EXPECT_EQ(getText(f, 8), "AIFF");
    EXPECT_EQ(getText(f, 12), "COMM");
    EXPECT_EQ(getBE(f, 16, 4), 18u);
    EXPECT_EQ(getBE(f, 20, 2), 2u);
    EXPECT_EQ(getBE(f, 22, 4), 1000u);
    EXPECT_EQ(getBE(f, 26, 2), 16u);
    EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 38), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(getText(f, 38), "SSND");
    EXPECT_EQ(getBE(f, 42, 4), 4008u);
    EXPECT_EQ(getBE(f, 46, 4), 0u);
    EXPECT_EQ(getBE(f, 50, 4), 0u);
}

TEST(AiffFileWrite, RateBytesAreExtendedNumbers) {
    struct Case {
        uint32_t rate;
        Bytes head;  // bytes 0-3; the remaining six of the table's rates are 0
    } cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44}},  {48000, {0x40, 0x0E, 0xBB, 0x80}},  {88200, {0x40, 0x0F, 0xAC, 0x44}},
        {96000, {0x40, 0x0F, 0xBB, 0x80}},  {176400, {0x40, 0x10, 0xAC, 0x44}}, {192000, {0x40, 0x10, 0xBB, 0x80}},
        {352800, {0x40, 0x11, 0xAC, 0x44}}, {384000, {0x40, 0x11, 0xBB, 0x80}},
        // Outside the table: still the exact extended number, never ten zero bytes.
        {22050, {0x40, 0x0D, 0xAC, 0x44}},  {8000, {0x40, 0x0B, 0xFA, 0x00}},   {2822400, {0x40, 0x14, 0xAC, 0x44}},
        {1, {0x3F, 0xFF, 0x80, 0x00}},      {0xFFFFFFFF, {0x40, 0x1E, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        uint8_t bytes[10];
        CAiffFormat::EncodeExtended(c.rate, bytes);
        EXPECT_EQ(Bytes(bytes, bytes + 4), c.head);
        if (c.rate != 0xFFFFFFFF) {
            EXPECT_EQ(Bytes(bytes + 4, bytes + 10), Bytes(6, 0));
        }
        EXPECT_EQ(CAiffFormat::DecodeExtended(bytes), c.rate);
        CAiffFormat record;
        EXPECT_EQ(record.SetSampleRate(c.rate), c.rate);
    }
    const uint8_t zero[10] = {};
    EXPECT_EQ(CAiffFormat::DecodeExtended(zero), 0u);
    const uint8_t half[10] = {0x3F, 0xFE, 0x80};   // 0.5
    const uint8_t huge[10] = {0x40, 0x1F, 0x80};   // 2^32
    const uint8_t negative[10] = {0xC0, 0x0E, 0xAC, 0x44};
    const uint8_t infinity[10] = {0x7F, 0xFF, 0x80};
    for (const uint8_t* b : {half, huge, negative, infinity}) EXPECT_EQ(CAiffFormat::DecodeExtended(b), 0u);
}

TEST(AiffFileWrite, PeersDecodeExactSamples) {
    if (!testsupport::haveProgram("ffmpeg") || !testsupport::haveProgram("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
    struct Case {
        int channels, bits;
        uint32_t frames, rate;
    } cases[] = {{2, 16, 5000, 44100}, {1, 24, 3001, 96000}, {2, 24, 2048, 22050}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit at " + std::to_string(c.rate));
        TempDir dir;
        const std::string path = dir.file("peer.aiff");
        const Channels samples = makeSamples(c.channels, c.frames, c.bits, c.frames);
        CAiffFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), c.rate, c.bits, c.channels, 0), 0);
        EXPECT_EQ(w.GetSampleRate(), c.rate);
        writeAll(w, samples);
        w.CloseFile();
        const Bytes expected = interleavedLE(samples, c.bits);
        EXPECT_EQ(decodeWithFfmpeg(path, c.bits), expected);
        EXPECT_EQ(decodeWithSox(dir, path, c.bits), expected);
        const auto probe = testsupport::run("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " +
                                            testsupport::shellQuote(path));
        EXPECT_EQ(probe.output, std::to_string(c.rate) + "\n");
    }
}

TEST(AiffFileWrite, FloatSamplesAreConvertedWithoutTouchingTheCaller) {
    TempDir dir;
    const std::string path = dir.file("f.aif");
    std::vector<float> left = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    const std::vector<float> original = left;
    const float* channels[] = {left.data(), nullptr};  // the null channel is silence
    CAiffFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 48000, 16, 2, 0), 0);
    clearTag(w);
    EXPECT_EQ(w.WriteAudioData(channels, 5), 5u);
    w.CloseFile();
    EXPECT_EQ(left, original);
    const Bytes f = testsupport::readFile(path);
    ASSERT_EQ(f.size(), 54u + 20u);
    const Bytes data(f.begin() + 54, f.end());
    EXPECT_EQ(data, (Bytes{0, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0, 0x7F, 0xFF, 0, 0, 0x80, 0, 0, 0}));
}

TEST(AiffFileWrite, OddDataIsPaddedAndTagFollows) {
    TempDir dir;
    const std::string path = dir.file("odd.aif");
    const std::string coverPath = dir.file("cover.jpg");
    const Bytes cover = makeJpeg(8, 4);
    ASSERT_TRUE(testsupport::writeFile(coverPath, cover));

    CAiffFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 24, 1, 0), 0);
    MetadataTag* tag = w.GetMetadataTagPtr();
    tag->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Odd \u00E9t\u00E9", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataArtist, L"Trio", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, testsupport::widen(coverPath), false);
    writeAll(w, makeSamples(1, 3, 24, 7));
    w.CloseFile();
    ASSERT_FALSE(w.HasWriteError());

    const Bytes f = testsupport::readFile(path);
    ASSERT_GT(f.size(), 54u + 9u + 1u + 8u);
    EXPECT_EQ(getBE(f, 4, 4), f.size() - 8);
    EXPECT_EQ(getBE(f, 22, 4), 3u);
    EXPECT_EQ(getBE(f, 42, 4), 8u + 9u);  // the pad byte is not counted
    EXPECT_EQ(f[54 + 9], 0x00);
    EXPECT_EQ(getText(f, 64), "ID3 ");
    const uint64_t tagLength = getBE(f, 68, 4);
    // An odd tag gets its pad byte too, so that the FORM size stays even.
    EXPECT_EQ(72 + tagLength + (tagLength & 1), f.size());
    EXPECT_EQ(f.size() % 2, 0u);
    EXPECT_EQ(getText(f, 72).substr(0, 3), "ID3");

    // Our own ID3v2 reader finds the tag in the chunk.
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(testsupport::widen(path).c_str(), 72));
    ASSERT_NE(reader, nullptr);
    wchar_t title[64] = {};
    ASSERT_GT(reader->ReadTitle(title, 64), 0);
    EXPECT_STREQ(title, L"Odd \u00E9t\u00E9");

    // mutagen reads the "ID3 " chunk with the front cover.
    const auto r = testsupport::runPython(
        "import sys\n"
        "from mutagen.aiff import AIFF\n"
        "a = AIFF(sys.argv[1])\n"
        "pic = a.tags.getall('APIC')[0]\n"
        "open(sys.argv[2], 'wb').write(pic.data)\n"
        "sys.stdout.buffer.write(('%s|%s|%s|%d|%d\\n' % (a.tags['TIT2'].text[0], a.tags['TPE1'].text[0],\n"
        "    pic.mime, a.info.sample_rate, a.info.channels)).encode('utf-8'))\n",
        {path, dir.file("cover.out")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "Odd \xC3\xA9t\xC3\xA9|Trio|image/jpeg|44100|1\n");
    EXPECT_EQ(testsupport::readFile(dir.file("cover.out")), cover);

    if (testsupport::haveProgram("sox")) {
        EXPECT_EQ(decodeWithSox(dir, path, 24).size(), 9u);
    }
}

// A writer whose sample limit is small enough to reach in a test.
class CSmallAiffWrite : public CAiffFileWrite {
public:
    explicit CSmallAiffWrite(uint64_t maxBytes) { m_maxDataBytes = maxBytes; }
};

TEST(AiffFileWrite, SamplesBeyondTheSizeFieldsAreRefused) {
    TempDir dir;
    const std::string path = dir.file("full.aif");
    CSmallAiffWrite w(1001);  // 250 frames of 16-bit stereo and one byte
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
    clearTag(w);
    const Channels samples = makeSamples(2, 300, 16, 3);
    const auto p = pointers(samples);
    EXPECT_EQ(w.WriteAudioData(p.data(), 200), 200u);
    EXPECT_EQ(w.WriteAudioData(p.data(), 100), 50u);
    EXPECT_EQ(w.WriteAudioData(p.data(), 1), 0u);
    w.CloseFile();
    EXPECT_FALSE(w.HasWriteError());
    const Bytes f = testsupport::readFile(path);
    EXPECT_EQ(getBE(f, 22, 4), 250u);
    EXPECT_EQ(getBE(f, 42, 4), 1008u);
}

TEST(AiffFileWrite, ParametersThatCannotFormAFileAreRefused) {
    struct Case {
        uint32_t rate;
        uint16_t bits, channels;
        int result;
    } cases[] = {
        {44100, 16, 2, 0}, {22050, 24, 1, 0}, {44100, 8, 1, 0},  {44100, 32, 2, 0},
        {0, 16, 2, 2},     {44100, 16, 0, 2}, {44100, 12, 2, 2}, {44100, 0, 2, 2},
        {44100, 24, 2049, 2},  // a frame larger than the write buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bits) + "/" + std::to_string(c.channels));
        TempDir dir;
        CAiffFileWrite w;
        EXPECT_EQ(w.OpenFile(dir.wfile("p.aif"), c.rate, c.bits, c.channels, 0), c.result);
        w.CloseFile();
        EXPECT_EQ(namesIn(dir.path()).size(), c.result == 0 ? 1u : 0u);
    }
}

TEST(AiffFileWrite, Capabilities) {
    EXPECT_EQ(CAiffFileWrite::GetPossibleSampleRates(),
              (std::vector<uint32_t>{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}));
    EXPECT_EQ(CAiffFileWrite::GetPossibleBitsPerSamples(), (std::vector<uint16_t>{16, 24}));
    EXPECT_EQ(CAiffFileWrite::GetPossibleNumChannels(), (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(CAiffFileWrite::GetPossibleQualityOptions().empty());
    CAiffFileWrite w;
    EXPECT_STREQ(w.GetFormatUniqueID(), "AIFF");
}

}  // namespace
