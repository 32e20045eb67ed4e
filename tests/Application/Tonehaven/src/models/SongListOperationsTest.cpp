// The song list's operations, the side bar and the two context menus on a real library in a
// per-user folder: every change is one undo step with its name, what sqlite3 reads after each
// step and after the undo, and the requests that must change nothing.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "ManagerTestSupport.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"

namespace th_test_tonehaven_models_song_list_operations {

namespace {

using Records = std::vector<TonehavenPlaylistRecord>;
using Strings = std::vector<std::string>;
using SLCP = SongListControlParameter;
using Tonehaven::PlaylistManager;

THParameter* Parameter(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
void SetInt(const std::string& address, int value) { Parameter(address)->SetValue(ParameterValue(value)); }
void SetText(const std::string& address, const std::string& text)
{
    Parameter(address)->SetValue(ParameterValue(text.c_str()));
}
void Execute(const std::string& address) { Parameter(address)->Execute(); }
std::string L(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

class SongListOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        SLCP::setup();
        SideBarParameter::setup();
        SongContextMenuParameter::setup();
        PlaylistContextMenuParameter::setup();
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = Tonehaven::CommandManager::CreateInstance();
        PlaylistManager::getInstance()->loadDatabase();
        SetInt(SLCP::kID_WindowSize, 20);
    }
    void TearDown() override
    {
        testsupport::pumpMessages(20);
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
    }

    std::string LibraryFile() const { return folder.getChildFile("Tonehaven.db").getFullPathName().toStdString(); }
    Strings Sql(const std::string& sql)
    {
        const auto result = managertest::Sqlite3(LibraryFile(), sql);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return managertest::Lines(result.output);
    }
    // The titles of a playlist in play order, as sqlite3 reads them.
    Strings Order(const std::string& table)
    {
        return Sql("SELECT Title FROM " + managertest::Quoted(table) + " ORDER BY PlayOrder, Id");
    }
    Strings Tables() { return Sql("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"); }
    std::string Dump() { return managertest::Sqlite3(LibraryFile(), ".dump").output; }

    TonehavenPlaylist* Playlist(const std::string& name, int songs)
    {
        TonehavenPlaylist* playlist = PlaylistManager::getInstance()->getGroup(0)->create(name);
        Records records = managertest::Songs("s", songs);
        PlaylistManager::getInstance()->addSongs(playlist, records, nullptr);
        return playlist;
    }
    // Shows library playlist n as the interface selects it.
    void Show(int n)
    {
        SetInt(SLCP::kID_IsDiskPlayList, 0);
        SetInt(SLCP::kID_SelectedSongList, n);
        testsupport::pumpMessages(10);
        PlaylistManager::getInstance()->setCurrentPlaylist(PlaylistManager::getInstance()->getGroup(0)->getPlaylist(n));
        testsupport::pumpMessages(10);
    }
    void Select(std::initializer_list<int> songNumbers)
    {
        SetInt(SLCP::kID_SetSelectedSong, -1);
        for (int n : songNumbers)
            SetInt(SLCP::kID_AddSelectedSong, n);
    }
    int UndoCount() { return commands->getUndoDescriptions().size(); }
    std::string LastStep() { return commands->getUndoDescription().toStdString(); }

    testsupport::TempDir dir;
    juce::File folder{juce::String::fromUTF8((dir.path() + "/Tönehaven ライブラリ").c_str())};
    CTHHost* host = nullptr;
    Tonehaven::CommandManager* commands = nullptr;
};

// Ten songs s0 .. s9 in a playlist. Songs are moved to the play order computed from the song
// number p and the play-order sort, as sqlite3 reads the rows; the undo gives the file back.
TEST_F(SongListOperationsTest, MovingFollowsThePlayOrderSortAndIsRefusedOtherwise)
{
    Playlist("Mix", 10);
    Show(1);
    const std::string start = Dump();
    struct Case {
        int descending;
        std::initializer_list<int> selected;  // song numbers of the view
        int p;
        Strings order;
    };
    const Case cases[] = {
        // ascending, p = 7: position 8, before s7
        {0, {1, 2}, 7, {"s0", "s3", "s4", "s5", "s6", "s1", "s2", "s7", "s8", "s9"}},
        // descending, p = 7: position 4, before s3 (view 1, 2 are s8, s7)
        {1, {1, 2}, 7, {"s0", "s1", "s2", "s7", "s8", "s3", "s4", "s5", "s6", "s9"}},
        // p = -1: the end ascending, the start descending
        {0, {1, 2}, -1, {"s0", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s1", "s2"}},
        {1, {1, 2}, -1, {"s7", "s8", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("descending " + std::to_string(c.descending) + " p " + std::to_string(c.p));
        SetInt(SLCP::kID_SortByPlayOrder, c.descending);
        EXPECT_EQ(SLCP::getLastSort(), c.descending);
        Select(c.selected);
        const int before = UndoCount();
        SetInt(SLCP::kID_MoveSelectedSong, c.p);
        EXPECT_EQ(Order("Mix"), c.order);
        EXPECT_EQ(UndoCount(), before + 1);
        EXPECT_EQ(LastStep(), L("Action_RearrangeSongs"));
        EXPECT_EQ(SLCP::getSelectedRecordIDs().size(), 2u);  // the selection survives
        commands->undo();
        EXPECT_EQ(Dump(), start);
    }

    // Refused: after another sort, with no selection, in the all-songs list.
    const int before = UndoCount();
    SetInt(SLCP::kID_SortByArtist, 0);
    EXPECT_EQ(SLCP::getLastSort(), 2);
    Select({1, 2});
    SetInt(SLCP::kID_MoveSelectedSong, 7);
    SetInt(SLCP::kID_SortByPlayOrder, 0);
    Select({});
    SetInt(SLCP::kID_MoveSelectedSong, 7);
    Show(0);
    SetInt(SLCP::kID_SortByPlayOrder, 0);
    Select({1, 2});
    SetInt(SLCP::kID_MoveSelectedSong, 7);
    EXPECT_EQ(UndoCount(), before);
    EXPECT_EQ(Dump(), start);
}

// Keywords are values matched literally: "100%" and "_" find only themselves, and a keyword
// shaped as SQL is only text. The seven sorts leave their kind in lastSort.
TEST_F(SongListOperationsTest, SearchMatchesLiterallyAndSortsSetTheLastSort)
{
    TonehavenPlaylist* mix = PlaylistManager::getInstance()->getGroup(0)->create("Mix");
    Records records;
    for (const char* title : {"100% Pure", "1000 Pure", "a_b", "axb", "Plain"}) {
        records.push_back(managertest::Song(title));
        records.back().Artist = std::string("by ") + title;
    }
    PlaylistManager::getInstance()->addSongs(mix, records, nullptr);
    Show(1);
    struct Case {
        int type;
        const char* keyword;
        int count;
    };
    for (const Case& c : {Case{1, "100%", 1}, Case{1, "_", 1}, Case{0, "_", 1}, Case{2, "by a", 2}, Case{3, "a", 0},
                          Case{0, "x\"; DROP TABLE \"Library", 0}, Case{0, "", 5}, Case{1, "Pure", 2}}) {
        SCOPED_TRACE(c.keyword);
        SetInt(SLCP::kID_SearchType, c.type);
        SetText(SLCP::kID_SearchKeyword, c.keyword);
        EXPECT_EQ(Parameter(SLCP::kID_NumOfSong)->GetValue().intValue, c.count);
    }
    const std::pair<const std::string*, int> sorts[] = {
        {&SLCP::kID_SortByTitle, 2}, {&SLCP::kID_SortByArtist, 2}, {&SLCP::kID_SortByAlbum, 2},
        {&SLCP::kID_SortByTime, 2},  {&SLCP::kID_SortByGenre, 2},  {&SLCP::kID_SortByFormat, 2}};
    for (const auto& [address, kind] : sorts) {
        SetInt(SLCP::kID_SortByPlayOrder, 1);
        ASSERT_EQ(SLCP::getLastSort(), 1);
        SetInt(*address, 1);
        EXPECT_EQ(SLCP::getLastSort(), kind) << *address;
    }
    // The title field of the first line follows the sort; the search for "Pure" stays on.
    const auto firstTitle = [] {
        std::string line = Parameter(SLCP::kID_SongLine(0))->GetValue().stringValue;
        for (int field = 0; field < 4; ++field)
            line = line.substr(line.find('\x1e') + 1);
        return line.substr(0, line.find('\x1e'));
    };
    SetInt(SLCP::kID_SortByTitle, 0);
    EXPECT_EQ(firstTitle(), "100% Pure");
    SetInt(SLCP::kID_SortByTitle, 1);
    EXPECT_EQ(firstTitle(), "1000 Pure");
    EXPECT_EQ(Parameter(SLCP::kID_NumOfSong)->GetValue().intValue, 2);
    // Searches that match as many rows as the one before still show their own rows.
    for (const auto& [keyword, title] : {std::pair{"Plain", "Plain"}, std::pair{"axb", "axb"}, std::pair{"a_b", "a_b"}}) {
        SetText(SLCP::kID_SearchKeyword, keyword);
        EXPECT_EQ(Parameter(SLCP::kID_NumOfSong)->GetValue().intValue, 1);
        EXPECT_EQ(firstTitle(), title);
    }
    SetText(SLCP::kID_SearchKeyword, "Pure");
    EXPECT_EQ(Tables(), (Strings{"Library", "Mix", "sqlite_sequence"}));
}

// Remove clears the selection, crop keeps it; select-all and invert honour the search; the
// addition goes to library playlist n + 1. Each is one undo step with its name.
TEST_F(SongListOperationsTest, RemoveCropSelectAllInvertAndAddAreUndoSteps)
{
    Playlist("Mix", 6);
    PlaylistManager::getInstance()->getGroup(0)->create("Target");
    Show(1);
    SetInt(SLCP::kID_SortByPlayOrder, 0);
    // The undo puts removed rows back under new row IDs: the play orders are what must return.
    const Strings all{"s0", "s1", "s2", "s3", "s4", "s5"};

    SetText(SLCP::kID_SearchKeyword, "s1");  // only s1 matches
    Select({0});
    SLCP::invertSelectedSongs();
    EXPECT_TRUE(SLCP::getSelectedRecordIDs().empty());
    SLCP::selectAllSongs();
    EXPECT_EQ(SLCP::getSelectedRecordIDs().size(), 1u);
    SetText(SLCP::kID_SearchKeyword, "");
    Select({0, 2});
    SLCP::invertSelectedSongs();
    EXPECT_EQ(SLCP::getSelectedRecordIDs().size(), 4u);

    Select({0, 2});
    EXPECT_TRUE(SLCP::cropSelectedSongs());
    EXPECT_EQ(LastStep(), L("Menu_Item_CropSongs"));
    EXPECT_EQ(Order("Mix"), (Strings{"s0", "s2"}));
    EXPECT_EQ(SLCP::getSelectedRecordIDs().size(), 2u);
    commands->undo();
    EXPECT_EQ(Order("Mix"), all);
    EXPECT_EQ(Order("Target"), Strings{});

    Select({1});
    EXPECT_TRUE(SLCP::deleteSelectedSongs());
    EXPECT_EQ(LastStep(), L("Action_RemoveSongs"));
    EXPECT_TRUE(SLCP::getSelectedRecordIDs().empty());
    EXPECT_EQ(Order("Mix"), (Strings{"s0", "s2", "s3", "s4", "s5"}));
    commands->undo();
    EXPECT_EQ(Order("Mix"), all);
    EXPECT_EQ(Order("Target"), Strings{});

    Select({3, 4});
    SetInt(SLCP::kID_AddToPlaylist, 1);  // the second user playlist
    EXPECT_EQ(LastStep(), L("Action_AddAudioFiles"));
    EXPECT_EQ(Order("Target"), (Strings{"s3", "s4"}));
    const int steps = UndoCount();
    SetInt(SLCP::kID_AddToPlaylist, 2);  // none
    EXPECT_EQ(UndoCount(), steps);
    commands->undo();
    EXPECT_EQ(Order("Mix"), all);
    EXPECT_EQ(Order("Target"), Strings{});
}

// Creations take the first free name without regard to case; removal of 0 or past the end does
// nothing; removals and creations are undo steps. Renames wait for the end of a burst, number
// a colliding name, refuse what the library cannot hold and never reach the SQL as text.
TEST_F(SongListOperationsTest, SideBarCreatesRemovesAndRenames)
{
    PlaylistManager::getInstance()->getGroup(0)->create("Playlist");
    PlaylistManager::getInstance()->getGroup(0)->create("playlist 1");
    for (int i = 0; i < 3; ++i) {
        Execute(SideBarParameter::kID_CreatePlaylist);
        EXPECT_EQ(LastStep(), L("Action_CreatePlaylist"));
        EXPECT_EQ(PlaylistManager::getInstance()->getCurrentPlaylist()->GetTableName(), "Playlist " + std::to_string(i + 2));
    }
    EXPECT_EQ(UndoCount(), 3);
    const Strings names = PlaylistManager::getInstance()->getGroup(0)->getNames();
    for (int n : {0, INT_MAX, int(names.size())})
        SetInt(SideBarParameter::kID_RemovePlaylist, n);
    EXPECT_EQ(UndoCount(), 3);
    EXPECT_EQ(PlaylistManager::getInstance()->getGroup(0)->getNames(), names);
    SetInt(SideBarParameter::kID_RemovePlaylist, 1);
    EXPECT_EQ(LastStep(), L("Action_RemovePlaylist"));
    EXPECT_EQ(PlaylistManager::getInstance()->getGroup(0)->indexOf(names[1]), -1);
    commands->undo();
    EXPECT_NE(PlaylistManager::getInstance()->getGroup(0)->indexOf(names[1]), -1);

    Playlist("Mix", 3);
    Show(PlaylistManager::getInstance()->getGroup(0)->indexOf("Mix"));
    const auto currentName = [] { return PlaylistManager::getInstance()->getCurrentPlaylist()->GetTableName(); };
    const auto rename = [&](const std::string& text) {
        SetText(SideBarParameter::kID_RenamePlaylist, text);
        testsupport::pumpMessages(400);
    };
    // A burst: only the last text is applied.
    for (const char* text : {"M", "Mi", "Mixtape"})
        SetText(SideBarParameter::kID_RenamePlaylist, text);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return currentName() == "Mixtape"; }, 5000));
    int steps = UndoCount();
    rename("Playlist");
    EXPECT_EQ(currentName(), "Playlist 5");  // "Playlist" .. "Playlist 4" are taken
    EXPECT_EQ(UndoCount(), ++steps);
    rename("a\"; DROP TABLE \"Library");
    EXPECT_EQ(currentName(), "a\"; DROP TABLE \"Library");
    ++steps;
    const std::string kept = currentName();
    for (const std::string& bad : {std::string(), kept, std::string("sqlite_master"), std::string("SQLITE_x"),
                                   std::string(1 << 20, 'n'), std::string("bad \xff\xfe utf-8")}) {
        rename(bad);
        EXPECT_EQ(currentName(), kept);
    }
    EXPECT_EQ(UndoCount(), steps);
    const Strings tables = Tables();
    EXPECT_NE(std::find(tables.begin(), tables.end(), "Library"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), kept), tables.end());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM Library"), Strings{"3"});
}

// The song menu's ten lines and its submenu without the library and the current playlist; a
// choice adds the songs selected now; creating from the selection leaves two undo steps. The
// playlist menu has three lines in the library group.
TEST_F(SongListOperationsTest, ContextMenusListTheirLinesAndAddTheSelection)
{
    Playlist("P1", 0);
    Playlist("P2", 4);
    Playlist("P3", 0);
    Show(2);
    SetInt(SLCP::kID_SortByPlayOrder, 0);
    SongContextMenuParameter::refreshMenuList();
    const THParameter* menu = Parameter(SongContextMenuParameter::kID_MenuList);
    Strings lines, choices;
    menu->GetTextChoices(lines);
    EXPECT_EQ(lines.size(), 10u);
    THParameter* submenu = Parameter(SongContextMenuParameter::kID_AddToPlaylist);
    submenu->GetTextChoices(choices);
    EXPECT_EQ(choices, (Strings{"P1", "P3"}));
    EXPECT_EQ(submenu->GetValue().intValue, -1);
    EXPECT_EQ(submenu->GetMaxValue().intValue, 1);

    Select({0, 3});
    SetInt(SongContextMenuParameter::kID_AddToPlaylist, 1);
    EXPECT_EQ(LastStep(), L("Action_AddAudioFiles"));
    EXPECT_EQ(Order("P3"), (Strings{"s0", "s3"}));
    EXPECT_EQ(submenu->GetValue().intValue, 1);  // until the next refresh
    const int steps = UndoCount();
    SetInt(SongContextMenuParameter::kID_AddToPlaylist, 1);
    EXPECT_EQ(UndoCount(), steps);

    Select({1});
    Execute("SongContextMenu/CreatePlaylist");
    EXPECT_EQ(UndoCount(), steps + 2);
    EXPECT_EQ(LastStep(), L("Action_AddAudioFiles"));
    EXPECT_EQ(Order("Playlist"), Strings{"s1"});
    commands->undo();
    commands->undo();
    EXPECT_EQ(PlaylistManager::getInstance()->getGroup(0)->indexOf("Playlist"), -1);

    PlaylistManager::getInstance()->setCurrentPlaylist(PlaylistManager::getInstance()->getGroup(0)->getPlaylist(0));
    PlaylistContextMenuParameter::refreshMenuList();
    lines.clear();
    Parameter(PlaylistContextMenuParameter::kID_MenuList)->GetTextChoices(lines);
    EXPECT_EQ(lines.size(), 3u);

    // A disc playlist: no creating or adding, an empty submenu, two playlist menu lines.
    TonehavenPlaylist* disc = PlaylistManager::getInstance()->getGroup(1)->create("Disc");
    ASSERT_NE(disc, nullptr);
    PlaylistManager::getInstance()->setCurrentPlaylist(disc);
    SongContextMenuParameter::refreshMenuList();
    lines.clear();
    choices.clear();
    menu->GetTextChoices(lines);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[5].substr(0, 2), "0\x1e");
    EXPECT_EQ(lines[6].substr(0, 2), "0\x1e");
    EXPECT_EQ(lines[0].substr(0, 2), "1\x1e");
    submenu->GetTextChoices(choices);
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(submenu->GetMaxValue().intValue, -1);
    EXPECT_EQ(submenu->GetValue().intValue, -1);
    PlaylistContextMenuParameter::refreshMenuList();
    lines.clear();
    Parameter(PlaylistContextMenuParameter::kID_MenuList)->GetTextChoices(lines);
    EXPECT_EQ(lines.size(), 2u);
}

}  // namespace

}  // namespace th_test_tonehaven_models_song_list_operations
