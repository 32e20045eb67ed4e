// The WAV and BWF readers on files written by ffmpeg and mutagen: the samples must equal
// ffmpeg's own decode to 32-bit integers, the texts those given to the writing tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "file/BwfFileRead.h"
#include "file/WavFileRead.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

bool haveFfmpeg() { return testsupport::haveProgram("ffmpeg"); }

// A 0.3 s stereo signal: a sine on the left, noise on the right, written by ffmpeg.
void makeWithFfmpeg(const std::string& path, const std::string& codec, const std::string& extra) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                            "\"sine=frequency=997:duration=0.3:sample_rate=48000\" -f lavfi -i "
                            "\"anoisesrc=duration=0.3:sample_rate=48000:amplitude=0.7:seed=5\" "
                            "-filter_complex \"[0:a][1:a]amerge=inputs=2[a]\" -map \"[a]\" -c:a " +
                            codec + " " + extra + " " + shellQuote(path);
    const auto r = testsupport::run(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Everything the reader delivers, interleaved, read in uneven blocks.
std::vector<int32_t> readAll(CWavFileRead& reader) {
    const uint16_t ch = reader.GetNumChannels();
    std::vector<int32_t> out;
    std::vector<std::vector<int32_t>> buffers(ch, std::vector<int32_t>(1000));
    std::vector<int32_t*> ptrs;
    for (auto& b : buffers) ptrs.push_back(b.data());
    for (uint32_t block = 1; ; block = block * 3 % 997 + 1) {
        const uint32_t n = reader.ReadAudioData(ptrs.data(), block, 0);
        for (uint32_t i = 0; i < n; ++i)
            for (uint16_t c = 0; c < ch; ++c) out.push_back(buffers[c][i]);
        if (n < block) break;
    }
    return out;
}

TEST(WavPeer, SamplesOfEveryFfmpegFormatEqualFfmpegsDecode) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    struct Case {
        const char* codec;
        uint16_t bits;
        bool isFloat;
        int tolerance;  // float to integer: ffmpeg rounds, the reader truncates
    };
    const Case cases[] = {
        {"pcm_s16le", 16, false, 0},
        {"pcm_s24le", 24, false, 0},  // written as WAVE_FORMAT_EXTENSIBLE
        {"pcm_s32le", 32, false, 0},
        {"pcm_f32le", 32, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string path = dir.file(std::string(c.codec) + ".wav");
        makeWithFfmpeg(path, c.codec, "");
        CWavFileRead reader;
        ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
        EXPECT_EQ(reader.GetSampleRate(), 48000u);
        EXPECT_EQ(reader.GetNumChannels(), 2);
        EXPECT_EQ(reader.GetBitsPerSample(), c.bits);
        EXPECT_EQ(reader.IsFloatingPoint(), c.isFloat);
        EXPECT_EQ(reader.GetNumSamples(), 14400);
        const auto ours = readAll(reader);
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
        const auto theirs = testsupport::ffmpegDecodeS32(path);
        ASSERT_EQ(ours.size(), theirs.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (std::llabs(static_cast<int64_t>(ours[i]) - theirs[i]) > c.tolerance) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(WavPeer, WrittenToAPipeReadsWithFfprobesSampleCount) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // Written to a pipe, ffmpeg cannot go back to fill in the sizes: they stay 0xFFFFFFFF.
    const std::string path = dir.file("piped.wav");
    const auto made = testsupport::run("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                                       "\"sine=frequency=997:duration=0.3:sample_rate=44100\" -ac 2 -c:a pcm_s24le "
                                       "-f wav pipe: > " + shellQuote(path));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto bytes = testsupport::readFile(path);
    ASSERT_GT(bytes.size(), 8u);
    ASSERT_EQ(testsupport::getLE(bytes, 4, 4), 0xFFFFFFFFu);
    const auto probe = testsupport::run("ffprobe -v error -count_packets -show_entries stream=duration_ts "
                                        "-of csv=p=0 " + shellQuote(path));
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    const int64_t theirCount = std::atoll(probe.output.c_str());
    ASSERT_GT(theirCount, 0);

    CWavFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
    EXPECT_EQ(reader.GetNumSamples(), theirCount);
    const auto ours = readAll(reader);
    EXPECT_FALSE(reader.AudioDataReadErrorOccured());
    EXPECT_EQ(ours, testsupport::ffmpegDecodeS32(path));
}

TEST(WavPeer, ListInfoWrittenByFfmpeg) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string path = dir.file("info.wav");
    makeWithFfmpeg(path, "pcm_s16le",
                   "-metadata title='Info Title' -metadata artist='Info Artist' -metadata album='Info Album' "
                   "-metadata genre=Classical -metadata date=2018-05-06 -metadata IARL='Main Hall' "
                   "-metadata encoder='Field Recorder'");
    CWavFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
    const MetadataTag* m = reader.GetMetadataTagPtr();
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataTitle), "Info Title");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataArtist), "Info Artist");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataAlbum), "Info Album");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataGenre), "Classical");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecDate), "2018-05-06");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataLocation), "Main Hall");
    EXPECT_FALSE(m->IsEmpty(MetadataTag::kMetadataEncodingDevice));
    EXPECT_EQ(readAll(reader), testsupport::ffmpegDecodeS32(path));

    // A UTF-8 title is not ASCII: ignored, while the ASCII artist stays.
    const std::string utf8 = dir.file("utf8.wav");
    makeWithFfmpeg(utf8, "pcm_s16le", "-metadata title='Caf\xC3\xA9' -metadata artist=Plain");
    ASSERT_EQ(reader.OpenFile(testsupport::widen(utf8)), 0);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
    EXPECT_EQ(reader.GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataArtist), "Plain");
}

TEST(WavPeer, BroadcastWaveWrittenByFfmpeg) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string path = dir.file("bext.wav");
    makeWithFfmpeg(path, "pcm_s24le",
                   "-write_bext 1 -metadata description='Session Take 3' -metadata originator='Desk A' "
                   "-metadata origination_date=2020-01-02 -metadata origination_time=03:04:05 "
                   "-metadata coding_history='A=PCM,F=48000,W=24,M=stereo' -metadata title='Info Title' "
                   "-metadata album='Info Album'");
    CBwfFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
    EXPECT_STREQ(reader.GetFormatUniqueID(), "BWF");
    const MetadataTag* m = reader.GetMetadataTagPtr();
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataTitle), "Session Take 3");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataArtist), "Desk A");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecDate), "2020-01-02");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecTime), "03:04:05");
    // ffmpeg stores 602 bytes plus the history: nothing of the next chunk may follow it.
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataEncodingDevice), "A=PCM,F=48000,W=24,M=stereo");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataAlbum), "Info Album");
    EXPECT_EQ(readAll(reader), testsupport::ffmpegDecodeS32(path));

    // Without "-write_bext" the BWF reader refuses the file and the WAV reader takes it.
    const std::string plain = dir.file("plain.wav");
    makeWithFfmpeg(plain, "pcm_s24le", "");
    EXPECT_EQ(reader.OpenFile(testsupport::widen(plain)), 4);
    CWavFileRead wav;
    EXPECT_EQ(wav.OpenFile(testsupport::widen(plain)), 0);
}

TEST(WavPeer, Id3ChunkWrittenByMutagen) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::string path = dir.file("mutagen.wav");
    // A file without LIST/INFO; mutagen appends a top-level "id3 " chunk.
    makeWithFfmpeg(path, "pcm_s16le", "-fflags +bitexact -map_metadata -1");
    const auto r = testsupport::runPython(
        "import sys\n"
        "from mutagen.wave import WAVE\n"
        "from mutagen.id3 import TIT2, TPE1, TALB, TDRC, TRCK\n"
        "f = WAVE(sys.argv[1])\n"
        "f.add_tags()\n"
        "f.tags.add(TIT2(encoding=3, text='Gr\\u00fc\\u00dfe'))\n"
        "f.tags.add(TPE1(encoding=1, text='Mutagen Artist'))\n"
        "f.tags.add(TALB(encoding=3, text='Album'))\n"
        "f.tags.add(TDRC(encoding=3, text='2017-08-09'))\n"
        "f.tags.add(TRCK(encoding=3, text='4/9'))\n"
        "f.save()\n",
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CWavFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
    const MetadataTag* m = reader.GetMetadataTagPtr();
    EXPECT_EQ(m->GetMetadataTextW(MetadataTag::kMetadataTitle), L"Gr\u00FC\u00DFe");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataArtist), "Mutagen Artist");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataAlbum), "Album");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataRecDate), "2017-08-09");
    EXPECT_EQ(m->GetMetadataText(MetadataTag::kMetadataTrackNumber), "4/9");
    EXPECT_EQ(reader.GetNumSamples(), 14400);
    EXPECT_EQ(readAll(reader), testsupport::ffmpegDecodeS32(path));
}

}  // namespace
