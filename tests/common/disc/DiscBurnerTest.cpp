// The audio CD and DSD disc burners: track files, frames, gaps, padding, texts, the DSD
// disc's folder, files and playlists, full disks and hostile titles; their discs read back by
// sox, cdrdao, bchunk, cueprint, ffprobe, mutagen, od and 7z through the image drives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "burn/AudioCDBurn.h"
#include "burn/DsdDiscBurn.h"
#include "platform/disc/SimDiscDrive.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace th_test_disc_burner {

namespace {

namespace fs = std::filesystem;
using namespace platform;
using testsupport::narrow;
using testsupport::run;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

// Builds the disc that the tests put into a simulated drive. It is blank unless a test passes
// false, and it offers two write speeds, 1764 and 7056. The speed of 3000 asked for in
// StartBurnDiscChecksTheDisc matches neither, which is why that burn is refused.
DRMediaInfo media(const char* type, bool blank = true) {
    DRMediaInfo m;
    m.blank = blank;
    m.freeSectors = 400000;
    m.mediaType = type;
    m.burnSpeedsKBps = {1764.0f, 7056.0f};
    return m;
}

// The simulated drives and the switch that lists image drives outlive a single test, so the
// fixture resets them on both sides of it. The album files go below work, which keeps them apart
// from scratch files that the tests put directly into tmp.
class BurnerTest : public ::testing::Test {
protected:
    // With the image drives hidden, a writer added by a test gets index 0, so OpenDrive(0) reaches
    // it. A test that wants the image drives turns them on again itself.
    void SetUp() override {
        SimDiscDrive::removeAll();
        setImageDrivesListed(false);
        fs::create_directory(work);
    }
    void TearDown() override {
        SimDiscDrive::removeAll();
        setImageDrivesListed(true);
    }
    // Must stay the first member: work, volumes and images are initialised from it. It is also
    // destroyed last, after the environment variables have been put back.
    TempDir tmp;
    const std::string work = tmp.file("work");
    ScopedEnv volumes {"TONEHAVEN_VOLUMES", tmp.file("volumes").c_str()};
    ScopedEnv images {"TONEHAVEN_DISC_IMAGES", tmp.file("images").c_str()};
};

// A song of n stereo samples: a quiet ramp that differs per song and channel.
struct Song {
    std::vector<int32_t> left, right;
    // Sample i has (i * 7 + seed * 1000) % 20000 in its upper 16 bits and zeros below: with seed
    // 1, sample 10 is 1070 << 16. The modulus keeps the value under 32768, so the shift never
    // reaches the sign bit, and >> 16 gives back the exact 16-bit value that a track file should
    // hold. The right channel is the negated left one, so swapped channels show up.
    explicit Song(size_t n, int seed = 1) : left(n), right(n) {
        for (size_t i = 0; i < n; ++i) {
            left[i] = static_cast<int32_t>(((i * 7 + static_cast<size_t>(seed) * 1000) % 20000) << 16);
            right[i] = -left[i];
        }
    }
    size_t size() const { return left.size(); }
};

// Hands samples from..from + n of the song to the burner and returns how many it took. The default
// n means the rest of the song: from = 1000 in a song of 441,000 leaves 440,000. from must not
// exceed the song's size, as the subtraction would wrap around.
uint32_t write(CAudioDiscBurnBase& burner, const Song& song, size_t from = 0, size_t n = SIZE_MAX) {
    n = std::min(n, song.size() - from);
    const int32_t* ch[2] = {song.left.data() + from, song.right.data() + from};
    return burner.WriteAudioData(ch, static_cast<uint32_t>(n));
}

// The 16-bit samples of an AIFF file as sox reads them (interleaved).
std::vector<int16_t> samples16(const std::string& file, const std::string& scratch) {
    // Each call overwrites the same scratch file, so the result is read into memory before
    // returning. The tests pass a folder other than the album's, because s.raw would otherwise
    // turn up among the track files they list.
    const std::string raw = scratch + "/s.raw";
    testsupport::runOrFail("sox " + shellQuote(file) + " -t raw -e signed -b 16 -L " + shellQuote(raw));
    const auto bytes = testsupport::readFile(raw);
    // Two bytes make a sample, and left and right alternate: frame i has its left sample at 2 * i
    // and its right one at 2 * i + 1.
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Asks sox for the sample count per channel, so a stereo pair counts once. A file that sox cannot
// read gives -1, which no expected length equals.
int64_t frames(const std::string& file) {
    const auto r = run("sox --i -s " + shellQuote(file));
    return r.exitCode == 0 ? std::stoll(r.output) : -1;
}

TEST_F(BurnerTest, AudioCdTrackFilesFramesGapsAndPadding) {
    CAudioCDBurn cd;  // no drive open: pre-gaps cannot be controlled
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    Song none(10);
    EXPECT_EQ(write(cd, none), 0u);  // no track open
    // The album is announced as 96,000 Hz, 24 bits and six channels on purpose: the sox checks
    // below still expect 44,100 Hz, 16 bits and stereo, whatever is passed here.
    ASSERT_EQ(cd.OpenAlbum(L"Album", L"Artist", 96000, 24, 6), 0);
    EXPECT_EQ(write(cd, none), 0u);

    // Track 1: 441,000 samples, asked with a gap of 0: pre-gap 150, one silent frame added.
    ASSERT_EQ(cd.OpenTrack(L"unused", false, false, 0.0f, 0.0f), 0);
    // 441,000 samples are exactly 750 CD frames of 588. With the added silent frame the track has
    // 751 frames, or 441,588 samples.
    Song ten(441000);
    // The song arrives in two calls, so the track has to go on where the previous call stopped.
    EXPECT_EQ(write(cd, ten, 0, 1000), 1000u);
    EXPECT_EQ(write(cd, ten, 1000), 440000u);
    // The texts go into the tag of the track that is open now, and they must be set before the
    // next OpenTrack. The title given to OpenTrack does not reach the track list: track 2, which
    // sets no tag, is expected to have an empty one.
    cd.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Ten seconds", false);
    cd.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataArtist, L"Player", false);
    // Track 2: 3 s, a gap of 2 s on a drive without pre-gap control: 150 silent frames at its end.
    ASSERT_EQ(cd.OpenTrack(L"unused", false, false, 2.0f, 0.0f), 0);
    Song three(132300, 2);
    std::vector<float> fl(three.size()), fr(three.size());
    // Dividing by 2^31 brings the integers into the range -1 to 1. Nothing is lost, since the
    // samples use only their upper 16 bits and a float holds 24, so the integer song can serve as
    // the reference for the converted file.
    for (size_t i = 0; i < three.size(); ++i) {
        fl[i] = static_cast<float>(three.left[i]) / 2147483648.0f;
        fr[i] = static_cast<float>(three.right[i]) / 2147483648.0f;
    }
    const float* fch[2] = {fl.data(), fr.data()};
    EXPECT_EQ(cd.WriteAudioData(fch, static_cast<uint32_t>(three.size())), three.size());
    // Track 3, the last, gap 0.5 s: a pre-gap of 37 frames.
    ASSERT_EQ(cd.OpenTrack(L"unused", false, true, 0.5f, 0.0f), 0);
    Song three2(132300, 3);
    write(cd, three2);
    // Opening a fourth track finishes the third, whose length and final file name are checked
    // below.
    ASSERT_EQ(cd.OpenTrack(L"", false, true, 0.0f, 0.0f), 0);
    EXPECT_EQ(cd.StartBurnDisc(), 1);  // no disc: track 4 stays open (under its temporary name)

    const auto& list = cd.GetAlbumTrackList();
    // The open track already counts in the list, though it has no file with a final name yet.
    // Hence four entries here and three names in the folder.
    ASSERT_EQ(list.tracks.size(), 4u);
    auto names = testsupport::namesIn(work);
    // The temporary name of the open track starts with a dot, so it is dropped before the
    // comparison.
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"Track 01.aiff", "Track 02.aiff", "Track 03.aiff"}));
    EXPECT_EQ(list.tracks[0].preGapFrames, 150u);
    EXPECT_EQ(list.tracks[1].preGapFrames, 0u);
    // A CD has 75 frames per second: 0.5 s is 37.5 frames, and the fraction is cut off.
    EXPECT_EQ(list.tracks[2].preGapFrames, 37u);
    EXPECT_EQ(list.tracks[0].title, L"Ten seconds");
    EXPECT_EQ(list.tracks[0].performer, L"Player");
    EXPECT_EQ(list.tracks[1].title, L"");
    EXPECT_EQ(list.tracks[0].numSamples, 441588);
    EXPECT_EQ(list.tracks[1].numSamples, 132300 + 588 * 151);  // padded, one frame, 150 silent frames
    // 3 s are 225 frames. One more frame still leaves the track below the 4 s minimum, so it is
    // filled up to 300 frames, which are 176,400 samples. Track 2 needs no such filling, because
    // its silent gap already takes it to 376 frames.
    EXPECT_EQ(list.tracks[2].numSamples, 176400);
    const auto info = run("sox --i " + shellQuote(work + "/Track 01.aiff"));
    EXPECT_NE(info.output.find("Sample Rate    : 44100"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos);
    EXPECT_NE(info.output.find("Precision      : 16-bit"), std::string::npos);
    EXPECT_EQ(frames(work + "/Track 01.aiff"), 441588);
    EXPECT_EQ(frames(work + "/Track 03.aiff"), 176400);
    // The samples: the song, then silence; the float song converted like the integer one.
    const auto t1 = samples16(work + "/Track 01.aiff", tmp.path());
    // The song is spot-checked at steps of 997 samples, while the silent frame after it is checked
    // sample by sample.
    for (size_t i = 0; i < 441000; i += 997) ASSERT_EQ(t1[2 * i], static_cast<int16_t>(ten.left[i] >> 16)) << i;
    for (size_t i = 441000; i < 441588; ++i) ASSERT_EQ(t1[2 * i], 0);
    const auto t2 = samples16(work + "/Track 02.aiff", tmp.path());
    // This looks at the right channel, where track 1 was checked on the left, so both channels are
    // covered.
    for (size_t i = 0; i < 132300; i += 101) ASSERT_EQ(t2[2 * i + 1], static_cast<int16_t>(three.right[i] >> 16)) << i;

    // Closing the disc deletes the track files that the album wrote but keeps the folder itself.
    // Whatever reads the tracks has to come before this call.
    cd.CloseDisc();
    EXPECT_TRUE(testsupport::namesIn(work).empty());
}

// A track must end on a frame of 588 samples. When the next track is opened as a continuation, the
// samples beyond the last whole frame become the start of that track, so the music runs on without
// silence in between.
TEST_F(BurnerTest, AudioCdContinuingTracksJoinOnFrames) {
    CAudioCDBurn cd;
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(cd.OpenAlbum(L"A", L"B", 44100, 16, 2), 0);
    // 200,000 samples continue into the next song: 340 whole frames stay, 80 samples move on.
    ASSERT_EQ(cd.OpenTrack(L"", false, false, 0, 0), 0);
    Song a(200000, 1);
    write(cd, a);
    // The second argument marks the new track as continuing the one before it. Only at this call
    // does the burner learn that the first track's remainder is to be moved instead of padded.
    ASSERT_EQ(cd.OpenTrack(L"", true, false, 0, 0), 0);
    Song b(300000, 2);
    write(cd, b);
    // A short song (below 4 s) continuing into the next is padded instead.
    ASSERT_EQ(cd.OpenTrack(L"", true, false, 0, 0), 0);
    Song c(1000, 3);
    write(cd, c);
    // The third track holds the 200 samples moved on to it and 1,000 of its own. That is far below
    // 4 s, so it is padded to 300 frames although the next track continues it.
    ASSERT_EQ(cd.OpenTrack(L"", true, true, 0, 0), 0);
    cd.GetDiscBurnImp();
    const auto& list = cd.GetAlbumTrackList();
    ASSERT_EQ(list.tracks.size(), 4u);
    // 200,000 / 588 is 340 and a bit: 340 * 588 = 199,920 samples stay and 80 move on.
    EXPECT_EQ(list.tracks[0].numSamples, 199920);
    EXPECT_EQ(list.tracks[2].numSamples, 176400);
    const auto t2 = samples16(work + "/Track 02.aiff", tmp.path());
    // 80 samples of the first song and 299,800 of the second: 510 whole frames; 200 move on.
    ASSERT_EQ(t2.size(), 2u * 299880u);
    // The first 80 samples of track 2 must be the last 80 of the first song, in order and without
    // a break.
    for (size_t i = 0; i < 80; ++i) ASSERT_EQ(t2[2 * i], static_cast<int16_t>(a.left[199920 + i] >> 16)) << i;
    // The second song starts at position 80, after the samples moved on to this track. 80 +
    // 300,000 = 300,080 samples fill 510 frames, or 299,880 samples, so the song's last 200 are
    // not in this file.
    for (size_t i = 0; i < 299800; i += 777) ASSERT_EQ(t2[2 * (80 + i)], static_cast<int16_t>(b.left[i] >> 16)) << i;
    EXPECT_EQ(list.tracks[1].numSamples % 588, 0);
}

// Covers the track number growing past two digits and a file name that is already taken in the
// working folder.
TEST_F(BurnerTest, AudioCdHundredthTrackAndTakenNames) {
    CAudioCDBurn cd;
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(cd.OpenAlbum(L"A", L"B", 44100, 16, 2), 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(cd.OpenTrack(L"", false, false, 0, 0), 0);
    // The hundredth file gets its final name when the next track is opened, so one more track is
    // needed before the name can be checked.
    cd.OpenTrack(L"", false, true, 0, 0);
    EXPECT_TRUE(fs::exists(work + "/Track 100.aiff"));
    cd.CloseDisc();
    // A file that this album did not write is never overwritten: that track fails.
    testsupport::writeFile(work + "/Track 01.aiff", std::string("keep"));
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(cd.OpenAlbum(L"A", L"B", 44100, 16, 2), 0);
    EXPECT_EQ(cd.OpenTrack(L"", false, false, 0, 0), 1);
    // A track that could not be opened leaves no entry in the list.
    EXPECT_TRUE(cd.GetAlbumTrackList().tracks.empty());
    cd.CloseDisc();
    // CloseDisc removes only what the album wrote, so the file that was there first keeps its
    // content.
    EXPECT_EQ(testsupport::readFile(work + "/Track 01.aiff"), (std::vector<uint8_t> {'k', 'e', 'e', 'p'}));
    // An empty path is refused, and without an open disc the album is refused as well.
    EXPECT_EQ(cd.OpenDisc(L""), 1);
    EXPECT_EQ(cd.OpenAlbum(L"A", L"B", 44100, 16, 2), 1);
}

// A limit on the file size stands in for a full disk. The burner has to report how much it took,
// take no more afterwards and refuse to burn the cut track.
TEST_F(BurnerTest, AudioCdOnAFullDiskAnswersWhatWasTaken) {
    auto drive = SimDiscDrive::addWriter("D");
    // The disc is blank and of a supported type, so the refused burn below can only come from the
    // cut track.
    drive->insertMedia(media(kDRDeviceMediaTypeCDR));
    CAudioCDBurn cd;
    ASSERT_EQ(cd.OpenDrive(0), 0);
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(cd.OpenAlbum(L"A", L"B", 44100, 16, 2), 0);
    ASSERT_EQ(cd.OpenTrack(L"", false, false, 0, 0), 0);
    Song song(441000);
    uint32_t taken;
    {
        // In 16-bit stereo the song needs 441,000 * 4 = 1,764,000 bytes, so a limit of 300,000 is
        // reached at about 75,000 samples. The limit ends with this block.
        testsupport::FileSizeLimit limit(300000);
        taken = write(cd, song);
    }
    EXPECT_LT(taken, song.size());
    // The limit is gone by now, but the track stays failed: more samples after the hole would give
    // a file with a part missing.
    EXPECT_EQ(write(cd, song), 0u);  // and nothing after
    EXPECT_EQ(cd.StartBurnDisc(), 1);  // the cut track is never burnt
    EXPECT_EQ(drive->burnsStarted(), 0);
    cd.CloseDisc();
    EXPECT_TRUE(testsupport::namesIn(work).empty());
}

// The same album goes through four refusals and is then burnt, which shows that a refused
// StartBurnDisc leaves the album and its track ready for another try.
TEST_F(BurnerTest, StartBurnDiscChecksTheDisc) {
    auto drive = SimDiscDrive::addWriter("D");
    CAudioCDBurn cd;
    CDsdDiscBurn dsd;
    ASSERT_EQ(cd.OpenDrive(0), 0);
    ASSERT_EQ(dsd.OpenDrive(0), 0);
    EXPECT_EQ(cd.GetSupportedDiscType(), (std::vector<int32_t> {2, 3}));
    EXPECT_EQ(dsd.GetSupportedDiscType(), (std::vector<int32_t> {5, 7, 12, 8}));
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(cd.OpenAlbum(L"Album", L"Band", 44100, 16, 2), 0);
    ASSERT_EQ(cd.OpenTrack(L"", false, true, 2, 0), 0);
    write(cd, Song(1000));
    cd.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Song", false);
    EXPECT_EQ(cd.StartBurnDisc(), 1);  // no disc
    drive->insertMedia(media(kDRDeviceMediaTypeCDR, false));
    EXPECT_EQ(cd.StartBurnDisc(), 1);  // used
    drive->insertMedia(media(kDRDeviceMediaTypeDVDR));
    EXPECT_EQ(cd.StartBurnDisc(), 1);  // unsupported
    drive->insertMedia(media(kDRDeviceMediaTypeCDRW));
    cd.SetWriteSpeed(3000);
    EXPECT_EQ(cd.StartBurnDisc(), 1);  // refused speed
    // A speed of 0 takes back the request for a particular speed, and the same disc is then
    // accepted.
    cd.SetWriteSpeed(0);
    ASSERT_EQ(cd.StartBurnDisc(), 0);
    const auto layout = drive->lastLayout();
    ASSERT_TRUE(layout && std::holds_alternative<DRAudioLayout>(*layout));
    EXPECT_EQ(std::get<DRAudioLayout>(*layout).size(), 1u);
    // In the CD-TEXT titles, entry 0 belongs to the whole disc and entry 1 to the first track.
    EXPECT_EQ(drive->lastBurnProperties().cdText->front().titles.at(1), "Song");
    EXPECT_EQ(drive->lastBurnProperties().cdText->front().titles.at(0), "Album");
    drive->runToEnd();
    EXPECT_EQ(dsd.StartBurnDisc(), 1);  // not blank any more
}

// Five songs (one of 3 s; gaps of 2 s) through the CD image drive.
TEST_F(BurnerTest, AudioCdImageReadByCdrdaoBchunkAndCueprint) {
    // SetUp removed the simulated drives, so the CD image drive is the one at index 0.
    setImageDrivesListed(true);
    CAudioCDBurn cd;
    ASSERT_EQ(cd.OpenDrive(0), 0);
    ASSERT_EQ(cd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(cd.OpenAlbum(L"Caf\u00e9 Album", L"The Band", 44100, 16, 2), 0);
    // The second song has 132,300 samples, which is 3 s and below the minimum of 176,400. The
    // third is not a whole number of frames long. Both have to be padded before they reach the
    // image.
    const std::vector<size_t> lengths = {220500, 132300, 200000, 180000, 250000};
    for (size_t i = 0; i < lengths.size(); ++i) {
        ASSERT_EQ(cd.OpenTrack(L"ignored", false, i + 1 == lengths.size(), 2.0f, 0.0f), 0);
        write(cd, Song(lengths[i], static_cast<int>(i)));
        cd.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Song " + std::to_wstring(i + 1), false);
        cd.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataArtist, L"Singer " + std::to_wstring(i + 1), false);
    }
    ASSERT_EQ(cd.StartBurnDisc(), 0);
    // The burn runs in the background, so the test polls it and gives up after 30 s. The loop ends
    // in both cases, which is why the next check asks whether the burn is really over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cd.IsProcessing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(cd.IsProcessing());
    ASSERT_EQ(cd.GetDiscBurnImp()->GetLastProcessErrorCode(), 0) << narrow(cd.GetDiscBurnImp()->GetLastProcessErrorMessage());
    const std::string images = tmp.file("images");
    const std::string cue = images + "/Caf\xc3\xa9 Album.cue";
    ASSERT_TRUE(fs::exists(cue));

    // The command changes into the image folder first, because the CUE names its BIN file without
    // a path.
    const auto toc = run("cd " + shellQuote(images) + " && cdrdao show-toc " + shellQuote(cue));
    ASSERT_EQ(toc.exitCode, 0) << toc.output;
    std::vector<uint64_t> starts, ends;
    std::smatch m;
    // cdrdao prints each position as a time followed by the frame number in brackets, and the
    // number is what gets collected. Each round goes on with the text after the last match.
    for (std::string rest = toc.output; std::regex_search(rest, m, std::regex(R"((START|END) +\S+\( *(\d+)\))")); rest = m.suffix())
        (m[1] == "START" ? starts : ends).push_back(std::stoull(m[2]));
    ASSERT_EQ(starts.size(), 5u) << toc.output;
    ASSERT_EQ(ends.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_GE(ends[i] - starts[i], 300u) << "track " << i + 1;  // 4 s at least
    size_t pregaps = 0;
    for (std::string rest = toc.output; std::regex_search(rest, m, std::regex(R"(PREGAP 00:02:00\( *150\))")); rest = m.suffix()) ++pregaps;
    // Only tracks 2 to 5 show a pre-gap of 2 s here. The first track also asked for one, but it
    // does not appear as PREGAP in this output.
    EXPECT_EQ(pregaps, 4u) << toc.output;
    EXPECT_EQ(toc.output.find("shorter than 4 seconds"), std::string::npos) << toc.output;

    const auto print = run("cueprint " + shellQuote(cue));
    // The file name is UTF-8, while the texts inside the CUE are Latin-1, so the accented letter
    // is the single byte E9 here.
    EXPECT_NE(print.output.find("Caf\xe9 Album"), std::string::npos) << print.output;
    EXPECT_NE(print.output.find("The Band"), std::string::npos);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NE(print.output.find("Song " + std::to_string(i)), std::string::npos);
        EXPECT_NE(print.output.find("Singer " + std::to_string(i)), std::string::npos);
    }

    TempDir out;
    // bchunk cuts the image back into one WAV file per track, t01.wav to t05.wav, in a folder of
    // its own.
    const auto chunk = run("cd " + shellQuote(out.path()) + " && bchunk -w " + shellQuote(images + "/Caf\xc3\xa9 Album.bin") + " " +
                           shellQuote(cue) + " t");
    ASSERT_EQ(chunk.exitCode, 0) << chunk.output;
    for (size_t i = 0; i < 5; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%02zu.wav", i + 1);
        // The track cut from the image must equal the AIFF file it was made from, padding
        // included. Both calls use the same scratch file, but each returns its own samples before
        // the other starts. This has to come before CloseDisc, which deletes the AIFF files.
        EXPECT_EQ(samples16(out.file(name), tmp.path()), samples16(work + "/" + narrow(fs::path(narrow(cd.GetAlbumTrackList().tracks[i].filePath)).filename().wstring()), tmp.path()))
            << name;
    }
    cd.CloseDisc();
    EXPECT_TRUE(testsupport::namesIn(work).empty());
}

// DSD bytes of a song: a repeatable pattern per channel.
std::vector<uint8_t> dsdBytes(size_t n, int seed) {
    // The product alone would repeat every 256 bytes. The XOR with i >> 7 changes that, so data
    // moved by 256 bytes differs. With seed 1, byte 0 is 11, and byte 128 is 138 instead of 139.
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + static_cast<size_t>(seed) * 11) ^ (i >> 7));
    return b;
}

// The count is in 1-bit samples per channel, eight to a byte, so both vectors need at least
// samples / 8 bytes. Nothing here checks that. The result is in the same unit.
uint32_t writeDsd(CDsdDiscBurn& dsd, const std::vector<uint8_t>& l, const std::vector<uint8_t>& r, uint32_t samples) {
    const uint8_t* ch[2] = {l.data(), r.data()};
    return dsd.WriteAudioData(ch, samples);
}

// In a DSF header the samples per channel are a 64-bit little-endian number at offset 64, so the
// file must have at least 72 bytes. A shorter one gives 0.
uint64_t dsfSampleCount(const std::string& file) {
    const auto bytes = testsupport::readFile(file);
    return bytes.size() >= 72 ? testsupport::getLE(bytes, 64, 8) : 0;
}

TEST_F(BurnerTest, DsdDiscFolderNamesPlaylistsAndBlocks) {
    CDsdDiscBurn dsd;
    EXPECT_EQ(dsd.OpenDisc(widen(tmp.file("no/such/folder")).c_str()), 1);  // "DSD_DISC" cannot be created
    ASSERT_EQ(dsd.OpenDisc(widen(work).c_str()), 0);
    const std::string disc = work + "/DSD_DISC";
    ASSERT_TRUE(fs::is_directory(disc));
    ASSERT_EQ(dsd.OpenAlbum(L"Best of: Live/2010", L"Band  ", 2822400, 1, 2), 0);
    EXPECT_EQ(dsd.GetSampleRate(), 2822400u);
    const auto l = dsdBytes(20000, 1), r = dsdBytes(20000, 2);
    // The titles cover a plain name, one without any ASCII character, a repeated name, two made of
    // path characters and one that is too long. The leading track number keeps the two songs of
    // the same name apart.
    const std::vector<std::wstring> titles = {L"Song", L"\u65e5\u672c", L"Song", L"../..", L"/", std::wstring(200, L'x')};
    for (size_t i = 0; i < titles.size(); ++i) {
        // Only the second track continues the one before it, so only the first track hands its
        // incomplete block on.
        ASSERT_EQ(dsd.OpenTrack(titles[i].c_str(), i == 1, false, 2, 0), 0) << i;
        if (i == 0) {
            EXPECT_EQ(writeDsd(dsd, l, r, 8 * 5000 + 5), 8u * 5000u);  // to the last whole byte
        } else {
            EXPECT_EQ(writeDsd(dsd, l, r, 8 * 100), 800u);
        }
    }
    // Finishes the last track, so its final name can be compared below.
    dsd.GetImageCreator().CloseAlbum();
    // Titles lose characters that are not ASCII and slashes, so "../.." becomes four dots. If
    // nothing is left, the number stands alone. A long title is cut to 120 characters.
    const std::vector<std::string> names = {"01 Song.dsf", "02.dsf", "03 Song.dsf", "04 .....dsf", "05.dsf", "06 " + std::string(120, 'x') + ".dsf"};
    std::vector<std::string> want = names;
    want.push_back("Best of Live2010.ddp");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testsupport::namesIn(disc), want);
    // The first track continued into the second: only its whole 4096-byte block stayed.
    EXPECT_EQ(dsfSampleCount(disc + "/01 Song.dsf"), 4096u * 8u);
    // The first track took 5,000 bytes per channel and kept one block of 4,096. The other 904
    // moved here and joined this track's own 100, which makes 1,004 bytes or 8,032 samples.
    EXPECT_EQ(dsfSampleCount(disc + "/02.dsf"), (5000u - 4096u + 100u) * 8u);
    std::string playlist;
    // The playlist has one line per track in playing order, relative to its own folder and ended
    // by CR and LF.
    for (const auto& n : names) playlist += "./" + n + "\r\n";
    const auto od = run("od -An -c " + shellQuote(disc + "/Best of Live2010.ddp"));
    const auto wantOd = run("printf '%s' " + shellQuote(playlist) + " | od -An -c");
    EXPECT_EQ(od.output, wantOd.output);
    EXPECT_EQ(testsupport::readFile(disc + "/Best of Live2010.ddp"), std::vector<uint8_t>(playlist.begin(), playlist.end()));

    // Every file: DSD64 stereo for ffprobe, album and album artist for mutagen.
    for (const auto& n : names) {
        const auto probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 " + shellQuote(disc + "/" + n));
        EXPECT_NE(probe.output.find("codec_name=dsd_lsbf_planar"), std::string::npos) << n << probe.output;
        EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << n;
        EXPECT_NE(probe.output.find("sample_rate=352800"), std::string::npos) << n;  // DSD64 as bytes per second
    }
    const auto tags = testsupport::runPython("import mutagen.dsf, sys\nt = mutagen.dsf.DSF(sys.argv[1]).tags\nprint(t['TALB'].text[0]); print(t['TPE2'].text[0])",
                                             {disc + "/03 Song.dsf"});
    // The tags keep the album title as it was given, colon and slash included, since only file
    // names are cleaned. The blanks after the artist are gone.
    EXPECT_EQ(tags.output, "Best of: Live/2010\nBand\n");

    // A second album with the same stem is refused; another album counts from 01 in the
    // same folder; a non-ASCII title gets "Album NN" while the label stays the title.
    EXPECT_EQ(dsd.OpenAlbum(L"Best of Live2010", L"X", 2822400, 1, 2), 1);
    ASSERT_EQ(dsd.OpenAlbum(L"\u00c9t\u00e9", L"Y", 2822400, 1, 2), 0);
    ASSERT_EQ(dsd.OpenTrack(L"Other", false, true, 0, 0), 0);
    EXPECT_TRUE(fs::exists(disc + "/Album 02.ddp"));
    // A track name the image already holds is never overwritten: that track fails.
    ASSERT_EQ(dsd.OpenAlbum(L"Third", L"Z", 2822400, 1, 2), 0);
    // This would be the first track of its album and so "01 Song.dsf", which the first album
    // already wrote.
    EXPECT_EQ(dsd.OpenTrack(L"Song", false, false, 0, 0), 1);
    EXPECT_EQ(dsfSampleCount(disc + "/01 Song.dsf"), 4096u * 8u);
    ASSERT_EQ(dsd.OpenTrack(L"New", false, true, 0, 0), 0);
    dsd.GetImageCreator().CloseAlbum();
    EXPECT_TRUE(fs::exists(disc + "/01 Other.dsf"));
    EXPECT_TRUE(fs::exists(disc + "/01 New.dsf"));  // the failed track left no number behind

    // Hostile album titles stay inside the folder: cut, cleaned, or "Album NN".
    const std::vector<std::pair<std::wstring, std::string>> albums = {
        {L"../..", "...."}, {std::wstring(200, L'z'), std::string(120, 'z')}, {L"/:*?<>|", "Album 06"}, {L"", "Album 07"}};
    // Album numbers count the albums that were opened, not the refused one. "Third" was number 3
    // and the first two titles here take 4 and 5, so the next two, with nothing usable in them,
    // become 06 and 07.
    for (const auto& [title, stem] : albums) {
        ASSERT_EQ(dsd.OpenAlbum(title.c_str(), L"A", 2822400, 1, 2), 0) << stem;
        EXPECT_TRUE(fs::exists(disc + "/" + stem + ".ddp")) << stem;
    }
    // None of the titles with "..", slashes or excess length has created anything next to the
    // working folder.
    EXPECT_EQ(testsupport::namesIn(tmp.path()), (std::vector<std::string> {"work"}));

    dsd.CloseDisc();
    EXPECT_FALSE(fs::exists(disc));
    EXPECT_TRUE(testsupport::namesIn(work).empty());
}

TEST_F(BurnerTest, DsdDiscLabels) {
    auto drive = SimDiscDrive::addWriter("D");
    CDsdDiscBurn dsd;
    ASSERT_EQ(dsd.OpenDrive(0), 0);
    // A disc without an album title gets a fixed label. A long title is cut to 32 characters, not
    // bytes: the accented word and its blank are 4 characters, which leaves room for 28 of the 40
    // letters.
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"", "DSD DISC"}, {L"\u00c9t\u00e9 " + std::wstring(40, L'a'), "\xc3\x89t\xc3\xa9 " + std::string(28, 'a')}};
    for (const auto& [title, label] : cases) {
        // A finished burn uses up the disc, so each round needs a new blank one.
        drive->insertMedia(media(kDRDeviceMediaTypeDVDPlusR));
        ASSERT_EQ(dsd.OpenDisc(widen(work).c_str()), 0);
        ASSERT_EQ(dsd.OpenAlbum(title.c_str(), L"", 2822400, 1, 2), 0);
        ASSERT_EQ(dsd.OpenTrack(L"T", false, true, 0, 0), 0);
        ASSERT_EQ(dsd.StartBurnDisc(), 0);
        const auto layout = drive->lastLayout();
        ASSERT_TRUE(layout && std::holds_alternative<DRDataTrack>(*layout));
        const auto& data = std::get<DRDataTrack>(*layout);
        EXPECT_EQ(data.rootName, label);
        ASSERT_EQ(data.children.size(), 1u);
        EXPECT_EQ(data.children[0].path, work + "/DSD_DISC");
        // The layout points to files in the DSD_DISC folder. The burn therefore runs to its end
        // before CloseDisc deletes that folder.
        drive->runToEnd();
        dsd.CloseDisc();
    }
}

TEST_F(BurnerTest, DsdDiscImageAndLabels) {
    setImageDrivesListed(true);
    CDsdDiscBurn dsd;
    ASSERT_EQ(dsd.OpenDrive(1), 0);
    ASSERT_EQ(dsd.OpenDisc(widen(work).c_str()), 0);
    ASSERT_EQ(dsd.OpenAlbum(L"\u65e5\u672c\u8a9e\u306e\u30a2\u30eb\u30d0\u30e0", L"Artist", 2822400, 1, 2), 0);
    const auto l = dsdBytes(70000, 3), r = dsdBytes(70000, 4);
    ASSERT_EQ(dsd.OpenTrack(L"One", false, false, 0, 0), 0);
    writeDsd(dsd, l, r, 8 * 70000);
    ASSERT_EQ(dsd.OpenTrack(L"Two", false, true, 0, 0), 0);
    writeDsd(dsd, l, r, 8 * 1000);
    // The title has no ASCII character, so the playlist falls back to a numbered name, whereas the
    // image file below is named after the full title.
    EXPECT_TRUE(fs::exists(work + "/DSD_DISC/Album 01.ddp"));
    ASSERT_EQ(dsd.StartBurnDisc(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dsd.IsProcessing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dsd.GetDiscBurnImp()->GetLastProcessErrorCode(), 0) << narrow(dsd.GetDiscBurnImp()->GetLastProcessErrorMessage());
    const auto isos = testsupport::namesIn(tmp.file("images"));
    ASSERT_EQ(isos.size(), 1u);
    // The label is the album title.
    EXPECT_EQ(isos[0], "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x82\xa2\xe3\x83\xab\xe3\x83\x90\xe3\x83\xa0.iso");
    TempDir out;
    ASSERT_EQ(run("7z x -y -o" + shellQuote(out.path()) + " " + shellQuote(tmp.file("images") + "/" + isos[0])).exitCode, 0);
    for (const std::string n : {"01 One.dsf", "02 Two.dsf", "Album 01.ddp"})
        EXPECT_EQ(run("cmp " + shellQuote(work + "/DSD_DISC/" + n) + " " + shellQuote(out.path() + "/DSD_DISC/" + n)).exitCode, 0) << n;
    // Together with the three comparisons this shows that the image holds the album's files and
    // nothing else.
    EXPECT_EQ(testsupport::namesIn(out.path() + "/DSD_DISC").size(), 3u);
    dsd.CloseDisc();
    EXPECT_TRUE(testsupport::namesIn(work).empty());
}

}  // namespace

}  // namespace th_test_disc_burner
