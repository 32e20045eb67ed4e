// The AAC and ALAC writers over the platform encoder: what ffprobe, ffmpeg and mutagen
// read from their files, the staging of samples, and the failures, none of which may
// leave a file behind or harm a file that was at the path.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "PcmWriterTestUtil.h"
#include "file/CoreAudioFileWriteAac.h"
#include "file/CoreAudioFileWriteAlac.h"
#include "support/AudioPeers.h"
#include "util/PcmUtil.h"

namespace th_test_file_core_audio_file_write {

using namespace pcmtest;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

namespace {

// The sample as a file of that depth holds it: rounded to nearest (ties up), saturated.
int32_t atDepth(int32_t v, int bits) {
    const int shift = 32 - bits;
    // Needed before the next line, where a shift of 0 would mean shifting by -1.
    if (shift == 0) return v;
    // The sum is made in 64 bits because adding half a step to a large sample overflows 32. At 16
    // bits, 0x00018000 is a tie and becomes 2, while 0x7FFFFFFF rounds to 32768 and is held at
    // 32767. The bottom needs no limit, since the lowest sample lands exactly on -32768.
    const int64_t q = std::min<int64_t>((int64_t(v) + (int64_t(1) << (shift - 1))) >> shift, (int64_t(1) << (bits - 1)) - 1);
    // Shifted back to the top of the word, the form in which the decoded samples are compared; the
    // cast avoids shifting a negative number.
    return int32_t(uint32_t(q) << shift);
}

// Full 32-bit samples, extremes first, so that rounding to the depth is exercised.
Channels makeWideSamples(int channels, uint32_t frames, uint32_t seed) { return makeSamples(channels, frames, 32, seed); }

// Writes the channels in pieces of varying size, the sizes around a staging block included.
void writeInPieces(CAudioFileWriteBase& w, const Channels& samples) {
    // 131 to 133 straddle the 132-frame block of 16-bit stereo, and 175 is one short of the
    // 176-frame block of 24-bit mono. The staging test below shows both block sizes.
    pcmtest::writeInPieces(w, samples, {1, 131, 132, 133, 175, 5000, 17});
}

std::vector<int32_t> interleave(const Channels& channels, int bits) {
    std::vector<int32_t> out;
    // One sample per channel, frame by frame, the order of the decoder's output. At least one
    // channel is needed, and the others must be no shorter than the first.
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& c : channels) out.push_back(atDepth(c[i], bits));
    return out;
}

// The MP4 items as mutagen reads them; "covr_same" compares the cover with the picture file.
std::map<std::string, std::string> mutagenItems(const std::string& path, const std::string& picture) {
    // An item that is absent prints no line, so looking it up in the resulting map gives an empty
    // text. The picture file is opened only when there is a cover to compare it with.
    const char* script = R"(
import sys
from mutagen.mp4 import MP4
sys.stdout.reconfigure(encoding='utf-8')
t = MP4(sys.argv[1]).tags or {}
for name, key in [('title', '\xa9nam'), ('artist', '\xa9ART'), ('album', '\xa9alb'), ('genre', '\xa9gen'),
                  ('composer', '\xa9wrt'), ('day', '\xa9day')]:
    if key in t: print(name + '=' + t[key][0])
if 'trkn' in t: print('trkn=%d/%d' % t['trkn'][0])
isrc = t.get('----:com.apple.iTunes:ISRC')
if isrc: print('isrc=' + bytes(isrc[0]).decode())
covr = t.get('covr')
if covr:
    print('covr_format=%d' % covr[0].imageformat)
    print('covr_same=%d' % (bytes(covr[0]) == open(sys.argv[2], 'rb').read()))
)";
    const auto r = testsupport::runPython(script, {path, picture});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return testsupport::parseKeyValues(r.output);
}

// Gives the writer's encoder to the tests.
class ProbedAacWriter : public CCoreAudioFileWriteAac {
public:
    uint32_t EncoderBitRate() {
        // Valid only between OpenFile and CloseFile, while the converter exists. The rate starts
        // at 0, so a failed query cannot pass for one of the expected rates.
        platform::UInt32 rate = 0, size = sizeof rate;
        platform::AudioConverterGetProperty(m_audioFile.GetConverter(), platform::kAudioConverterEncodeBitRate, &size, &rate);
        return rate;
    }
};

TEST(CoreAudioFileWrite, AlacDecodesToExactlyTheSamplesWritten) {
    struct Case {
        int channels, bits;
        uint32_t rate, frames;
        const char* probedBits;
    } cases[] = {
        {2, 16, 44100, 20000, "16"},
        {1, 24, 96000, 9001, "24"},
        {2, 24, 384000, 12345, "24"},
        {2, 20, 48000, 7000, "24"},  // 20-bit samples travel as 24-bit ones with the low bits clear
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
        TempDir dir;
        const std::string path = dir.file("lossless.m4a");
        // The frame count doubles as the seed, so each case has its own samples. None of the
        // counts is a multiple of its staging block, which leaves a remainder for the close.
        const Channels samples = makeWideSamples(c.channels, c.frames, c.frames);
        CCoreAudioFileWriteAlac w;
        ASSERT_EQ(w.OpenFile(widen(path), c.rate, c.bits, c.channels, 0), 0);
        EXPECT_EQ(w.GetSampleRate(), c.rate);
        // The writer reports the depth it was asked for, 20 in the last case, while ffprobe sees
        // 24 in the file.
        EXPECT_EQ(w.GetBitsPerSample(), c.bits);
        EXPECT_EQ(w.GetNumChannels(), c.channels);
        writeInPieces(w, samples);
        w.CloseFile();
        // Checked only after the close, because the last staged samples are written there and can
        // fail too.
        ASSERT_FALSE(w.HasWriteError());
        // Closing puts the getters back to 44100 Hz, 16 bits and 2 channels. The first case uses
        // those same values, so only the later ones show the change.
        EXPECT_EQ(w.GetSampleRate(), 44100u);
        EXPECT_EQ(w.GetBitsPerSample(), 16);
        EXPECT_EQ(w.GetNumChannels(), 2);

        auto p = testsupport::probeAudioStream(path);
        EXPECT_EQ(p["codec_name"], "alac");
        EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
        EXPECT_EQ(p["bits_per_raw_sample"], c.probedBits);
        // Lossless is tested exactly: the expected samples are rounded to the asked depth, not to
        // the probed one. For the 20-bit case this means that the four extra bits of each 24-bit
        // sample are zero.
        EXPECT_TRUE(testsupport::ffmpegDecodeS32(path) == interleave(samples, c.bits));
    }
}

TEST(CoreAudioFileWrite, SamplesAreStagedInBlocksAndTheLastOneWrittenAtClose) {
    struct Case {
        int channels, bits;
        // Each count fills 528 bytes: 2 channels of 2 bytes by 132 frames, or 1 channel of 3 bytes
        // by 176. The 20-bit case takes 3 bytes a sample and so has the 88 frames of 24-bit
        // stereo.
        uint32_t blockFrames;
    } cases[] = {{2, 16, 132}, {1, 24, 176}, {2, 24, 88}, {1, 16, 264}, {2, 20, 88}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
        TempDir dir;
        const std::string path = dir.file("staged.m4a");
        // Three full blocks and a remainder of 5 frames. For 16-bit stereo that is 401 frames, of
        // which 396 are sent before the close.
        const uint32_t frames = 3 * c.blockFrames + 5;
        const Channels samples = makeWideSamples(c.channels, frames, 7);
        CCoreAudioFileWriteAlac w;
        ASSERT_EQ(w.OpenFile(widen(path), 44100, c.bits, c.channels, 0), 0);
        // Channel pointers moved on to a given frame, so that successive calls continue the same
        // signal.
        auto at = [&](uint32_t from) {
            std::vector<const int32_t*> p;
            for (const auto& ch : samples) p.push_back(ch.data() + from);
            return p;
        };
        // One frame short of a block stays staged; the frame that fills it sends the block.
        ASSERT_EQ(w.WriteAudioData(at(0).data(), c.blockFrames - 1), c.blockFrames - 1);
        // The position counts frames sent on to the encoder, not those accepted, so it stays at 0
        // although WriteAudioData has reported 131 frames in the 132-frame case.
        EXPECT_EQ(w.GetCurSamplePosition(), 0);
        ASSERT_EQ(w.WriteAudioData(at(c.blockFrames - 1).data(), 1), 1u);
        EXPECT_EQ(w.GetCurSamplePosition(), c.blockFrames);
        ASSERT_EQ(w.WriteAudioData(at(c.blockFrames).data(), frames - c.blockFrames), frames - c.blockFrames);
        // This call held two blocks and 5 frames; the blocks went out and the 5 frames are still
        // staged.
        EXPECT_EQ(w.GetCurSamplePosition(), 3 * c.blockFrames);
        w.CloseFile();
        ASSERT_FALSE(w.HasWriteError());
        EXPECT_EQ(w.GetCurSamplePosition(), 0);
        // The position is back at 0 after the close, so only the decoded file can show that the
        // last 5 frames were written.
        EXPECT_TRUE(testsupport::ffmpegDecodeS32(path) == interleave(samples, c.bits));
    }
}

TEST(CoreAudioFileWrite, FloatsAreConvertedWithoutTouchingTheCallersBuffersAndNullChannelsAreSilent) {
    TempDir dir;
    const std::string path = dir.file("float.m4a");
    const uint32_t frames = 2500;
    std::vector<float> left(frames);
    for (uint32_t i = 0; i < frames; ++i) left[i] = float(std::sin(i * 0.01)) * 0.9f;
    left[3] = 1.5f;  // beyond full scale: limited
    left[4] = -1.0f;
    // Compared after the close, to show that conversion and limiting work on the writer's own
    // memory.
    const std::vector<float> original = left;
    CCoreAudioFileWriteAlac w;
    ASSERT_EQ(w.OpenFile(widen(path), 48000, 24, 2, 0), 0);
    // The null right channel must come out as zeros, and the left one must not shift: the result
    // still has two samples per frame.
    const float* channels[2] = {left.data(), nullptr};
    EXPECT_EQ(w.WriteAudioData(channels, frames), frames);
    w.CloseFile();
    ASSERT_FALSE(w.HasWriteError());
    EXPECT_TRUE(left == original);

    std::vector<int32_t> converted(frames);
    const float* src[1] = {left.data()};
    int32_t* dst[1] = {converted.data()};
    // The expected left channel comes from the shared conversion routine, then the rounding to 24
    // bits. The test therefore checks that the writer uses that conversion, not whether the
    // routine itself is right.
    CPcmUtil::FloatToSignedInt(src, dst, frames, 1, 0, 0);
    std::vector<int32_t> expected;
    for (uint32_t i = 0; i < frames; ++i) {
        expected.push_back(atDepth(converted[i], 24));
        expected.push_back(0);
    }
    EXPECT_TRUE(testsupport::ffmpegDecodeS32(path) == expected);
}

TEST(CoreAudioFileWrite, AacEncodesAtTheOptionsBitRate) {
    struct Case {
        int channels;
        uint32_t rate;
        int option;
        // Option 0 leaves the choice to the writer, which gives 128000 for 44.1 kHz stereo; the
        // other options are taken as bits per second.
        uint32_t bitRate;
    } cases[] = {{2, 44100, 0, 128000}, {1, 48000, 64000, 64000}, {2, 48000, 256000, 256000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch option " + std::to_string(c.option));
        TempDir dir;
        const std::string path = dir.file("lossy.m4a");
        // Four seconds of sound, so that start and end weigh little in the average bit rate
        // measured below.
        const uint32_t frames = c.rate * 4;
        ProbedAacWriter w;
        ASSERT_EQ(w.OpenFile(widen(path), c.rate, 24, c.channels, c.option), 0);
        // Asked while the file is open; this is the encoder's setting, and the probe after the
        // close measures what it really produced.
        EXPECT_EQ(w.EncoderBitRate(), c.bitRate);
        // Noise keeps the encoder at its rate.
        writeInPieces(w, makeSamples(c.channels, frames, 24, 3));
        w.CloseFile();
        ASSERT_FALSE(w.HasWriteError());
        auto p = testsupport::probeAudioStream(path);
        EXPECT_EQ(p["codec_name"], "aac");
        EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
        const double probed = std::atof(p["bit_rate"].c_str());
        // A tolerance of 10 percent: for 128000 the measured rate may lie between 115200 and
        // 140800.
        EXPECT_NEAR(probed, c.bitRate, c.bitRate * 0.1) << p["bit_rate"];
        // ffmpeg drops the encoder's priming but decodes the last packet whole.
        const size_t decodedFrames = testsupport::ffmpegDecodeS32(path).size() / size_t(c.channels);
        EXPECT_GE(decodedFrames, frames);
        // AAC packets hold 1024 frames, so filling up the last one may add at most 1023. Fewer
        // frames than were written would mean lost sound.
        EXPECT_LT(decodedFrames, frames + 1024);
    }
}

TEST(CoreAudioFileWrite, OptionsAndFormatCodes) {
    // Six channels have no options at all, so a caller must expect an empty list before taking its
    // front or back.
    EXPECT_TRUE(CCoreAudioFileWriteAac::GetPossibleQualityOptions(6).empty());
    EXPECT_EQ(CCoreAudioFileWriteAac::GetPossibleQualityOptions(1).front(), 32000u);
    EXPECT_EQ(CCoreAudioFileWriteAac::GetPossibleQualityOptions(2).back(), 320000u);
    CCoreAudioFileWriteAlac alac;
    // The flags are Apple Lossless codes for the source depth, and a depth without a code gives 0.
    // A flag does not mean the depth can be opened: 32 bits has one here but is refused in the
    // test of failed opens.
    const struct {
        uint16_t bits;
        platform::AudioFormatFlags flags;
    } depths[] = {{16, 1}, {20, 2}, {24, 3}, {32, 4}, {8, 0}};
    for (const auto& d : depths) EXPECT_EQ(alac.GetFormatFlags(44100, d.bits, 2, 0), d.flags) << d.bits;
    CCoreAudioFileWriteAac aac;
    EXPECT_EQ(aac.GetFormatFlags(44100, 24, 2, 0), 0u);
    EXPECT_STREQ(aac.GetFormatUniqueID(), "AAC");
    EXPECT_STREQ(alac.GetFormatUniqueID(), "ALAC");
    EXPECT_EQ(aac.GetFormatID(), platform::FourCC("aac "));
    EXPECT_EQ(alac.GetFormatID(), platform::FourCC("alac"));
    EXPECT_EQ(alac.GetFileType(), platform::FourCC("m4af"));
}

// Writes a short file with the tag that fill() sets up.
template <typename Writer, typename Fill>
void writeTagged(const std::string& path, Fill fill) {
    Writer w;
    ASSERT_EQ(w.OpenFile(widen(path), 44100, 24, 2, 0), 0);
    // The tag is filled after the open and before the close, since the metadata goes into the file
    // when it is closed.
    fill(*w.GetMetadataTagPtr());
    // 3000 stereo frames, which a decoder returns as 6000 samples.
    writeInPieces(w, makeSamples(2, 3000, 24, 5));
    w.CloseFile();
    ASSERT_FALSE(w.HasWriteError());
}

TEST(CoreAudioFileWrite, TagsAndCoverReachFfprobeAndMutagen) {
    TempDir dir;
    const std::string jpeg = dir.file("cover.jpg"), png = dir.file("cover.png");
    ASSERT_TRUE(testsupport::writeFile(jpeg, makeJpeg(32, 24)));
    ASSERT_TRUE(testsupport::writeFile(png, makePng(9, 7)));
    struct Case {
        const char* name;
        bool lossless;
        // A reference to one of the two paths above, which outlive the table.
        const std::string& picture;
        const char* codec;
        const char* cover;  // ffprobe's codec and mutagen's image format
        const char* coverFormat;
    } cases[] = {{"alac_jpeg", true, jpeg, "alac", "mjpeg", "13"}, {"aac_png", false, png, "aac", "png", "14"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".m4a");
        auto fill = [&](MetadataTag& t) {
            t.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Gymnop\u00E9die No. 1", false);
            t.SetMetadataTextW(MetadataTag::kMetadataArtist, L"Erik Satie", false);
            // One character from the basic plane and one beyond it, so the conversion to UTF-8 is
            // tested for 3-byte and 4-byte forms.
            t.SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Piano \u2603 \U0001F3B9", false);
            t.SetMetadataTextW(MetadataTag::kMetadataGenre, L"Classical", false);
            t.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, L"3", false);
            t.SetMetadataTextW(MetadataTag::kMetadataYear, L"1888", false);
            // Set together with the year 1888. The MP4 file has a single day item, and the checks
            // below show that the recording date wins.
            t.SetMetadataTextW(MetadataTag::kMetadataRecDate, L"2021-05-04", false);
            t.SetMetadataTextW(MetadataTag::kMetadataComposer, L"Satie", false);
            t.SetMetadataTextW(MetadataTag::kMetadataISRC, L"FRZ039800212", false);
            t.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, widen(c.picture), false);
            t.SetMetadataTextW(MetadataTag::kMetadataLocation, L"not an MP4 item", false);
        };
        if (c.lossless)
            writeTagged<CCoreAudioFileWriteAlac>(path, fill);
        else
            writeTagged<CCoreAudioFileWriteAac>(path, fill);

        auto m = mutagenItems(path, c.picture);
        EXPECT_EQ(m["title"], "Gymnop\u00E9die No. 1");
        EXPECT_EQ(m["artist"], "Erik Satie");
        EXPECT_EQ(m["album"], "Piano \u2603 \U0001F3B9");
        EXPECT_EQ(m["genre"], "Classical");
        EXPECT_EQ(m["composer"], "Satie");
        EXPECT_EQ(m["day"], "2021-05-04");
        // The item stores a number and a total; a track given without a total gets 0.
        EXPECT_EQ(m["trkn"], "3/0");
        EXPECT_EQ(m["isrc"], "FRZ039800212");
        EXPECT_EQ(m["covr_format"], c.coverFormat);
        // The cover must be the picture file byte for byte, not a newly encoded image.
        EXPECT_EQ(m["covr_same"], "1");

        auto p = testsupport::probeAudioStream(path);
        EXPECT_EQ(p["codec_name"], c.codec);
        EXPECT_EQ(p["TAG:title"], "Gymnop\u00E9die No. 1");
        EXPECT_EQ(p["TAG:album"], "Piano \u2603 \U0001F3B9");
        EXPECT_EQ(p["TAG:artist"], "Erik Satie");
        EXPECT_EQ(p["TAG:genre"], "Classical");
        EXPECT_EQ(p["TAG:composer"], "Satie");
        EXPECT_EQ(p["TAG:date"], "2021-05-04");
        EXPECT_EQ(p["TAG:track"], "3");  // ffprobe leaves out a total of 0
        EXPECT_EQ(p["TAG:ISRC"], "FRZ039800212");
        // Searched for as a part of the text, since the cover shows up as a video stream next to
        // the audio. ffprobe calls a JPEG cover mjpeg.
        EXPECT_NE(p["video_codecs"].find(c.cover), std::string::npos) << p["video_codecs"];
    }
}

// Gives the information dictionary the writer hands to the platform at close.
class ProbedAlacWriter : public CCoreAudioFileWriteAlac {
public:
    platform::AudioFileInfoDictionary EditedInfo() {
        // Runs the metadata step early and then reads the dictionary back from the platform, so
        // the test sees what was stored and not what the tag holds. The file must be open, because
        // the query goes through its audio file ID.
        EditFileMetaData();
        platform::AudioFileInfoDictionary info;
        platform::UInt32 size = sizeof info;
        platform::AudioFileGetProperty(m_audioFile.GetAudioFileID(), platform::kAudioFilePropertyInfoDictionary, &size, &info);
        return info;
    }
};

TEST(CoreAudioFileWrite, InformationDictionaryKeys) {
    struct Case {
        const wchar_t* track;
        const wchar_t* date;
        const wchar_t* storedTrack;
        const wchar_t* storedDate;
    } cases[] = {
        {L"3", L"2021-05-04", L"3/0", L"2021-05-04"},
        {L"4/12", L"1999", L"4/12", L"1999"},
        {L"", MetadataTag::kBlankRecDate, L"", L""},
        {L"A1", L"", L"A1/0", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.track));
        TempDir dir;
        ProbedAlacWriter w;
        ASSERT_EQ(w.OpenFile(widen(dir.file("info.m4a")), 44100, 16, 2, 0), 0);
        MetadataTag& t = *w.GetMetadataTagPtr();
        t.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, c.track, false);
        t.SetMetadataTextW(MetadataTag::kMetadataRecDate, c.date, false);
        t.SetMetadataTextW(MetadataTag::kMetadataTitle, L"T\u00EDtulo", false);
        t.SetMetadataTextW(MetadataTag::kMetadataISRC, L"FRZ039800212", false);
        auto info = w.EditedInfo();
        EXPECT_EQ(info["track number"], c.storedTrack);
        EXPECT_EQ(info["recorded date"], c.storedDate);
        EXPECT_EQ(info["title"], L"T\u00EDtulo");
        EXPECT_EQ(info["ISRC"], L"FRZ039800212");
        // Every key is set, the empty ones too.
        for (const char* key : {"album", "artist", "genre", "year", "composer"}) {
            // The count comes first because the [] on the next line would itself add a missing key
            // with an empty text and so hide its absence.
            ASSERT_EQ(info.count(key), 1u) << key;
            EXPECT_EQ(info[key], L"") << key;
        }
        // Drops the file, as only the dictionary matters here and no samples were written.
        w.RemoveFile();
    }
}

TEST(CoreAudioFileWrite, TrackNumberDateAndPictureEdgeCases) {
    TempDir dir;
    const std::string gif = dir.file("cover.gif");
    ASSERT_TRUE(testsupport::writeFile(gif, makeGif()));
    struct Case {
        const wchar_t* track;
        const wchar_t* date;
        const wchar_t* year;
        std::string picture;
        // A missing item and an empty text look the same here, because the lookup in the map adds
        // an empty entry.
        const char* trkn;  // "" for no item
        const char* day;
    } cases[] = {
        {L"4/12", L"2021-05-04", L"", "", "4/12", "2021-05-04"},
        {L"", MetadataTag::kBlankRecDate, L"1999", dir.file("missing.jpg"), "", "1999"},  // the blank date is no date
        {L"7", L"", L"", gif, "7/0", ""},                                                   // a GIF is not embedded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.track));
        // Every case writes to the same path, so the later ones also replace a finished file.
        const std::string path = dir.file("edge.m4a");
        writeTagged<CCoreAudioFileWriteAlac>(path, [&](MetadataTag& t) {
            t.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, c.track, false);
            t.SetMetadataTextW(MetadataTag::kMetadataRecDate, c.date, false);
            t.SetMetadataTextW(MetadataTag::kMetadataYear, c.year, false);
            t.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, widen(c.picture), false);
        });
        // The GIF path only fills the script's second argument. No case should have a cover, so
        // the file is not read there.
        auto m = mutagenItems(path, gif);
        EXPECT_EQ(m["trkn"], c.trkn);
        EXPECT_EQ(m["day"], c.day);
        // Neither a missing picture file nor an unsupported format makes the write fail;
        // writeTagged has already checked for errors, and the file is simply left without a cover.
        EXPECT_EQ(m.count("covr_format"), 0u);
        EXPECT_EQ(m.count("title"), 0u);  // empty texts make no items
        EXPECT_EQ(testsupport::ffmpegDecodeS32(path).size(), 6000u);
    }
}

// ---- failures --------------------------------------------------------------------------

const Bytes kOldFile = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

TEST(CoreAudioFileWrite, RefusedOpensReturn2AndLeaveTheFolderAsItWas) {
    struct Case {
        const char* name;
        bool lossless;
        std::string file;  // in the test folder
        uint32_t rate;
        uint16_t bits, channels;
    } cases[] = {
        {"folder missing", true, "none/song.m4a", 44100, 16, 2},
        {"32-bit lossless", true, "song.m4a", 44100, 32, 2},  // the encoder keeps 24 bits at most
        {"8-bit", true, "song.m4a", 44100, 8, 2},
        {"rate not AAC's", false, "song.m4a", 44101, 24, 2},
        {"rate 0", true, "song.m4a", 0, 16, 2},
        {"9 channels", true, "song.m4a", 44100, 16, 9},
        {"no channels", false, "song.m4a", 44100, 16, 0},
        {"name is a folder", true, "sub", 44100, 16, 2},
        {"no name", true, "sub/", 44100, 16, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The old file stands at the target of most cases, so a refused open that had already
        // truncated or replaced it would show.
        ASSERT_TRUE(testsupport::writeFile(dir.file("song.m4a"), kOldFile));
        std::filesystem::create_directory(dir.file("sub"));
        std::unique_ptr<CCoreAudioFileWriteBase> w;
        if (c.lossless)
            w = std::make_unique<CCoreAudioFileWriteAlac>();
        else
            w = std::make_unique<CCoreAudioFileWriteAac>();
        // The result is 2 for each cause, be it the path, the rate, the depth or the channel
        // count.
        EXPECT_EQ(w->OpenFile(widen(dir.file(c.file)), c.rate, c.bits, c.channels, 0), 2);
        EXPECT_FALSE(w->IsFileOpen());
        EXPECT_EQ(w->GetSampleRate(), 44100u);
        const Channels samples = makeSamples(2, 10, 16, 1);
        // A refused writer accepts no frames, and the close after it must not create anything.
        EXPECT_EQ(w->WriteAudioData(pointers(samples).data(), 10), 0u);
        w->CloseFile();
        EXPECT_EQ(testsupport::readFile(dir.file("song.m4a")), kOldFile);
        auto names = namesIn(dir.path());
        // Sorted, so the comparison does not depend on the order in which the folder is listed.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"song.m4a", "sub"}));
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub")));
    }
}

// Runs body with writes beyond `limit` bytes failing (EFBIG) instead of ending the process.
void withFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
    // By default SIGXFSZ ends the process. When it is ignored, the write call fails instead and
    // the writer can report the error.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges. The limit covers the whole process and is inherited by programs it
    // starts, so body should hold only the writes under test and no decoding.
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

TEST(CoreAudioFileWrite, AFailedWriteLeavesTheExistingFileUntouched) {
    TempDir dir;
    const std::string path = dir.file("song.m4a");
    ASSERT_TRUE(testsupport::writeFile(path, kOldFile));
    CCoreAudioFileWriteAlac w;
    ASSERT_EQ(w.OpenFile(widen(path), 44100, 16, 2, 0), 0);
    // One second is already well above the 64 KiB limit set below. Silence or a plain tone could
    // compress to less and never reach it.
    const Channels samples = makeSamples(2, 44100, 16, 11);  // incompressible: about 170 kB a second
    bool failed = false;
    withFileSizeLimit(64 * 1024, [&] {
        // Up to five seconds are written, because the failure may appear later than the write that
        // crosses the limit if data is buffered on the way.
        for (int second = 0; second < 5 && !failed; ++second) {
            const uint32_t written = w.WriteAudioData(pointers(samples).data(), 44100);
            failed = written != 44100;
            if (failed) {
                // A failed call reports 0 frames, even if some of its blocks had gone out before
                // the error.
                EXPECT_EQ(written, 0u);
            }
        }
    });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(w.HasWriteError());
    // The failure itself closes the writer, so the caller need not call CloseFile, and later
    // writes are refused.
    EXPECT_FALSE(w.IsFileOpen());
    EXPECT_EQ(w.GetCurSamplePosition(), 0);
    EXPECT_EQ(w.WriteAudioData(pointers(samples).data(), 100), 0u);
    w.CloseFile();
    // Closing keeps the error, so a caller may ask once at the end. The next OpenFile clears it.
    EXPECT_TRUE(w.HasWriteError());
    EXPECT_EQ(testsupport::readFile(path), kOldFile);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.m4a"});

    // The next open starts afresh and replaces the file once it is complete.
    ASSERT_EQ(w.OpenFile(widen(path), 44100, 16, 2, 0), 0);
    EXPECT_FALSE(w.HasWriteError());
    EXPECT_EQ(w.WriteAudioData(pointers(samples).data(), 1000), 1000u);
    // While the new file is being written, the path still shows the old content; the exchange
    // happens at the close.
    EXPECT_EQ(testsupport::readFile(path), kOldFile);
    w.CloseFile();
    EXPECT_FALSE(w.HasWriteError());
    EXPECT_EQ(testsupport::ffmpegDecodeS32(path).size(), 2000u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.m4a"});
}

TEST(CoreAudioFileWrite, AFailureWhileClosingIsReportedAndLeavesNoFile) {
    TempDir dir;
    const std::string folder = dir.file("out");
    std::filesystem::create_directory(folder);
    CCoreAudioFileWriteAac w;
    ASSERT_EQ(w.OpenFile(widen(folder + "/song.m4a"), 44100, 24, 2, 0), 0);
    const Channels samples = makeSamples(2, 5000, 24, 2);
    ASSERT_EQ(w.WriteAudioData(pointers(samples).data(), 5000), 5000u);
    // The file has no name until it is complete, so its folder can vanish meanwhile.
    std::filesystem::remove(folder);
    // std::filesystem::remove throws on a folder that is not empty, so getting here shows that the
    // open file had no entry in it. The new name lies in a folder that still exists, yet the call
    // must fail because the one the file was opened in is gone.
    EXPECT_FALSE(w.CloseAndRenameFile(widen(dir.file("final.m4a"))));
    // All 5000 frames had been accepted, so this error can only come from the close. A caller that
    // checks just the writes would miss it.
    EXPECT_TRUE(w.HasWriteError());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CoreAudioFileWrite, RemoveFileAbandonsAndCloseAndRenameKeeps) {
    TempDir dir;
    const std::string path = dir.file("song.m4a");
    ASSERT_TRUE(testsupport::writeFile(path, kOldFile));
    const Channels samples = makeSamples(1, 3000, 16, 4);
    {
        CCoreAudioFileWriteAlac w;
        ASSERT_EQ(w.OpenFile(widen(path), 44100, 16, 1, 0), 0);
        ASSERT_EQ(w.WriteAudioData(pointers(samples).data(), 3000), 3000u);
        // Abandoning discards the frames already accepted and leaves the old file with its old
        // bytes.
        w.RemoveFile();
        EXPECT_FALSE(w.IsFileOpen());
        EXPECT_EQ(testsupport::readFile(path), kOldFile);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.m4a"});
    }
    {
        CCoreAudioFileWriteAlac w;
        ASSERT_EQ(w.OpenFile(widen(dir.file("work.m4a")), 44100, 16, 1, 0), 0);
        ASSERT_EQ(w.WriteAudioData(pointers(samples).data(), 3000), 3000u);
        // The target exists already and is replaced. The listing below shows that the working name
        // is gone as well.
        EXPECT_TRUE(w.CloseAndRenameFile(widen(path)));
        EXPECT_FALSE(w.HasWriteError());
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.m4a"});
        EXPECT_TRUE(testsupport::ffmpegDecodeS32(path) == interleave(samples, 16));
    }
    {
        // A writer destroyed while open finishes its file.
        CCoreAudioFileWriteAlac w;
        ASSERT_EQ(w.OpenFile(widen(dir.file("left.m4a")), 44100, 16, 1, 0), 0);
        ASSERT_EQ(w.WriteAudioData(pointers(samples).data(), 300), 300u);
    }
    // All 300 frames fit into or end in a staging block that only the close sends, so the
    // destructor must do the full close and not just release the file.
    EXPECT_EQ(testsupport::ffmpegDecodeS32(dir.file("left.m4a")).size(), 300u);
}

}  // namespace

}  // namespace th_test_file_core_audio_file_write
