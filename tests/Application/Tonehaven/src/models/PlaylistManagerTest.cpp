// The playlist manager on real files in a per-user folder with a non-ASCII name, with the message
// loop run by the test: start-up, adding, inserting and deleting songs with their song IDs and
// play orders, metadata and ReplayGain, removal of playlists, the posting of what the message
// thread must do, and the invariants read back by sqlite3 after each operation.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "ManagerTestSupport.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/UndoableActionBase.h"
#include "models/AsyncFunctionCaller.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "module/SongInformationParameter.h"
#include "module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"

namespace {

using managertest::Song;
using managertest::Songs;
using Records = std::vector<TonehavenPlaylistRecord>;
using Refresh = SongListControlParameter::Refresh;
using Tonehaven::PlaylistManager;

// The lookup goes from address to ID to parameter, and callers use the result without a null
// check. The address therefore has to belong to a parameter that SetUp has already registered.
THParameter* Parameter(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// An edit of the library that changes nothing: what the undo history holds in these tests.
class NothingAction : public Tonehaven::UndoableActionBase {
public:
    // The playlist passed in is the action's target, and from it the command manager tells a disc
    // edit from a library edit. DiscEditsBypassTheUndoHistory relies on that.
    explicit NothingAction(TonehavenPlaylist* playlist) : UndoableActionBase(playlist) {}
    bool perform() override { return true; }
    bool undo() override { return true; }
};

class PlaylistManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This comes before the handlers are installed, because both of them check that they run
        // on the message thread, and that is the thread running the test.
        testsupport::useAsMessageThread();
        SongListControlParameter::setup();
        // Refreshes are counted by kind. The check inside the handler makes a refresh delivered on
        // a wrong thread fail whichever test caused it, even if that test never looks at the
        // counts.
        SongListControlParameter::setRefreshObserver([this](Refresh r) {
            EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
            ++refreshes[r];
        });
        SongInformationParameter::setRefreshHandler([this] {
            EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
            ++informationRefreshes;
        });
        // The folder is set before Load() opens the database, so the library files land in the
        // temporary directory. The folder itself is not created here, which leaves tests free to
        // fill it first.
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = Tonehaven::CommandManager::CreateInstance();
    }

    void TearDown() override
    {
        // Deliver what is still posted while the manager, the host and the handlers exist.
        // Otherwise a late message could arrive after they have been taken down.
        testsupport::pumpMessages(20);
        PlaylistManager::deleteInstance();
        // A test may have released the host itself and set the pointer to null, as the metadata
        // test does midway. The check prevents a second release.
        if (host)
            CTHHost::ReleaseInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        // Both handlers capture this fixture, which is destroyed after the test, so they must not
        // stay installed beyond it.
        SongListControlParameter::setRefreshObserver(nullptr);
        SongInformationParameter::setRefreshHandler(nullptr);
        PlaylistManager::setDatabaseFolder(juce::File());
    }

    // Loading is left to the test body rather than done in SetUp, so that a test can first put
    // prepared or damaged files into the folder.
    PlaylistManager& Load()
    {
        PlaylistManager* manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        return *manager;
    }

    std::string LibraryFile() const { return folder.getChildFile("Tonehaven.db").getFullPathName().toStdString(); }
    std::string DiscFile() const { return folder.getChildFile("TonehavenDisc.db").getFullPathName().toStdString(); }

    // The rows of a playlist ordered by play order, as sqlite3 reads them: "PlayOrder|SongID|Title".
    std::vector<std::string> Rows(const std::string& file, const std::string& table)
    {
        // Id breaks ties between equal play orders, so the rows come back in a fixed order even
        // from a table whose play orders are not distinct.
        const auto result = managertest::Sqlite3(
            file, "SELECT PlayOrder, SongID, Title FROM " + managertest::Quoted(table) + " ORDER BY PlayOrder, Id");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return managertest::Lines(result.output);
    }

    // InvariantFaults returns a text describing what it found, so an empty string means that the
    // library and disc files together hold to the rules.
    void ExpectInvariants() { EXPECT_EQ(managertest::InvariantFaults(LibraryFile(), DiscFile()), ""); }

    // A user playlist holding the named songs (added through the manager).
    TonehavenPlaylist* Playlist(const std::string& name, const std::vector<std::string>& songs)
    {
        // Songs the library does not have yet get their song IDs here. The IDs in the tests'
        // expectations therefore follow the order in which names first appear across successive
        // calls: after {"a", "b"}, a playlist of {"b", "c"} adds only c, as song 3.
        TonehavenPlaylist* playlist = PlaylistManager::getInstance()->getGroup(0)->create(name);
        Records records;
        for (const auto& song : songs)
            records.push_back(Song(song));
        PlaylistManager::getInstance()->addSongs(playlist, records, nullptr);
        return playlist;
    }

    void Show(int group, TonehavenPlaylist* playlist)
    {
        // Makes the playlist current and checks that the manager places it in the expected group.
        // The messages this causes are then delivered and the counts cleared, so a test counts
        // only the refreshes of its own later steps.
        PlaylistManager::getInstance()->setCurrentPlaylist(playlist);
        EXPECT_EQ(PlaylistManager::getInstance()->getCurrentPlaylistGroupIndex(), group);
        testsupport::pumpMessages(10);
        refreshes.clear();
    }

    testsupport::TempDir dir;
    // This must stay declared after dir, whose path its initialiser uses. The conversion with
    // fromUTF8 is needed because juce::String does not read a plain char pointer as UTF-8.
    juce::File folder{juce::String::fromUTF8((dir.path() + "/Tönehaven ライブラリ").c_str())};
    CTHHost* host = nullptr;
    Tonehaven::CommandManager* commands = nullptr;
    // Delivers what is posted, then starts the counts afresh.
    void ForgetRefreshes()
    {
        testsupport::pumpMessages(30);
        refreshes.clear();
        informationRefreshes = 0;
    }

    // Reading a missing kind through operator[] gives 0 but also adds an entry. Checks with
    // empty() must therefore come before such reads, or after a clear.
    std::map<Refresh, int> refreshes;
    int informationRefreshes = 0;
};

// --- start-up ---

TEST_F(PlaylistManagerTest, LoadOpensTheLibraryEmptiesTheDiscGroupAndContinuesTheSongIDs)
{
    // The files are prepared before the manager exists, so the folder has to be made here. The
    // block below ends the lives of both playlists before the manager opens the same files.
    folder.createDirectory();
    {
        TonehavenPlaylist library("Library");
        library.OpenTable(LibraryFile(), false);
        Records rows{Song("a"), Song("b"), Song("c")};
        // The highest ID stands in the middle row. A manager that took the last row's ID would
        // report 5, and one that counted rows would report 3; only the true maximum gives 17.
        rows[0].SongID = 3;
        rows[1].SongID = 17;
        rows[2].SongID = 5;
        library.WriteRecords(rows);
        TonehavenPlaylist disc("Disc A");
        disc.OpenTable(DiscFile(), false);
        disc.WriteRecords(Records{Song("track")});
    }
    PlaylistManager& manager = Load();
    EXPECT_EQ(manager.getLastSongID(), 17u);
    EXPECT_EQ(manager.getGroup(0)->getNumPlaylists(), 1);
    EXPECT_EQ(manager.getGroup(1)->getNumPlaylists(), 0);
    // The disc table written above must be gone from the file itself, not merely absent from the
    // group's list.
    EXPECT_EQ(managertest::Sqlite3(DiscFile(), ".tables").output, "");
    EXPECT_TRUE(folder.getChildFile("TonehavenPlayListInfo.db").existsAsFile());

    std::vector<Poco::UInt64> newIDs;
    Records added = Songs("new", 2);
    manager.addSongs(nullptr, added, &newIDs);
    // Numbering continues at 17 + 1. The gaps below 17 are not filled.
    EXPECT_EQ(newIDs, (std::vector<Poco::UInt64>{18, 19}));
}

TEST_F(PlaylistManagerTest, ADamagedOrForeignLibraryFailsClearlyAndIsLeftAsItWas)
{
    // The second case has the 16-byte SQLite header followed by 100 bytes of filler. Its zero byte
    // is appended separately because a string built from a literal ends at the first zero. Empty
    // bytes select the case whose file sqlite3 makes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not a database", std::string(8192, 'x')},
        {"truncated database", "SQLite format 3" + std::string(1, '\0') + std::string(100, '\x07')},
        {"foreign table", ""},  // made by sqlite3 below
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        folder.deleteRecursively();
        folder.createDirectory();
        if (bytes.empty())
            ASSERT_EQ(managertest::Sqlite3(LibraryFile(), "CREATE TABLE \"Library\"(Name TEXT, Size REAL);"
                                                         "INSERT INTO \"Library\" VALUES ('kept', 1.5);")
                          .exitCode,
                      0);
        else
            ASSERT_TRUE(testsupport::writeFile(LibraryFile(), bytes));
        // A disc file is present as well, so the comparison of names below also shows whether a
        // failed load removes it or leaves extra files beside it.
        ASSERT_TRUE(testsupport::writeFile(DiscFile(), std::string("disc file")));
        const auto before = testsupport::readFile(LibraryFile());
        const auto namesBefore = testsupport::namesIn(folder.getFullPathName().toStdString());

        PlaylistManager* manager = PlaylistManager::getInstance();
        // The load must throw this exception type with the library's full path in its message.
        // Returning normally is recorded as a failure, and the checks after the block still run.
        try {
            manager->loadDatabase();
            ADD_FAILURE() << "opened";
        } catch (const Brightwell::SQLiteDatabaseException& e) {
            EXPECT_NE(std::string(e.what()).find(LibraryFile()), std::string::npos) << e.what();
        }
        EXPECT_FALSE(manager->isLoaded());
        EXPECT_EQ(testsupport::readFile(LibraryFile()), before);
        EXPECT_EQ(testsupport::namesIn(folder.getFullPathName().toStdString()), namesBefore);
        // The instance is dropped so that the next case starts with a new manager rather than one
        // that has already failed to load.
        PlaylistManager::deleteInstance();
    }
}

// --- adding ---

TEST_F(PlaylistManagerTest, AddingToAUserPlaylistReusesLibrarySongsAndNumbersNewOnes)
{
    PlaylistManager& manager = Load();
    Records library{Song("a"), Song("b")};
    manager.addSongs(nullptr, library, nullptr);
    TonehavenPlaylist* library0 = manager.getLibraryPlaylist();
    // The library's title is made to differ from the one Song("a") carries. The later add can then
    // show which of the two ends up in the playlist row.
    library[0].Title = "A as the library has it";
    manager.writeMetadata(library0, library[0], false);

    TonehavenPlaylist* mix = Playlist("Mix", {"x"});
    Records more{Song("a"), Song("c")};
    std::vector<Poco::UInt64> newIDs;
    manager.addSongs(mix, more, &newIDs);
    // Only c is reported as new. The record for a was matched to the library by its file path and
    // took over song 1 with the library's title.
    EXPECT_EQ(newIDs, (std::vector<Poco::UInt64>{4}));  // a = 1, b = 2, x = 3
    EXPECT_EQ(more[0].SongID, 1u);
    EXPECT_EQ(more[0].Title, "A as the library has it");
    EXPECT_EQ(more[0].PlayOrder, 2u);
    EXPECT_EQ(more[1].PlayOrder, 3u);
    TonehavenPlaylistRecord row;
    // addSongs wrote the new row's Id back into the caller's record, and that Id is used here to
    // read the row again from the playlist.
    ASSERT_TRUE(mix->ReadRecord(&row, more[1].Id));
    EXPECT_EQ(row.Title, "c");
    EXPECT_EQ(Rows(LibraryFile(), "Library").size(), 4u);
    EXPECT_EQ(Rows(LibraryFile(), "Mix"),
              (std::vector<std::string>{"1|3|x", "2|1|A as the library has it", "3|4|c"}));
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, AddingAlwaysInsertsWhateverRowTheRecordsIDNames)
{
    PlaylistManager& manager = Load();
    Records library{Song("a"), Song("b")};
    manager.addSongs(nullptr, library, nullptr);
    // This snapshot of a and b is compared after the add, to show that neither row was overwritten
    // through a matching Id.
    const auto before = Rows(LibraryFile(), "Library");
    // Records read from another table carry that table's row IDs, which name library rows too.
    TonehavenPlaylist* mix = Playlist("Mix", {"c", "d"});
    Records fromMix;
    mix->ReadRecords(&fromMix);
    ASSERT_EQ(fromMix.size(), 2u);
    Records fresh{Song("e"), Song("f")};
    // Both new records carry row IDs already in use. If the add treated Id as the row to write, e
    // would replace a; instead each must get a row of its own.
    fresh[0].Id = library[0].Id;  // the library's own row of "a"
    fresh[1].Id = fromMix[1].Id;
    manager.addSongs(nullptr, fresh, nullptr);
    EXPECT_NE(fresh[0].Id, library[0].Id);
    const auto after = Rows(LibraryFile(), "Library");
    ASSERT_EQ(after.size(), 6u);
    // The library then holds six rows, a to f, of which the first two must equal the snapshot.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), before) << "a and b untouched";
    EXPECT_EQ(managertest::Sqlite3(LibraryFile(), "SELECT Title FROM Library ORDER BY Id").output, "a\nb\nc\nd\ne\nf\n");
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, EqualFilePathsInOneCallMakeOneLibrarySongAndTwoPlaylistRows)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* mix = Playlist("Mix", {});
    // Three records with two distinct paths: "same" becomes song 1 and "other" song 2, and the
    // third record reuses song 1. The playlist still gets three rows, with play orders 1 to 3.
    Records twice{Song("same"), Song("other"), Song("same")};
    std::vector<Poco::UInt64> newIDs;
    manager.addSongs(mix, twice, &newIDs);
    EXPECT_EQ(newIDs, (std::vector<Poco::UInt64>{1, 2}));
    EXPECT_EQ(twice[0].SongID, twice[2].SongID);
    EXPECT_NE(twice[0].Id, twice[2].Id);
    EXPECT_EQ(managertest::Sqlite3(LibraryFile(), "SELECT COUNT(*) FROM Library").output, "2\n");
    EXPECT_EQ(Rows(LibraryFile(), "Mix"), (std::vector<std::string>{"1|1|same", "2|2|other", "3|1|same"}));

    // Into the library itself: both records come back as the one library row.
    Records again{Song("third"), Song("third")};
    manager.addSongs(nullptr, again, &newIDs);
    // In the library a path has one row, so both records receive the same row Id. In the playlist
    // above, the repeated song had two different Ids.
    EXPECT_EQ(again[0].Id, again[1].Id);
    EXPECT_EQ(again[0].SongID, 3u);
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, AReturningSongKeepsItsIDAndTakesItsPendingReplayGain)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* mix = Playlist("Mix", {"a", "b"});
    TonehavenPlaylistRecord a;
    // The copy is taken before the delete, so it keeps the file path and song ID 1 with which the
    // song comes back later.
    ASSERT_TRUE(manager.getLibraryPlaylist()->GetRecordWithSongID(1, &a));
    manager.writeReplayGain(1, -3.5f, 0.9f, -4.0f, 0.95f);
    // Deleting the song keeps its ReplayGain as pending under its song ID, which is how -3.5 can
    // be read below. The playlist closes up as well: b moves from play order 2 to 1.
    manager.deleteSongsWithSongIDs({1});
    EXPECT_EQ(Rows(LibraryFile(), "Mix"), (std::vector<std::string>{"1|2|b"}));
    PlaylistManager::ReplayGain pending;
    ASSERT_TRUE(manager.getPendingReplayGain(1, &pending));
    EXPECT_EQ(pending.titleGain.value(), -3.5f);

    // Analysed after it left: the newer values wait instead.
    manager.writeReplayGain(1, -7.0f, 0.5f, -7.5f, 0.6f);
    // The row Id and the title gain are cleared so that the value seen after the add cannot have
    // come from the caller's record. It has to come from the pending values, where -7 has replaced
    // -3.5.
    a.Id = 0;
    a.TitleReplayGain.clear();
    Records back{a};
    std::vector<Poco::UInt64> newIDs;
    manager.addSongs(mix, back, &newIDs);
    // A returning song is not reported as new and does not advance the counter: the last ID stays
    // 2, given to b.
    EXPECT_TRUE(newIDs.empty());
    EXPECT_EQ(back[0].SongID, 1u);
    EXPECT_EQ(back[0].TitleReplayGain.value(), -7.0f);
    EXPECT_EQ(back[0].AlbumPeakLevel.value(), 0.6f);
    EXPECT_EQ(manager.getLastSongID(), 2u);
    // The pending entry is used up once its values are in the library row, so it cannot be applied
    // a second time over later edits.
    EXPECT_FALSE(manager.getPendingReplayGain(1, &pending));
    EXPECT_EQ(managertest::Sqlite3(LibraryFile(), "SELECT SongID, TitleReplayGain FROM Library WHERE SongID = 1").output,
              "1|-7.0\n");
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, ASongIDDifferingFromTheLibraryRowClearsTheUndoHistory)
{
    PlaylistManager& manager = Load();
    Playlist("Mix", {"a"});
    // Puts one undoable edit into the history, so that whether it survives shows if the history
    // was cleared.
    ASSERT_TRUE(commands->stackActionInUndoList(new NothingAction(manager.getLibraryPlaylist()), true, "Edit", false));
    ASSERT_TRUE(commands->getUndoManager().canUndo());

    TonehavenPlaylistRecord same = Song("a");
    same.SongID = 1;
    manager.addSong(nullptr, same, nullptr);
    EXPECT_TRUE(commands->getUndoManager().canUndo()) << "the same song ID keeps the history";

    // From an import thread: the history is cleared on the message thread, later.
    TonehavenPlaylistRecord stale = Song("a");
    stale.SongID = 99;
    // The join means the add has finished, yet the history is still there, because this thread has
    // not run its message loop since. Only the pumping below lets the clearing happen.
    std::thread([&] { manager.addSong(nullptr, stale, nullptr); }).join();
    // The record's 99 gives way to the library's own ID for the same file path.
    EXPECT_EQ(stale.SongID, 1u);
    EXPECT_TRUE(commands->getUndoManager().canUndo());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !commands->getUndoManager().canUndo(); }, 2000));
}

TEST_F(PlaylistManagerTest, DiscSongsStayInTheirPlaylistWithoutSongIDs)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* disc = manager.getGroup(1)->create("Disc");
    Records tracks = Songs("track", 3);
    manager.addSongs(disc, tracks, nullptr);
    Records more = Songs("track", 2, 3);
    std::vector<Poco::UInt64> newIDs;
    manager.addSongs(disc, more, &newIDs);
    EXPECT_TRUE(newIDs.empty());
    // Play orders continue after the three rows already there, giving 4 and 5. The song ID stays
    // 0, the value for a song without a library entry, and the library's own counter does not
    // move.
    EXPECT_EQ(more[0].PlayOrder, 4u);
    EXPECT_EQ(more[1].PlayOrder, 5u);
    EXPECT_EQ(more[1].SongID, 0u);
    EXPECT_EQ(Rows(DiscFile(), "Disc").size(), 5u);
    EXPECT_EQ(managertest::Sqlite3(LibraryFile(), "SELECT COUNT(*) FROM Library").output, "0\n");
    EXPECT_EQ(manager.getLastSongID(), 0u);
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, AnEmptyCallOnTheShownPlaylistStillRepublishesTheCountOnce)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* mix = Playlist("Mix", {"a"});
    TonehavenPlaylist* other = Playlist("Other", {});
    Show(0, mix);
    Records none;
    // Two of the three adds go to the shown playlist, one of them empty, and the third goes to a
    // playlist that is not shown. Together they must lead to a single count refresh.
    manager.addSongs(mix, none, nullptr);
    manager.addSongs(other, none, nullptr);
    Records one{Song("b")};
    manager.addSongs(mix, one, nullptr);
    EXPECT_TRUE(refreshes.empty()) << "republished on the message loop, not at once";
    testsupport::pumpMessages(30);
    EXPECT_EQ(refreshes[Refresh::SongCount], 1);
    EXPECT_EQ(Rows(LibraryFile(), "Other").size(), 0u);
}

// --- inserting and deleting ---

TEST_F(PlaylistManagerTest, DeletingAndInsertingKeepThePlayOrdersDense)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* six = Playlist("Six", {"1", "2", "3", "4", "5", "6"});
    std::vector<Poco::UInt64> ids;
    Records rows;
    six->ReadRecords(&rows);
    // The arguments are row Ids, not play orders. Rows 2 and 5 go, so songs 1, 3, 4 and 6 remain
    // and are renumbered 1 to 4.
    manager.deleteSongs(six, {Poco::UInt64(rows[1].Id), Poco::UInt64(rows[4].Id)});
    EXPECT_EQ(Rows(LibraryFile(), "Six"), (std::vector<std::string>{"1|1|1", "2|3|3", "3|4|4", "4|6|6"}));

    TonehavenPlaylist* five = Playlist("Five", {"1", "2", "3", "4", "5"});
    // A range whose start lies after its end deletes nothing. The next call shows that both ends
    // are included: 2 to 3 removes two rows, and songs 4 and 5 move up to places 2 and 3.
    manager.deleteSongsWithPlayOrderRange(five, 3, 2);
    EXPECT_EQ(Rows(LibraryFile(), "Five").size(), 5u);
    manager.deleteSongsWithPlayOrderRange(five, 2, 3);
    EXPECT_EQ(Rows(LibraryFile(), "Five"), (std::vector<std::string>{"1|1|1", "2|4|4", "3|5|5"}));

    TonehavenPlaylistRecord first, last;
    ASSERT_TRUE(manager.getLibraryPlaylist()->GetRecordWithSongID(2, &first));
    ASSERT_TRUE(manager.getLibraryPlaylist()->GetRecordWithSongID(3, &last));
    // Positions outside the playlist are clamped: 0 puts song 2 at place 1, and 100 puts song 3 at
    // the end, place 5. The caller's record receives the place actually used.
    manager.insertSong(five, 0, first);
    manager.insertSong(five, 100, last);
    EXPECT_EQ(first.PlayOrder, 1u);
    EXPECT_EQ(Rows(LibraryFile(), "Five"), (std::vector<std::string>{"1|2|2", "2|1|1", "3|4|4", "4|5|5", "5|3|3"}));
    Records two{first, last};
    // The two songs take places 3 and 4, and the rows that stood at 3 to 5 move to 5 to 7. The
    // playlist may hold the same song several times.
    manager.insertSongs(five, 3, two);
    EXPECT_EQ(Rows(LibraryFile(), "Five"),
              (std::vector<std::string>{"1|2|2", "2|1|1", "3|2|2", "4|3|3", "5|4|4", "6|5|5", "7|3|3"}));

    // The library is not ordered by these.
    manager.insertSong(manager.getLibraryPlaylist(), 1, first);
    manager.deleteSongsWithPlayOrderRange(manager.getLibraryPlaylist(), 1, 3);
    EXPECT_EQ(Rows(LibraryFile(), "Library").size(), 6u);
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, ALibraryDeleteReachesEveryUserPlaylistAndLeavesDiscsAlone)
{
    PlaylistManager& manager = Load();
    // The song IDs come out as a = 1, gone = 2, b = 3, c = 4, and later d = 5 and e = 6. Here
    // "gone" stands twice, so a delete that stopped at the first match would show.
    TonehavenPlaylist* one = Playlist("One", {"a", "gone", "b", "gone", "c"});
    Playlist("Two", {"gone", "d"});
    Playlist("Three", {"e"});
    TonehavenPlaylist* disc = manager.getGroup(1)->create("Disc");
    Records tracks{Song("gone")};
    manager.addSongs(disc, tracks, nullptr);
    Show(0, one);

    TonehavenPlaylistRecord gone;
    ASSERT_TRUE(manager.getLibraryPlaylist()->GetRecordWithSongID(2, &gone));
    ASSERT_EQ(gone.Title, "gone");
    // Written before the delete, so that the test can check afterwards that the values have moved
    // to the pending store.
    manager.writeReplayGain(2, -1.0f, 0.5f, -2.0f, 0.7f);
    // The row Id names one library row, while the playlists are reached through its song ID. The
    // disc's track of the same name has song ID 0 and stays.
    manager.deleteSongs(manager.getLibraryPlaylist(), {Poco::UInt64(gone.Id)});

    EXPECT_EQ(Rows(LibraryFile(), "One"), (std::vector<std::string>{"1|1|a", "2|3|b", "3|4|c"}));
    EXPECT_EQ(Rows(LibraryFile(), "Two"), (std::vector<std::string>{"1|5|d"}));
    EXPECT_EQ(Rows(LibraryFile(), "Three"), (std::vector<std::string>{"1|6|e"}));
    EXPECT_EQ(Rows(DiscFile(), "Disc"), (std::vector<std::string>{"1|0|gone"}));
    PlaylistManager::ReplayGain pending;
    ASSERT_TRUE(manager.getPendingReplayGain(2, &pending));
    EXPECT_EQ(pending.albumPeak.value(), 0.7f);
    testsupport::pumpMessages(30);
    // Rows vanish from several playlists, but the shown one is republished once.
    EXPECT_EQ(refreshes[Refresh::SongCount], 1);
    ExpectInvariants();
}

// --- metadata, ReplayGain, album key ---

TEST_F(PlaylistManagerTest, MetadataReachesEveryLibraryGroupTableBySongIDOnlyWithAHost)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* one = Playlist("One", {"a", "b"});
    Playlist("Two", {"b"});
    Records rows;
    one->ReadRecords(&rows);
    TonehavenPlaylistRecord b = rows[1];
    b.Title = "B edited";
    b.Gain = -6.0f;

    // The pointer is set to null as well, so that TearDown does not release the host again if the
    // test ends before a new one is made.
    CTHHost::ReleaseInstance();
    host = nullptr;
    EXPECT_FALSE(manager.writeMetadata(one, b, true)) << "nothing written without a host";
    // ReplayGain must be refused like the metadata. The query looks for a library row that has
    // both the old title and an empty gain.
    manager.writeReplayGain(2, -1.0f, 0.5f, -2.0f, 0.7f);
    EXPECT_EQ(managertest::Sqlite3(LibraryFile(), "SELECT COUNT(*) FROM Library WHERE Title = 'b' AND TitleReplayGain = ''")
                  .output,
              "1\n");

    host = CTHHost::CreateInstance();
    // The song about to be edited is made the current one, so that the write below has a playing
    // song whose controls must follow.
    host->SetPlayerCurrentSong(one, Poco::UInt64(rows[1].Id), false);
    ASSERT_EQ(host->GetCurrentSongID(), 2u);
    ForgetRefreshes();  // those of making the song current
    // The record carries the row Id from "One". The other two tables have rows of their own for
    // this song, so they can be reached only through song ID 2.
    EXPECT_TRUE(manager.writeMetadata(one, b, false));
    for (const char* table : {"Library", "One", "Two"})
        EXPECT_EQ(managertest::Sqlite3(LibraryFile(), std::string("SELECT Title FROM \"") + table + "\" WHERE SongID = 2")
                      .output,
                  "B edited\n")
            << table;
    EXPECT_EQ(Rows(LibraryFile(), "One"), (std::vector<std::string>{"1|1|a", "2|2|B edited"}));
    EXPECT_EQ(host->GetAppliedControls().Gain, -6.0f) << "the playing song's controls at once";
    EXPECT_EQ(informationRefreshes, 1);
    testsupport::pumpMessages(30);
    EXPECT_EQ(refreshes[Refresh::SongLines], 0) << "notify off";

    // The first value after the song ID is the title gain and the last is the album peak, as the
    // two columns read back from "Two" show.
    manager.writeReplayGain(2, -9.0f, 0.25f, -8.0f, 0.5f);
    EXPECT_EQ(managertest::Sqlite3(LibraryFile(), "SELECT TitleReplayGain, AlbumPeakLevel FROM Two").output, "-9.0|0.5\n");
    // Song 77 is not in the library, so its values wait as pending instead of being lost.
    manager.writeReplayGain(77, -9.0f, 0.25f, -8.0f, 0.5f);
    PlaylistManager::ReplayGain pending;
    EXPECT_TRUE(manager.getPendingReplayGain(77, &pending));
    ExpectInvariants();
}

TEST_F(PlaylistManagerTest, EditsFromAWorkerThreadRefreshTheHostOnTheMessageThread)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* disc = manager.getGroup(1)->create("Disc");
    Records tracks = Songs("track", 2);
    manager.addSongs(disc, tracks, nullptr);
    host->SetPlayerCurrentSong(disc, Poco::UInt64(tracks[1].Id), false);
    Show(1, disc);
    ForgetRefreshes();  // those of making the song current

    tracks[1].Gain = 3.0f;
    // The same edit is written twice from a worker. Neither write may touch the host there, which
    // the next two checks confirm before messages are pumped.
    std::thread([&] {
        manager.writeMetadata(disc, tracks, true);
        manager.writeMetadata(disc, tracks, true);
    }).join();
    EXPECT_EQ(host->GetAppliedControls().Gain, 0.0f);
    EXPECT_EQ(informationRefreshes, 0);
    testsupport::pumpMessages(50);
    EXPECT_EQ(host->GetAppliedControls().Gain, 3.0f);
    // The panel's refresh is posted once per write and not merged, whereas the list's refresh goes
    // through a caller that merges its triggers.
    EXPECT_EQ(informationRefreshes, 2);
    EXPECT_EQ(refreshes[Refresh::SongLines], 1) << "two triggers, one republish";
}

TEST_F(PlaylistManagerTest, AlbumKeys)
{
    TonehavenPlaylistRecord r = Song("x");
    r.FilePaths = managertest::FilePaths("/music/Földer A/01 x.flac");
    r.Album = "Kind of Blue";
    r.FileFormat = "FLAC";
    r.SampleRate = 44100;
    r.BitsPerSample = Poco::UInt16(16);
    // The key joins the folder, album, format, sample rate and bit depth with colons. The file
    // name is left out, so that tracks in one folder with equal facts share a key. An unset bit
    // depth counts as 0, as the next case shows.
    EXPECT_EQ(PlaylistManager::getAlbumSignature(r), juce::String::fromUTF8("/music/Földer A:Kind of Blue:FLAC:44100:16"));
    r.BitsPerSample.clear();
    r.SampleRate = 2822400;
    EXPECT_EQ(PlaylistManager::getAlbumSignature(r), juce::String::fromUTF8("/music/Földer A:Kind of Blue:FLAC:2822400:0"));
    EXPECT_EQ(PlaylistManager::getAlbumSignature(juce::File("/F/song.dsf"), "A", "T", 44100, 16), "/F:A:T:44100:16");

    Tonehaven::TrackInfo song(r, false);
    // The key of a song in memory uses its current text, so an edited album changes the key while
    // the record it was built from still says "Kind of Blue".
    song.setText(Tonehaven::TrackInfo::kAlbum, "Other", false);
    EXPECT_EQ(PlaylistManager::getAlbumSignature(song), juce::String::fromUTF8("/music/Földer A:Other:FLAC:2822400:0"));
}

TEST_F(PlaylistManagerTest, QueriesOfRowsSelectionAndNames)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* mix = Playlist("Mix", {"a", "c", "b", "a"});
    Records rows;
    mix->ReadRecords(&rows);
    std::vector<Poco::UInt64> songs;
    // The playlist's songs are a = 1, c = 2, b = 3 and a = 1 again. The unknown row 999 is skipped
    // and the second hit on song 1 dropped, leaving 1 and 2 in order of first appearance.
    manager.convertRecordIDToSongID(mix, {Poco::UInt64(rows[3].Id), 999, Poco::UInt64(rows[1].Id),
                                          Poco::UInt64(rows[0].Id)}, songs);
    EXPECT_EQ(songs, (std::vector<Poco::UInt64>{1, 2}));
    EXPECT_EQ(manager.convertRecordIDToSongID(mix, Poco::UInt64(rows[2].Id)), 3u);
    // For a single row, 0 stands for not found.
    EXPECT_EQ(manager.convertRecordIDToSongID(mix, 999), 0u);

    Show(0, mix);
    // Sorted by title downwards, the rows run c, b, a, a. The selected a, c and b must come back
    // as c, b, a: in shown order, not in the order of selection.
    mix->SortByTitle(Brightwell::SQLiteDatabase::SortOrderDescending);
    SongListControlParameter::selectedRecordIDs = {Poco::UInt64(rows[0].Id), Poco::UInt64(rows[1].Id),
                                                   Poco::UInt64(rows[2].Id)};
    std::vector<Poco::UInt64> selected;
    manager.getSortedSelectedIDs(selected);
    EXPECT_EQ(selected, (std::vector<Poco::UInt64>{Poco::UInt64(rows[1].Id), Poco::UInt64(rows[2].Id),
                                                   Poco::UInt64(rows[0].Id)}));
    // The selection is static and would outlast this test. Without one, the next query still
    // returns the whole playlist.
    SongListControlParameter::selectedRecordIDs.clear();
    std::vector<Poco::UInt64> all;
    manager.getSortedIDsInCurrentPlaylist(all);
    EXPECT_EQ(all.size(), 4u);

    // A rename keeps the playlist object, so pointers to it stay usable and it remains the current
    // playlist.
    EXPECT_EQ(manager.renamePlaylist(mix, "Renamed"), "Renamed");
    EXPECT_EQ(manager.getCurrentPlaylist(), mix);
    // This playlist belongs to no group, so renaming it is refused with an empty name.
    TonehavenPlaylist stray("Stray");
    EXPECT_EQ(manager.renamePlaylist(&stray, "Other"), "");
    EXPECT_EQ(manager.getGroupForPlaylist(&stray), nullptr);
    testsupport::pumpMessages(30);
    EXPECT_EQ(refreshes[Refresh::SongListNames], 1);
}

// --- removing playlists ---

TEST_F(PlaylistManagerTest, RemovingTheLastShownDiscFallsBackToTheLibrary)
{
    PlaylistManager& manager = Load();
    Playlist("Mix", {"a"});
    // The parameter must start at 1; otherwise its value of 0 after the removal would prove
    // nothing.
    Parameter(SongListControlParameter::kID_SelectedSongList)->SetValue(1);
    TonehavenPlaylist* disc = manager.getGroup(1)->create("Disc");
    Show(1, disc);
    // The fallback is checked before messages are pumped: on the message thread it happens inside
    // remove(). Only the refresh of the disc count comes later, through the loop.
    ASSERT_TRUE(manager.getGroup(1)->remove("Disc"));
    EXPECT_EQ(Parameter(SongListControlParameter::kID_SelectedSongList)->GetValue().intValue, 0);
    EXPECT_EQ(manager.getCurrentPlaylistGroupIndex(), 0);
    EXPECT_EQ(manager.getCurrentPlaylist(), manager.getLibraryPlaylist());
    testsupport::pumpMessages(30);
    EXPECT_EQ(refreshes[Refresh::DiskPlayListCount], 1);
}

TEST_F(PlaylistManagerTest, RemovingTheHostsPlaylistMovesTheHostToTheShownPlaylist)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* mix = Playlist("Mix", {"a", "b"});
    TonehavenPlaylist* shown = Playlist("Shown", {"c", "d"});
    Records rows;
    mix->ReadRecords(&rows);
    // The host plays from "Mix" while another playlist is shown. That makes the removal hit the
    // host's playlist and not the current one.
    host->SetPlayerCurrentSong(mix, Poco::UInt64(rows[1].Id), false);
    host->SetPlayerStatus(CTHHost::kPlaying);
    Show(0, shown);

    ASSERT_TRUE(manager.getGroup(0)->remove("Mix"));
    EXPECT_EQ(host->GetCurrentPlaylist(), shown);
    // The host takes the first song of the shown playlist, c, which has ID 3 after a and b. It
    // ends up paused rather than playing on with a song nobody chose.
    EXPECT_EQ(host->GetCurrentSongID(), 3u);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);

    // From the disc loader's thread, onto an empty shown playlist: on the message thread.
    TonehavenPlaylist* disc = manager.getGroup(1)->create("Disc");
    Records tracks{Song("t")};
    manager.addSongs(disc, tracks, nullptr);
    TonehavenPlaylist* empty = Playlist("Empty", {});
    Show(0, empty);
    host->SetPlayerCurrentSong(disc, Poco::UInt64(tracks[0].Id), false);
    std::thread([&] { manager.getGroup(1)->remove("Disc"); }).join();
    // The pointer is merely compared here, not followed, since its playlist has already been
    // removed.
    EXPECT_EQ(host->GetCurrentPlaylist(), disc) << "posted, not done on the loader's thread";
    testsupport::pumpMessages(50);
    EXPECT_EQ(host->GetCurrentPlaylist(), empty);
    // The shown playlist has no rows, so there is no song to take over: the record ID becomes 0
    // and the player stops instead of pausing.
    EXPECT_EQ(host->GetCurrentRecordID(), 0u);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
}

// --- the callers and the command manager ---

TEST_F(PlaylistManagerTest, ManyTriggersFromManyThreadsGiveOneCallOnTheMessageThread)
{
    std::atomic<int> calls{0};
    Tonehaven::AsyncFunctionCaller caller([&] {
        EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
        ++calls;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                caller.triggerAsyncUpdate();
        });
    for (auto& t : threads)
        t.join();
    // The 400 triggers have all been made, but this thread was busy starting and joining the
    // others and has not run its message loop, so nothing can have been called yet.
    EXPECT_EQ(calls.load(), 0);
    testsupport::pumpMessages(50);
    EXPECT_EQ(calls.load(), 1);
    {
        // The block destroys the caller while its trigger is still undelivered. Pumping afterwards
        // must not run the function, so the count stays at 1.
        Tonehaven::AsyncFunctionCaller dropped([&] { ++calls; });
        dropped.triggerAsyncUpdate();
    }
    testsupport::pumpMessages(30);
    EXPECT_EQ(calls.load(), 1) << "a caller deleted before delivery calls nothing";
}

TEST_F(PlaylistManagerTest, DiscEditsBypassTheUndoHistory)
{
    PlaylistManager& manager = Load();
    TonehavenPlaylist* disc = manager.getGroup(1)->create("Disc");
    auto* first = new NothingAction(disc);
    EXPECT_TRUE(first->targetIsDisc());
    EXPECT_TRUE(commands->stackActionInUndoList(first, true, "Edit", false));
    // With false as the second argument the action joins the previous one, so the count is 2. The
    // next call passes true and starts afresh, which brings it back to 1.
    EXPECT_TRUE(commands->stackActionInUndoList(new NothingAction(disc), false, "", false));
    EXPECT_EQ(commands->getNumDiscActions(), 2);
    EXPECT_TRUE(commands->stackActionInUndoList(new NothingAction(disc), true, "Edit", false));
    EXPECT_EQ(commands->getNumDiscActions(), 1);
    EXPECT_FALSE(commands->getUndoManager().canUndo());

    // The same kind of action on the library does enter the history, and its text becomes the undo
    // description.
    auto* library = new NothingAction(manager.getLibraryPlaylist());
    EXPECT_EQ(library->getTargetPlaylist(), manager.getLibraryPlaylist());
    EXPECT_TRUE(commands->stackActionInUndoList(library, true, "Edit", false));
    EXPECT_TRUE(commands->getUndoManager().canUndo());
    EXPECT_EQ(commands->getUndoManager().getUndoDescription(), "Edit");
}

}  // namespace
