// The audio-CD readers over the simulated drive: a mounted disc is a folder of AIFC track
// files under the volumes root. The disc-wide reader must deliver the tracks back to back,
// exactly as the track files read one by one; the track reader must read one track with
// disc positions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SourceReadTestUtil.h"
#include "file/AifcSowtFileRead.h"
#include "file/AudioCDRead.h"
#include "file/AudioCDReadWorkAroundMac.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;
using Samples = std::vector<std::vector<int32_t>>;  // per channel

using filetest::readAllChannels;

Samples slice(const Samples& in, size_t from, size_t to) {
    Samples out;
    for (const auto& ch : in) out.emplace_back(ch.begin() + static_cast<long>(from), ch.begin() + static_cast<long>(to));
    return out;
}

class AudioCdRead : public ::testing::Test {
protected:
    // Three tracks of distinct sounds and odd lengths, as the drive presents them.
    static constexpr int kTrackFrames[] = {1500, 4410, 777};

    void SetUp() override {
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_VOLUMES", m_volumes.path().c_str());
        std::filesystem::create_directory(disc());
        for (int t = 0; t < 3; ++t) {
            const std::string path = disc() + "/" + std::to_string(t + 1) + " Track " + std::to_string(t + 1) + ".aiff";
            const auto r = testsupport::run(
                "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=" + std::to_string(300 + 200 * t) +
                ":sample_rate=44100' -af 'atrim=end_sample=" + std::to_string(kTrackFrames[t]) +
                ",aeval=val(0)|-val(0)*0.5:c=stereo' -c:a pcm_s16le -f aiff " + shellQuote(path));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            m_tracks.push_back(path);
        }
        // The disc's whole sound: the track files read one after another.
        m_expected = Samples(2);
        for (const std::string& path : m_tracks) {
            CAifcSowtFileRead track;
            ASSERT_EQ(track.OpenFile(widen(path)), 0);
            const Samples s = readAllChannels(track, 1000);
            for (int c = 0; c < 2; ++c) m_expected[c].insert(m_expected[c].end(), s[c].begin(), s[c].end());
        }
        ASSERT_EQ(m_expected[0].size(), size_t{1500 + 4410 + 777});
    }

    std::string disc() const { return m_volumes.file("Sample Disc"); }

    TempDir m_volumes;
    std::unique_ptr<ScopedEnv> m_env;
    std::vector<std::string> m_tracks;
    Samples m_expected;
};

TEST_F(AudioCdRead, DeliversTheTracksBackToBackInAnyRequestSize) {
    for (const uint32_t step : {1u, 333u, 1500u, 4096u, 10000u}) {
        CAudioCDRead reader(false);
        ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
        EXPECT_STREQ(reader.GetFormatUniqueID(), "CD");
        EXPECT_EQ(reader.GetSampleRate(), 44100u);
        EXPECT_EQ(reader.GetNumChannels(), 2);
        EXPECT_EQ(reader.GetBitsPerSample(), 16);
        EXPECT_EQ(reader.GetNumSamples(), 1500 + 4410 + 777);
        EXPECT_EQ(reader.GetNumTrack(), 3);
        if (step == 1) {
            // Reading frame by frame through every track boundary is slow; a part will do.
            reader.ExtractData(1400, 6000);
            EXPECT_EQ(readAllChannels(reader, step), slice(m_expected, 1400, 6000));
        } else {
            EXPECT_EQ(readAllChannels(reader, step), m_expected) << step;
        }
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
    }
}

TEST_F(AudioCdRead, TrackNumbersAndStartsAreDiscPositions) {
    CAudioCDRead reader(false);
    EXPECT_EQ(reader.GetTrackNumber(100), 0);  // no disc
    EXPECT_EQ(reader.GetTrackStartPosition(1), 0);
    ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
    const struct {
        uint32_t position;
        int32_t track;
    } cases[] = {{0, 0}, {1499, 0}, {1500, 1}, {5909, 1}, {5910, 2}, {6686, 2}, {100000, 2}};
    for (const auto& c : cases) EXPECT_EQ(reader.GetTrackNumber(c.position), c.track) << c.position;
    EXPECT_EQ(reader.GetTrackStartPosition(0), 0);
    EXPECT_EQ(reader.GetTrackStartPosition(1), 1500);
    EXPECT_EQ(reader.GetTrackStartPosition(2), 5910);
    EXPECT_EQ(reader.GetTrackStartPosition(3), 0);
    EXPECT_EQ(reader.GetTrackStartPosition(-1), 0);
    // Extracting a range does not move the tracks.
    reader.ExtractData(2000, 3000);
    EXPECT_EQ(reader.GetTrackStartPosition(1), 1500);
    EXPECT_EQ(reader.GetAbsStartSample(), 2000);
}

TEST_F(AudioCdRead, PositionsRangesAndFloats) {
    CAudioCDRead reader(false);
    ASSERT_EQ(reader.OpenFile(widen(disc()) + L"/"), 0);  // a trailing slash names the same volume
    reader.ExtractData(1000, 6000);
    EXPECT_EQ(reader.GetNumSamples(), 5000);
    EXPECT_EQ(reader.SetCurSamplePosition(4000), 4000);
    EXPECT_EQ(readAllChannels(reader, 700), slice(m_expected, 5000, 6000));
    EXPECT_EQ(reader.GetCurSamplePosition(), 5000);
    // Out of range positions are held at the ends; a stop before the start means the end.
    EXPECT_EQ(reader.SetCurSamplePosition(-5), 0);
    EXPECT_EQ(reader.SetCurSamplePosition(99999), 5000);
    reader.ExtractData(6000, 10);
    EXPECT_EQ(reader.GetNumSamples(), 6687 - 6000);
    // Floats are the integers scaled to +-1.0, and a null channel is skipped.
    reader.ExtractData(1490, 1510);
    std::vector<float> left(25, 7.0f);
    float* channels[2] = {left.data(), nullptr};
    EXPECT_EQ(reader.ReadAudioData(channels, 25, 0), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ(left[i], static_cast<float>(m_expected[0][1490 + i]) / 2147483648.0f) << i;
    for (size_t i = 20; i < 25; ++i) EXPECT_EQ(left[i], 0.0f) << "silence after the end";
    // Reload keeps the range.
    reader.Reload();
    EXPECT_EQ(reader.GetAbsStartSample(), 1490);
    EXPECT_EQ(reader.GetNumSamples(), 20);
}

TEST_F(AudioCdRead, TheVolumeNameIsComparedComposed) {
    // The drive names the disc in composed form; a path may arrive decomposed, or the other
    // way round.
    const std::string composed = "Caf\xC3\xA9 Disc";     // U+00E9
    const std::string decomposed = "Cafe\xCC\x81 Disc";  // e + U+0301
    std::filesystem::rename(disc(), m_volumes.file(decomposed));
    CAudioCDRead reader(false);
    EXPECT_EQ(reader.OpenFile(widen(m_volumes.file(composed))), 0);
    EXPECT_EQ(reader.OpenFile(widen(m_volumes.file(decomposed))), 0);
    EXPECT_EQ(reader.GetNumSamples(), 1500 + 4410 + 777);
}

TEST_F(AudioCdRead, FailuresLeaveTheReaderClosed) {
    CAudioCDRead reader(false);
    EXPECT_EQ(reader.OpenFile(widen(m_volumes.file("Other Disc"))), 1);  // no such disc
    // The same name outside the volumes root is no disc.
    TempDir elsewhere;
    std::filesystem::create_directory(elsewhere.file("Sample Disc"));
    EXPECT_EQ(reader.OpenFile(widen(elsewhere.file("Sample Disc"))), 1);
    EXPECT_EQ(reader.OpenFile(L"Sample Disc"), 1);
    EXPECT_EQ(reader.OpenFile(L""), 1);
    // A track that cannot be read: the disc cannot be read.
    ASSERT_TRUE(testsupport::writeFile(disc() + "/4 Track 4.aiff", std::string(100, 'x')));
    EXPECT_EQ(reader.OpenFile(widen(disc())), 2);
    EXPECT_EQ(reader.GetNumSamples(), 0);
    EXPECT_EQ(reader.GetNumTrack(), 0);
    std::vector<int32_t> left(10, 5), right(10, 5);
    int32_t* channels[2] = {left.data(), right.data()};
    EXPECT_EQ(reader.ReadAudioData(channels, 10, 0), 0u);
    // A track of another format makes no continuous disc either.
    const auto r = testsupport::run("ffmpeg -v error -nostdin -y -f lavfi -i sine=duration=0.01 -ac 1 -c:a pcm_s16le -f aiff " +
                                    shellQuote(disc() + "/4 Track 4.aiff"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(reader.OpenFile(widen(disc())), 2);
    // A track file that goes away while the disc is open: the rest is silence and an error.
    std::filesystem::remove(disc() + "/4 Track 4.aiff");
    ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
    std::filesystem::remove(m_tracks[1]);
    reader.SetCurSamplePosition(1400);
    std::vector<int32_t> l(300, 1), rr(300, 1);
    int32_t* both[2] = {l.data(), rr.data()};
    EXPECT_EQ(reader.ReadAudioData(both, 300, 0), 100u);
    EXPECT_TRUE(reader.AudioDataReadErrorOccured());
    EXPECT_EQ(l[150], 0);
}

TEST_F(AudioCdRead, CdTextNamesTheDiscWhenAsked) {
    ASSERT_TRUE(testsupport::writeFile(disc() + "/.cdtext", std::string("BLOCK en\nTITLE 0 The Album\nPERFORMER 0 The Band\n")));
    CAudioCDRead without(false);
    ASSERT_EQ(without.OpenFile(widen(disc())), 0);
    EXPECT_EQ(without.GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataAlbum), "");
    CAudioCDRead with(true);
    ASSERT_EQ(with.OpenFile(widen(disc())), 0);
    EXPECT_EQ(with.GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataAlbum), "The Album");
    EXPECT_EQ(with.GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataAlbumArtist), "The Band");
}

TEST_F(AudioCdRead, TrackReaderReadsOneTrackWithDiscPositions) {
    CAudioCDRead discReader(false);
    ASSERT_EQ(discReader.OpenFile(widen(disc())), 0);
    // A piece of the second track, as a song holds it: disc positions.
    const int64_t pieceStart = 2000, pieceStop = 5000;
    const int32_t track = discReader.GetTrackNumber(static_cast<uint32_t>(pieceStart));
    const int32_t trackStart = discReader.GetTrackStartPosition(track);
    ASSERT_EQ(track, 1);

    CAudioCDReadWorkAroundMac reader;
    ASSERT_EQ(reader.OpenTrack(widen(disc()).c_str(), track, trackStart), 0);
    EXPECT_EQ(reader.GetFilePathW(), widen(disc()));
    EXPECT_EQ(reader.GetTrackStartPosition(), 1500);
    EXPECT_EQ(reader.GetNumSamples(), 4410);
    reader.ExtractData(pieceStart, pieceStop);
    EXPECT_EQ(reader.GetAbsStartSample(), pieceStart);
    EXPECT_EQ(reader.GetNumSamples(), pieceStop - pieceStart);
    EXPECT_EQ(readAllChannels(reader, 512), slice(m_expected, 2000, 5000));
    // Reload reopens the same track and keeps the piece.
    reader.Reload();
    EXPECT_EQ(reader.GetAbsStartSample(), pieceStart);
    EXPECT_EQ(readAllChannels(reader, 4096), slice(m_expected, 2000, 5000));
    // A stop of -1 is the end of the track.
    reader.ExtractData(pieceStart, -1);
    EXPECT_EQ(reader.GetNumSamples(), 5910 - pieceStart);

    EXPECT_EQ(reader.OpenTrack(widen(disc()).c_str(), 3, 0), 2);
    EXPECT_EQ(reader.OpenTrack(widen(disc()).c_str(), -1, 0), 2);
    EXPECT_EQ(reader.OpenTrack(nullptr, 0, 0), 2);
    ASSERT_TRUE(testsupport::writeFile(disc() + "/4 Track 4.aiff", std::string(100, 'x')));
    EXPECT_EQ(reader.OpenTrack(widen(disc()).c_str(), 3, 0), 4);
    EXPECT_FALSE(reader.IsFileOpen());
}

}  // namespace
