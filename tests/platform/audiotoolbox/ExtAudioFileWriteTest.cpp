// Files written through the layer, read back by ffprobe, ffmpeg and mutagen.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "AudioToolboxTestSupport.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using namespace platform;
using testsupport::shellQuote;

namespace {

// Writes M4A files through the layer from generated signals, then checks them with ffmpeg, ffprobe
// and mutagen and, in several tests, by reading them back through the layer. A WriteJob carries
// the settings; WriteFile takes it from creating the file through the client format, bit rate,
// audio blocks and tags to disposal, with Pack laying out each block. The tests of refusals and of
// wrapped files call the API directly, because there the order of calls is what is checked. Each
// test has its own folder and cover picture from the fixture.
struct WriteJob {
    AudioFormatID format = kAudioFormatAppleLossless;
    AudioFormatFlags flags = 0;
    // Must be a whole number of bytes from 8 to 32: Pack divides it by 8 for the sample size and
    // shifts by 32 minus this value.
    unsigned clientBits = 16;
    bool interleaved = true;
    UInt32 bitRate = 0;  // 0: leave the encoder's default
    // Laid over the entries the file already has; a key present in both takes the value given
    // here.
    AudioFileInfoDictionary info;
    // Left empty, no artwork property is set at all.
    AudioFileArtworkData artwork;
    // Must be above zero, since WriteFile advances by this amount on each pass.
    UInt32 block = 1000;  // frames per write
};

// Packs frames of the signal into the client layout the job asks for.
std::vector<std::vector<uint8_t>> Pack(const attest::Pcm& pcm, size_t from, size_t count, const WriteJob& job) {
    const size_t bytes = job.clientBits / 8;
    const size_t ch = size_t(pcm.channels);
    // Interleaved audio takes one buffer for all channels, planar audio one per channel. For 1000
    // stereo frames of 16 bits that is one buffer of 4000 bytes or two of 2000.
    std::vector<std::vector<uint8_t>> planes(job.interleaved ? 1 : ch, std::vector<uint8_t>(count * bytes * (job.interleaved ? ch : 1)));
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < ch; ++c) {
            // Unsigned, so that the shift below brings in zeros instead of copies of the sign bit.
            const uint32_t word = uint32_t(pcm.samples[(from + i) * ch + c]);
            // Samples fill their 32-bit word from the top, whatever their depth, so the client's
            // bits are the upper ones. With 24 client bits, 0x12345600 shifts by 8 to 0x123456.
            const uint32_t value = word >> (32 - job.clientBits);
            // In 16-bit stereo, frame 2 of channel 1 lands at byte (2 * 2 + 1) * 2 = 10 when
            // interleaved, and at byte 4 of the second plane otherwise.
            uint8_t* dst = job.interleaved ? planes[0].data() + (i * ch + c) * bytes : planes[c].data() + i * bytes;
            // The lowest byte goes first, so 0x123456 is stored as 56 34 12. Writing byte by byte
            // also covers 24-bit samples, which have no integer type of their own.
            for (size_t b = 0; b < bytes; ++b) dst[b] = uint8_t(value >> (8 * b));
        }
    return planes;
}

// Returns the first status that is not noErr. Once the file has been created, every path runs
// through the disposal at the end; the earlier returns have no handle to release.
OSStatus WriteFile(const std::string& path, const attest::Pcm& pcm, const WriteJob& job) {
    AudioStreamBasicDescription format;
    format.mSampleRate = pcm.rate;
    format.mFormatID = job.format;
    format.mFormatFlags = job.flags;
    format.mChannelsPerFrame = UInt32(pcm.channels);
    UInt32 size = sizeof format;
    // The description is both input and output: the fields set above select the format and the
    // call completes the rest. A format the encoder refuses ends the job here, before any file is
    // created.
    OSStatus s = AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &format);
    if (s != noErr) return s;
    ExtAudioFileRef ref = nullptr;
    s = ExtAudioFileCreateWithURL(path.c_str(), kAudioFileM4AType, &format, nullptr, kAudioFileFlags_EraseFile, &ref);
    if (s != noErr) return s;
    // This describes the PCM handed in, not what the file stores. It has to match what Pack
    // produces, and it must be set before the first write, which is refused without it.
    const auto client = attest::ClientFormat(pcm.rate, UInt32(pcm.channels), job.clientBits, job.interleaved);
    s = ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
    // The rate belongs to the converter inside the file object, so that is fetched first. This has
    // to come before the write loop, because the encoder takes no new rate once encoding has
    // started.
    if (s == noErr && job.bitRate != 0) {
        AudioConverterRef converter = nullptr;
        size = sizeof converter;
        s = ExtAudioFileGetProperty(ref, kExtAudioFileProperty_AudioConverter, &size, &converter);
        if (s == noErr) s = AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof job.bitRate, &job.bitRate);
    }
    // An error ends the loop at once. The last block holds what is left: 48421 frames in blocks of
    // 1000 make 48 full writes and one of 421.
    for (size_t at = 0; s == noErr && at < pcm.frames(); at += job.block) {
        const size_t n = std::min<size_t>(job.block, pcm.frames() - at);
        auto planes = Pack(pcm, at, n, job);
        // The list's size depends on its number of buffers, so it is built in a byte vector of the
        // size computed for that number.
        std::vector<unsigned char> listBytes(AudioBufferListSize(UInt32(planes.size())));
        auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
        list->mNumberBuffers = UInt32(planes.size());
        // The buffers point into planes without copying, so planes has to outlive the write call
        // below. An interleaved buffer declares all the channels, a planar one just its own.
        for (size_t p = 0; p < planes.size(); ++p)
            AudioBufferListBuffers(list)[p] = AudioBuffer{job.interleaved ? UInt32(pcm.channels) : 1, UInt32(planes[p].size()), planes[p].data()};
        s = ExtAudioFileWrite(ref, UInt32(n), list);
    }
    // Tags and artwork go in after the audio but before disposal, while the file is still open.
    if (s == noErr) {
        AudioFileID file = nullptr;
        size = sizeof file;
        s = ExtAudioFileGetProperty(ref, kExtAudioFileProperty_AudioFile, &size, &file);
        AudioFileInfoDictionary info;
        // The property passes the dictionary object itself, so the size is that of the object and
        // not of the text in it.
        size = sizeof info;
        if (s == noErr) s = AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info);
        // The existing dictionary was read first, so entries the job does not name are handed back
        // along with the new ones.
        for (const auto& [key, value] : job.info) info[key] = value;
        if (s == noErr) s = AudioFileSetProperty(file, kAudioFilePropertyInfoDictionary, sizeof info, &info);
        if (s == noErr && !job.artwork.empty())
            s = AudioFileSetProperty(file, kAudioFilePropertyAlbumArtwork, sizeof job.artwork, &job.artwork);
    }
    // Disposal completes the file, so its own failure counts too, but it must not hide an earlier
    // error.
    const OSStatus disposed = ExtAudioFileDispose(ref);
    return s != noErr ? s : disposed;
}

// MP4 items as mutagen reads them.
std::map<std::string, std::string> Mutagen(const std::string& path, const std::string& cover) {
    // The script prints one key=value line per item. A missing text tag gives an empty value,
    // while missing track numbers or artwork give no line at all. The raw string leaves the \xa9
    // escapes for Python to read, and output is forced to UTF-8 so that titles do not depend on
    // the locale.
    const char* script = R"(
import sys
from mutagen.mp4 import MP4
sys.stdout.reconfigure(encoding='utf-8')
t = MP4(sys.argv[1]).tags or {}
def text(k):
    v = t.get(k)
    return v[0] if v else ''
for name, key in [('title', '\xa9nam'), ('artist', '\xa9ART'), ('album', '\xa9alb'), ('genre', '\xa9gen'),
                  ('composer', '\xa9wrt'), ('day', '\xa9day'), ('tool', '\xa9too')]:
    print(name + '=' + text(key))
if 'trkn' in t: print('trkn=%d/%d' % t['trkn'][0])
isrc = t.get('----:com.apple.iTunes:ISRC')
print('isrc=' + (bytes(isrc[0]).decode() if isrc else ''))
covr = t.get('covr')
if covr:
    print('covr_format=%d' % covr[0].imageformat)
    print('covr_same=%d' % (bytes(covr[0]) == open(sys.argv[2], 'rb').read()))
)";
    // The file arrives as argv[1] and the picture to compare its artwork with as argv[2].
    return testsupport::parseKeyValues(testsupport::runPython(script, {path, cover}).output);
}

class ExtAudioFileWriting : public ::testing::Test {
protected:
    void SetUp() override {
        m_cover = m_dir.file("cover.png");
        // A fatal failure here keeps the test body from running, so tests can rely on the cover
        // being there.
        ASSERT_TRUE(attest::Ffmpeg("-f lavfi -i color=c=blue:s=24x24 -frames:v 1 " + shellQuote(m_cover)));
    }
    testsupport::TempDir m_dir;
    std::string m_cover;
};

TEST_F(ExtAudioFileWriting, WritesAppleLosslessThatDecodesToTheSamplesWritten) {
    struct Case {
        const char* name;
        // Here bits is the depth of the signal, clientBits the width of the samples handed to the
        // layer, and probedBits what ffprobe is expected to report. They may differ: the 20-bit
        // signal travels in 32-bit words and is reported as 24.
        int rate, channels, bits;
        AudioFormatFlags flags;
        unsigned clientBits;
        bool interleaved;
        const char* probedBits;
    } cases[] = {
        {"s16_stereo", 44100, 2, 16, kAppleLosslessFormatFlag_16BitSourceData, 16, true, "16"},
        {"s24_mono_96k", 96000, 1, 24, kAppleLosslessFormatFlag_24BitSourceData, 24, true, "24"},
        {"s24_stereo_192k", 192000, 2, 24, kAppleLosslessFormatFlag_24BitSourceData, 32, false, "24"},
        {"s20_stereo", 48000, 2, 20, kAppleLosslessFormatFlag_20BitSourceData, 32, true, "24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file(std::string(c.name) + ".m4a");
        // One second and 4321 frames ends inside a block and inside a packet in every case. At
        // 44100 Hz, 48421 frames are 11 packets of 4096 and 3365 frames more, so a lost or padded
        // tail would show.
        const auto source = attest::MakeSignal(c.rate, c.channels, c.bits, size_t(c.rate) + 4321);
        WriteJob job;
        job.flags = c.flags;
        job.clientBits = c.clientBits;
        job.interleaved = c.interleaved;
        ASSERT_EQ(WriteFile(path, source, job), noErr);

        auto probe = testsupport::probeAudioStream(path);
        EXPECT_EQ(probe["codec_name"], "alac");
        EXPECT_EQ(probe["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(probe["channels"], std::to_string(c.channels));
        EXPECT_EQ(probe["bits_per_raw_sample"], c.probedBits);
        // Comparing whole vectors also compares their lengths, so extra or missing frames fail as
        // well as changed values.
        EXPECT_TRUE(attest::FfmpegDecode(path, c.channels).samples == source.samples);
        attest::Pcm back;
        ASSERT_EQ(attest::LayerDecode(path, back), noErr);
        EXPECT_TRUE(back.samples == source.samples);
    }
}

TEST_F(ExtAudioFileWriting, WritesTagsAndArtworkThatFfprobeAndMutagenRead) {
    const std::string path = m_dir.file("tagged.m4a");
    WriteJob job;
    job.format = kAudioFormatMPEG4AAC;
    job.clientBits = 24;
    // The year and the recorded date disagree on purpose of the checks below: the full date is
    // what ends up in the file. The accented letter and the snowman exercise the conversion
    // between wide strings and the UTF-8 that the tools return.
    job.info = {{"title", L"Gymnop\u00E9die No. 1"}, {"artist", L"Erik Satie"}, {"album", L"Piano \u2603 Works"},
                {"genre", L"Classical"}, {"composer", L"Satie"}, {"year", L"1888"}, {"recorded date", L"2021-05-04"},
                {"track number", L"3/12"}, {"ISRC", L"FRZ039800212"}};
    job.artwork = testsupport::readFile(m_cover);
    ASSERT_EQ(WriteFile(path, attest::MakeSignal(44100, 2, 24, 30000), job), noErr);

    auto tags = Mutagen(path, m_cover);
    EXPECT_EQ(tags["title"], "Gymnop\u00E9die No. 1");
    EXPECT_EQ(tags["artist"], "Erik Satie");
    EXPECT_EQ(tags["album"], "Piano \u2603 Works");
    EXPECT_EQ(tags["genre"], "Classical");
    EXPECT_EQ(tags["composer"], "Satie");
    EXPECT_EQ(tags["day"], "2021-05-04");
    EXPECT_EQ(tags["trkn"], "3/12");
    EXPECT_EQ(tags["isrc"], "FRZ039800212");
    // The job does not set this one, so only its presence is checked.
    EXPECT_FALSE(tags["tool"].empty());
    // 14 is mutagen's value for a PNG cover.
    EXPECT_EQ(tags["covr_format"], "14");
    EXPECT_EQ(tags["covr_same"], "1");

    auto probe = testsupport::probeAudioStream(path);
    EXPECT_EQ(probe["TAG:title"], "Gymnop\u00E9die No. 1");
    EXPECT_EQ(probe["TAG:artist"], "Erik Satie");
    EXPECT_EQ(probe["TAG:date"], "2021-05-04");
    EXPECT_EQ(probe["TAG:track"], "3/12");
    // ffprobe lists cover art as a video stream, so the picture's codec shows up among the video
    // codecs.
    EXPECT_NE(probe["video_codecs"].find("png"), std::string::npos);

    // And the layer reads its own file back.
    attest::Reader reader(path);
    ASSERT_EQ(reader.status(), noErr);
    AudioFileID file = nullptr;
    UInt32 size = sizeof file;
    ASSERT_EQ(ExtAudioFileGetProperty(reader.ref(), kExtAudioFileProperty_AudioFile, &size, &file), noErr);
    AudioFileInfoDictionary info;
    size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), noErr);
    EXPECT_EQ(info["title"], L"Gymnop\u00E9die No. 1");
    EXPECT_EQ(info["ISRC"], L"FRZ039800212");
    // The year comes back from the recorded date 2021-05-04, not from the 1888 that was passed in.
    EXPECT_EQ(info["year"], L"2021");
    AudioFileArtworkData artwork;
    size = sizeof artwork;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAlbumArtwork, &size, &artwork), noErr);
    EXPECT_TRUE(artwork == job.artwork);
}

TEST_F(ExtAudioFileWriting, EncodesAacAtTheBitRateAsked) {
    struct Case {
        int rate, channels;
        UInt32 bitRate;
    } cases[] = {{44100, 2, 128000}, {48000, 2, 192000}, {44100, 1, 64000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitRate));
        const std::string path = m_dir.file("aac" + std::to_string(c.bitRate) + ".m4a");
        // At 44100 Hz this is 176477 frames, or 172 packets of 1024 and 349 frames, so the last
        // packet is only partly filled.
        const auto source = attest::MakeSignal(c.rate, c.channels, 16, size_t(c.rate) * 4 + 77);
        WriteJob job;
        job.format = kAudioFormatMPEG4AAC;
        job.bitRate = c.bitRate;
        // Not a multiple of the 1024 frames in a packet, so packets span the edges between writes.
        job.block = 4410;
        ASSERT_EQ(WriteFile(path, source, job), noErr);
        auto probe = testsupport::probeAudioStream(path);
        EXPECT_EQ(probe["codec_name"], "aac");
        EXPECT_EQ(probe["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(probe["channels"], std::to_string(c.channels));
        const double rate = std::atof(probe["bit_rate"].c_str());
        // For 128000 the accepted range is 108800 to 147200. A rate missing from the probe reads
        // as 0 and fails here.
        EXPECT_NEAR(rate, c.bitRate, c.bitRate * 0.15);
        // The encoder delay is recorded: the decoded audio starts with the first frame written.
        const auto decoded = attest::FfmpegDecode(path, c.channels);
        ASSERT_GE(decoded.frames(), source.frames());
        // Padding at the end may stay in the decoded audio, but it must be less than one packet of
        // 1024 frames.
        EXPECT_LT(decoded.frames(), source.frames() + 1024);
        attest::Reader reader(path);
        ASSERT_EQ(reader.status(), noErr);
        // The layer has to count the same frames as ffmpeg, padding included.
        EXPECT_EQ(reader.length(), int64_t(decoded.frames()));
    }
}

TEST_F(ExtAudioFileWriting, CompletesStreamDescriptionsOfTheFormatsItEncodes) {
    struct Case {
        AudioFormatID id;
        double rate;
        UInt32 channels, flags;
        OSStatus status;
        // Compared only when the status is noErr; the zeros in the refused cases are not checked.
        UInt32 framesPerPacket;
    } cases[] = {
        {kAudioFormatMPEG4AAC, 44100, 2, 0, noErr, 1024},
        {kAudioFormatMPEG4AAC, 22222, 2, 0, kAudioFormatUnsupportedDataFormatError, 0},
        {kAudioFormatAppleLossless, 352800, 2, kAppleLosslessFormatFlag_24BitSourceData, noErr, 4096},
        // The encoder codes at most 24 bits; 32-bit sources would lose bits.
        {kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFormatFlag_32BitSourceData, kAudioFormatUnsupportedDataFormatError, 0},
        {kAudioFormatAppleLossless, 44100, 0, 0, kAudioFormatUnsupportedDataFormatError, 0},
        {FourCC("zzzz"), 44100, 2, 0, kAudioFormatUnknownFormatError, 0},
    };
    for (const auto& c : cases) {
        AudioStreamBasicDescription f;
        f.mFormatID = c.id;
        f.mSampleRate = c.rate;
        f.mChannelsPerFrame = c.channels;
        f.mFormatFlags = c.flags;
        UInt32 size = sizeof f;
        EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &f), c.status) << c.rate;
        if (c.status == noErr) {
            EXPECT_EQ(f.mFramesPerPacket, c.framesPerPacket);
            // Zero means that packets vary in size, as they do in both of these compressed
            // formats.
            EXPECT_EQ(f.mBytesPerPacket, 0u);
            EXPECT_EQ(f.mFormatFlags, c.flags);
        }
    }
}

TEST_F(ExtAudioFileWriting, RefusesWhatItCannotWriteAndLeavesNothingBehind) {
    AudioStreamBasicDescription alac;
    alac.mSampleRate = 44100;
    alac.mFormatID = kAudioFormatAppleLossless;
    alac.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData;
    alac.mChannelsPerFrame = 2;
    ExtAudioFileRef ref = nullptr;

    // A folder that does not exist.
    const std::string nowhere = m_dir.file("no/such/folder/x.m4a");
    EXPECT_EQ(ExtAudioFileCreateWithURL(nowhere.c_str(), kAudioFileM4AType, &alac, nullptr, kAudioFileFlags_EraseFile, &ref),
              kAudio_FileNotFoundError);
    // A failed creation must not hand out a handle.
    EXPECT_EQ(ref, nullptr);
    // Another file type, and PCM data in an MPEG-4 file.
    const std::string target = m_dir.file("x.m4a");
    EXPECT_EQ(ExtAudioFileCreateWithURL(target.c_str(), FourCC("WAVE"), &alac, nullptr, 0, &ref), kAudioFileUnsupportedFileTypeError);
    const auto pcm = attest::ClientFormat(44100, 2, 16, true);
    EXPECT_NE(ExtAudioFileCreateWithURL(target.c_str(), kAudioFileM4AType, &pcm, nullptr, 0, &ref), noErr);
    // An existing file stays unless erasing is asked for.
    ASSERT_TRUE(testsupport::writeFile(target, std::string("old")));
    EXPECT_EQ(ExtAudioFileCreateWithURL(target.c_str(), kAudioFileM4AType, &alac, nullptr, 0, &ref), kAudioFilePermissionsError);
    // Three bytes is the length of "old", so the refused call has not truncated the file.
    EXPECT_EQ(testsupport::readFile(target).size(), 3u);
    // Without a client format nothing is written; a bit rate means nothing to a lossless encoder.
    ASSERT_EQ(ExtAudioFileCreateWithURL(target.c_str(), kAudioFileM4AType, &alac, nullptr, kAudioFileFlags_EraseFile, &ref), noErr);
    int16_t frames[8] = {};
    std::vector<unsigned char> listBytes(AudioBufferListSize(1));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = 1;
    // The eight samples are four stereo frames, 16 bytes in all, which is why the writes below
    // pass 4.
    AudioBufferListBuffers(list)[0] = AudioBuffer{2, sizeof frames, frames};
    // The refused write leaves the handle usable: the same one goes on to succeed below once it
    // has a client format.
    EXPECT_EQ(ExtAudioFileWrite(ref, 4, list), kExtAudioFileError_NonPCMClientFormat);
    AudioConverterRef converter = nullptr;
    UInt32 size = sizeof converter;
    ASSERT_EQ(ExtAudioFileGetProperty(ref, kExtAudioFileProperty_AudioConverter, &size, &converter), noErr);
    const UInt32 rate = 128000;
    EXPECT_NE(AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof rate, &rate), noErr);
    ASSERT_EQ(ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof pcm, &pcm), noErr);
    EXPECT_EQ(ExtAudioFileWrite(ref, 4, list), noErr);
    // The old file is replaced only when the new one is complete.
    EXPECT_EQ(testsupport::readFile(target).size(), 3u);
    EXPECT_EQ(ExtAudioFileDispose(ref), noErr);
    // Disposal is the step that puts the new file in place of the old one.
    EXPECT_GT(testsupport::readFile(target).size(), 3u);

    // The encoder's bit rate is fixed once encoding has started.
    AudioStreamBasicDescription aac = alac;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mFormatFlags = 0;
    const std::string aacPath = m_dir.file("y.m4a");
    ASSERT_EQ(ExtAudioFileCreateWithURL(aacPath.c_str(), kAudioFileM4AType, &aac, nullptr, 0, &ref), noErr);
    ASSERT_EQ(ExtAudioFileGetProperty(ref, kExtAudioFileProperty_AudioConverter, &size, &converter), noErr);
    // Accepted even before the client format is set; what matters is that no audio has been
    // written yet.
    EXPECT_EQ(AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof rate, &rate), noErr);
    ASSERT_EQ(ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof pcm, &pcm), noErr);
    EXPECT_EQ(ExtAudioFileWrite(ref, 4, list), noErr);
    // Four frames are far less than a packet of 1024, yet this first write is already enough to
    // fix the rate.
    EXPECT_NE(AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof rate, &rate), noErr);
    EXPECT_EQ(ExtAudioFileDispose(ref), noErr);
}

TEST_F(ExtAudioFileWriting, AFailedWriteLeavesNoFile) {
    const std::string folder = m_dir.file("out");
    // A folder of its own, because the fixture's folder already holds the cover and could not be
    // checked for being empty.
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/big.m4a";
    // Writes beyond 200 kB fail with EFBIG instead of ending the process.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 200 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto source = attest::MakeSignal(44100, 2, 16, 44100 * 5);
    WriteJob job;  // lossless: about 1 MB
    const OSStatus status = WriteFile(path, source, job);
    // The limit applies to the whole process, so it is lifted before anything else is checked or
    // written.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(status, noErr);
    // An empty folder rules out a partial file under any name, not just under the requested one.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ExtAudioFileWriting, AWrappedFileAppearsWhenItIsClosed) {
    AudioStreamBasicDescription format;
    format.mSampleRate = 48000;
    format.mFormatID = kAudioFormatAppleLossless;
    format.mFormatFlags = kAppleLosslessFormatFlag_24BitSourceData;
    format.mChannelsPerFrame = 1;
    const std::string path = m_dir.file("wrapped.m4a");
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(path.c_str(), kAudioFileM4AType, &format, kAudioFileFlags_EraseFile, &file), noErr);
    ExtAudioFileRef ref = nullptr;
    // Wrapping leaves the file ID with the caller: disposing of the wrapper does not close it, so
    // both handles have to be released, the wrapper first.
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(file, true, &ref), noErr);
    const auto client = attest::ClientFormat(48000, 1, 32, false);
    ASSERT_EQ(ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    const auto source = attest::MakeSignal(48000, 1, 24, 10000);
    // The samples already are 32-bit words and there is one channel, so they go to the layer
    // without Pack. The copy is there because the buffer takes a pointer to data that is not
    // const.
    std::vector<int32_t> samples = source.samples;
    std::vector<unsigned char> listBytes(AudioBufferListSize(1));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = 1;
    // 10000 samples of 4 bytes make 40000 bytes.
    AudioBufferListBuffers(list)[0] = AudioBuffer{1, UInt32(samples.size() * 4), samples.data()};
    ASSERT_EQ(ExtAudioFileWrite(ref, UInt32(samples.size()), list), noErr);
    SInt64 written = 0;
    ASSERT_EQ(ExtAudioFileTell(ref, &written), noErr);
    // The position counts frames, not bytes.
    EXPECT_EQ(written, 10000);
    AudioFileInfoDictionary info{{"title", L"Wrapped"}, {"track number", L"7"}};
    // Tags are set through the file ID itself while the wrapper is still open.
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyInfoDictionary, sizeof info, &info), noErr);
    ASSERT_EQ(ExtAudioFileDispose(ref), noErr);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Closing is what completes the file and makes it appear under its path, tags included.
    ASSERT_EQ(AudioFileClose(file), noErr);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(attest::FfmpegDecode(path, 1).samples == source.samples);
    auto tags = Mutagen(path, m_cover);
    EXPECT_EQ(tags["title"], "Wrapped");
    // A track number given without a total is stored with a total of 0.
    EXPECT_EQ(tags["trkn"], "7/0");
}

}  // namespace
