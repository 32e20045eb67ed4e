// Creating, removing and renaming playlists, adding songs to a playlist and taking back an
// import, with undo and redo, read back through sqlite3.
#include <atomic>
#include <chrono>
#include <thread>

#include "SongEditTestSupport.h"
#include "commands/UndoableAction/ImportAction.h"
#include "commands/UndoableAction/PlaylistActions.h"

namespace {

using namespace actiontest;
using namespace Tonehaven;
using Titles = std::vector<std::string>;

class PlaylistImportActionTest : public SongEditFixture {
protected:
    // Looks only in the manager's first group; a negative index means the name is not there.
    bool Exists(const std::string& name) { return manager->getGroup(0)->indexOf(name) >= 0; }
    // Gives an empty name when no playlist is current, so a comparison fails instead of following
    // a null pointer.
    std::string Shown() { return manager->getCurrentPlaylist() ? manager->getCurrentPlaylist()->GetTableName() : ""; }
};

TEST_F(PlaylistImportActionTest, CreateNumbersATakenNameShowsItAndUndoes)
{
    Playlist(0, "Live", {"a"});
    // The test keeps the pointer and reads the action after stacking it, so it must not delete it
    // here.
    auto* create = new CreatePlaylistAction("Live");
    ASSERT_TRUE(Stack(create));
    // The action reports the name it really made, not the one asked for.
    EXPECT_EQ(create->getName(), "Live 1");
    EXPECT_EQ(Shown(), "Live 1");
    ASSERT_TRUE(Undo());
    EXPECT_FALSE(Exists("Live 1"));
    EXPECT_TRUE(Exists("Live"));
    ASSERT_TRUE(Redo());
    EXPECT_TRUE(Exists("Live 1"));
    EXPECT_EQ(Shown(), "Live 1");
}

TEST_F(PlaylistImportActionTest, RemoveAndUndoBringBackRowsRowIDsAndPlayOrdersUnderTheNameReallyMade)
{
    TonehavenPlaylist* jazz = Playlist(0, "Jazz", {"a", "b", "c", "a"});
    manager->deleteSongs(jazz, {RowIDs(jazz)[1]});  // row IDs with a gap
    const std::string before = DumpRows();
    auto* remove = new RemovePlaylistAction("Jazz");
    ASSERT_TRUE(Stack(remove));
    EXPECT_FALSE(Exists("Jazz"));
    ASSERT_TRUE(Undo());
    // The whole dump is compared, so rows that came back renumbered, without the gap, would show
    // up.
    EXPECT_EQ(DumpRows(), before);

    // Another playlist takes the name meanwhile: undo makes "Jazz 1", and redo removes that one.
    ASSERT_TRUE(Redo());
    Playlist(0, "Jazz", {"z"});
    ASSERT_TRUE(Undo());
    // The action has to take over the name undo really made. With the old name, the redo below
    // would remove the other playlist, the one holding "z".
    EXPECT_EQ(remove->getName(), "Jazz 1");
    EXPECT_EQ(Column("Jazz 1", "Title"), (Titles{"a", "c", "a"}));
    ASSERT_TRUE(Redo());
    EXPECT_FALSE(Exists("Jazz 1"));
    EXPECT_EQ(Column("Jazz", "Title"), (Titles{"z"}));
    // The library itself cannot be removed, and the action is refused.
    EXPECT_FALSE(Stack(new RemovePlaylistAction("Library")));
    ExpectInvariants();
}

TEST_F(PlaylistImportActionTest, RenameToATakenNameIsNumberedAndUndoGivesTheOldNameBack)
{
    TonehavenPlaylist* jazz = Playlist(0, "Jazz", {"a"});
    Playlist(0, "Live", {"b"});
    // Differs from the existing "Live" only in case and still counts as taken.
    auto* rename = new RenamePlaylistAction(jazz, "LIVE");
    ASSERT_TRUE(Stack(rename));
    EXPECT_EQ(rename->getNewName(), "LIVE 1");
    EXPECT_FALSE(Exists("Jazz"));
    ASSERT_TRUE(Undo());
    EXPECT_TRUE(Exists("Jazz"));
    EXPECT_FALSE(Exists("LIVE 1"));
    EXPECT_EQ(Column("Jazz", "Title"), (Titles{"a"}));
    ASSERT_TRUE(Redo());
    EXPECT_TRUE(Exists("LIVE 1"));
}

TEST_F(PlaylistImportActionTest, AddSongAppendsAfterTheLastRowAndUndoRemovesExactlyThose)
{
    // Ten rows take the play orders to two digits. The next one is 10 + 1 = 11; a maximum compared
    // as text would pick 9 and give 10.
    TonehavenPlaylist* ten = Playlist(0, "Ten", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    TonehavenPlaylist* source = Playlist(0, "Source", {"x", "y", "x"});
    const std::string before = DumpRows();
    const auto ids = RowIDs(source);
    auto* add = new AddSongAction(source, {ids[0], ids[1], ids[2]}, ten);
    ASSERT_TRUE(Stack(add));
    EXPECT_EQ(add->getFirstPlayOrder(), 11u);
    // Three songs from 11 on end at 13. The song that is twice in the source is added twice.
    EXPECT_EQ(Column("Ten", "PlayOrder").back(), "13");
    EXPECT_EQ(Column("Ten", "Title"), (Titles{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "x", "y", "x"}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(DumpRows(), before);
    // None of the rows in the source: nothing to add, and true.
    EXPECT_TRUE(Stack(new AddSongAction(source, {999999}, ten)));
    // A song the library lost refuses the whole add.
    auto* lost = new AddSongAction(source, {ids[0], ids[1]}, ten);
    // The song IDs are known before the action is stacked, so the test can delete one of the songs
    // in between.
    ASSERT_EQ(lost->getSongIDs().size(), 2u);
    manager->deleteSongsWithSongIDs({lost->getSongIDs()[1]});
    // Taken after the deletion, so the comparison below sees only what the add did: the song that
    // still exists must not be added on its own.
    const std::string withoutY = DumpRows();
    EXPECT_FALSE(Stack(lost));
    EXPECT_EQ(DumpRows(), withoutY);
    ExpectInvariants();
}

class ImportActionTest : public PlaylistImportActionTest {
protected:
    // Stacks an import into the playlist and imports the songs in one batch.
    ImportAction* Import(TonehavenPlaylist* destination, Records songs)
    {
        auto* import = new ImportAction(destination);
        // The action goes on the undo list before any song is written, which is what lets an undo
        // arrive while an import is still running.
        EXPECT_TRUE(commands->stackActionInUndoList(import, true, "Action_AddAudioFiles", false));
        EXPECT_TRUE(import->importSongs(songs));
        import->notifyImportCompletion();
        return import;
    }
};

TEST_F(ImportActionTest, UndoIntoTheLibraryRemovesOnlyTheCreatedSongsAndRedoGivesThemBack)
{
    Add(nullptr, managertest::Songs("old", 2));
    const std::string before = DumpRows();
    // "old1" is in the library already, so only two of the three songs are created, and undo may
    // remove only those two.
    auto* import = Import(library, {managertest::Song("old1"), managertest::Song("new0"), managertest::Song("new1")});
    const auto ids = import->getNewSongIDs();
    ASSERT_EQ(ids.size(), 2u);
    // Written after the import: undo has to keep the rows as they are when it removes them, or
    // redo would lose these values.
    manager->writeReplayGain(ids[0], -6.5f, 0.75f, -7.0f, 0.8f);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(DumpRows(), before);
    ASSERT_TRUE(Redo());
    // Looked up by the IDs from before the undo, so redo must give the songs their old IDs back.
    EXPECT_EQ(Library(ids[0]).Title, "new0");
    EXPECT_EQ(Library(ids[1]).Title, "new1");
    EXPECT_FLOAT_EQ(Library(ids[0]).TitleReplayGain.value(), -6.5f);
    EXPECT_FLOAT_EQ(Library(ids[0]).AlbumPeakLevel.value(), 0.8f);
    EXPECT_EQ(Column("Library", "Title").size(), 4u);
    ExpectInvariants();
}

TEST_F(ImportActionTest, UndoIntoAPlaylistTakesEveryAppendedRowAndRedoReplacesNoLibraryRow)
{
    Add(nullptr, managertest::Songs("old", 3));
    TonehavenPlaylist* mix = manager->getGroup(0)->create("Mix");
    const std::string before = DumpRows();
    // The playlist's row IDs 1 and 2 are also the library row IDs of old0 and old1.
    auto* import = Import(mix, {managertest::Song("new0"), managertest::Song("old2")});
    // Only "new0" is new to the library, yet both songs get a row in the playlist. Undo must take
    // both rows but leave "old2" in the library.
    EXPECT_EQ(import->getNewSongIDs().size(), 1u);
    EXPECT_EQ(Column("Mix", "Title"), (Titles{"new0", "old2"}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(DumpRows(), before);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Column("Mix", "Title"), (Titles{"new0", "old2"}));
    // Redo that used the playlist's row IDs in the library would have overwritten "old0" and
    // "old1" here.
    EXPECT_EQ(Column("Library", "Title"), (Titles{"old0", "old1", "old2", "new0"}));
    EXPECT_EQ(Library(import->getNewSongIDs()[0]).Title, "new0");

    // Rows the user adds after the import are not the import's.
    Add(mix, {managertest::Song("later")});
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Mix", "Title"), (Titles{"later"}));
    ASSERT_TRUE(Redo());
    // Redo appends behind the row added meanwhile, so the imported rows now stand elsewhere, and
    // the next undo has to find them there.
    EXPECT_EQ(Column("Mix", "Title"), (Titles{"later", "new0", "old2"}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Mix", "Title"), (Titles{"later"}));
    ExpectInvariants();
}

TEST_F(ImportActionTest, UndoWhileAnImportedSongPlaysMovesTheHostPaused)
{
    Add(nullptr, managertest::Songs("old", 2));
    auto* import = Import(library, managertest::Songs("new", 2));
    const auto rows = RowIDs(library);
    ASSERT_EQ(rows.size(), 4u);
    // The rows are old0, old1, new0 and new1, so this plays "new0", which the undo removes.
    Play(library, rows[2], 3.0);
    ASSERT_EQ(host->GetCurrentSongID(), import->getNewSongIDs()[0]);
    ASSERT_TRUE(Undo());
    // The host goes to "old1", the nearest row before the removed ones.
    EXPECT_EQ(host->GetCurrentRecordID(), rows[1]);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
}

TEST_F(ImportActionTest, UndoWhileTheImportRunsStopsItAndTakesBackWhatItWrote)
{
    Add(nullptr, managertest::Songs("old", 2));
    TonehavenPlaylist* mix = manager->getGroup(0)->create("Mix");
    // A row that was in the playlist before the import and must outlast the undo.
    Add(mix, {managertest::Song("old0")});
    const std::string before = DumpRows();
    auto* import = new ImportAction(mix);
    ASSERT_TRUE(commands->stackActionInUndoList(import, true, "Action_AddAudioFiles", false));
    std::atomic<int> batches{0};
    std::atomic<bool> refused{false};
    // The import goes on until the undo stops it (a minute at most, should it never stop): a
    // fixed number of batches could all be written before a loaded machine runs the undo.
    std::thread job([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int b = 0; std::chrono::steady_clock::now() < deadline; ++b) {
            // Each batch starts five songs further on, so no song comes twice and every accepted
            // batch creates five.
            auto songs = managertest::Songs("new", 5, b * 5);
            if (!import->importSongs(songs)) {
                refused = true;
                break;
            }
            // Counts accepted batches only; the refused one leaves the loop before this.
            ++batches;
        }
        import->notifyImportCompletion();
    });
    // Makes sure there are written batches to take back when the undo starts.
    while (batches < 3)
        std::this_thread::yield();
    // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends
    // the whole program.
    EXPECT_TRUE(Undo());
    // From here on nothing else writes, so the dump and the counts below hold still.
    job.join();
    EXPECT_TRUE(refused.load()) << "the import ran on after the undo: " << batches.load() << " batches";
    EXPECT_TRUE(import->isStopped());
    EXPECT_EQ(DumpRows(), before);
    const auto imported = import->getNewSongIDs().size();
    // The undo keeps the list of created songs, as redo needs all of them, and no accepted batch
    // may be missing from it.
    EXPECT_EQ(imported, std::size_t(batches.load()) * 5);
    ASSERT_TRUE(Redo());
    // Two old songs in the library and one old row in the playlist, each plus everything imported.
    EXPECT_EQ(Column("Library", "Title").size(), 2 + imported);
    EXPECT_EQ(Column("Mix", "Title").size(), 1 + imported);
    ExpectInvariants();
}

}  // namespace
