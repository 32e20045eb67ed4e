// Playlist groups: listing the tables of a file, unique names, creating, removing and renaming
// with their listener calls and the shown playlist, names no engine or user input may break.
#include <gtest/gtest.h>

#include "ModelsTestSupport.h"

using modelstest::Parameter;
using modelstest::Value;
using Tonehaven::PlaylistGroup;
using Names = std::vector<std::string>;

namespace {

// Logs every listener call with the group's names and shown index at that moment, and whether
// the playlist's table was still in the file.
struct Log : PlaylistGroup::Listener {
    explicit Log(std::vector<std::string>* out) : out(out) {}
    void note(const char* what, PlaylistGroup* g, TonehavenPlaylist* p)
    {
        std::vector<std::string> tables;
        TonehavenPlaylist::GetTableNames(g->getDatabasePath(), &tables);
        const bool inFile = std::find(tables.begin(), tables.end(), p->GetTableName()) != tables.end();
        const int shown = g->getCurrentPlaylist() ? g->indexOf(g->getCurrentPlaylist()->GetTableName()) : -1;
        out->push_back(std::string(what) + " " + p->GetTableName() + (inFile ? " in file" : " gone") +
                       " shown " + std::to_string(shown) + " of " + std::to_string(g->getNumPlaylists()));
    }
    void playlistAdded(PlaylistGroup* g, TonehavenPlaylist* p) override { note("added", g, p); }
    void playlistRenamed(PlaylistGroup* g, TonehavenPlaylist* p) override { note("renamed", g, p); }
    void playlistAboutToBeRemoved(PlaylistGroup* g, TonehavenPlaylist* p) override { note("removing", g, p); }
    void playlistRemoved(PlaylistGroup* g, TonehavenPlaylist* p) override { note("removed", g, p); }
    std::vector<std::string>* out;
};

class GroupTest : public modelstest::GroupFixture {
protected:
    // Every playlist object sits where its name is.
    void ExpectConsistent(PlaylistGroup& group)
    {
        const Names names = group.getNames();
        ASSERT_EQ(int(names.size()), group.getNumPlaylists());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(group.getPlaylist(int(i))->GetTableName(), names[i]);
        Names tables;
        TonehavenPlaylist::GetTableNames(group.getDatabasePath(), &tables);
        EXPECT_EQ(tables.size(), names.size());
    }
};

TEST_F(GroupTest, LibraryFirstThenTheOtherTablesInByteOrderAndAnEmptyDiscFile)
{
    for (const char* name : {"b", "Z", "a", "\xc3\xa9t\xc3\xa9"}) {
        TonehavenPlaylist table(name);
        table.OpenTable(dir.file("Tonehaven.db"), false);
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("TonehavenDisc.db"), std::string()));
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    PlaylistGroup& disc = Group("TonehavenDisc.db", "", 1);
    EXPECT_EQ(library.getNames(), (Names{"Library", "Z", "a", "b", "\xc3\xa9t\xc3\xa9"}));
    ExpectConsistent(library);
    EXPECT_EQ(disc.getNumPlaylists(), 0);
    EXPECT_EQ(disc.getCurrentPlaylist(), nullptr);
    EXPECT_EQ(library.indexOf("library"), -1);
    EXPECT_EQ(library.getPlaylist("A"), nullptr);
    EXPECT_TRUE(library.isCurrentGroup());
    EXPECT_FALSE(disc.isCurrentGroup());
    EXPECT_EQ(library.getCurrentPlaylist(), library.getPlaylist("Library"));
    EXPECT_TRUE(library.setCurrentPlaylist(library.getPlaylist("a")));
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 2);
    EXPECT_FALSE(disc.setCurrentPlaylist(library.getPlaylist("a")));
}

TEST_F(GroupTest, TablesOfAForeignLayoutArePassedOverAndLeftAsTheyAre)
{
    for (const char* name : {"Mix", "Zed"}) {
        TonehavenPlaylist table(name);
        table.OpenTable(dir.file("Tonehaven.db"), false);
    }
    // Another program's tables in the same file: one with an Id and other columns, one without.
    sqlite3("Tonehaven.db", "CREATE TABLE \"Notes\" (Id INTEGER PRIMARY KEY, Body TEXT, SongID INTEGER);"
                            "INSERT INTO \"Notes\" VALUES (7, 'keep me', 3);"
                            "CREATE TABLE \"Log\" (Line TEXT); INSERT INTO \"Log\" VALUES ('x');");
    const std::string before = sqlite3("Tonehaven.db", ".dump Notes") + sqlite3("Tonehaven.db", ".dump Log");
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    EXPECT_EQ(library.getNames(), (Names{"Library", "Mix", "Zed"}));
    EXPECT_EQ(library.getNumPlaylists(), 3);
    EXPECT_EQ(library.getPlaylist("Notes"), nullptr);
    EXPECT_EQ(sqlite3("Tonehaven.db", ".dump Notes") + sqlite3("Tonehaven.db", ".dump Log"), before);
    // Creating a playlist lists the names again, still without them.
    library.create("New");
    EXPECT_EQ(library.getNames(), (Names{"Library", "Mix", "New", "Zed"}));
    EXPECT_EQ(library.getPlaylist(2)->GetTableName(), "New");

    // A group without a selection to set cannot make a playlist current, and says so.
    PlaylistGroup unwired(dir.file("Tonehaven.db"), "Library");
    EXPECT_FALSE(unwired.setCurrentPlaylist(unwired.getPlaylist("Mix")));
}

TEST_F(GroupTest, CreateFindsFreeNamesWithoutRegardToCase)
{
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    PlaylistGroup& disc = Group("TonehavenDisc.db", "", 1);
    const std::pair<const char*, const char*> cases[] = {
        {"Rock", "Rock"}, {"Rock", "Rock 1"}, {"ROCK", "ROCK 2"}, {"library", "library 1"},
        // Names the engine keeps for itself, and the empty name, are changed: create never fails.
        {"sqlite_master", "_sqlite_master"}, {"SQLite_x", "_SQLite_x"}, {"", "Playlist"}, {"", "Playlist 1"},
        {"_sqlite_master", "_sqlite_master 1"},
    };
    for (const auto& [asked, given] : cases)
        EXPECT_EQ(library.create(asked)->GetTableName(), given) << asked;
    EXPECT_EQ(disc.create("library")->GetTableName(), "library");  // no fixed playlist there
    EXPECT_EQ(library.createName("rock", "ROCK 2"), "rock 2");      // passing over one name
    ExpectConsistent(library);
    Names tables;
    TonehavenPlaylist::GetTableNames(dir.file("Tonehaven.db"), &tables);
    EXPECT_EQ(tables, (Names{"Library", "Playlist", "Playlist 1", "ROCK 2", "Rock", "Rock 1", "_SQLite_x",
                             "_sqlite_master", "_sqlite_master 1", "library 1"}));
}

TEST_F(GroupTest, RenamesTakeFreeNamesMoveToTheirPlaceAndLeaveTheFixedPlaylist)
{
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    std::vector<std::string> log;
    Log listener(&log);
    library.addListener(&listener);
    for (const char* name : {"Jazz", "rock", "Pop"})
        library.create(name);
    log.clear();

    EXPECT_EQ(library.rename("Jazz", "Jazz"), "Jazz");
    EXPECT_EQ(library.rename("Library", "Everything"), "Library");
    EXPECT_EQ(library.rename("Nothing", "Something"), "");
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(library.rename("Jazz", "jazz"), "jazz");  // only the case: no number
    EXPECT_EQ(library.getNames(), (Names{"Library", "Pop", "jazz", "rock"}));
    EXPECT_EQ(library.rename("jazz", "Rock"), "Rock 1");
    EXPECT_EQ(library.rename("Rock 1", "Library"), "Library 1");
    EXPECT_EQ(library.getNames(), (Names{"Library", "Library 1", "Pop", "rock"}));
    EXPECT_EQ(log.size(), 3u);
    EXPECT_FALSE(library.remove("Library"));
    EXPECT_FALSE(library.remove("Missing"));
    ExpectConsistent(library);

    // Another group on the same file sees the same names.
    groups.push_back(std::make_unique<PlaylistGroup>(dir.file("Tonehaven.db"), "Library"));
    EXPECT_EQ(groups.back()->getNames(), library.getNames());
}

TEST_F(GroupTest, ListenersInOrderAndTheShownPlaylistFollowsRemovalsInTheShownGroup)
{
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    PlaylistGroup& disc = Group("TonehavenDisc.db", "", 1);
    std::vector<std::string> log;
    Log listener(&log);
    disc.addListener(&listener);
    for (const char* name : {"A", "B", "C", "D"})
        disc.create(name);
    EXPECT_EQ(log, (Names{"added A in file shown 0 of 1", "added B in file shown 0 of 2",
                          "added C in file shown 0 of 3", "added D in file shown 0 of 4"}));
    Parameter(SongListControlParameter::kID_SelectedDiskPlayList)->SetValue(2);  // C, and the disc group is shown
    ASSERT_TRUE(disc.isCurrentGroup());
    log.clear();

    EXPECT_TRUE(disc.remove("A"));  // before the shown one: the selection follows C
    EXPECT_EQ(log, (Names{"removing A in file shown 2 of 4", "removed A gone shown 1 of 3"}));
    EXPECT_TRUE(disc.remove("C"));  // the shown one: the one that moved into its place
    EXPECT_EQ(disc.getCurrentPlaylist()->GetTableName(), "D");
    EXPECT_TRUE(disc.remove("D"));  // the shown and last one: the new last
    EXPECT_EQ(disc.getCurrentPlaylist()->GetTableName(), "B");
    EXPECT_TRUE(disc.remove("B"));  // the only one: the selection stays
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedDiskPlayList), 0);
    EXPECT_EQ(disc.getNumPlaylists(), 0);

    // A group that is not shown keeps its selection.
    for (const char* name : {"P", "Q", "R"})
        library.create(name);
    library.setCurrentPlaylist(library.getPlaylist("R"));  // shows the library group again
    Parameter(SongListControlParameter::kID_IsDiskPlayList)->SetValue(1);
    library.remove("P");
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 3);
    library.rename("Q", "Z");
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 3);
}

TEST_F(GroupTest, TheShownPlaylistStaysShownAcrossRenames)
{
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    std::vector<std::string> log;
    Log listener(&log);
    for (const char* name : {"Jazz", "Pop", "Rock"})
        library.create(name);
    library.addListener(&listener);
    library.setCurrentPlaylist(library.getPlaylist("Rock"));
    EXPECT_EQ(library.rename("Jazz", "Zulu"), "Zulu");
    EXPECT_EQ(library.getCurrentPlaylist()->GetTableName(), "Rock");
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 2);
    EXPECT_EQ(library.rename("Rock", "Alpha"), "Alpha");  // the shown one itself
    EXPECT_EQ(Value(SongListControlParameter::kID_SelectedSongList), 1);
    EXPECT_EQ(log, (Names{"renamed Zulu in file shown 2 of 4", "renamed Alpha in file shown 1 of 4"}));
    ExpectConsistent(library);
}

TEST_F(GroupTest, HostileNamesAreCreatedRenamedListedAndRemovedLeavingTheLibraryAlone)
{
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    TonehavenPlaylistRecord song;
    song.Title = "kept";
    library.getPlaylist("Library")->WriteRecords(std::vector<TonehavenPlaylistRecord>{song});
    const std::string nfc = "Caf\xc3\xa9", nfd = "Cafe\xcc\x81";
    const Names hostile = {"a\"b",  "it's", "x\"; DROP TABLE \"Library\"; --", "x'; DROP TABLE Library; --",
                           "-- ;", std::string(1000, 'n'), nfc, nfd, "Library\" (x)"};
    for (const std::string& name : hostile)
        EXPECT_EQ(library.create(name)->GetTableName(), name);  // two playlists for the two Cafés
    EXPECT_EQ(library.getNumPlaylists(), int(hostile.size()) + 1);
    ExpectConsistent(library);
    for (const std::string& name : hostile) {
        const std::string renamed = library.rename(name, name + " 'again\"");
        EXPECT_EQ(renamed, name + " 'again\"");
        EXPECT_NE(library.getPlaylist(renamed), nullptr);
    }
    ExpectConsistent(library);
    for (const std::string& name : hostile)
        EXPECT_TRUE(library.remove(name + " 'again\"")) << name;
    EXPECT_EQ(library.getNames(), Names{"Library"});
    EXPECT_EQ(sqlite3("Tonehaven.db", ".tables"), "Library\n");
    EXPECT_EQ(sqlite3("Tonehaven.db", "SELECT Title FROM Library;"), "kept\n");
}

}  // namespace
