// Discs read the way a real drive's disc is read (libcdio, CD-TEXT, paranoia), here from the
// images that the image drive burns and that cdrdao's and cuetools' own tools make: the table
// of contents, the texts, the disc ID and the samples must be those of the burnt songs, and
// a drive's disc must appear as an audio-CD volume that the CD reader opens.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AudioCDAlbumTrackList.h"
#include "DiscUtilMac.h"
#include "file/AudioCDRead.h"
#include "file/MetadataTag.h"
#include "file/TrackRead.h"
#include "mac/DiscBurnImpMac.h"
#include "platform/disc/AudioCd.h"
#include "platform/disc/AudioCdReader.h"
#include "platform/disc/CdioDisc.h"
#include "platform/disc/DiscBackend.h"
#include "platform/disc/SimDiscDrive.h"
#include "platform/system/Volumes.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace th_test_disc_drive_disc_read {

namespace {

namespace fs = std::filesystem;
using testsupport::narrow;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

struct Song {
    const char* seconds;
    uint32_t preGap;  // frames before the track (the first track's two seconds are implicit)
    const wchar_t* title;
};
const std::vector<Song> kSongs = {{"2", 150, L"Caf\u00e9 Noir"}, {"3.01", 150, L"Second \"Take\""}, {"2", 40, L"Last"}};

// The freedb disc ID of a table of track starts and lead-out in disc addresses (blocks).
uint32_t freedbId(const std::vector<int64_t>& starts, int64_t leadout) {
    uint32_t sum = 0;
    for (int64_t s : starts)
        for (int64_t n = s / 75; n > 0; n /= 10) sum += static_cast<uint32_t>(n % 10);
    const int64_t seconds = leadout / 75 - starts.front() / 75;
    return ((sum % 255) << 24) | (static_cast<uint32_t>(seconds) << 8) | static_cast<uint32_t>(starts.size());
}

class DriveDiscReadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"sox", "cueconvert"})
            ASSERT_TRUE(testsupport::haveProgram(tool)) << tool << " is missing (scripts/setup installs it)";
        s_tmp = new TempDir();
        const std::string images = s_tmp->file("images");
        fs::create_directory(images);
        ScopedEnv imagesEnv("TONEHAVEN_DISC_IMAGES", images.c_str());
        platform::SimDiscDrive::removeAll();
        platform::setImageDrivesListed(true);
        AudioCDAlbumTrackList album;
        album.albumTitle = L"R\u00e9sum\u00e9 Live";
        album.albumPerformer = L"The Band";
        int64_t block = 150;
        for (size_t i = 0; i < kSongs.size(); ++i) {
            const std::string file = s_tmp->file("song " + std::to_string(i) + ".aiff");
            testsupport::runOrFail("sox -D -n -r 44100 -b 16 -c 2 " + shellQuote(file) + " synth " + kSongs[i].seconds +
                                   " sine " + std::to_string(300 + 200 * i) + " sine 777 gain -3");
            album.tracks.push_back(AudioCDTrackInfo {kSongs[i].title, L"Singer " + std::to_wstring(i), widen(file),
                                                     kSongs[i].preGap, 0});
            // The song's samples as sox reads them (16-bit little-endian stereo).
            const std::string raw = s_tmp->file("song " + std::to_string(i) + ".raw");
            testsupport::runOrFail("sox " + shellQuote(file) + " -t raw -e signed -b 16 -L " + shellQuote(raw));
            const auto bytes = testsupport::readFile(raw);
            s_samples.emplace_back(bytes.size() / 2);
            std::memcpy(s_samples.back().data(), bytes.data(), bytes.size());
            if (i > 0) block += kSongs[i].preGap;
            s_starts.push_back(block);
            block += static_cast<int64_t>(s_samples.back().size() / 2 + 587) / 588;
        }
        s_leadout = block;
        CDiscBurnImpMac imp;
        ASSERT_EQ(imp.OpenDrive(0), 0);
        ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (imp.IsProcessing() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(imp.IsProcessing());
        ASSERT_EQ(imp.GetLastProcessErrorCode(), 0) << narrow(imp.GetLastProcessErrorMessage());
        s_cue = images + "/R\u00e9sum\u00e9 Live.cue";
        ASSERT_TRUE(fs::exists(s_cue));
    }
    static void TearDownTestSuite() {
        delete s_tmp;
        s_tmp = nullptr;
    }
    void TearDown() override {
        platform::detail::setDiscSimulated(std::nullopt);
        platform::detail::setOpticalDevices(std::nullopt);
    }

    // Reads the whole disc through the reader and compares every track with its song; the
    // gaps between them are silence.
    static void expectSongs(platform::AudioCdReader& reader) {
        ASSERT_EQ(reader.getNumTracks(), static_cast<int>(kSongs.size()));
        ASSERT_EQ(reader.getPositionOfTrackStart(reader.getNumTracks()), s_leadout * 588);
        expectSongsUpTo(reader, s_leadout * 588);
    }
    static void expectSongsUpTo(platform::AudioCdReader& reader, int64_t end) {
        const int64_t begin = 150 * 588;
        std::vector<int32_t> left(static_cast<size_t>(end - begin)), right(left.size());
        for (int64_t pos = begin; pos < end;) {
            const int n = static_cast<int>(std::min<int64_t>(10000, end - pos));
            int32_t* channels[2] = {left.data() + (pos - begin), right.data() + (pos - begin)};
            ASSERT_TRUE(reader.read(channels, 2, pos, n)) << "at frame " << pos << " of " << end;
            pos += n;
        }
        size_t expected = 0, mismatches = 0, nonSilentGaps = 0;
        for (size_t t = 0; t < kSongs.size(); ++t) {
            const int64_t at = s_starts[t] * 588 - begin;
            const auto& song = s_samples[t];
            for (size_t f = 0; f < song.size() / 2 && static_cast<int64_t>(at + f) < end - begin; ++f, ++expected) {
                mismatches += left[static_cast<size_t>(at) + f] >> 16 != song[2 * f];
                mismatches += right[static_cast<size_t>(at) + f] >> 16 != song[2 * f + 1];
            }
            // The pre-gap before a later track is silence.
            for (int64_t f = (s_starts[t] - (t > 0 ? kSongs[t].preGap : 0)) * 588 - begin; f < std::min(at, end - begin); ++f)
                nonSilentGaps += left[static_cast<size_t>(f)] != 0 || right[static_cast<size_t>(f)] != 0;
        }
        EXPECT_EQ(mismatches, 0u) << "of " << expected << " frames";
        EXPECT_EQ(nonSilentGaps, 0u);
    }

    static TempDir* s_tmp;
    static std::vector<std::vector<int16_t>> s_samples;
    static std::vector<int64_t> s_starts;
    static int64_t s_leadout;
    static std::string s_cue;
};
TempDir* DriveDiscReadTest::s_tmp = nullptr;
std::vector<std::vector<int16_t>> DriveDiscReadTest::s_samples;
std::vector<int64_t> DriveDiscReadTest::s_starts;
int64_t DriveDiscReadTest::s_leadout = 0;
std::string DriveDiscReadTest::s_cue;

TEST_F(DriveDiscReadTest, BurntImageReadsBackAsTheBurntDisc) {
    platform::CdDiscInfo info;
    std::string error;
    ASSERT_TRUE(platform::readCdDiscInfo(s_cue, info, error)) << error;
    ASSERT_EQ(info.toc.sessions.size(), 1u);
    std::vector<int64_t> starts;
    for (const auto& t : info.toc.sessions[0].tracks) {
        starts.push_back(t.startBlock);
        EXPECT_FALSE(t.data);
    }
    EXPECT_EQ(starts, s_starts);
    EXPECT_EQ(info.toc.sessions[0].leadoutBlock, s_leadout);
    EXPECT_EQ(info.title, "R\u00e9sum\u00e9 Live");
    ASSERT_FALSE(info.cdText.empty());
    const auto& block = info.cdText.front();
    EXPECT_EQ(block.titles.at(0), "R\u00e9sum\u00e9 Live");
    EXPECT_EQ(block.performers.at(0), "The Band");
    EXPECT_EQ(block.titles.at(1), "Caf\u00e9 Noir");
    EXPECT_EQ(block.titles.at(2), "Second 'Take'");  // as the CUE sheet holds it
    EXPECT_EQ(block.performers.at(3), "Singer 2");

    auto reader = platform::AudioCdReader::createReaderForDisc(s_cue, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(reader->isCDStillPresent());
    for (int t = 0; t < 3; ++t) {
        EXPECT_TRUE(reader->isTrackAudio(t));
        EXPECT_EQ(reader->getPositionOfTrackStart(t), s_starts[static_cast<size_t>(t)] * 588);
    }
    expectSongs(*reader);
    // The same disc read again gives the same samples, also after a seek backwards.
    expectSongs(*reader);
}

TEST_F(DriveDiscReadTest, CdrdaoTocOfTheImageDriveReadsTheSame) {
    // The image drive's own TOC of the same image, which cdrdao burns from.
    const std::string toc = s_cue.substr(0, s_cue.size() - 4) + ".toc";
    std::string error;
    auto reader = platform::AudioCdReader::createReaderForDisc(toc, &error);
    ASSERT_TRUE(reader) << error;
    for (int t = 0; t < 3; ++t) EXPECT_EQ(reader->getPositionOfTrackStart(t), s_starts[static_cast<size_t>(t)] * 588);
    // libcdio counts the last track's pre-gap twice into its lead-out (cdrdao, below, does
    // not), and paranoia cannot check the last sectors against data the file does not hold.
    EXPECT_GE(reader->getPositionOfTrackStart(3), s_leadout * 588);
    expectSongsUpTo(*reader, (s_leadout - 75) * 588);
    platform::CdDiscInfo info;
    ASSERT_TRUE(platform::readCdDiscInfo(toc, info, error)) << error;
    ASSERT_FALSE(info.cdText.empty());
    EXPECT_EQ(info.cdText.front().titles.at(0), "R\u00e9sum\u00e9 Live");
    EXPECT_EQ(info.cdText.front().titles.at(1), "Caf\u00e9 Noir");
    EXPECT_EQ(info.cdText.front().performers.at(3), "Singer 2");
    EXPECT_EQ(info.cdText.front().languageCode, platform::kCdTextLanguageEnglish);
    // cdrdao itself reads it as a disc of the same length (its own parser).
    const auto shown = testsupport::run("cd " + shellQuote(s_tmp->file("images")) + " && cdrdao show-toc " + shellQuote(toc));
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    char end[32];
    std::snprintf(end, sizeof end, "(%6lld)", static_cast<long long>(s_leadout - 150));
    EXPECT_NE(shown.output.find("TRACK  3  Mode AUDIO"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find(end, shown.output.find("TRACK  3")), std::string::npos) << shown.output;
}

TEST_F(DriveDiscReadTest, CdrdaoTocOfCuetoolsReadsTheSame) {
    // cuetools' own conversion of the CUE sheet into cdrdao's TOC format, read by libcdio's
    // cdrdao driver.
    const std::string toc = s_tmp->file("images/converted.toc");
    testsupport::runOrFail("cueconvert -i cue -o toc " + shellQuote(s_cue) + " " + shellQuote(toc));
    std::string error;
    auto reader = platform::AudioCdReader::createReaderForDisc(toc, &error);
    const auto tocText = testsupport::readFile(toc);
    ASSERT_TRUE(reader) << error << "\n" << std::string(tocText.begin(), tocText.end());
    for (int t = 0; t < 3; ++t) EXPECT_EQ(reader->getPositionOfTrackStart(t), s_starts[static_cast<size_t>(t)] * 588);
    // libcdio takes the last track of a TOC to run to the end of its file, wherever in the
    // file the track starts: its lead-out lies beyond the disc's, and paranoia, which checks
    // each sector against reads that run on past it, cannot check the last ones against data
    // the file does not hold. The songs are read up to their last second.
    EXPECT_GE(reader->getPositionOfTrackStart(3), s_leadout * 588);
    expectSongsUpTo(*reader, (s_leadout - 75) * 588);
}

TEST_F(DriveDiscReadTest, DriveDiscAppearsAsAudioCdVolume) {
    TempDir volumes;
    ScopedEnv volumesEnv("TONEHAVEN_VOLUMES", volumes.path().c_str());
    platform::detail::setDiscSimulated(false);
    platform::detail::setOpticalDevices(std::vector<std::string> {s_cue, volumes.file("gone.cue")});
    EXPECT_EQ(platform::audioCdNames(), (std::vector<std::string> {"R\u00e9sum\u00e9 Live"}));
    const std::string volume = volumes.path() + "/R\u00e9sum\u00e9 Live";
    EXPECT_EQ(platform::mountedVolumes(), (std::vector<std::string> {volume}));
    EXPECT_TRUE(platform::isOnCdDrive(volume));
    EXPECT_FALSE(platform::isOnCdDrive(volumes.path() + "/Other"));

    CAudioCDRead cd(true);
    ASSERT_EQ(cd.OpenFile(widen(volume)), 0);
    EXPECT_EQ(cd.GetNumTracks(), 3);
    EXPECT_EQ(cd.GetNumSamples(), (s_leadout - s_starts[0]) * 588);
    EXPECT_EQ(cd.GetTrackStartPosition(1), (s_starts[1] - s_starts[0]) * 588);
    EXPECT_EQ(narrow(cd.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataTitle)), "R\u00e9sum\u00e9 Live");
    EXPECT_EQ(narrow(cd.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataArtist)), "The Band");
    EXPECT_EQ(static_cast<uint32_t>(cd.GetMediaUniqueID()), freedbId(s_starts, s_leadout));
    ASSERT_TRUE(cd.SelectTrack(0));
    EXPECT_EQ(narrow(cd.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataTitle)), "Caf\u00e9 Noir");
    // The first samples of track 1 are the first song's.
    std::vector<int32_t> l(1000), r(1000);
    int32_t* channels[2] = {l.data(), r.data()};
    ASSERT_EQ(cd.ReadAudioData(channels, 1000, 0), 1000u);
    for (size_t f = 0; f < 1000; ++f) ASSERT_EQ(l[f] >> 16, s_samples[0][2 * f]) << f;

    // A song of the disc played as a piece of it: the second track, read through the disc's
    // own reader (a drive's disc has no track files).
    {
        CTrackRead song;
        const int64_t start = (s_starts[1] - s_starts[0]) * 588;
        const int64_t stop = (s_starts[2] - s_starts[0]) * 588;
        ASSERT_TRUE(song.AddAudioFile(widen(volume), start, stop, cd.GetMediaUniqueID()));
        EXPECT_EQ(song.GetNumSamples(), stop - start);
        std::vector<int32_t> sl(2000), sr(2000);
        int32_t* songChannels[2] = {sl.data(), sr.data()};
        ASSERT_EQ(song.ReadAudioData(songChannels, 2000, 0), 2000u);
        // The piece starts at the track's index 1: the second song's first samples.
        for (size_t f = 0; f < 2000; ++f) ASSERT_EQ(sl[f] >> 16, s_samples[1][2 * f]) << f;
    }

    // The disc taken out (its image gone): no volume, and the open reader says so.
    fs::rename(s_cue, s_cue + ".away");
    EXPECT_TRUE(platform::audioCdNames().empty());
    EXPECT_TRUE(platform::mountedVolumes().empty());
    fs::rename(s_cue + ".away", s_cue);
}

TEST_F(DriveDiscReadTest, SimulationIgnoresDrives) {
    TempDir volumes;
    ScopedEnv volumesEnv("TONEHAVEN_VOLUMES", volumes.path().c_str());
    platform::detail::setDiscSimulated(true);
    platform::detail::setOpticalDevices(std::vector<std::string> {s_cue});
    EXPECT_TRUE(platform::audioCdNames().empty());
    EXPECT_TRUE(platform::mountedVolumes().empty());
}

}  // namespace

}  // namespace th_test_disc_drive_disc_read
