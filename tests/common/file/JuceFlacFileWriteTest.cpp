/*
 * Checks the FLAC writer from the outside: audio and tags go in through CJuceFlacFileWrite, and
 * the programs flac, metaflac and ffmpeg tell what arrived in the file. Samples pass through
 * OpenFile, writes in pieces and CloseFile, and the decoded bytes are compared with the source.
 * Tags are filled into the writer's own tag object between opening and the first samples. The
 * helpers turn program output into plain strings that are compared whole, so an extra or misplaced
 * entry fails as well as a missing one. Tests that cannot do without the programs skip when those
 * are absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "PcmWriterTestUtil.h"
#include "file/JuceFlacFileWrite.h"

using namespace pcmtest;
using testsupport::TempDir;

namespace {

// The two programs are looked up separately because they do different work: flac verifies the
// audio, metaflac reads the comments and pictures.
bool havePeers() { return testsupport::haveProgram("flac") && testsupport::haveProgram("metaflac"); }

// The pieces are deliberately uneven, from 1 up to 5000, so the file must not depend on how a
// caller splits the audio.
void writeAll(CAudioFileWriteBase& w, const Channels& samples) { writeInPieces(w, samples, {1, 4095, 5000, 17}); }

// Test mode decodes the whole stream without writing it anywhere. The program's own message is
// reported here, because the EXPECT_TRUE around the call would show no more than "false".
bool flacTestPasses(const std::string& path) {
    const auto r = testsupport::run("flac -s -t " + testsupport::shellQuote(path));
    if (r.exitCode != 0) ADD_FAILURE() << r.output;
    return r.exitCode == 0;
}

// The Vorbis comments as metaflac exports them, one "NAME=value" a line.
std::string comments(const std::string& path) {
    // The dash sends the export to standard output. Comments keep the order they have in the file,
    // so comparing this string checks the order too.
    return testsupport::run("metaflac --export-tags-to=- " + testsupport::shellQuote(path)).output;
}

// "key: value" lines of the PICTURE blocks that metaflac lists.
std::string pictureListing(const std::string& path) {
    const auto r = testsupport::run("metaflac --list --block-type=PICTURE " + testsupport::shellQuote(path));
    std::istringstream in(r.output);
    std::string line, out;
    while (std::getline(in, line)) {
        // With a start position of 0, rfind can match at the line's beginning only, which makes it
        // a prefix test. The indent is part of the key and substr(2) removes it: "  width: 40"
        // becomes "width: 40". The block's own type line fits the same key as the picture type, so
        // one picture yields two "type:" lines.
        for (const char* key : {"  type: ", "  MIME type: ", "  width: ", "  height: ", "  data length: "})
            if (line.rfind(key, 0) == 0) out += line.substr(2) + "\n";
    }
    return out;
}

// FLAC is lossless, so the decoded bytes must equal the source exactly, at both bit depths, in
// mono and stereo, and at the levels 0, 5 and 8.
TEST(JuceFlacFileWrite, PeersDecodeExactSamples) {
    if (!havePeers() || !testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "flac or ffmpeg missing";
    struct Case {
        int channels, bits;
        uint32_t frames, rate;
        int level;
    } cases[] = {{2, 16, 10000, 44100, 5}, {1, 24, 4097, 96000, 8}, {2, 24, 3000, 384000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
        TempDir dir;
        const std::string path = dir.file("peer.flac");
        const Channels samples = makeSamples(c.channels, c.frames, c.bits, c.frames);
        CJuceFlacFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), c.rate, c.bits, c.channels, c.level), 0);
        EXPECT_EQ(w.GetSampleRate(), c.rate);
        EXPECT_EQ(w.GetBitsPerSample(), c.bits);
        EXPECT_EQ(w.GetNumChannels(), c.channels);
        writeAll(w, samples);
        // The position counts frames, not single samples: 10000 for the first case, although two
        // channels were written.
        EXPECT_EQ(w.GetCurSamplePosition(), c.frames);
        // The decoders can run only after closing. While the writer is open, the path does not
        // hold the new audio yet, as RefusedParametersLeaveNothingBehind shows.
        w.CloseFile();
        ASSERT_FALSE(w.HasWriteError());
        // Closing resets the position, so a caller who needs the length must ask before CloseFile.
        EXPECT_EQ(w.GetCurSamplePosition(), 0);
        EXPECT_TRUE(flacTestPasses(path));
        EXPECT_EQ(decodeWithFfmpeg(path, c.bits), interleavedLE(samples, c.bits));
    }
}

// Writes a short 16-bit stereo file with the tag that fill() sets up.
template <typename Fill>
void writeTagged(const std::string& path, Fill fill) {
    CJuceFlacFileWrite w;
    // A failed ASSERT leaves this helper only, not the test that called it; the test then goes on
    // to its own checks.
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 5), 0);
    // The tag belongs to the writer and is filled while the file is open, before any samples are
    // handed over.
    fill(*w.GetMetadataTagPtr());
    writeAll(w, makeSamples(2, 1000, 16, 9));
    w.CloseFile();
    ASSERT_FALSE(w.HasWriteError());
}

// Sixteen fields are set and fourteen come out: composer and recording time are dropped. The album
// peak is set first but written thirteenth, and the date is cut to its year and written at the
// end.
TEST(JuceFlacFileWrite, CommentsInTableOrderWithYearLast) {
    if (!havePeers()) GTEST_SKIP() << "flac missing";
    TempDir dir;
    const std::string path = dir.file("tags.flac");
    writeTagged(path, [](MetadataTag& t) {
        // Set in another order than written; fields without a comment name stay out.
        t.SetMetadataTextW(MetadataTag::kMetadataPeakAlbumAmplitude, L"0.99", false);
        t.SetMetadataTextW(MetadataTag::kMetadataRecDate, L"2014-05-01", false);
        t.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Gr\u00FC\u00DFe \u65E5\u672C", false);
        t.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Artist", false);
        t.SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Album", false);
        t.SetMetadataTextW(MetadataTag::kMetadataAlbumArtist, L"Album Artist", false);
        t.SetMetadataTextW(MetadataTag::kMetadataGenre, L"Jazz", false);
        t.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, L"3/12", false);
        t.SetMetadataTextW(MetadataTag::kMetadataDiscNumber, L"1/2", false);
        t.SetMetadataTextW(MetadataTag::kMetadataLocation, L"Hall", false);
        // This field comes out under the name COMMENT.
        t.SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, L"PX-CONV-7", false);
        t.SetMetadataTextW(MetadataTag::kMetadataTrackReplayGain, L"-6.50 dB", false);
        t.SetMetadataTextW(MetadataTag::kMetadataPeakTrackAmplitude, L"0.98", false);
        t.SetMetadataTextW(MetadataTag::kMetadataAlbumReplayGain, L"-7.00 dB", false);
        t.SetMetadataTextW(MetadataTag::kMetadataComposer, L"Not a comment", false);
        t.SetMetadataTextW(MetadataTag::kMetadataRecTime, L"12:30:00", false);
    });
    EXPECT_TRUE(flacTestPasses(path));
    EXPECT_EQ(comments(path),
              "TITLE=Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\n"
              "ARTIST=Artist\nALBUM=Album\nALBUMARTIST=Album Artist\nGENRE=Jazz\nTRACKNUMBER=3/12\n"
              "DISCNUMBER=1/2\nLOCATION=Hall\nCOMMENT=PX-CONV-7\nREPLAYGAIN_TRACK_GAIN=-6.50 dB\n"
              "REPLAYGAIN_TRACK_PEAK=0.98\nREPLAYGAIN_ALBUM_GAIN=-7.00 dB\nREPLAYGAIN_ALBUM_PEAK=0.99\nDATE=2014\n");
    EXPECT_EQ(pictureListing(path), "");
}

// The year is written with four digits, so 987 becomes 0987. A date without a year gives no DATE
// comment at all, not one with an empty value.
TEST(JuceFlacFileWrite, YearOnlyFromARealDate) {
    if (!havePeers()) GTEST_SKIP() << "flac missing";
    struct Case {
        const wchar_t* date;
        const char* comments;
    } cases[] = {
        {L"2014-05-01", "DATE=2014\n"},
        {L"987-  -  ", "DATE=0987\n"},
        {L"    -  -  ", ""},  // the blank template is no date
        {L"", ""},
        {L"unknown", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.date));
        TempDir dir;
        const std::string path = dir.file("date.flac");
        writeTagged(path, [&](MetadataTag& t) { t.SetMetadataTextW(MetadataTag::kMetadataRecDate, c.date, false); });
        EXPECT_TRUE(flacTestPasses(path));
        EXPECT_EQ(comments(path), c.comments);
    }
}

TEST(JuceFlacFileWrite, FrontCoverWithDecodedSize) {
    if (!havePeers()) GTEST_SKIP() << "flac missing";
    TempDir dir;
    const Bytes jpeg = makeJpeg(40, 30), png = makePng(17, 5), gif = makeGif();
    Bytes fakeJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3};  // signature only
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.jpg"), jpeg));
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.png"), png));
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover"), png));  // no extension: tried as both
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.gif"), gif));
    // Sound GIF data under a JPEG name: the extension alone must not get a picture into the file.
    ASSERT_TRUE(testsupport::writeFile(dir.file("gif.jpg"), gif));
    ASSERT_TRUE(testsupport::writeFile(dir.file("broken.jpg"), fakeJpeg));
    ASSERT_TRUE(testsupport::writeFile(dir.file("empty.png"), ""));
    // An empty listing means that no picture block may appear. The others name block type 6 first
    // and then picture type 3, with the size taken from the image: 40 by 30 for the JPEG, 17 by 5
    // for the PNG.
    struct Case {
        const char* picture;
        std::string listing;
    } cases[] = {
        {"cover.jpg", "type: 6 (PICTURE)\ntype: 3 (Cover (front))\nMIME type: image/jpeg\nwidth: 40\nheight: 30\n"
                      "data length: " + std::to_string(jpeg.size()) + "\n"},
        {"cover.png", "type: 6 (PICTURE)\ntype: 3 (Cover (front))\nMIME type: image/png\nwidth: 17\nheight: 5\n"
                      "data length: " + std::to_string(png.size()) + "\n"},
        {"cover", "type: 6 (PICTURE)\ntype: 3 (Cover (front))\nMIME type: image/png\nwidth: 17\nheight: 5\n"
                  "data length: " + std::to_string(png.size()) + "\n"},
        {"cover.gif", ""},
        {"gif.jpg", ""},
        {"broken.jpg", ""},  // looks like a JPEG but does not decode
        {"empty.png", ""},
        {"missing.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        // The cases share one directory, so the picture's name goes into the output name to keep
        // their files apart.
        const std::string path = dir.file(std::string("out-") + c.picture + ".flac");
        writeTagged(path, [&](MetadataTag& t) {
            t.SetMetadataTextW(MetadataTag::kMetadataTitle, L"With cover", false);
            t.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile(c.picture), false);
        });
        EXPECT_TRUE(flacTestPasses(path));
        EXPECT_EQ(pictureListing(path), c.listing);
        // A picture that cannot be used costs the picture only: the title is still written, and
        // writeTagged has already checked that no write error was raised.
        EXPECT_EQ(comments(path), "TITLE=With cover\n");
        if (!c.listing.empty()) {
            // The picture data is the file's own bytes.
            const std::string out = dir.file("exported.pic");
            testsupport::run("metaflac --export-picture-to=" + testsupport::shellQuote(out) + " " +
                             testsupport::shellQuote(path));
            EXPECT_EQ(testsupport::readFile(out), testsupport::readFile(dir.file(c.picture)));
        }
    }
}

// A PNG with a private ancillary chunk that makes it larger than a FLAC metadata block
// can describe (its length field has 24 bits).
Bytes oversizedPng() {
    Bytes png = makePng(4, 4);
    Bytes chunk;
    // This is 16777216, one more than the 16777215 that 24 bits can hold, so the chunk's data
    // alone is already too large.
    const uint32_t length = 1u << 24;
    // A PNG chunk is length, type, data and CRC, with numbers in big-endian order. The length
    // counts the data only.
    testsupport::putBE(chunk, length, 4);
    testsupport::putText(chunk, "prVt");
    chunk.resize(chunk.size() + length, 0x55);
    uint32_t crc = 0xFFFFFFFF;
    // The CRC covers type and data but not the length, hence the start at 4. The term 0u - (crc &
    // 1) is all ones when the low bit is set and zero otherwise, so the polynomial is applied only
    // in the first case. With a correct CRC the chunk is well formed, which leaves size as the
    // reason for refusing the picture.
    for (size_t i = 4; i < chunk.size(); ++i) {
        crc ^= chunk[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    testsupport::putBE(chunk, crc ^ 0xFFFFFFFF, 4);
    // The offset 33 is 8 signature bytes plus 25 for IHDR: 4 length, 4 type, 13 data and 4 CRC.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
    return png;
}

// Leaving the picture out must not harm the rest: the audio still verifies and the artist is kept.
TEST(JuceFlacFileWrite, PictureTooLargeForABlockIsLeftOut) {
    if (!havePeers()) GTEST_SKIP() << "flac missing";
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("big.png"), oversizedPng()));
    const std::string path = dir.file("big.flac");
    writeTagged(path, [&](MetadataTag& t) {
        t.SetMetadataTextW(MetadataTag::kMetadataArtist, L"A", false);
        t.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile("big.png"), false);
    });
    EXPECT_TRUE(flacTestPasses(path));
    EXPECT_EQ(pictureListing(path), "");
    EXPECT_EQ(comments(path), "ARTIST=A\n");
}

// Only file sizes are compared, so this runs without the external programs and uses them as an
// extra check when they are there.
TEST(JuceFlacFileWrite, OptionIsTheCompressionLevel) {
    TempDir dir;
    // A smooth signal: higher levels find the better predictors.
    Channels samples(2, std::vector<int32_t>(20000));
    // The sum peaks at no more than 1.2e9 + 3e8 = 1.5e9, within the int32_t limit of about
    // 2.147e9, so the cast cannot overflow. Clearing the low 16 bits leaves as many significant
    // bits as the 16-bit file stores.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20000; ++i)
            samples[c][i] = static_cast<int32_t>(1.2e9 * std::sin(0.01 * i * (c + 1)) + 3e8 * std::sin(0.37 * i))
                            & ~0xFFFF;
    size_t sizes[2] = {};
    const int levels[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        const std::string path = dir.file("level" + std::to_string(levels[k]) + ".flac");
        CJuceFlacFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, levels[k]), 0);
        writeAll(w, samples);
        w.CloseFile();
        sizes[k] = testsupport::readFile(path).size();
        if (havePeers()) {
            EXPECT_TRUE(flacTestPasses(path));
        }
    }
    // Strictly smaller, because two equal sizes would also result if the level were ignored.
    EXPECT_LT(sizes[1], sizes[0]);
}

TEST(JuceFlacFileWrite, FloatSamplesAreConvertedWithoutTouchingTheCaller) {
    if (!testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string path = dir.file("f.flac");
    std::vector<float> left = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f};
    const std::vector<float> original = left;
    const float* channels[] = {left.data(), nullptr};  // the null channel is silence
    CJuceFlacFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 48000, 16, 2, 5), 0);
    // The return value counts frames, so it is 5 and not 10 for two channels.
    EXPECT_EQ(w.WriteAudioData(channels, 5), 5u);
    w.CloseFile();
    // A conversion done in place would show here as changed floats.
    EXPECT_EQ(left, original);
    if (havePeers()) {
        EXPECT_TRUE(flacTestPasses(path));
    }
    // Each frame is the left and then the silent right value, 16 bits each with the low byte
    // first: 0.5 is 0x4000, stored as 00 40, and -1.0 is 0x8000, stored as 00 80.
    EXPECT_EQ(decodeWithFfmpeg(path, 16),
              (Bytes{0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0, 0x20, 0, 0, 0, 0x80, 0, 0}));
}

TEST(JuceFlacFileWrite, RefusedParametersLeaveNothingBehind) {
    // Result 0 means opened and 2 means refused parameters. Bit depths of 8 and 32, a rate of 0,
    // and 0 or 9 channels are refused.
    struct Case {
        uint32_t rate;
        uint16_t bits, channels;
        int result;
    } cases[] = {{44100, 16, 2, 0}, {22050, 24, 1, 0}, {44100, 8, 2, 2},
                 {44100, 32, 2, 2}, {0, 16, 2, 2},     {44100, 16, 0, 2}, {44100, 16, 9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bits) + "/" + std::to_string(c.channels));
        TempDir dir;
        ASSERT_TRUE(testsupport::writeFile(dir.file("p.flac"), "old"));
        CJuceFlacFileWrite w;
        EXPECT_EQ(w.OpenFile(dir.wfile("p.flac"), c.rate, c.bits, c.channels, 5), c.result);
        // The writer is still open here. Even an accepted open leaves the existing file as it was
        // and works under a second name, so the directory holds two names then and one after a
        // refusal.
        EXPECT_EQ(testsupport::readFile(dir.file("p.flac")), Bytes({'o', 'l', 'd'}));
        EXPECT_EQ(namesIn(dir.path()).size(), c.result == 0 ? 2u : 1u);
        if (c.result != 0) {
            // After a refusal the getters give 44100 Hz, 16 bit and stereo, not the values that
            // were refused.
            EXPECT_EQ(w.GetSampleRate(), 44100u);
            EXPECT_EQ(w.GetBitsPerSample(), 16);
            EXPECT_EQ(w.GetNumChannels(), 2);
            // The cast selects the int32_t overload, since a bare nullptr would fit the float one
            // too. With no file open the call returns 0 for the null array.
            EXPECT_EQ(w.WriteAudioData(static_cast<const int32_t* const*>(nullptr), 1), 0u);
        }
    }
}

// These lists are narrower than what OpenFile takes: 22050 Hz is not offered here but opens in the
// test above. The quality options are empty even though OpenFile has a level parameter.
TEST(JuceFlacFileWrite, Capabilities) {
    EXPECT_EQ(CJuceFlacFileWrite::GetPossibleSampleRates(),
              (std::vector<uint32_t>{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}));
    EXPECT_EQ(CJuceFlacFileWrite::GetPossibleBitsPerSamples(), (std::vector<uint16_t>{16, 24}));
    EXPECT_EQ(CJuceFlacFileWrite::GetPossibleNumChannels(), (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(CJuceFlacFileWrite::GetPossibleQualityOptions().empty());
    CJuceFlacFileWrite w;
    EXPECT_STREQ(w.GetFormatUniqueID(), "FLAC");
}

}  // namespace
