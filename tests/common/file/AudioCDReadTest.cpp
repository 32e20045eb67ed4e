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
    // The drive delivers every sample asked for; what could not be read is silence.
    EXPECT_EQ(reader.ReadAudioData(both, 300, 0), 300u);
    EXPECT_TRUE(reader.AudioDataReadErrorOccured());
    EXPECT_EQ(std::vector<int32_t>(l.begin(), l.begin() + 100), std::vector<int32_t>(m_expected[0].begin() + 1400, m_expected[0].begin() + 1500));
    EXPECT_EQ(std::vector<int32_t>(l.begin() + 100, l.end()), std::vector<int32_t>(200, 0));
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

TEST_F(AudioCdRead, WholeDiscEqualsSoxJoiningTheTracks) {
    std::string command = "sox";
    for (const std::string& t : m_tracks) command += " " + shellQuote(t);
    const std::string raw = m_volumes.file("sox.raw");
    testsupport::runOrFail(command + " -t raw -e signed-integer -b 16 -L " + shellQuote(raw));
    CAudioCDRead reader(false);
    ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
    const Samples ours = readAllChannels(reader, 4096);
    std::string bytes;
    for (size_t i = 0; i < ours[0].size(); ++i)
        for (int c = 0; c < 2; ++c) {
            const auto v = static_cast<uint16_t>(static_cast<uint32_t>(ours[c][i]) >> 16);
            bytes += static_cast<char>(v & 0xFF);
            bytes += static_cast<char>(v >> 8);
        }
    ASSERT_TRUE(testsupport::writeFile(m_volumes.file("ours.raw"), bytes));
    EXPECT_EQ(testsupport::run("cmp " + shellQuote(raw) + " " + shellQuote(m_volumes.file("ours.raw"))).exitCode, 0);
}

TEST_F(AudioCdRead, MarkersTracksAndTextsOfTheAlbum) {
    ASSERT_TRUE(testsupport::writeFile(disc() + "/.cdtext",
                                       std::string("BLOCK en\nTITLE 0 The \"Best\" Album  \nPERFORMER 0 The \"Band\"\n"
                                                   "TITLE 2 Song \"Two\"\nPERFORMER 2 Singer\n")));
    CAudioCDRead reader(true);
    ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
    EXPECT_EQ(reader.GetMarkers(), (std::vector<uint64_t> {0, 1500, 5910}));
    MetadataTag* tag = reader.GetMetadataTagPtr();
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataTitle), "The Best Album");
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataArtist), "The Band");
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataAlbum), "The Best Album");
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataAlbumArtist), "The Band");
    EXPECT_EQ(reader.GetMediaUniqueID(), 0);  // no table of contents

    reader.ExtractData(1000, 6000);
    EXPECT_EQ(reader.GetMarkers(), (std::vector<uint64_t> {500, 4910}));
    reader.ExtractData(2000, 2000);  // an end not after the start: to the disc's end
    EXPECT_EQ(reader.GetNumSamples(), 6687 - 2000);

    EXPECT_FALSE(reader.SelectTrack(3));
    EXPECT_FALSE(reader.SelectTrack(-1));
    ASSERT_TRUE(reader.SelectTrack(1));
    EXPECT_EQ(reader.GetAbsStartSample(), 1500);
    EXPECT_EQ(reader.GetNumSamples(), 4410);
    EXPECT_TRUE(reader.GetMarkers().empty());
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataTitle), "Song \"Two\"");
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataArtist), "Singer");
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataAlbum), "The Best Album");
    EXPECT_EQ(tag->GetMetadataText(MetadataTag::kMetadataTrackNumber), "2/3");
    EXPECT_EQ(readAllChannels(reader, 1000), slice(m_expected, 1500, 5910));
    ASSERT_TRUE(reader.SelectTrack(2));
    EXPECT_EQ(reader.GetNumSamples(), 777);

    wchar_t text[] = L"a\"b\"\"c";
    CAudioCDRead::TrimmingString(text, L"\"");
    EXPECT_EQ(std::wstring(text), L"abc");
    CAudioCDRead::TrimmingString(nullptr, L"\"");
}

TEST_F(AudioCdRead, AReadNearTheEndFillsFromTheDestinationOffset) {
    CAudioCDRead reader(false);
    ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
    reader.ExtractData(6600, 0);
    std::vector<int32_t> left(300, 7), right(300, 7);
    int32_t* channels[2] = {left.data(), right.data()};
    EXPECT_EQ(reader.ReadAudioData(channels, 200, 100), 87u);
    EXPECT_EQ(std::vector<int32_t>(left.begin(), left.begin() + 100), std::vector<int32_t>(100, 7));
    EXPECT_EQ(std::vector<int32_t>(left.begin() + 100, left.begin() + 187),
              std::vector<int32_t>(m_expected[0].begin() + 6600, m_expected[0].end()));
    EXPECT_EQ(std::vector<int32_t>(right.begin() + 187, right.end()), std::vector<int32_t>(113, 0));
    EXPECT_EQ(reader.GetCurSamplePosition(), 87);
}

// A table of contents written by Python's plistlib: sessions of tracks ("D" marks data).
void writeToc(const std::string& path, const std::string& sessions) {
    const auto r = testsupport::runPython(
        "import sys, plistlib\n"
        "out = []\n"
        "for s in sys.argv[2].split(';'):\n"
        "    lead, tracks = s.split(':')\n"
        "    out.append({'Leadout Block': int(lead), 'Track Array': [\n"
        "        {'Start Block': int(t.rstrip('D')), 'Data': t.endswith('D')} for t in tracks.split(',')]})\n"
        "open(sys.argv[1], 'wb').write(plistlib.dumps({'Sessions': out}))\n",
        {path, sessions});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

class AudioCdToc : public ::testing::Test {
protected:
    void SetUp() override {
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_VOLUMES", m_volumes.path().c_str());
        std::filesystem::create_directory(disc());
        const int sectors[] = {3, 5, 2};
        for (int t = 0; t < 3; ++t)
            testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=" + std::to_string(400 + 300 * t) +
                                   ":sample_rate=44100' -af 'atrim=end_sample=" + std::to_string(sectors[t] * 588) +
                                   "' -ac 2 -c:a pcm_s16le -f aiff " +
                                   shellQuote(disc() + "/" + std::to_string(t + 1) + " Track.aiff"));
    }
    std::string disc() const { return m_volumes.file("Toc Disc"); }
    TempDir m_volumes;
    std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(AudioCdToc, DataTracksAndSessionsBoundTheAudio) {
    struct Case {
        const char* name;
        std::string sessions;
        int64_t samples;
        std::vector<int32_t> starts;
    };
    const Case cases[] = {
        {"audio only, to the lead-out", "170:150,153,158", 20 * 588, {0, 3 * 588, 8 * 588}},
        {"enhanced: ends 11400 sectors before the data", "160:150,153,158;20000:11560D", 10 * 588, {0, 3 * 588, 8 * 588}},
        {"data first", "310:100D,300,303,308", 10 * 588, {0, 3 * 588, 8 * 588}},
    };
    for (const Case& c : cases) {
        writeToc(disc() + "/.TOC.plist", c.sessions);
        CAudioCDRead reader(false);
        ASSERT_EQ(reader.OpenFile(widen(disc())), 0) << c.name;
        EXPECT_EQ(reader.GetNumSamples(), c.samples) << c.name;
        ASSERT_EQ(reader.GetNumTracks(), 3) << c.name;
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(reader.GetTrackStartPosition(t), c.starts[static_cast<size_t>(t)]) << c.name;
            EXPECT_EQ(reader.GetTrackNumber(static_cast<uint32_t>(c.starts[static_cast<size_t>(t)])), t) << c.name;
        }
        EXPECT_NE(reader.GetMediaUniqueID(), 0) << c.name;
        // Each track reads as its file; the last audio track's tail past its file is silence.
        const Samples all = readAllChannels(reader, 1000);
        CAifcSowtFileRead second;
        ASSERT_EQ(second.OpenFile(widen(disc() + "/2 Track.aiff")), 0);
        EXPECT_EQ(slice(all, 3 * 588, 8 * 588), readAllChannels(second, 1000)) << c.name;
        EXPECT_FALSE(reader.AudioDataReadErrorOccured()) << c.name;
    }
    // Tables that do not fit the disc's tracks, or no audio at all: unreadable.
    for (const std::string sessions : {"160:150,153", "160:150,140,158", "100:150,153,158", "160:150D,153D,158D"}) {
        writeToc(disc() + "/.TOC.plist", sessions);
        CAudioCDRead reader(false);
        EXPECT_EQ(reader.OpenFile(widen(disc())), 2) << sessions;
        EXPECT_EQ(reader.GetNumTracks(), 0);
    }
    ASSERT_TRUE(testsupport::writeFile(disc() + "/.TOC.plist", std::string("<plist><dict>")));
    CAudioCDRead reader(false);
    EXPECT_EQ(reader.OpenFile(widen(disc())), 2);
}

TEST_F(AudioCdToc, ATrackTruncatedMidReadIsAReadErrorOfSilence) {
    CAudioCDRead reader(false);
    ASSERT_EQ(reader.OpenFile(widen(disc())), 0);
    std::vector<int32_t> left(588, 1), right(588, 1);
    int32_t* channels[2] = {left.data(), right.data()};
    ASSERT_EQ(reader.ReadAudioData(channels, 588, 0), 588u);
    EXPECT_FALSE(reader.AudioDataReadErrorOccured());
    std::filesystem::resize_file(disc() + "/1 Track.aiff", 600);
    EXPECT_EQ(reader.ReadAudioData(channels, 588, 0), 588u);
    EXPECT_TRUE(reader.AudioDataReadErrorOccured());
    EXPECT_EQ(left, std::vector<int32_t>(588, 0));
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
    // A track file that is not CD audio is refused.
    testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i sine=sample_rate=48000:duration=0.01 -ac 2 -c:a pcm_s16le -f aiff " +
                           shellQuote(disc() + "/4 Track 4.aiff"));
    EXPECT_EQ(reader.OpenTrack(widen(disc()).c_str(), 3, 0), 3);
    EXPECT_FALSE(reader.IsFileOpen());
    EXPECT_STREQ(reader.GetFormatUniqueID(), "CD");
}

}  // namespace
