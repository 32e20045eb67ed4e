// Dividing and extracting open songs into new song descriptions: where each piece is cut,
// which level keeps what, where the markers go, and that what comes out reads back as the
// matching stretch of the original.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "SongFixtures.h"
#include "SourceReadTestUtil.h"
#include "file/SongRead.h"
#include "support/TestSupport.h"

namespace {

using songfix::makeSong;
using songfix::Range;
using songfix::rangesOf;
using Ranges = std::vector<Range>;
using Layout = std::vector<std::vector<Ranges>>;  // [section][track] -> pieces
using testsupport::TempDir;

// The time of a sample, half a sample in, so that rate x time truncates to the sample.
double timeOf(int64_t sample, double rate = 44100.0) { return (static_cast<double>(sample) + 0.5) / rate; }

class SongDividing : public ::testing::Test {
protected:
    void SetUp() override {
        songfix::writeWav(m_x, 1, 2000);
        songfix::writeWav(m_y, 2, 2000);
        songfix::writeWav(m_z, 3, 1000);
        // A track of two 1000-frame pieces that start inside their files.
        m_track = makeSong({{{{m_x, 200, 1200}, {m_y, 300, 1300}}}});
        ASSERT_TRUE(m_trackRead.OpenTrack(m_track->GetSectionPtr(0)->GetTrackPtr(0)));
        // A song of a mono section and a section of two mono tracks, 1000 frames each.
        m_song = makeSong({{{{m_x, 200, 1200}}}, {{{m_y, 300, 1300}}, {{m_z}}}});
        m_song->m_markers = {100, 500, 1000, 1500};
        ASSERT_TRUE(m_songRead.OpenSong(m_song.get(), false));
    }

    TempDir m_dir;
    const std::string m_x = m_dir.file("x.wav");
    const std::string m_y = m_dir.file("y.wav");
    const std::string m_z = m_dir.file("z.wav");
    std::unique_ptr<CPlaylistSong> m_track;
    std::unique_ptr<CPlaylistSong> m_song;
    CTrackRead m_trackRead;
    CSongRead m_songRead;
};

TEST_F(SongDividing, ATrackIsDividedAtTheSampleOfTheTime) {
    const Range x{m_x, 200, 1200};
    const Range y{m_y, 300, 1300};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double time;
        Ranges first;
        Ranges second;
    } const cases[] = {
        {"at the boundary", timeOf(1000), {x}, {y}},
        {"inside the second piece", timeOf(1500), {x, {m_y, 300, 800}}, {{m_y, 800, 1300}}},
        {"after the first sample", timeOf(1), {{m_x, 200, 201}}, {{m_x, 201, 1200}, y}},
        {"at 0", 0.0, {}, {x, y}},
        {"before the start", -3.0, {}, {x, y}},
        {"minus infinity", -inf, {}, {x, y}},
        {"at the end", timeOf(2000), {x, y}, {}},
        {"far beyond the end", 1e300, {x, y}, {}},
        {"infinity", inf, {x, y}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPlaylistTrack first;
        CPlaylistTrack second;
        first.CreateNewFile()->SetFile(L"old", 0, 1, 0);  // emptied first
        m_trackRead.DividePlaylist(&first, &second, c.time);
        EXPECT_EQ(rangesOf(&first), c.first);
        EXPECT_EQ(rangesOf(&second), c.second);
    }
    // A time that is not a number leaves both tracks as they were.
    CPlaylistTrack first;
    CPlaylistTrack second;
    first.CreateNewFile()->SetFile(L"old", 0, 1, 0);
    m_trackRead.DividePlaylist(&first, &second, std::nan(""));
    EXPECT_EQ(rangesOf(&first), (Ranges{{"old", 0, 1}}));
    EXPECT_EQ(second.GetNumFiles(), 0u);
}

TEST_F(SongDividing, ADsdTrackIsCutOnAByteBoundary) {
    dsdfixture::DsfFixture fixture;
    fixture.channels = dsdfixture::noiseChannels(2, 256);
    const std::string path = m_dir.file("dsd.dsf");
    ASSERT_TRUE(testsupport::writeFile(path, dsdfixture::buildDsf(fixture)));
    auto song = makeSong({{{{path}}}});
    CTrackRead track;
    ASSERT_TRUE(track.OpenTrack(song->GetSectionPtr(0)->GetTrackPtr(0)));
    for (const int64_t sample : {int64_t{8 * 100 + 5}, int64_t{8 * 100 + 7}, int64_t{8 * 100}}) {
        CPlaylistTrack first;
        CPlaylistTrack second;
        track.DividePlaylist(&first, &second, timeOf(sample, 2822400.0));
        EXPECT_EQ(rangesOf(&first), (Ranges{{path, 0, 800}})) << sample;
        EXPECT_EQ(rangesOf(&second), (Ranges{{path, 800, 2048}})) << sample;
    }
}

TEST_F(SongDividing, ASongIsDividedWithItsSectionsTracksAndMarkers) {
    const Range x{m_x, 200, 1200};
    const Range y{m_y, 300, 1300};
    const Range z{m_z, 0, 1000};  // an open end becomes the file's real end
    const Layout whole{{{x}}, {{y}, {z}}};
    struct Case {
        const char* name;
        double time;
        Layout first;
        Layout second;
        std::vector<uint64_t> firstMarkers;
        std::vector<uint64_t> secondMarkers;
    } const cases[] = {
        {"between the sections, on a marker", timeOf(1000), {{{x}}}, {{{y}, {z}}}, {100, 500}, {0, 500}},
        {"inside the second section", timeOf(1700),
         {{{x}}, {{{m_y, 300, 1000}}, {{m_z, 0, 700}}}},
         {{{{m_y, 1000, 1300}}, {{m_z, 700, 1000}}}},
         {100, 500, 1000, 1500},
         {}},
        {"inside the first section", timeOf(100), {{{{m_x, 200, 300}}}}, {{{{m_x, 300, 1200}}}, {{y}, {z}}},
         {}, {0, 400, 900, 1400}},
        {"at 0", 0.0, {}, whole, {}, {100, 500, 1000, 1500}},
        {"before the start", -1.0, {}, whole, {}, {100, 500, 1000, 1500}},
        {"at the end", timeOf(2000), whole, {}, {100, 500, 1000, 1500}, {}},
        {"infinity", std::numeric_limits<double>::infinity(), whole, {}, {100, 500, 1000, 1500}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPlaylistSong first;
        CPlaylistSong second;
        second.SetSongName(L"old");
        m_songRead.DividePlaylist(&first, &second, c.time);
        EXPECT_EQ(songfix::layoutOf(first), c.first);
        EXPECT_EQ(songfix::layoutOf(second), c.second);
        EXPECT_EQ(first.m_markers, c.firstMarkers);
        EXPECT_EQ(second.m_markers, c.secondMarkers);
        EXPECT_TRUE(second.GetSongName().empty());
    }
    // Not a number: both songs stay as they were.
    CPlaylistSong first;
    CPlaylistSong second;
    first.CopyAll(m_song.get());
    m_songRead.DividePlaylist(&first, &second, std::nan(""));
    EXPECT_EQ(first.GetNumSections(), 2u);
    EXPECT_EQ(first.m_markers.size(), 4u);
    EXPECT_EQ(second.GetNumSections(), 0u);
}

TEST_F(SongDividing, DividedSongsReadBackAsTheTwoStretchesOfTheOriginal) {
    m_songRead.SetCurSamplePosition(0);
    const auto original = filetest::readAllChannels(m_songRead, 777, 2);
    ASSERT_EQ(original.size(), 2u);
    ASSERT_EQ(original[0].size(), 2000u);
    for (const int64_t cut : {int64_t{1}, int64_t{999}, int64_t{1000}, int64_t{1001}, int64_t{1700}, int64_t{1999}}) {
        SCOPED_TRACE(cut);
        CPlaylistSong first;
        CPlaylistSong second;
        m_songRead.DividePlaylist(&first, &second, timeOf(cut));
        CSongRead a;
        CSongRead b;
        // Two buffers, as the original was read with: a mono part copies its channel.
        a.SetOutputBufferChannels(2);
        b.SetOutputBufferChannels(2);
        ASSERT_TRUE(a.OpenSong(&first, false));
        ASSERT_TRUE(b.OpenSong(&second, false));
        EXPECT_EQ(a.GetNumSamples(), cut);
        EXPECT_EQ(b.GetNumSamples(), 2000 - cut);
        auto joined = filetest::readAllChannels(a, 500, 2);
        const auto rest = filetest::readAllChannels(b, 300, 2);
        ASSERT_EQ(joined.size(), 2u);
        ASSERT_EQ(rest.size(), 2u);
        for (int c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), rest[c].begin(), rest[c].end());
        EXPECT_EQ(joined, original);
    }
}

// Two mono tracks of which the second ends first: the part after its end keeps both tracks,
// the ended one as a silent piece, so its channel reads silence in its own place rather than
// a copy of the other track; extracting that stretch does the same.
TEST_F(SongDividing, ATrackThatEndedEarlierStaysASilentChannel) {
    auto song = makeSong({{{{m_y, 0, 1000}}, {{m_z, 0, 600}}}});
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    CPlaylistSong first, second, extract;
    reader.DividePlaylist(&first, &second, timeOf(800));
    EXPECT_EQ(songfix::layoutOf(first), (Layout{{{{m_y, 0, 800}}, {{m_z, 0, 600}}}}));
    EXPECT_EQ(songfix::layoutOf(second), (Layout{{{{m_y, 800, 1000}}, {{m_z, 1000, -1}}}}));
    reader.ExtractPlaylist(&extract, 700, 900);
    EXPECT_EQ(songfix::layoutOf(extract), (Layout{{{{m_y, 700, 900}}, {{m_z, 1000, -1}}}}));
    for (const CPlaylistSong* part : {&second, &extract}) {
        CSongRead read;
        ASSERT_TRUE(read.OpenSong(part, false));
        EXPECT_EQ(read.GetNumChannels(), 2);
        const int64_t start = part == &second ? 800 : 700;
        ASSERT_EQ(read.GetNumSamples(), 1000 - start - (part == &second ? 0 : 100));
        const auto got = filetest::readAllChannels(read, 64);
        ASSERT_EQ(got.size(), 2u);
        for (size_t i = 0; i < got[0].size(); ++i) {
            ASSERT_EQ(got[0][i], songfix::sampleOf(2, start + int64_t(i), 0)) << i;
            ASSERT_EQ(got[1][i], 0) << i;
        }
    }
}

TEST_F(SongDividing, ExtractingKeepsTheStretchOfEveryLevel) {
    // [0, -1) of a track is the whole track, with explicit stops.
    CPlaylistTrack track;
    m_trackRead.ExtractPlaylist(&track, 0, -1);
    EXPECT_EQ(rangesOf(&track), (Ranges{{m_x, 200, 1200}, {m_y, 300, 1300}}));
    m_trackRead.ExtractPlaylist(&track, 1500, 20);  // a stop before the start: to the end
    EXPECT_EQ(rangesOf(&track), (Ranges{{m_y, 800, 1300}}));
    m_trackRead.ExtractPlaylist(&track, 500, 500);  // an empty stretch gives no piece
    EXPECT_EQ(rangesOf(&track), Ranges{});

    struct Case {
        const char* name;
        int64_t start;
        int64_t stop;
        Layout layout;
    } const cases[] = {
        {"a negative stop", 0, -1, {}},
        {"across the sections", 150, 1700, {{{{m_x, 350, 1200}}}, {{{m_y, 300, 1000}}, {{m_z, 0, 700}}}}},
        {"inside one piece", 10, 20, {{{{m_x, 210, 220}}}}},
        {"the second section only", 1000, 2000, {{{{m_y, 300, 1300}}, {{m_z, 0, 1000}}}}},
        {"an empty stretch", 500, 500, {}},
        {"everything and more", INT64_MIN, INT64_MAX,
         {{{{m_x, 200, 1200}}}, {{{m_y, 300, 1300}}, {{m_z, 0, 1000}}}}},
        {"beyond the end", 5000, 6000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPlaylistSong song;
        song.SetSongName(L"old");
        song.m_markers = {1};
        song.CreateNewSection();
        m_songRead.ExtractPlaylist(&song, c.start, c.stop);
        EXPECT_EQ(songfix::layoutOf(song), c.layout);
        EXPECT_TRUE(song.GetSongName().empty());
        EXPECT_TRUE(song.m_markers.empty());
    }

    // The extract reads back as the stretch of the original.
    m_songRead.SetCurSamplePosition(0);
    const auto original = filetest::readAllChannels(m_songRead, 1000, 2);
    CPlaylistSong part;
    m_songRead.ExtractPlaylist(&part, 150, 1700);
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(&part, false));
    const auto read = filetest::readAllChannels(reader, 333, 2);
    ASSERT_EQ(read.size(), 2u);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(read[c], std::vector<int32_t>(original[c].begin() + 150, original[c].begin() + 1700)) << c;
}

TEST_F(SongDividing, DividingAtTheMarkersGivesOneSongPerStretch) {
    struct Case {
        std::vector<uint64_t> markers;
        bool canDivide;
        std::vector<Ranges> songs;  // the one section's one track of each song
    } const cases[] = {
        {{0, 500, 500, 800}, true, {{{m_x, 200, 700}}, {{m_x, 700, 1000}}, {{m_x, 1000, 1200}}}},
        {{0, 1000}, false, {{{m_x, 200, 1200}}}},
        {{}, false, {{{m_x, 200, 1200}}}},
        {{999}, true, {{{m_x, 200, 1199}}, {{m_x, 1199, 1200}}}},
        // Markers beyond the end give no song without samples.
        {{500, 3000, 4000}, true, {{{m_x, 200, 700}}, {{m_x, 700, 1200}}}},
    };
    auto song = makeSong({{{{m_x, 200, 1200}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.markers));
        song->m_markers = c.markers;
        CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(song.get(), false));
        EXPECT_EQ(reader.CanDivideAllMarkers(), c.canDivide);
        CPlaylist playlist;
        playlist.CreateNewSong();
        reader.DivideAllMarkers(&playlist);
        ASSERT_EQ(playlist.GetNumSongs(), c.songs.size());
        for (unsigned i = 0; i < playlist.GetNumSongs(); ++i) {
            const CPlaylistSong* part = playlist.GetSongPtr(i);
            ASSERT_EQ(part->GetNumSections(), 1u) << i;
            EXPECT_EQ(rangesOf(part->GetSectionPtr(0)->GetTrackPtr(0)), c.songs[i]) << i;
            EXPECT_TRUE(part->m_markers.empty());
        }
    }
}

}  // namespace
