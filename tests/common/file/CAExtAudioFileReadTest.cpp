// The compressed-file reader against ffmpeg: files that ffmpeg encodes and tags are read
// back sample for sample as ffmpeg decodes them, with the texts and cover written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/CAExtAudioFileRead.h"
#include "file/ExtAudioFile.h"
#include "platform/audiotoolbox/AudioToolbox.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_file_ca_ext_audio_file_read {

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::putLE;
using testsupport::shellQuote;
using testsupport::TempDir;
using MT = MetadataTag;

constexpr int kRate = 44100;
constexpr size_t kFrames = 66150;  // 1.5 s

// A deterministic 24-bit stereo signal: two tones and some noise, never silent.
std::vector<int32_t> sourceSamples(size_t frames, int channels) {
    // The samples are interleaved, frame by frame. The parts peak at 0.4 + 0.2 + 0.05 = 0.65 of
    // full scale, so nothing clips, and the fixed seed gives the same signal in each run.
    std::vector<int32_t> out(frames * size_t(channels));
    std::mt19937 noise(12345);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / kRate;
            const double v = 0.4 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * t) + 0.2 * std::sin(2 * M_PI * 3000.0 * t) +
                             0.05 * (double(noise() % 2001) / 1000.0 - 1.0);
            // Scaled to the 24-bit range but stored in the low bits of the integer; comparisons
            // with decoded 32-bit samples therefore multiply by 256.
            out[i * size_t(channels) + size_t(c)] = int32_t(std::lround(v * 8388607.0));  // 24-bit value
        }
    return out;
}

// Builds a PCM file with the plain 44-byte header. The samples are expected as 24-bit values, and
// bits must be 16 or 24.
Bytes wavFile(const std::vector<int32_t>& samples, int channels, int bits) {
    const size_t bytesPerSample = size_t(bits / 8);
    const size_t dataSize = samples.size() * bytesPerSample;
    Bytes out;
    testsupport::putText(out, "RIFF");
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, plus the audio.
    putLE(out, 36 + dataSize, 4);
    testsupport::putText(out, "WAVEfmt ");
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, uint64_t(channels), 2);
    putLE(out, kRate, 4);
    putLE(out, uint64_t(kRate) * uint64_t(channels) * bytesPerSample, 4);
    putLE(out, uint64_t(channels) * bytesPerSample, 2);
    putLE(out, uint64_t(bits), 2);
    testsupport::putText(out, "data");
    putLE(out, dataSize, 4);
    // For 16 bits the low byte is dropped. Going through uint32_t keeps the two's complement
    // pattern, whose low bytes putLE then writes, so negative samples come out right.
    for (int32_t s : samples) putLE(out, uint64_t(uint32_t(bits == 16 ? s >> 8 : s)), int(bytesPerSample));
    return out;
}

// A failing command is recorded as a test failure with its output, but does not end the test.
// Callers that cannot go on without the file assert the returned value.
bool ffmpeg(const std::string& args) {
    const auto r = testsupport::ffmpeg(args);
    if (r.exitCode != 0) ADD_FAILURE() << "ffmpeg " << args << "\n" << r.output;
    return r.exitCode == 0;
}

// Returns bare values, one per line, without keys. The line end is removed so that a single value
// can be compared or converted directly; the exit code is not looked at.
std::string probe(const std::string& args, const std::string& path) {
    auto r = testsupport::run("ffprobe -v error " + args + " -of default=nw=1:nk=1 " + shellQuote(path));
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
    return r.output;
}

// Everything from the current position on, interleaved, in blocks of `block` frames.
std::vector<int32_t> readRest(CAExtAudioFileRead& reader, uint32_t block = 4096) {
    // The reader must be open, since its channel count decides how many buffers are handed over.
    const int channels = reader.GetNumChannels();
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(channels), std::vector<int32_t>(block));
    std::vector<int32_t*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    std::vector<int32_t> out;
    for (;;) {
        const uint32_t n = reader.ReadAudioData(pointers.data(), block, 0);
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) out.push_back(buffers[size_t(c)][i]);
        // A read shorter than the block marks the end. A length of 66150 frames in blocks of 1000
        // takes 66 full reads and one of 150; when the length is a multiple of the block, a last
        // read of 0 ends the loop.
        if (n < block) break;
    }
    return out;
}

std::wstring W(const std::string& s) { return testsupport::widen(s); }

// Lifts an injected platform fault when the test ends, whatever happens.
class PropertyFault {
public:
    // The parameter type accepts exactly a four-letter literal with its terminator. The fault
    // belongs to a property, not to a file, so it affects readers opened while this object lives.
    PropertyFault(const char (&code)[5], platform::OSStatus status) : m_id(platform::FourCC(code)) {
        platform::AudioFileSimulatePropertyFault(m_id, status);
    }
    // Setting the status to noErr removes the fault; without it the next test would inherit a
    // failing property.
    ~PropertyFault() { platform::AudioFileSimulatePropertyFault(m_id, platform::noErr); }

private:
    platform::AudioFilePropertyID m_id;
};

// The one status used for all injected faults.
constexpr platform::OSStatus kFault = platform::kAudioFileUnsupportedPropertyError;

// The fixtures, made once: a 24-bit source, a PNG cover, and that source encoded and
// tagged by ffmpeg in each format.
class CAExtAudioFileReadTest : public ::testing::Test {
protected:
    // Runs once for each suite that uses this fixture, so the derived tag suite gets its own
    // directory and its own set of files.
    static void SetUpTestSuite() {
        // Leaving s_dir null is the signal by which SetUp skips the tests of the suite.
        if (!testsupport::haveProgram("ffmpeg") || !testsupport::haveProgram("ffprobe")) return;
        s_dir = new TempDir();
        s_source = sourceSamples(kFrames, 2);
        testsupport::writeFile(path("source24.wav"), wavFile(s_source, 2, 24));
        // The same signal without its low byte, needed for an Apple Lossless file of 16-bit depth.
        testsupport::writeFile(path("source16.wav"), wavFile(s_source, 2, 16));
        ffmpeg("-f lavfi -i color=c=0x3366cc:s=24x16 -frames:v 1 " + shellQuote(path("cover.png")));
        // Track and disc are given with their totals and the title has non-ASCII letters, so
        // number formats and text encoding are covered as well.
        const std::string tags =
            " -metadata title='Tïtle ünïcode' -metadata artist='The Artist' -metadata album='An Album'"
            " -metadata genre=Jazz -metadata composer='A Composer' -metadata date=2019"
            " -metadata track=4/12 -metadata album_artist='Album Artist' -metadata disc=2/3";
        // The picture is copied, not encoded again, so the bytes read from each file can be
        // compared with cover.png.
        const std::string withCover = " -i " + shellQuote(path("cover.png")) +
                                      " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic" + tags;
        ffmpeg("-i " + shellQuote(path("source24.wav")) + withCover + " -c:a libmp3lame -b:a 160k " +
               shellQuote(path("tagged.mp3")));
        ffmpeg("-i " + shellQuote(path("source24.wav")) + withCover + " -c:a aac -b:a 128k " +
               shellQuote(path("tagged_aac.m4a")));
        ffmpeg("-i " + shellQuote(path("source24.wav")) + withCover + " -c:a alac " + shellQuote(path("tagged_alac24.m4a")));
        // This file gets neither the texts nor the cover, which makes it the one to open when
        // leftovers of an earlier file should show.
        ffmpeg("-i " + shellQuote(path("source16.wav")) + " -c:a alac " + shellQuote(path("alac16.m4a")));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        // Back to null, so that a following suite does not take a deleted directory for its own
        // when it cannot create one.
        s_dir = nullptr;
    }
    void SetUp() override {
        if (s_dir == nullptr) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    }
    // Needs s_dir, so it may be called from a test body or after the directory is made, but not
    // when the programs are missing.
    static std::string path(const std::string& name) { return s_dir->file(name); }

    static TempDir* s_dir;
    static std::vector<int32_t> s_source;
};
TempDir* CAExtAudioFileReadTest::s_dir = nullptr;
std::vector<int32_t> CAExtAudioFileReadTest::s_source;

// ---- the entity ---------------------------------------------------------------------

TEST_F(CAExtAudioFileReadTest, EntityHoldsOnlyTheHandle) {
    // The factory takes the path, and create() then makes and opens the entity in one step.
    CExtAudioFile::Factory factory(W(path("tagged.mp3")), false);
    // create() hands over ownership through the base type; the cast below gets back to the members
    // that only this entity has.
    std::unique_ptr<CAbstractFile> entity(factory.create());
    ASSERT_NE(entity, nullptr);
    auto* ext = dynamic_cast<CExtAudioFile*>(entity.get());
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(ext->IsFileOpen());
    EXPECT_NE(ext->GetExtAudioFileRef(), nullptr);
    EXPECT_EQ(ext->GetFilePathW(), W(path("tagged.mp3")));
    // No byte-level access: everything does nothing.
    uint8_t buffer[16] = {};
    // The sizes hold "yyyy-mm-dd" and "hh:mm:ss" with their terminators. The contents are markers
    // that must survive the refused call.
    char date[11] = "unchanged", time[9] = "same";
    // The file is open at this point, so these zeros come from the entity's lack of byte access
    // and not from a missing file.
    EXPECT_EQ(ext->Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(ext->Write(buffer, sizeof buffer), 0u);
    EXPECT_EQ(ext->Seek(10, 0), 0);
    EXPECT_EQ(ext->Tell(), 0);
    EXPECT_EQ(ext->GetFileSize(), 0);
    EXPECT_EQ(ext->MoveToEnd(), 0);
    EXPECT_EQ(ext->Jump(5), 0);
    EXPECT_EQ(ext->ReadDataBigEndian(4), 0);
    EXPECT_EQ(ext->ReadData(4), 0);
    EXPECT_EQ(ext->stopPosForFindChunk(0, -1), 0);
    EXPECT_FALSE(ext->GetFileTimeStamp(date, time));
    EXPECT_STREQ(date, "unchanged");
    EXPECT_STREQ(time, "same");
    EXPECT_EQ(ext->Close(), 0);
    EXPECT_FALSE(ext->IsFileOpen());
    // Closing must give up the handle and the path together; a stale handle would otherwise look
    // usable to a reader.
    EXPECT_EQ(ext->GetExtAudioFileRef(), nullptr);
    EXPECT_TRUE(ext->GetFilePathW().empty());
}

TEST_F(CAExtAudioFileReadTest, EntityRefusesWhatThePlatformCannotOpen) {
    // 3000 equal bytes form no audio format that could be recognised.
    testsupport::writeFile(path("noise.bin"), Bytes(3000, 0xA5));
    ::mkdir(path("folder.m4a").c_str(), 0755);
    // Three different reasons to refuse: the file does not exist, its content is unknown, and the
    // path names a directory.
    for (const std::string& name : {std::string("missing.mp3"), std::string("noise.bin"), std::string("folder.m4a")}) {
        SCOPED_TRACE(name);
        CExtAudioFile::Factory factory(W(path(name)), false);
        // The factory returns null rather than an entity that is not open, so a caller has to
        // check just the pointer.
        EXPECT_EQ(factory.create(), nullptr);
        CExtAudioFile entity(false);
        // Opening directly reports the same refusal as -1 and must not keep the path it was given.
        EXPECT_EQ(entity.Open(W(path(name)).c_str()), -1);
        EXPECT_TRUE(entity.GetFilePathW().empty());
        EXPECT_FALSE(entity.IsFileOpen());
    }
    CExtAudioFile entity(false);
    // A null path counts as a failed open.
    EXPECT_EQ(entity.Open(nullptr), -1);
}

// ---- formats, samples and tags against ffmpeg ---------------------------------------

struct FormatCase {
    // One encoded file and what the reader should say about it. The lossy formats report 32 bits,
    // as they have no source depth to report, and just the lossless one can be compared with the
    // original samples.
    const char* file;
    const char* id;
    bool lossless;
    uint16_t bits;
    bool bitExactWithSource;
};

TEST_F(CAExtAudioFileReadTest, SamplesFormatsAndTagsAgreeWithFfmpeg) {
    const FormatCase cases[] = {
        {"tagged.mp3", "MP3", false, 32, false},
        {"tagged_aac.m4a", "AAC", false, 32, false},
        {"tagged_alac24.m4a", "ALAC", true, 24, true},
    };
    // The picture as it was before embedding, the reference for each of the three formats.
    const Bytes cover = testsupport::readFile(path("cover.png"));
    ASSERT_FALSE(cover.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = path(c.file);
        CAExtAudioFileRead reader(true);
        // The argument true turns on the reading of tags, which the second half of the loop
        // depends on.
        ASSERT_EQ(reader.OpenFile(W(file)), 0);
        EXPECT_STREQ(reader.GetFormatUniqueID(), c.id);
        EXPECT_EQ(reader.IsLossless(), c.lossless);
        EXPECT_EQ(reader.GetBitsPerSample(), c.bits);
        EXPECT_EQ(reader.GetSampleRate(), uint32_t(kRate));
        EXPECT_EQ(reader.GetNumChannels(), 2);
        EXPECT_EQ(reader.GetAbsStartSample(), 0);
        // The nominal rate that ffmpeg reports for the stream; lossless files count as VBR.
        EXPECT_EQ(reader.GetBitRate(), uint32_t(std::stoul(probe("-select_streams a -show_entries stream=bit_rate", file))));
        // With these files the flag follows the lossless property: the two lossy ones were encoded
        // at a fixed nominal rate.
        EXPECT_EQ(reader.IsVBR(), c.lossless);

        // Interleaved stereo, so half its size is the number of frames. Equal lengths also mean
        // that encoder delay and padding are trimmed as ffmpeg trims them.
        const std::vector<int32_t> peer = testsupport::ffmpegDecodeS32(file);
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(reader.GetNumSamples(), int64_t(peer.size() / 2));
        const std::vector<int32_t> ours = readRest(reader, 1000);
        // The sizes have to match before the loop below, which indexes both vectors by the length
        // of one.
        ASSERT_EQ(ours.size(), peer.size());
        // Looking for the first difference gives one failure with its place instead of one for
        // each sample.
        size_t firstDiff = 0;
        while (firstDiff < ours.size() && ours[firstDiff] == peer[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, ours.size()) << "first difference at sample " << firstDiff;
        if (c.bitExactWithSource) {
            // Here the source is the reference, not another decoder: 66150 frames in, 66150 frames
            // out, each value shifted up by 8 bits.
            ASSERT_EQ(ours.size(), s_source.size());
            for (size_t i = 0; i < ours.size(); ++i)
                if (ours[i] != s_source[i] * 256) {
                    ADD_FAILURE() << "ALAC differs from its source at " << i;
                    break;
                }
        }

        const MetadataTag& tag = *reader.GetMetadataTagPtr();
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataTitle), "Tïtle ünïcode");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataArtist), "The Artist");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataAlbum), "An Album");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataGenre), "Jazz");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataComposer), "A Composer");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataYear), "2019");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataAlbumArtist), "Album Artist");
        // Just the number in front is compared, since the total may or may not follow it, as in
        // "4/12".
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataTrackNumber).substr(0, 1), "4");
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataDiscNumber).substr(0, 1), "2");
        // The muxer's name is followed by a version, which differs between installations.
        EXPECT_EQ(tag.GetMetadataText(MT::kMetadataEncodingDevice).substr(0, 4), "Lavf");
        // An embedded picture is announced by naming the audio file itself as the picture's file.
        EXPECT_EQ(tag.GetMetadataTextW(MT::kMetadataPictureFilePath), W(file));

        ASSERT_EQ(reader.GetAttachedPictureSize(), cover.size());
        // Ten bytes too many, to check that the return value is the picture's size and not the
        // buffer's.
        Bytes picture(cover.size() + 10, 0xEE);
        EXPECT_EQ(reader.ReadAttachedPicture(picture.data(), uint32_t(picture.size())), cover.size());
        EXPECT_TRUE(std::equal(cover.begin(), cover.end(), picture.begin()));
        // A buffer too small for the whole picture receives nothing.
        Bytes small(cover.size() - 1, 0xEE);
        EXPECT_EQ(reader.ReadAttachedPicture(small.data(), uint32_t(small.size())), 0u);
        // Nothing may be written, not even a part that would fit, so the fill value has to be
        // intact everywhere.
        EXPECT_EQ(small, Bytes(cover.size() - 1, 0xEE));
    }
}

TEST_F(CAExtAudioFileReadTest, AppleLosslessReportsItsSourceDepth) {
    // The platform declares 0 bits per channel for Apple Lossless and codes the source
    // depth in the format flags.
    for (const auto& [name, bits, flags] : {std::tuple<const char*, uint16_t, uint32_t>{"alac16.m4a", 16, 1},
                                            std::tuple<const char*, uint16_t, uint32_t>{"tagged_alac24.m4a", 24, 3}}) {
        SCOPED_TRACE(name);
        platform::ExtAudioFileRef ref = nullptr;
        // The platform is asked directly first, to show which raw values the reader has to
        // translate: flag 1 means 16 bits and flag 3 means 24.
        ASSERT_EQ(platform::ExtAudioFileOpenURL(path(name).c_str(), &ref), platform::noErr);
        platform::AudioStreamBasicDescription format;
        platform::UInt32 size = sizeof format;
        ASSERT_EQ(platform::ExtAudioFileGetProperty(ref, platform::kExtAudioFileProperty_FileDataFormat, &size, &format),
                  platform::noErr);
        // The handle is released before the assertions on the format, and the reader then opens
        // the file anew.
        platform::ExtAudioFileDispose(ref);
        EXPECT_EQ(format.mBitsPerChannel, 0u);
        EXPECT_EQ(format.mFormatFlags, flags);

        // With false the tags are not read. The 24-bit file does contain a title and a cover, so
        // the empty results below are due to this argument.
        CAExtAudioFileRead reader(false);
        ASSERT_EQ(reader.OpenFile(W(path(name))), 0);
        EXPECT_EQ(reader.GetBitsPerSample(), bits);
        EXPECT_TRUE(reader.IsVBR());
        // Without tag reading nothing but the blank date and time is set.
        EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MT::kMetadataTitle));
        EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
    }
}

TEST_F(CAExtAudioFileReadTest, FileWithoutNominalBitRateIsVbrWithItsAverage) {
    // AAC in a Matroska container declares no bit rate; named .m4a it still reaches this
    // reader, which opens files by their content.
    const std::string file = path("nominal_none.m4a");
    // The explicit format overrides the one that ffmpeg would choose from the name.
    ASSERT_TRUE(ffmpeg("-i " + shellQuote(path("source24.wav")) + " -c:a aac -f matroska " + shellQuote(file)));
    // Makes sure of the premise: if the container did declare a rate, the fallback would not be
    // reached.
    ASSERT_EQ(probe("-select_streams a -show_entries stream=bit_rate", file), "N/A");
    CAExtAudioFileRead reader(true);
    ASSERT_EQ(reader.OpenFile(W(file)), 0);
    EXPECT_STREQ(reader.GetFormatUniqueID(), "AAC");
    EXPECT_TRUE(reader.IsVBR());
    // The audio bytes as ffprobe counts them, over the decoded length.
    const std::string sizes = probe("-select_streams a -show_entries packet=size", file);
    uint64_t bytes = 0;
    // Adds up one packet size per line. The last line has no line end any more, so the search
    // fails there and the position is set to the end to leave the loop.
    for (size_t pos = 0; pos < sizes.size();) {
        const size_t end = sizes.find('\n', pos);
        bytes += std::stoull(sizes.substr(pos, end - pos));
        pos = end == std::string::npos ? sizes.size() : end + 1;
    }
    ASSERT_GT(reader.GetNumSamples(), 0);
    // Multiplying before dividing keeps the integer result exact to the last whole bit: 24000
    // bytes over 66150 frames would give 24000 * 44100 * 8 / 66150 = 128000.
    EXPECT_EQ(reader.GetBitRate(), uint32_t(bytes * kRate * 8 / uint64_t(reader.GetNumSamples())));
    // A lower bound that keeps the comparison from passing with two values that are both close to
    // zero.
    EXPECT_GT(reader.GetBitRate(), 32000u);
}

TEST_F(CAExtAudioFileReadTest, OnlyMonoOrStereoMp3AacAlacOpen) {
    const std::string wav = path("source24.wav");
    struct Case {
        // The first file has an accepted codec but six channels, the second has two channels but
        // another codec; each therefore fails for one reason alone.
        const char* name;
        std::string make;
    } cases[] = {
        {"surround.m4a", "-i " + shellQuote(wav) + " -af pan='5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1' -c:a aac"},
        {"flac_named.m4a", "-i " + shellQuote(wav) + " -c:a flac -f flac"},
    };
    for (const auto& c : cases) ASSERT_TRUE(ffmpeg(c.make + " " + shellQuote(path(c.name))));
    // Confirms that the encoder did keep six channels, since a downmix to stereo would be
    // accepted.
    ASSERT_EQ(probe("-select_streams a -show_entries stream=channels", path("surround.m4a")), "6");
    // A WAV file whose name ends in "m4a".
    testsupport::writeFile(path("wav_named.m4a"), testsupport::readFile(wav));
    for (const char* name : {"surround.m4a", "flac_named.m4a", "wav_named.m4a"}) {
        SCOPED_TRACE(name);
        CAExtAudioFileRead reader(true);
        // Result 3 means that the platform could open the file but its format is not taken; a file
        // that cannot be opened gives 2.
        EXPECT_EQ(reader.OpenFile(W(path(name))), 3);
        // At this point the platform had already opened the file, so the refusal has to close it
        // again and forget its path.
        EXPECT_FALSE(reader.IsFileOpen());
        EXPECT_TRUE(reader.GetFilePathW().empty());
    }
}

TEST_F(CAExtAudioFileReadTest, MonoFilesOpen) {
    const std::string file = path("mono.mp3");
    ASSERT_TRUE(ffmpeg("-i " + shellQuote(path("source24.wav")) + " -ac 1 -c:a libmp3lame " + shellQuote(file)));
    // A mono reader gets an array of just one pointer from readRest, so touching a second channel
    // would go out of bounds.
    CAExtAudioFileRead reader(false);
    ASSERT_EQ(reader.OpenFile(W(file)), 0);
    EXPECT_EQ(reader.GetNumChannels(), 1);
    const std::vector<int32_t> peer = testsupport::ffmpegDecodeS32(file);
    // For one channel the interleaved form is the plain sequence of samples, so both vectors
    // compare directly, lengths included.
    EXPECT_EQ(readRest(reader), peer);
}

// ---- positions, ranges and reads ----------------------------------------------------

TEST_F(CAExtAudioFileReadTest, RangesPositionsAndReadForms) {
    for (const char* name : {"tagged.mp3", "tagged_alac24.m4a"}) {
        SCOPED_TRACE(name);
        // The whole file as reference: channel c of frame f is at index 2 * f + c, which explains
        // the doubled offsets below.
        const std::vector<int32_t> peer = testsupport::ffmpegDecodeS32(path(name));
        const int64_t total = int64_t(peer.size() / 2);
        CAExtAudioFileRead reader(false);
        ASSERT_EQ(reader.OpenFile(W(path(name))), 0);

        // A stop before the start means "to the end".
        reader.ExtractData(100, 50);
        // The start is counted in frames of the file, whereas GetCurSamplePosition counts from the
        // start of the range and is therefore 0.
        EXPECT_EQ(reader.GetAbsStartSample(), 100);
        EXPECT_EQ(reader.GetNumSamples(), total - 100);
        EXPECT_EQ(reader.GetCurSamplePosition(), 0);
        std::vector<int32_t> got = readRest(reader, 777);
        // The range begins at frame 100, which is element 200 of the interleaved reference.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), peer.begin() + 200, peer.end()));
        EXPECT_EQ(got.size(), peer.size() - 200);

        // An inner range, then a jump inside it.
        reader.ExtractData(5000, 9000);
        // The stop is exclusive: 9000 - 5000 frames remain.
        EXPECT_EQ(reader.GetNumSamples(), 4000);
        EXPECT_EQ(reader.SetCurSamplePosition(1234), 1234);
        EXPECT_EQ(reader.GetCurSamplePosition(), 1234);
        // Position in the range plus its start: 1234 + 5000.
        EXPECT_EQ(reader.GetCurAbsSamplePosition(), 6234);
        got = readRest(reader, 500);
        // Reading stops at the end of the range, 2766 frames further on, although the file goes
        // on; this also bounds the comparison on the next line.
        ASSERT_EQ(got.size(), size_t(2 * (4000 - 1234)));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), peer.begin() + 2 * 6234));
        // At the end of the range: nothing more, silence in the buffers.
        std::vector<int32_t> left(64, 7), right(64, 7);
        // Count 32 and offset 16 address elements 16 to 47. The sevens at 15 and 48 show that
        // nothing outside them is written.
        int32_t* pointers[2] = {left.data(), right.data()};
        EXPECT_EQ(reader.ReadAudioData(pointers, 32, 16), 0u);
        EXPECT_EQ(left[15], 7);
        EXPECT_EQ(left[16], 0);
        EXPECT_EQ(right[47], 0);
        EXPECT_EQ(right[48], 7);
        // Out-of-range starts are clamped.
        reader.ExtractData(-5, total + 10);
        EXPECT_EQ(reader.GetAbsStartSample(), 0);
        // The negative start becomes 0 and the stop beyond the end becomes the full length.
        EXPECT_EQ(reader.GetNumSamples(), total);
        // A refused position reports 0.
        EXPECT_EQ(reader.SetCurSamplePosition(total + 100), 0);
        EXPECT_EQ(reader.SetCurSamplePosition(-3), 0);

        // The float form equals the integers scaled by 2^-31; a null channel is skipped.
        ASSERT_EQ(reader.SetCurSamplePosition(3000), 3000);
        // Offset 50 and count 200 fill elements 50 to 249; the nines next to them are the guards.
        std::vector<float> floats(300, 9.0f);
        float* fp[2] = {nullptr, floats.data()};
        EXPECT_EQ(reader.ReadAudioData(fp, 200, 50), 200u);
        EXPECT_EQ(floats[49], 9.0f);
        // The + 1 selects the right channel, as the left one has no buffer.
        for (size_t i = 0; i < 200; ++i)
            ASSERT_EQ(floats[50 + i], float(peer[2 * (3000 + i) + 1]) * (1.0f / 2147483648.0f)) << i;
        EXPECT_EQ(floats[250], 9.0f);
        // There is no seek in between: the float read moved on by 200 frames even though one
        // channel was skipped, so this read starts at frame 3200.
        std::vector<int32_t> ints(100);
        int32_t* ip[2] = {ints.data(), nullptr};
        EXPECT_EQ(reader.ReadAudioData(ip, 100, 0), 100u);
        for (size_t i = 0; i < 100; ++i) ASSERT_EQ(ints[i], peer[2 * (3200 + i)]) << i;
    }
}

TEST_F(CAExtAudioFileReadTest, EarlyEndShrinksTheLength) {
    // A file cut short while it is open: the platform reported the length it found at
    // opening, the decoder runs out before it.
    // Files larger than what the platform's demuxer buffers ahead.
    ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=12:c=pink:r=44100 -ac 2 -c:a libmp3lame -b:a 320k " +
                       shellQuote(path("long.mp3"))));
    // One lossy and one lossless format, since their decoders notice a missing end in different
    // ways.
    for (const char* name : {"long.mp3", "tagged_alac24.m4a"}) {
        SCOPED_TRACE(name);
        // The test cuts a copy, because other tests still need the original file.
        const std::string file = path(std::string("cut_") + name);
        const Bytes whole = testsupport::readFile(path(name));
        ASSERT_TRUE(testsupport::writeFile(file, whole));
        CAExtAudioFileRead reader(false);
        ASSERT_EQ(reader.OpenFile(W(file)), 0);
        // Taken before the file is cut, so it is the length of the whole recording.
        const int64_t reported = reader.GetNumSamples();
        // The MP4 sample table sits at the end of ffmpeg's files: cut into the audio data.
        ASSERT_EQ(::truncate(file.c_str(), off_t(whole.size() / 3)), 0);
        // readRest ends at the first short block, which here is where the decoder runs out of
        // data.
        const std::vector<int32_t> got = readRest(reader, 4096);
        const int64_t decoded = int64_t(got.size() / 2);
        EXPECT_LT(decoded, reported);
        // A cut that left nothing to decode would make the comparisons below trivial.
        EXPECT_GT(decoded, 0);
        // The length is corrected to what could be delivered, so that position and length meet and
        // a player sees the normal end of a file.
        EXPECT_EQ(reader.GetNumSamples(), decoded);
        EXPECT_EQ(reader.GetCurSamplePosition(), decoded);
        EXPECT_EQ(reader.GetNumSamplesLeft(), 0);
    }
}

// ---- the order in which tags are merged ---------------------------------------------

Bytes syncsafe(uint32_t n) {
    // Seven bits per byte with the top bit clear, as ID3v2.4 stores its sizes: 300 = 2 * 128 + 44
    // becomes 0, 0, 2, 44. The largest value that fits is 2^28 - 1.
    return Bytes{uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}

// An ID3v2.4 frame; text frames get the encoding byte in front of the content.
Bytes id3Frame(const std::string& id, const std::string& content, bool text = true) {
    // Frames that are not plain texts, such as lyrics, bring their own encoding byte inside the
    // content and pass false.
    Bytes body;
    if (text) body.push_back(3);  // UTF-8
    body.insert(body.end(), content.begin(), content.end());
    Bytes out(id.begin(), id.end());
    // The size covers the body with its encoding byte, but not the 10-byte frame header: "Tag
    // Artist" gives 11.
    const Bytes size = syncsafe(uint32_t(body.size()));
    out.insert(out.end(), size.begin(), size.end());
    // Two flag bytes, both zero, complete the frame header.
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes id3Tag(const std::vector<Bytes>& frames) {
    Bytes body;
    for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    // The id, version 4 with revision 0, and no flags; the size that follows leaves out these ten
    // header bytes.
    Bytes out{'I', 'D', '3', 4, 0, 0};
    const Bytes size = syncsafe(uint32_t(body.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes id3v1Record(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, uint8_t track, uint8_t genre) {
    // An ID3v1 record is always 128 bytes: 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1. It is recognised
    // by its place at the end of the file, so the length must be exact.
    Bytes r{'T', 'A', 'G'};
    auto field = [&r](const std::string& s, size_t n) {
        // Short texts are filled with zeros and long ones are cut at the field's width.
        for (size_t i = 0; i < n; ++i) r.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    };
    field(title, 30);
    field(artist, 30);
    field(album, 30);
    field(year, 4);
    field("", 28);
    // A zero in front of the track number is what marks the byte as a track and not as part of the
    // comment.
    r.push_back(0);
    r.push_back(track);
    r.push_back(genre);
    return r;
}

class CAExtAudioFileTagMergeTest : public CAExtAudioFileReadTest {
protected:
    // MP3 audio without any tag.
    static Bytes bareMp3() {
        // The file is encoded on first use and then read from the directory, so the tests of this
        // suite share one encoding.
        const std::string file = path("bare.mp3");
        if (testsupport::readFile(file).empty())
            ffmpeg("-i " + shellQuote(path("source24.wav")) + " -c:a libmp3lame -id3v2_version 0 -write_xing 0 " +
                   shellQuote(file));
        return testsupport::readFile(file);
    }
};

TEST_F(CAExtAudioFileTagMergeTest, DictionaryFirstThenId3v2FillsEmptyAndReplacesItsOwnFields) {
    const Bytes audio = bareMp3();
    ASSERT_FALSE(audio.empty());
    // ffmpeg, which makes the platform's dictionary, keeps a control character of a Latin-1
    // title that the ID3v2 reader turns into '_'; its date keeps the time, the reader's
    // formatted date does not.
    Bytes title{'T', 'I', 'T', '2'};
    // The leading zero is the frame's encoding byte for Latin-1. Because of it the length 11 must
    // be stated, as a string built from the literal alone would be empty.
    const std::string latin1 = std::string("\0Dict\x07Title", 11);
    const Bytes titleSize = syncsafe(uint32_t(latin1.size()));
    title.insert(title.end(), titleSize.begin(), titleSize.end());
    // Size and flags are put together by hand here, since id3Frame would mark the text as UTF-8.
    title.push_back(0);
    title.push_back(0);
    title.insert(title.end(), latin1.begin(), latin1.end());
    // The lyrics content consists of encoding, language, an empty description with its zero, and
    // the text: 1 + 3 + 1 + 17 = 22 bytes. Its literal is split after \x03 because the 'e' of
    // "eng" would otherwise be read as a further hex digit.
    const Bytes tag = id3Tag({title, id3Frame("TDRC", "2001-02-03T04:05:06"), id3Frame("TPE1", "Tag Artist"),
                              id3Frame("TPE2", "Tag Album Artist"), id3Frame("TSOA", "Sort Album"),
                              id3Frame("TPOS", "1/2"), id3Frame("TSRC", "USABC0100001"), id3Frame("TPUB", "Label"),
                              id3Frame("USLT", std::string("\x03" "eng\0Line one\nLine two", 22), false)});
    Bytes file = tag;
    // The tag has to come first, as ID3v2 is looked for at the start of the file.
    file.insert(file.end(), audio.begin(), audio.end());
    const std::string name = path("merge.mp3");
    ASSERT_TRUE(testsupport::writeFile(name, file));
    // Checks the premise: the dictionary's date does carry the time, so the shorter date expected
    // below can only come from the tag.
    ASSERT_EQ(probe("-show_entries format_tags=date", name), "2001-02-03T04:05:06");

    CAExtAudioFileRead reader(true);
    ASSERT_EQ(reader.OpenFile(W(name)), 0);
    const MetadataTag& t = *reader.GetMetadataTagPtr();
    // The tag's version would read "Dict_Title", so this comparison shows which source supplied
    // the text.
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataTitle), "Dict\x07Title");  // the dictionary's stays
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataArtist), "Tag Artist");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataRecDate), "2001-02-03");  // the tag's replaces it
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataRecTime), "04:05:06");
    // The year is derived from the recording date, as the file has no year frame of its own.
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataYear), "2001");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataAlbumArtist), "Tag Album Artist");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataSortAlbum), "Sort Album");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataDiscNumber), "1/2");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataISRC), "USABC0100001");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataPublisher), "Label");
    EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
    // Without a picture the tag must not name the audio file as the place of one.
    EXPECT_TRUE(t.IsEmpty(MT::kMetadataPictureFilePath));

    const std::wstring lyrics = L"Line one\nLine two";
    // 17 characters and the terminator, so the size can be used directly as a buffer length.
    ASSERT_EQ(reader.GetLyricsSize(), lyrics.size() + 1);
    std::vector<wchar_t> buffer(reader.GetLyricsSize() + 5, L'x');
    // The result counts the characters without the terminator, and the five spare elements do not
    // change it.
    EXPECT_EQ(reader.ReadLyrics(buffer.data(), uint32_t(buffer.size())), lyrics.size());
    EXPECT_EQ(std::wstring(buffer.data()), lyrics);
}

TEST_F(CAExtAudioFileTagMergeTest, FilesWithoutDictionaryStillGetTheirTags) {
    // Lives until the end of the test, so all the readers below work without the platform's
    // dictionary.
    const PropertyFault noDictionary("info", kFault);
    // ID3v2 of an MP3 made by ffmpeg.
    {
        CAExtAudioFileRead reader(true);
        ASSERT_EQ(reader.OpenFile(W(path("tagged.mp3"))), 0);
        const MetadataTag& t = *reader.GetMetadataTagPtr();
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataTitle), "Tïtle ünïcode");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataArtist), "The Artist");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataAlbumArtist), "Album Artist");
        // Just the year is compared, as the source was tagged with nothing more than "2019".
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataRecDate).substr(0, 4), "2019");
        // The picture does not depend on the dictionary either.
        EXPECT_GT(reader.GetAttachedPictureSize(), 0u);
    }
    // MP4 items of an M4A file.
    {
        CAExtAudioFileRead reader(true);
        ASSERT_EQ(reader.OpenFile(W(path("tagged_aac.m4a"))), 0);
        const MetadataTag& t = *reader.GetMetadataTagPtr();
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataTitle), "Tïtle ünïcode");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataAlbum), "An Album");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataComposer), "A Composer");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataYear), "2019");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataTrackNumber).substr(0, 1), "4");
        EXPECT_TRUE(t.IsEmpty(MT::kMetadataEncodingDevice));  // only the dictionary has it
    }
    // ID3v1 when there is no ID3v2 tag: Latin-1 texts; the blank date template is not empty
    // and keeps the ID3v1 year out.
    {
        // The record goes behind audio that has no ID3v2 tag; with one present this fallback would
        // not be tried.
        Bytes file = bareMp3();
        // The year 1999 is there to be ignored, and genre number 8 stands for Jazz in the ID3v1
        // list.
        const Bytes v1 = id3v1Record("Caf\xE9 Song", "V1 Artist", "V1 Album", "1999", 7, 8);
        file.insert(file.end(), v1.begin(), v1.end());
        ASSERT_TRUE(testsupport::writeFile(path("v1.mp3"), file));
        CAExtAudioFileRead reader(true);
        ASSERT_EQ(reader.OpenFile(W(path("v1.mp3"))), 0);
        const MetadataTag& t = *reader.GetMetadataTagPtr();
        // The single byte 0xE9 is converted from Latin-1 and comes out as two bytes of UTF-8.
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataTitle), "Café Song");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataArtist), "V1 Artist");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataAlbum), "V1 Album");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataGenre), "Jazz");
        EXPECT_EQ(t.GetMetadataText(MT::kMetadataTrackNumber), "7");
        EXPECT_FALSE(t.IsRecDateAvailable());
    }
}

TEST_F(CAExtAudioFileTagMergeTest, Mp4ItemsOnlyFillEmptyFields) {
    // mutagen puts items into the file that ffmpeg's dictionary does not carry, and a
    // sort title that neither source maps.
    const std::string file = path("mutagen.m4a");
    // A copy, because the script rewrites the file in place.
    ASSERT_TRUE(testsupport::writeFile(file, testsupport::readFile(path("tagged_aac.m4a"))));
    // The script takes the path as an argument and replaces the disc number and album artist that
    // ffmpeg wrote, so the new values prove that the changed file was read.
    const auto r = testsupport::runPython(
        "import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
        "f['\\xa9lyr'] = ['Sung words \\u266a']\nf['disk'] = [(5, 9)]\nf['aART'] = ['Other Album Artist']\nf.save()\n",
        {file});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CAExtAudioFileRead reader(true);
    ASSERT_EQ(reader.OpenFile(W(file)), 0);
    const MetadataTag& t = *reader.GetMetadataTagPtr();
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataTitle), "Tïtle ünïcode");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataAlbumArtist), "Other Album Artist");
    EXPECT_EQ(t.GetMetadataText(MT::kMetadataDiscNumber).substr(0, 1), "5");

    const std::wstring lyrics = L"Sung words \u266a";
    // For MP4 items the size is counted in UTF-8 bytes: 11 for the words with their blank, 3 for
    // the note and 1 for the terminator, 15 in all. The text has just 12 characters, so the
    // reported size is an upper bound for the buffer.
    const uint32_t size = reader.GetLyricsSize();
    EXPECT_EQ(size, std::string("Sung words \xE2\x99\xAA").size() + 1);
    // Any buffer that holds the whole text receives it; a shorter one nothing.
    for (uint32_t capacity : {size, size + 40, uint32_t(lyrics.size() + 1)}) {
        std::vector<wchar_t> buffer(capacity, L'x');
        // The capacities tried are 15, 55 and 13, and each gives 12, the number of characters
        // written before the terminator.
        EXPECT_EQ(reader.ReadLyrics(buffer.data(), capacity), lyrics.size()) << capacity;
        EXPECT_EQ(std::wstring(buffer.data()), lyrics);
    }
    // Twelve elements hold the characters but not the terminator, so the text counts as not
    // fitting.
    std::vector<wchar_t> shortBuffer(lyrics.size(), L'x');
    EXPECT_EQ(reader.ReadLyrics(shortBuffer.data(), uint32_t(shortBuffer.size())), 0u);
}

TEST_F(CAExtAudioFileTagMergeTest, PictureFromId3v2ThenArtworkThenMp4Items) {
    const Bytes cover = testsupport::readFile(path("cover.png"));
    // Each file is read with and without the platform's artwork property; the cover must be the
    // same in all four cases, whichever source delivers it.
    struct Case {
        const char* file;
        bool artworkFails;
    } cases[] = {{"tagged.mp3", false}, {"tagged.mp3", true}, {"tagged_aac.m4a", false}, {"tagged_aac.m4a", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.artworkFails ? " without artwork" : ""));
        // The pointer makes the fault optional, and since it is local to the loop body the fault
        // is lifted before the next case.
        std::unique_ptr<PropertyFault> fault;
        if (c.artworkFails) fault = std::make_unique<PropertyFault>("aart", kFault);
        CAExtAudioFileRead reader(true);
        ASSERT_EQ(reader.OpenFile(W(path(c.file))), 0);
        // The size has to be right before the buffer of that size is filled and compared.
        ASSERT_EQ(reader.GetAttachedPictureSize(), cover.size());
        Bytes picture(cover.size());
        EXPECT_EQ(reader.ReadAttachedPicture(picture.data(), uint32_t(picture.size())), cover.size());
        EXPECT_EQ(picture, cover);
    }
}

// ---- failures -----------------------------------------------------------------------

TEST_F(CAExtAudioFileReadTest, BitRateOrByteCountUnavailableFailsTheOpen) {
    for (const char* property : {"brat", "bcnt"}) {
        SCOPED_TRACE(property);
        // The constructor wants a reference to an array of five characters, but the loop variable
        // is a pointer. The cast is valid because both literals have exactly four letters and a
        // terminator.
        const PropertyFault fault(*reinterpret_cast<const char(*)[5]>(property), kFault);
        CAExtAudioFileRead reader(true);
        // The file itself is fine; one property that cannot be read makes the open fail as if the
        // file could not be opened.
        EXPECT_EQ(reader.OpenFile(W(path("tagged.mp3"))), 2);
        EXPECT_FALSE(reader.IsFileOpen());
    }
    // The same file opens once the faults are lifted, so the failures above were caused by them
    // and left nothing behind.
    CAExtAudioFileRead reader(true);
    EXPECT_EQ(reader.OpenFile(W(path("tagged.mp3"))), 0);
}

TEST_F(CAExtAudioFileReadTest, HostileFilesAreRefusedOrReadSafely) {
    // The fixed seed makes the random files the same in each run, so a failure can be repeated.
    std::mt19937 random(99);
    std::vector<std::string> refused;
    // Random bytes under each name the factory sends here.
    for (const char* ext : {".mp3", ".m4a", ".aac", ".mp4"})
        for (size_t size : {size_t(0), size_t(7), size_t(4096), size_t(70000)}) {
            // The sizes go from an empty file and one shorter than common headers up to one larger
            // than a single small read.
            Bytes bytes(size);
            for (auto& b : bytes) b = uint8_t(random());
            const std::string name = path("random" + std::to_string(size) + ext);
            testsupport::writeFile(name, bytes);
            refused.push_back(name);
        }
    // M4A files cut anywhere before the end of their sample table (ffmpeg writes it last).
    const Bytes m4a = testsupport::readFile(path("tagged_alac24.m4a"));
    const std::string moov = "moov";
    const size_t moovAt = size_t(std::search(m4a.begin(), m4a.end(), moov.begin(), moov.end()) - m4a.begin());
    ASSERT_LT(moovAt, m4a.size());
    // The premise for the cuts below: the sample table lies in the second half, so a cut at half
    // the file removes all of it.
    ASSERT_GT(moovAt, m4a.size() / 2);
    // The cuts fall into the first bytes, the audio data, and the table itself, right after its
    // name and 200 bytes behind that.
    for (size_t cut : {size_t(8), size_t(40), m4a.size() / 2, moovAt + 4, moovAt + 200}) {
        const std::string name = path("truncated" + std::to_string(cut) + ".m4a");
        // The name contains the cut position, so the files do not overwrite each other before they
        // are opened in the next loop.
        testsupport::writeFile(name, Bytes(m4a.begin(), m4a.begin() + long(cut)));
        refused.push_back(name);
    }
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        CAExtAudioFileRead reader(true);
        const int result = reader.OpenFile(W(name));
        // Which of the two results comes up depends on whether the platform rejects the file or
        // opens it with an unsuitable format; both are accepted.
        EXPECT_TRUE(result == 2 || result == 3) << result;
        EXPECT_FALSE(reader.IsFileOpen());
        // A failed open must not leave a length that a caller could start to read.
        EXPECT_EQ(reader.GetNumSamples(), 0);
    }

    // Damaged files may open; then every sample reads without harm.
    for (const char* source : {"tagged.mp3", "tagged_aac.m4a", "tagged_alac24.m4a"}) {
        const Bytes original = testsupport::readFile(path(source));
        for (int round = 0; round < 6; ++round) {
            // Each round damages a fresh copy, so the changes do not add up over the rounds.
            Bytes damaged = original;
            // Up to 40 bytes are replaced; a position may be hit twice or receive the value it
            // already had.
            for (int i = 0; i < 40; ++i) damaged[random() % damaged.size()] = uint8_t(random());
            const std::string name = path("damaged" + std::to_string(round) + "_" + source);
            testsupport::writeFile(name, damaged);
            SCOPED_TRACE(name);
            CAExtAudioFileRead reader(true);
            const int result = reader.OpenFile(W(name));
            EXPECT_TRUE(result == 0 || result == 2 || result == 3) << result;
            // A refusal is a valid outcome, and there is nothing to read then.
            if (result != 0) continue;
            const std::vector<int32_t> got = readRest(reader, 3000);
            // A damaged table may claim a different length, but the output has to stay bounded: at
            // most 264600 frames, four times the source.
            EXPECT_LE(int64_t(got.size() / reader.GetNumChannels()), 4 * int64_t(kFrames));
            // The reported size may be wrong or 0 after the damage; the buffer has exactly that
            // size, so the read must keep to it.
            Bytes picture(reader.GetAttachedPictureSize());
            reader.ReadAttachedPicture(picture.data(), uint32_t(picture.size()));
        }
    }
}

TEST_F(CAExtAudioFileReadTest, ClosingReturnsToTheClosedState) {
    CAExtAudioFileRead reader(true);
    ASSERT_EQ(reader.OpenFile(W(path("tagged.mp3"))), 0);
    // An explicit close on a reader that loaded texts, a cover and a length, so there is state in
    // each of the places checked below.
    reader.CloseFile();
    EXPECT_FALSE(reader.IsFileOpen());
    EXPECT_TRUE(reader.GetFilePathW().empty());
    EXPECT_EQ(reader.GetNumSamples(), 0);
    EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
    EXPECT_EQ(reader.GetLyricsSize(), 0u);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MT::kMetadataTitle));
    // The getters must stay callable on a closed reader and answer with neutral values.
    EXPECT_EQ(reader.GetCurSamplePosition(), 0);
    // Reopening another file works and forgets the first one's tags.
    ASSERT_EQ(reader.OpenFile(W(path("alac16.m4a"))), 0);
    // This file was made without a title, so one appearing here could only come from the first
    // file.
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MT::kMetadataTitle));
    EXPECT_STREQ(reader.GetFormatUniqueID(), "ALAC");
    // A failed open of a third leaves the reader closed.
    EXPECT_EQ(reader.OpenFile(W(path("missing.m4a"))), 2);
    EXPECT_FALSE(reader.IsFileOpen());
    // The format name is cleared as well, so the "ALAC" of the previous file does not remain.
    EXPECT_STREQ(reader.GetFormatUniqueID(), "");
}

}  // namespace

}  // namespace th_test_file_ca_ext_audio_file_read
