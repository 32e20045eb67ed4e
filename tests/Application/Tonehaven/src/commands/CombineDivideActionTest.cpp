// Combining, channel linking and dividing songs with undo and redo: the rows written, the
// player kept on the same moment, and the audio of the new songs against sox and ffprobe.
#include "SongEditTestSupport.h"
#include "commands/UndoableAction/DivideSongActions.h"
#include "commands/UndoableAction/SongAggregationActions.h"

namespace {

using namespace actiontest;
using namespace Tonehaven;
using Titles = std::vector<std::string>;
using Markers = std::vector<Poco::UInt64>;

Markers MarkersOf(const TonehavenPlaylistRecord& r)
{
    Markers m;
    r.ColumnStringToDataArray(r.Markers, &m);
    return m;
}

void SetMarkers(TonehavenPlaylistRecord& r, const Markers& m) { r.DataContainerToColumnString(m, &r.Markers); }

std::string FileOf(const TonehavenPlaylistRecord& r)
{
    return Tonehaven::TrackInfo::deserializePrimaryAudioFile(juce::String::fromUTF8(r.FilePaths.c_str()))
        .getFullPathName()
        .toStdString();
}

class CombineDivideActionTest : public SongEditFixture {
protected:
    // The first channel of ffmpeg's decode of a file.
    std::vector<int32_t> PeerChannel(const std::string& path, int channels, int channel = 0)
    {
        return testsupport::deinterleave(testsupport::ffmpegDecodeS32(path), channels)[std::size_t(channel)];
    }
    std::string Sox(const std::string& args, const std::string& out, const std::string& effects = "")
    {
        testsupport::runOrFail("sox " + args + " " + testsupport::shellQuote(File(out)) + " " + effects);
        return File(out);
    }
};

TEST_F(CombineDivideActionTest, CombineInTheLibraryPlaysOnShiftsMarkersAndUndoesToTheSameMoment)
{
    Records songs{AudioSong("Eins", 10), AudioSong("Zwei", 20), AudioSong("Drei", 30)};
    SetMarkers(songs[0], {1000});
    SetMarkers(songs[1], {4000});
    SetMarkers(songs[2], {16000});
    songs[0].TitleReplayGain = -3.0f;
    songs[0].TitlePeakLevel = 0.5f;
    songs[1].TitleReplayGain = -5.0f;
    songs[1].TitlePeakLevel = 0.9f;
    for (auto& s : songs)
        s.Album = "Live at Home";
    songs[0].AlbumReplayGain = -4.0f;
    songs[0].AlbumPeakLevel = 0.95f;
    songs[0].FadeOutType = 1;
    songs[0].FadeOutTime = 1.0f;
    songs[2].FadeOutType = 2;
    songs[2].FadeOutTime = 3.0f;
    const Records rows = Add(nullptr, songs);
    const std::string before = DumpRows();

    Select(library, rows);
    Play(library, Poco::UInt64(rows[1].Id), 5.0);
    auto* combine = new CombineSongAction();
    ASSERT_TRUE(Stack(combine));
    const Poco::UInt64 newID = combine->getNewSongID();
    ASSERT_NE(newID, 0u);
    const TonehavenPlaylistRecord made = Library(newID);
    EXPECT_EQ(made.Title, "Eins.1");
    EXPECT_EQ(MarkersOf(made), (Markers{1000, 80000 + 4000, 240000 + 16000}));
    EXPECT_EQ(made.FadeOutType, 2);
    EXPECT_FLOAT_EQ(made.FadeOutTime, 3.0f);
    EXPECT_EQ(made.TotalTime, "00:01:00");
    EXPECT_FLOAT_EQ(made.TitleReplayGain.value(), -5.0f);
    EXPECT_FLOAT_EQ(made.TitlePeakLevel.value(), 0.9f);
    EXPECT_FLOAT_EQ(made.AlbumReplayGain.value(), -4.0f);
    EXPECT_FLOAT_EQ(made.AlbumPeakLevel.value(), 0.95f);
    EXPECT_EQ(Column("Library", "Title").size(), 4u);
    EXPECT_EQ(host->GetCurrentSongID(), newID);
    EXPECT_DOUBLE_EQ(transport.time, 15.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);

    // The new song reads as sox's concatenation of the three files, as long as ffprobe says.
    const std::string joined = Sox(testsupport::shellQuote(FileOf(rows[0])) + " " + testsupport::shellQuote(FileOf(rows[1])) +
                                       " " + testsupport::shellQuote(FileOf(rows[2])),
                                   "joined.wav");
    const auto ours = ReadSong(made);
    EXPECT_TRUE(ours[0] == PeerChannel(joined, 1));
    EXPECT_NEAR(double(ours[0].size()) / kRate, ProbeSeconds(joined), 1e-3);

    transport.time = 35.0;
    ASSERT_TRUE(Undo());
    EXPECT_EQ(host->GetCurrentSongID(), rows[2].SongID);
    EXPECT_DOUBLE_EQ(transport.time, 5.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    EXPECT_EQ(DumpRows(), before);

    ASSERT_TRUE(Redo());
    EXPECT_EQ(combine->getNewSongID(), newID);
    EXPECT_EQ(Library(newID).Title, "Eins.1");
    ExpectInvariants();
}

TEST_F(CombineDivideActionTest, CombineInAPlaylistCollapsesTheEntriesAndUndoPutsThemBack)
{
    const Records lib = Add(nullptr, {AudioSong("x", 1), AudioSong("A", 2), AudioSong("B", 3), AudioSong("C", 1),
                                      AudioSong("y", 1), AudioSong("S1", 1, 2), AudioSong("S2", 2, 2)});
    TonehavenPlaylist* live = manager->getGroup(0)->create("Live");
    Records rows = Add(live, {lib[0], lib[1], lib[2], lib[3], lib[4]});
    const auto libraryBefore = Column("Library", "*");
    const auto liveBefore = Column("Live", "SongID, Title, PlayOrder");
    const std::string dumpBefore = DumpRows();

    Select(live, {rows[1], rows[2], rows[3]});
    auto* combine = new CombineSongAction();
    ASSERT_TRUE(Stack(combine));
    EXPECT_EQ(Column("Live", "Title"), (Titles{"x", "A.1", "y"}));
    EXPECT_EQ(Column("Live", "PlayOrder"), (Titles{"1", "2", "3"}));
    // Mono songs: the files follow one another in the one track.
    CPlaylistSong song;
    ASSERT_TRUE(TrackInfo::deserializeSong(juce::String::fromUTF8(Library(combine->getNewSongID()).FilePaths.c_str()), song));
    ASSERT_EQ(song.GetNumSections(), 1u);
    ASSERT_EQ(song.GetSectionPtr(0)->GetNumTracks(), 1u);
    EXPECT_EQ(song.GetSectionPtr(0)->GetTrackPtr(0)->GetNumFiles(), 3u);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Live", "SongID, Title, PlayOrder"), liveBefore);
    EXPECT_EQ(Column("Library", "*"), libraryBefore);
    // The entries are back under their own row IDs: the file is as it was, row for row.
    EXPECT_EQ(DumpRows(), dumpBefore);
    TonehavenPlaylistRecord back;
    ASSERT_TRUE(live->ReadRecord(&back, rows[2].Id));
    EXPECT_EQ(back.Title, "B");
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Column("Live", "Title"), (Titles{"x", "A.1", "y"}));

    // Songs of more channels append sections.
    Select(library, {lib[5], lib[6]});
    auto* stereo = new CombineSongAction();
    ASSERT_TRUE(Stack(stereo));
    ASSERT_TRUE(TrackInfo::deserializeSong(juce::String::fromUTF8(Library(stereo->getNewSongID()).FilePaths.c_str()), song));
    EXPECT_EQ(song.GetNumSections(), 2u);
    EXPECT_EQ(Library(stereo->getNewSongID()).TotalTime, "00:00:03");
    ExpectInvariants();
}

TEST_F(CombineDivideActionTest, LinkingTwoMonoSongsGivesOneStereoSongPlayingOn)
{
    Records songs{AudioSong("Links", 180), AudioSong("Rechts", 185)};
    songs[0].Balance = 0.5f;
    const Records rows = Add(nullptr, songs);
    Select(library, rows);
    Play(library, Poco::UInt64(rows[0].Id), 42.0);
    auto* link = new ChannelLinkAction();
    ASSERT_TRUE(Stack(link));
    const TonehavenPlaylistRecord made = Library(link->getNewSongID());
    EXPECT_EQ(made.Title, "Links.1");
    EXPECT_EQ(made.NumChannels, 2);
    EXPECT_EQ(made.Balance, 0.0f);
    EXPECT_EQ(made.TotalTime, "00:03:05");
    EXPECT_EQ(host->GetCurrentSongID(), made.SongID);
    EXPECT_DOUBLE_EQ(transport.time, 42.0);

    // Each channel is its file, as sox merges them.
    const std::string merged =
        Sox("-M " + testsupport::shellQuote(FileOf(rows[0])) + " " + testsupport::shellQuote(FileOf(rows[1])), "merged.wav");
    const auto ours = ReadSong(made);
    ASSERT_EQ(ours.size(), 2u);
    const std::size_t common = 180 * kRate;
    for (int c = 0; c < 2; ++c) {
        auto peer = PeerChannel(merged, 2, c);
        ASSERT_GE(peer.size(), common);
        ASSERT_GE(ours[std::size_t(c)].size(), common);
        EXPECT_TRUE(std::equal(peer.begin(), peer.begin() + std::ptrdiff_t(common), ours[std::size_t(c)].begin())) << c;
    }
    ASSERT_TRUE(Undo());
    EXPECT_EQ(host->GetCurrentSongID(), rows[0].SongID);
    EXPECT_DOUBLE_EQ(transport.time, 42.0);
}

TEST_F(CombineDivideActionTest, MissingFilesDamagedPathsUnreadableRowsAndGonePlaylistsAreRefused)
{
    TonehavenPlaylistRecord missing = AudioSong("Fehlt", 2);
    missing.FilePaths = managertest::FilePaths(File("nicht da.wav"));
    TonehavenPlaylistRecord damaged = AudioSong("Kaputt", 2);
    damaged.FilePaths = "<FileInfo><Section><Track><File><FilePath";
    const Records rows = Add(nullptr, {AudioSong("Gut", 2), missing, damaged, AudioSong("Auch gut", 2)});
    TonehavenPlaylist* gone = manager->getGroup(0)->create("Weg");
    const Records goneRows = Add(gone, {rows[0], rows[3]});
    const std::string before = DumpRows();

    struct Case {
        const char* name;
        TonehavenPlaylist* playlist;
        Records selection;
    };
    TonehavenPlaylistRecord unreadable = rows[0];
    unreadable.Id = 999999;
    for (const Case& c : {Case{"missing", library, {rows[0], rows[1]}}, Case{"damaged", library, {rows[2], rows[3]}},
                          Case{"unreadable", library, {rows[0], unreadable}}}) {
        Select(c.playlist, c.selection);
        EXPECT_FALSE(Stack(new CombineSongAction())) << c.name;
        EXPECT_FALSE(Stack(new ChannelLinkAction())) << c.name;
    }
    EXPECT_FALSE(Stack(new DivideSongAction(library, Poco::UInt64(rows[1].Id), 1.0)));
    EXPECT_FALSE(Stack(new DivideSongAction(library, Poco::UInt64(rows[2].Id), 1.0)));
    // Dividing at 0, past the end, or at markers when there are none inside.
    EXPECT_FALSE(Stack(new DivideSongAction(library, Poco::UInt64(rows[0].Id), 0.0)));
    EXPECT_FALSE(Stack(new DivideSongAction(library, Poco::UInt64(rows[0].Id), 5.0)));
    EXPECT_FALSE(Stack(new DivideAtMarksAction(library, Poco::UInt64(rows[0].Id))));

    Select(gone, goneRows);
    auto* combine = new CombineSongAction();
    auto* divide = new DivideSongAction(gone, Poco::UInt64(goneRows[0].Id), 1.0);
    ASSERT_TRUE(manager->getGroup(0)->remove("Weg"));
    const std::string withoutPlaylist = DumpRows();
    EXPECT_FALSE(Stack(combine));
    EXPECT_FALSE(Stack(divide));
    EXPECT_EQ(DumpRows(), withoutPlaylist);
    EXPECT_NE(before, withoutPlaylist);
    EXPECT_EQ(NumUndoSteps(), 0);
}

TEST_F(CombineDivideActionTest, DivideAtTheTimeWhilePlayingKeepsTheMomentAndUndoComesBack)
{
    TonehavenPlaylistRecord source = AudioSong("Take", 60);
    SetMarkers(source, {10 * kRate, 30 * kRate, 50 * kRate});
    source.FadeInType = 1;
    source.FadeInTime = 2.0f;
    const Records lib = Add(nullptr, {AudioSong("vor", 1), source, AudioSong("nach", 1)});
    TonehavenPlaylist* set = manager->getGroup(0)->create("Set");
    const Records rows = Add(set, lib);
    const auto libraryBefore = Column("Library", "*");
    const std::string dumpBefore = DumpRows();

    Play(set, Poco::UInt64(rows[1].Id), 35.0);
    auto* divide = new DivideSongAction(set, Poco::UInt64(rows[1].Id), 20.0);
    ASSERT_TRUE(Stack(divide));
    EXPECT_EQ(Column("Set", "Title"), (Titles{"vor", "Take.1", "Take.2", "nach"}));
    const auto ids = divide->getPieceSongIDs();
    ASSERT_EQ(ids.size(), 2u);
    const auto first = Library(ids[0]);
    const auto second = Library(ids[1]);
    EXPECT_EQ(MarkersOf(first), (Markers{10 * kRate}));
    EXPECT_EQ(MarkersOf(second), (Markers{10 * kRate, 30 * kRate}));
    EXPECT_EQ(first.FadeInType, 1);
    EXPECT_EQ(second.FadeInType, 0);
    EXPECT_EQ(host->GetCurrentSongID(), ids[1]);
    EXPECT_DOUBLE_EQ(transport.time, 15.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);

    // The pieces read as sox trims of the file, as long as ffprobe says.
    const std::string whole = FileOf(lib[1]);
    const std::string head = Sox(testsupport::shellQuote(whole), "head.wav", "trim 0 20");
    const std::string tail = Sox(testsupport::shellQuote(whole), "tail.wav", "trim 20");
    const auto headOurs = ReadSong(first);
    const auto tailOurs = ReadSong(second);
    EXPECT_TRUE(headOurs[0] == PeerChannel(head, 1));
    EXPECT_TRUE(tailOurs[0] == PeerChannel(tail, 1));
    EXPECT_NEAR(divide->getPieceDurations()[0], ProbeSeconds(head), 1e-3);
    EXPECT_NEAR(divide->getPieceDurations()[1], ProbeSeconds(tail), 1e-3);

    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Set", "Title"), (Titles{"vor", "Take", "nach"}));
    EXPECT_EQ(Column("Library", "*"), libraryBefore);
    EXPECT_EQ(DumpRows(), dumpBefore) << "the entry is back under its own row ID";
    EXPECT_EQ(host->GetCurrentSongID(), lib[1].SongID);
    EXPECT_DOUBLE_EQ(transport.time, 35.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);

    ASSERT_TRUE(Redo());
    ASSERT_EQ(divide->getPieceSongIDs().size(), 2u);
    EXPECT_NE(divide->getPieceSongIDs()[0], ids[0]);
    EXPECT_NE(divide->getPieceSongIDs()[1], ids[1]);
    ExpectInvariants();
}

TEST_F(CombineDivideActionTest, DivideAtMarkersGivesPiecesWithoutEmptyOnesAndFadesOnlyAtTheEnds)
{
    TonehavenPlaylistRecord source = AudioSong("Suite", 60);
    SetMarkers(source, {0, 10 * kRate, 25 * kRate, 40 * kRate, 60 * kRate});
    source.FadeInType = 1;
    source.FadeInTime = 2.0f;
    source.FadeOutType = 2;
    source.FadeOutTime = 4.0f;
    const Records rows = Add(nullptr, {source});
    const std::string before = DumpRows();

    auto* divide = new DivideAtMarksAction(library, Poco::UInt64(rows[0].Id));
    ASSERT_TRUE(Stack(divide));
    const auto ids = divide->getPieceSongIDs();
    ASSERT_EQ(ids.size(), 4u);
    const std::vector<std::string> totals{"00:00:10", "00:00:15", "00:00:15", "00:00:20"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto piece = Library(ids[i]);
        EXPECT_EQ(piece.Title, "Suite." + std::to_string(i + 1));
        EXPECT_EQ(piece.TotalTime, totals[i]);
        EXPECT_TRUE(MarkersOf(piece).empty());
        EXPECT_EQ(piece.FadeInType, i == 0 ? 1 : 0) << i;
        EXPECT_EQ(piece.FadeOutType, i == 3 ? 2 : 0) << i;
    }
    EXPECT_EQ(Column("Library", "Title").size(), 5u);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(DumpRows(), before);
    ASSERT_TRUE(Redo());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_NE(divide->getPieceSongIDs()[i], ids[i]);

    // A disc song is divided in its disc playlist only, and the edit stays out of the history.
    const int steps = NumUndoSteps();
    TonehavenPlaylist* disc = manager->getGroup(1)->create("Disc");
    const Records discRows = Add(disc, {source});
    const auto libraryBefore = Column("Library", "*");
    ASSERT_TRUE(Stack(new DivideAtMarksAction(disc, Poco::UInt64(discRows[0].Id))));
    EXPECT_EQ(Column("Disc", "Title", true), (Titles{"Suite.1", "Suite.2", "Suite.3", "Suite.4"}));
    EXPECT_EQ(Column("Disc", "SongID", true), (Titles{"0", "0", "0", "0"}));
    EXPECT_EQ(Column("Library", "*"), libraryBefore);
    EXPECT_EQ(NumUndoSteps(), steps);
    ExpectInvariants();
}

TEST_F(CombineDivideActionTest, UndoWhoseRowsAreGoneChangesNothing)
{
    const Records lib = Add(nullptr, {AudioSong("A", 2), AudioSong("B", 2), AudioSong("L", 4)});
    TonehavenPlaylist* live = manager->getGroup(0)->create("Live");
    const Records rows = Add(live, lib);

    Select(live, {rows[0], rows[1]});
    auto* combine = new CombineSongAction();
    ASSERT_TRUE(Stack(combine));
    auto* divide = new DivideSongAction(live, Poco::UInt64(RowIDs(live)[1]), 1.0);
    ASSERT_TRUE(Stack(divide));
    // The combined song leaves the library (and with it the playlist); one piece leaves too.
    manager->deleteSongsWithSongIDs({combine->getNewSongID(), divide->getAddedSongIDs().back()});
    const std::string before = DumpRows();
    EXPECT_FALSE(divide->undo());
    EXPECT_FALSE(combine->undo());
    EXPECT_EQ(DumpRows(), before);
    ExpectInvariants();
}

}  // namespace
