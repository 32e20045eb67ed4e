// Songs cut by sox from one sweep, as pieces of one file, as WAV and FLAC files and as
// mono files, must read as one stream equal, sample for sample, to ffmpeg's decode of the
// uncut file; so must what dividing and extracting make of them, and ffprobe's sample
// counts of the pieces must add up to the song's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SongFixtures.h"
#include "SourceReadTestUtil.h"
#include "file/SongRead.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_file_song_read_peer {

namespace {

using songfix::makeSong;
using testsupport::shellQuote;
using Channels = std::vector<std::vector<int32_t>>;

constexpr int64_t kFrames = 22050;  // half a second at 44100 Hz

Channels slice(const Channels& in, int64_t from, int64_t to) {
    Channels out;
    for (const auto& c : in) out.emplace_back(c.begin() + from, c.begin() + to);
    return out;
}

class SongReadPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffmpeg")) return;
        s_dir = new testsupport::TempDir();
        // A stereo sweep, a different one in each channel; cut into a WAV, a FLAC and a WAV
        // file, and split into its two channels.
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + shellQuote(file("sweep.wav")) +
                               " synth 0.5 sine 100-8000 sine 300-12000");
        testsupport::runOrFail("sox " + shellQuote(file("sweep.wav")) + " " + shellQuote(file("teil 1.wav")) +
                               " trim 0s 7000s");
        testsupport::runOrFail("sox " + shellQuote(file("sweep.wav")) + " " + shellQuote(file("teil 2.flac")) +
                               " trim 7000s 8000s");
        testsupport::runOrFail("sox " + shellQuote(file("sweep.wav")) + " " + shellQuote(file("teil 3.wav")) +
                               " trim 15000s");
        testsupport::runOrFail("sox " + shellQuote(file("sweep.wav")) + " " + shellQuote(file("left.wav")) +
                               " remix 1");
        testsupport::runOrFail("sox " + shellQuote(file("sweep.wav")) + " " + shellQuote(file("right.wav")) +
                               " remix 2");
        s_reference = new Channels(testsupport::deinterleave(testsupport::ffmpegDecodeS32(file("sweep.wav")), 2));
    }
    static void TearDownTestSuite() {
        delete s_reference;
        delete s_dir;
        s_reference = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (s_dir == nullptr) GTEST_SKIP() << "sox or ffmpeg is not installed";
        ASSERT_EQ((*s_reference)[0].size(), static_cast<size_t>(kFrames));
    }

    static std::string file(const std::string& name) { return s_dir->file(name); }
    static const Channels& reference() { return *s_reference; }

    // The three files, one track.
    static std::unique_ptr<CPlaylistSong> threeFiles() {
        return makeSong({{{{file("teil 1.wav")}, {file("teil 2.flac")}, {file("teil 3.wav")}}}});
    }

    static testsupport::TempDir* s_dir;
    static Channels* s_reference;
};

testsupport::TempDir* SongReadPeer::s_dir = nullptr;
Channels* SongReadPeer::s_reference = nullptr;

TEST_F(SongReadPeer, PiecesAndFilesCutBySoxReadAsTheUncutFileAlsoAfterSeeks) {
    const std::string sweep = file("sweep.wav");
    struct Case {
        const char* name;
        std::unique_ptr<CPlaylistSong> song;
    };
    Case cases[] = {
        {"pieces of one file", makeSong({{{{sweep, 0, 7000}, {sweep, 7000, 15000}, {sweep, 15000, -1}}}})},
        {"WAV, FLAC and WAV files", threeFiles()},
        {"files in sections", makeSong({{{{file("teil 1.wav")}}}, {{{file("teil 2.flac")}}}, {{{file("teil 3.wav")}}}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(c.song.get(), true));
        EXPECT_EQ(reader.GetNumSamples(), kFrames);
        EXPECT_EQ(reader.GetNumChannels(), 2);
        EXPECT_EQ(filetest::readAllChannels(reader, 1234), reference());
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
        std::mt19937 random(7);
        for (int i = 0; i < 12; ++i) {
            const int64_t at = std::uniform_int_distribution<int64_t>(0, kFrames)(random);
            ASSERT_EQ(reader.SetCurSamplePosition(at), at);
            std::vector<std::vector<int32_t>> buffers(2, std::vector<int32_t>(2500));
            int32_t* pointers[2] = {buffers[0].data(), buffers[1].data()};
            const uint32_t n = reader.ReadAudioData(pointers, 2500, 0);
            const int64_t expected = std::min<int64_t>(2500, kFrames - at);
            ASSERT_EQ(n, static_cast<uint32_t>(expected)) << at;
            for (auto& b : buffers) b.resize(n);
            EXPECT_EQ(buffers, slice(reference(), at, at + expected)) << "after a seek to " << at;
        }
    }
}

TEST_F(SongReadPeer, FfprobesSampleCountsOfThePiecesAddUpToTheSong) {
    int64_t sum = 0;
    for (const char* name : {"teil 1.wav", "teil 2.flac", "teil 3.wav"}) {
        const auto r = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts "
                                        "-of default=nw=1:nk=1 " + shellQuote(file(name)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        sum += std::stoll(r.output);
    }
    auto song = threeFiles();
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    EXPECT_EQ(reader.GetNumSamples(), sum);
    EXPECT_EQ(sum, kFrames);
}

TEST_F(SongReadPeer, TwoMonoFilesOfSoxRemixReadAsTheStereoOriginal) {
    auto song = makeSong({{{{file("left.wav")}}, {{file("right.wav")}}}});
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    EXPECT_EQ(reader.GetNumChannels(), 2);
    EXPECT_EQ(filetest::readAllChannels(reader, 999), reference());
}

TEST_F(SongReadPeer, DividedAndExtractedSongsReadTheMatchingStretch) {
    auto three = threeFiles();
    auto mono = makeSong({{{{file("left.wav")}}, {{file("right.wav")}}}});
    for (CPlaylistSong* song : {three.get(), mono.get()}) {
        CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(song, false));
        for (const int64_t cut : {int64_t{7000}, int64_t{11111}, int64_t{15001}}) {
            SCOPED_TRACE(cut);
            CPlaylistSong first;
            CPlaylistSong second;
            reader.DividePlaylist(&first, &second, (static_cast<double>(cut) + 0.5) / 44100.0);
            CSongRead a;
            CSongRead b;
            ASSERT_TRUE(a.OpenSong(&first, false));
            ASSERT_TRUE(b.OpenSong(&second, false));
            EXPECT_EQ(filetest::readAllChannels(a, 4000), slice(reference(), 0, cut));
            EXPECT_EQ(filetest::readAllChannels(b, 4000), slice(reference(), cut, kFrames));
        }
        CPlaylistSong part;
        reader.ExtractPlaylist(&part, 3000, 20000);
        CSongRead extracted;
        ASSERT_TRUE(extracted.OpenSong(&part, false));
        EXPECT_EQ(filetest::readAllChannels(extracted, 4000), slice(reference(), 3000, 20000));
    }
}

}  // namespace

}  // namespace th_test_file_song_read_peer
