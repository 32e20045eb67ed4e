// The command table under snapshots of the application's state, the snapshot taken from the
// real host, playlists and parameters (with the song list counted by this process and by
// sqlite3 writing beside it), and the key command texts of the browser interface.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ActionTestSupport.h"
#include "TJEResource.h"
#include "gui/ActionManager.h"
#include "commands/CommandTable.h"
#include "commands/KeyCommandUtil.h"
#include "module/ParameterModules.h"
#include "platform/system/Resources.h"

using namespace Tonehaven;
using IDs = std::set<int>;
using actiontest::Records;

namespace {

// getenv returns null for an unset variable, and a std::string must not be built from null.
std::string SourceDir()
{
    const char* source = std::getenv("TONEHAVEN_SOURCE_DIR");
    return source != nullptr ? source : "";
}

// The application's resource, read from the source tree's resources for the test's lifetime.
class Texts {
public:
    // The folder is set first because the resource takes its texts from there; the destructor
    // undoes both steps in reverse.
    Texts()
    {
        platform::setResourcesFolder(SourceDir() + "/resources");
        m_resource = CTJEResource::CreateInstance();
    }
    ~Texts()
    {
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
    }
    // Works only while a Texts object is alive, since it goes through the resource instance that
    // object created.
    static std::string L(const char* key) { return CTJEResource::GetInstance()->GetLocalizedString(key).toStdString(); }

private:
    CTJEResource* m_resource;
};

// The identifiers 1 to 59, 61 and 62, in the order the table lists them; 60 is left out. The
// helpers below walk this list, so a new command has to be added here to be tested at all.
const std::vector<int> kTableIDs = [] {
    std::vector<int> ids;
    for (int id = 1; id <= 59; ++id)
        ids.push_back(id);
    ids.push_back(61);
    ids.push_back(62);
    return ids;
}();

// Starts from identifier 0, so a test that finds the right commandID knows that the table wrote
// it.
juce::ApplicationCommandInfo Info(int id, const CommandState& s)
{
    juce::ApplicationCommandInfo info(0);
    CommandTable::fillCommandInfo(id, s, info);
    return info;
}

// Collects the whole disabled set for one snapshot, which lets a case catch a command wrongly
// disabled as well as one wrongly enabled.
IDs DisabledIn(const CommandState& s)
{
    IDs disabled;
    for (int id : kTableIDs)
        if (Info(id, s).flags & juce::ApplicationCommandInfo::isDisabled)
            disabled.insert(id);
    return disabled;
}

// The complement within kTableIDs: an identifier in the argument that is not in the table simply
// has no effect.
IDs AllBut(const IDs& enabled)
{
    IDs out;
    for (int id : kTableIDs)
        if (!enabled.count(id))
            out.insert(id);
    return out;
}

// Everything a command could need holds: a paused song with a library ID in a user playlist
// with search results, in the edit view between two marks, songs selected, undo and redo.
CommandState Everything()
{
    // Fields not assigned below, such as recording, monitoring, dialog, importing and discGroup,
    // keep their defaults; the cases of the matrix switch them on one by one.
    CommandState s;
    s.noSong = s.noSongID = false;
    s.paused = s.active = true;
    s.queueEmpty = s.lastSong = s.firstSongAtStart = false;
    s.editView = true;
    s.noMarks = s.atStart = s.atLastMark = false;
    s.noSelection = false;
    s.library = s.noSearchResult = s.emptyPlaylist = false;
    s.noDiscs = false;
    s.canUndo = s.canRedo = s.canDivide = s.canDivideAtMarks = s.canCombine = s.canChannelLink = true;
    s.undoText = "Undo : Title";
    s.redoText = "Redo : Title";
    return s;
}

// Disabled even in the state where everything is possible, so nearly every case of the matrix
// starts from this set. They still have names and default keys.
const IDs kNeverEnabled = {11, 12, 13, 32, 33, 34};
// These stay enabled while recording, under an open dialog and in a default snapshot.
const IDs kHelp = {8, 54, 55, 56, 57, 58, 59, 61};

}  // namespace

// The order counts as well: the table's commands first, then the two groups of eight hold entries,
// which gives 61 + 8 + 8 = 77.
TEST(CommandTable, AllCommandsInOrder)
{
    juce::Array<juce::CommandID> ids;
    ActionManager actions;
    actions.getAllCommands(ids);
    std::vector<int> expected = kTableIDs;
    for (int id = 512; id <= 519; ++id)
        expected.push_back(id);
    for (int id = 768; id <= 775; ++id)
        expected.push_back(id);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), expected);
    // 61 commands (no 60) and 16 hold entries.
    EXPECT_EQ(ids.size(), 77);
}

// Which commands are disabled, for every table command, under each snapshot: each case
// changes the state where everything is possible and names exactly the disabled set.
TEST(CommandTable, DisableRulesUnderAMatrixOfSnapshots)
{
    // One change to the full state and the exact set of commands that must then be disabled; the
    // name is printed when the two differ.
    struct Case {
        const char* name;
        std::function<void(CommandState&)> change;
        IDs disabled;
    };
    // While recording or monitoring, only the help entries and 26, 36 and 37 are left; monitoring
    // then takes away 26 as well.
    const IDs capturingBusy = AllBut({8, 26, 36, 37, 54, 55, 56, 57, 58, 59, 61});
    // Under a dialog the help entries stay enabled together with 25, 30, 31, 53 and 62.
    const IDs dialogBusy = AllBut({8, 25, 30, 31, 53, 54, 55, 56, 57, 58, 59, 61, 62});
    // Takes the base by value, so the shared sets above stay as they are for the cases that
    // follow.
    auto with = [](IDs base, const IDs& more) {
        base.insert(more.begin(), more.end());
        return base;
    };
    // Used for the window cases: the command that belongs to an open window stays enabled although
    // the dialog flag is set.
    auto without = [](IDs base, const IDs& less) {
        for (int id : less)
            base.erase(id);
        return base;
    };
    // Some rules combine flags, so neighbouring rows have to be read together. Without a song, 6
    // and 7 stay enabled in a filled user playlist but go off in the library or with an empty
    // list; an empty list alone does not disable them. 35 goes off only when there is neither a
    // song nor a row. With the info editor open and nothing selected, 23 loses the exception for
    // its own window and 25 goes off too.
    const std::vector<Case> cases = {
        {"everything", [](CommandState&) {}, kNeverEnabled},
        {"recording", [](CommandState& s) { s.recording = true; }, capturingBusy},
        {"recording without a song (add mark stays)", [](CommandState& s) { s.recording = true, s.noSong = s.noSongID = true; },
         capturingBusy},
        {"monitoring", [](CommandState& s) { s.monitoring = true; }, with(capturingBusy, {26})},
        {"another dialog open", [](CommandState& s) { s.dialog = true; }, dialogBusy},
        {"export window open", [](CommandState& s) { s.dialog = s.exportWindow = true; }, without(dialogBusy, {6})},
        {"disc-burn window open", [](CommandState& s) { s.dialog = s.discBurnWindow = true; }, without(dialogBusy, {7})},
        {"info editor open", [](CommandState& s) { s.dialog = s.infoEditorWindow = true; }, without(dialogBusy, {23})},
        {"preferences open", [](CommandState& s) { s.dialog = s.preferencesWindow = true; }, without(dialogBusy, {24})},
        {"info editor open without selection", [](CommandState& s) { s.dialog = s.infoEditorWindow = true, s.noSelection = true; },
         with(without(dialogBusy, {}), {23, 25})},
        {"no song", [](CommandState& s) { s.noSong = s.noSongID = true; },
         with(kNeverEnabled, {16, 17, 18, 19, 26, 28, 29, 30, 44, 45, 46, 47, 48, 49, 50, 51})},
        {"no song in the library", [](CommandState& s) { s.noSong = s.noSongID = true, s.library = true; },
         with(kNeverEnabled, {6, 7, 16, 17, 18, 19, 26, 28, 29, 30, 44, 45, 46, 47, 48, 49, 50, 51, 62})},
        {"no song, empty list", [](CommandState& s) { s.noSong = s.noSongID = s.emptyPlaylist = true; },
         with(kNeverEnabled, {6, 7, 16, 17, 18, 19, 26, 28, 29, 30, 35, 44, 45, 46, 47, 48, 49, 50, 51})},
        {"empty list with a song", [](CommandState& s) { s.emptyPlaylist = true; }, kNeverEnabled},
        {"no song ID", [](CommandState& s) { s.noSongID = true; }, with(kNeverEnabled, {18, 19})},
        {"playing", [](CommandState& s) { s.paused = false; }, with(kNeverEnabled, {38, 39})},
        {"stopped, nothing active", [](CommandState& s) { s.paused = s.active = false; }, with(kNeverEnabled, {37, 38, 39})},
        {"last song", [](CommandState& s) { s.lastSong = true; }, with(kNeverEnabled, {42})},
        {"first song at start", [](CommandState& s) { s.firstSongAtStart = true; }, with(kNeverEnabled, {43})},
        {"empty play order", [](CommandState& s) { s.queueEmpty = true; }, with(kNeverEnabled, {42, 43})},
        {"list view", [](CommandState& s) { s.editView = false; },
         with(kNeverEnabled, {16, 17, 18, 19, 20, 21, 22, 26, 36, 38, 39, 40, 41, 46, 47, 48, 49})},
        {"no marks", [](CommandState& s) { s.noMarks = true; }, with(kNeverEnabled, {16, 17, 20})},
        {"at start", [](CommandState& s) { s.atStart = true; }, with(kNeverEnabled, {41})},
        {"at last mark", [](CommandState& s) { s.atLastMark = true; }, with(kNeverEnabled, {40})},
        {"no divide points", [](CommandState& s) { s.canDivide = s.canDivideAtMarks = false; }, with(kNeverEnabled, {18, 19})},
        {"not combinable", [](CommandState& s) { s.canCombine = s.canChannelLink = false; }, with(kNeverEnabled, {21, 22})},
        {"no selection", [](CommandState& s) { s.noSelection = true; }, with(kNeverEnabled, {4, 5, 23, 25})},
        {"library", [](CommandState& s) { s.library = true; }, with(kNeverEnabled, {62})},
        {"no search result", [](CommandState& s) { s.noSearchResult = true; }, with(kNeverEnabled, {14, 15})},
        {"disc group", [](CommandState& s) { s.discGroup = true; }, with(kNeverEnabled, {3, 4, 5, 62})},
        {"no discs", [](CommandState& s) { s.noDiscs = true; }, with(kNeverEnabled, {53})},
        {"importing", [](CommandState& s) { s.importing = true; }, with(kNeverEnabled, {62})},
        {"nothing to undo or redo", [](CommandState& s) { s.canUndo = s.canRedo = false; }, with(kNeverEnabled, {9, 10})},
        {"nothing at all (the defaults)", [](CommandState& s) { s = CommandState(); },
         AllBut({1, 2, 3, 8, 24, 27, 31, 52, 54, 55, 56, 57, 58, 59, 61})},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so no change leaks into the next row.
        CommandState s = Everything();
        c.change(s);
        EXPECT_EQ(DisabledIn(s), c.disabled) << c.name;
    }
    // The defaults: without a playlist the list counts as library, empty and without results,
    // so Export and Burn are off without a song; everything but the help entries needs more.
    CommandState none;
    // Pins the three defaults that the last row of the matrix depends on.
    EXPECT_TRUE(none.library && none.emptyPlaylist && none.noSearchResult);
    for (int id : kHelp)
        EXPECT_FALSE(Info(id, none).flags & juce::ApplicationCommandInfo::isDisabled) << id;
}

TEST(CommandTable, TextsCategoriesKeysAndFlags)
{
    // Has to live through the whole test: names and categories are looked up in the resource each
    // time Info is called.
    Texts texts;
    const CommandState s = Everything();
    using K = juce::KeyPress;
    const int cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier,
              alt = juce::ModifierKeys::altModifier;
    // Off macOS the command modifier is Ctrl.
    EXPECT_EQ(cmd, juce::ModifierKeys::ctrlModifier);
    // A command missing from this map must have no default key at all; the loop checks that as
    // well.
    const std::map<int, K> keys = {
        {1, K('o', cmd, 0)},           {2, K('o', cmd | shift, 0)}, {4, K(K::deleteKey, 0, 0)},
        {6, K('e', cmd | shift, 0)},   {7, K('b', cmd | shift, 0)}, {9, K('z', cmd, 0)},
        {10, K('z', cmd | shift, 0)},  {11, K('x', cmd, 0)},        {12, K('c', cmd, 0)},
        {13, K('v', cmd, 0)},          {14, K('a', cmd, 0)},        {16, K('a', cmd | shift, 0)},
        {18, K('d', cmd, 0)},          {19, K('d', cmd | shift, 0)}, {20, K(K::deleteKey, cmd | shift, 0)},
        {21, K('j', cmd, 0)},          {22, K('l', cmd, 0)},        {23, K('i', cmd | shift, 0)},
        {24, K(',', cmd, 0)},          {26, K('m', 0, 0)},          {27, K('t', cmd, 0)},
        {31, K('i', cmd, 0)},          {32, K(K::upKey, 0, 0)},     {33, K(K::downKey, 0, 0)},
        {34, K(K::returnKey, 0, 0)},   {35, K(K::spaceKey, 0, 0)},  {36, K('r', cmd, 0)},
        {38, K('f', 0, 0)},            {39, K('t', 0, 0)},          {40, K(K::rightKey, cmd | shift, 0)},
        {41, K(K::leftKey, cmd | shift, 0)}, {42, K(K::rightKey, cmd, 0)}, {43, K(K::leftKey, cmd, 0)},
        {44, K(K::rightKey, 0, 0)},    {45, K(K::leftKey, 0, 0)},   {46, K(K::rightKey, shift, 0)},
        {47, K(K::leftKey, shift, 0)}, {50, K(K::rightKey, alt, 0)}, {51, K(K::leftKey, alt, 0)},
        {52, K('g', 0, 0)},
    };
    // Keyed by resource name, not by text, so the expectation does not depend on the wording of
    // the menus; the names are translated before the comparison.
    const std::map<std::string, IDs> categories = {
        {"Menu_Name_File", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Menu_Name_Edit", {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30}},
        {"Menu_Name_View", {25, 31}},
        {"Menu_Name_Controls", {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53}},
        {"Menu_Name_Help", {54, 55, 56, 57, 58, 61}},
        {"Menu_Name_Information", {59}},
        {"Menu_Name_Other", {62}},
    };
    std::map<std::string, IDs> seen;
    for (int id : kTableIDs) {
        const auto info = Info(id, s);
        EXPECT_EQ(info.commandID, id);
        EXPECT_FALSE(info.shortName.isEmpty()) << id;
        EXPECT_EQ(info.description, info.shortName) << id;
        // Grouping by the text actually returned shows a command in the wrong category and also a
        // category nobody expected.
        seen[info.categoryName.toStdString()].insert(id);
        const auto key = keys.find(id);
        if (key == keys.end()) {
            EXPECT_TRUE(info.defaultKeypresses.isEmpty()) << id;
        } else {
            ASSERT_EQ(info.defaultKeypresses.size(), 1) << id;
            EXPECT_EQ(info.defaultKeypresses[0], key->second) << id << " " << info.defaultKeypresses[0].getTextDescription();
            // Compares the modifier bits on their own, so that a failure prints the two numbers.
            EXPECT_EQ(info.defaultKeypresses[0].getModifiers().getRawFlags(), key->second.getModifiers().getRawFlags()) << id;
        }
        // Only skip and rewind ask for key-up and key-down, and only while not paused.
        EXPECT_EQ(info.flags & ~juce::ApplicationCommandInfo::isDisabled, 0) << id;
        // The same state with playback running, where 44 and 45 are expected to carry the key-up
        // and key-down flag, value 4 in JUCE.
        CommandState playing = s;
        playing.paused = false;
        EXPECT_EQ(Info(id, playing).flags & juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks,
                  id == 44 || id == 45 ? 4 : 0) << id;
    }
    std::map<std::string, IDs> expectedCategories;
    // Two categories with the same translated text would overwrite each other here and make the
    // comparison below fail.
    for (const auto& [key, ids] : categories)
        expectedCategories[Texts::L(key.c_str())] = ids;
    EXPECT_EQ(seen, expectedCategories);

    EXPECT_EQ(Info(8, s).shortName, "Quit Safely");
    EXPECT_EQ(Info(30, s).shortName, "Normalize Current Song");
    // This name is put together from two resource texts with a slash between them; the next check
    // pins the resulting English text.
    EXPECT_EQ(Info(35, s).shortName.toStdString(), Texts::L("Menu_Item_Play") + "/" + Texts::L("Menu_Item_Pause"));
    EXPECT_EQ(Info(35, s).shortName, "Play/Pause");
    EXPECT_EQ(Info(36, s).shortName, "Rec/Rec Standby");
    EXPECT_EQ(Info(1, s).shortName.toStdString(), Texts::L("Menu_Item_Add"));
    EXPECT_EQ(Info(62, s).shortName.toStdString(), Texts::L("Menu_Item_RemovePlaylist"));
    CommandState undo = s;
    // The names of 9 and 10 are taken from the snapshot as they stand, so whoever fills the
    // snapshot is responsible for their wording.
    undo.undoText = "Undo : Rename";
    undo.redoText = "Redo";
    EXPECT_EQ(Info(9, undo).shortName, "Undo : Rename");
    EXPECT_EQ(Info(10, undo).shortName, "Redo");

    // Outside the table: the identifier and nothing else.
    const auto outside = Info(600, s);
    EXPECT_EQ(outside.commandID, 600);
    EXPECT_TRUE(outside.shortName.isEmpty());
    EXPECT_TRUE(outside.description.isEmpty());
    EXPECT_TRUE(outside.categoryName.isEmpty());
    EXPECT_EQ(outside.flags, 0);
    EXPECT_TRUE(outside.defaultKeypresses.isEmpty());
}

// Checks two parallel menus, 512 to 519 for the peak hold and 768 to 775 for the clip hold, which
// share names and times but take their tick from different fields.
TEST(CommandTable, HoldDurationEntries)
{
    Texts texts;
    const std::string sec = Texts::L("Unit_Second");
    // If the unit were missing, both the expected and the actual names would lack it and still
    // match.
    ASSERT_FALSE(sec.empty());
    // Numbers are padded to four characters so that " 0.5" and "10.0" line up. The position in
    // this list is the offset from 512 or 768.
    const std::vector<std::string> names = {" 0.0 " + sec, " 0.5 " + sec, " 1.0 " + sec, " 2.0 " + sec,
                                            " 3.0 " + sec, " 4.0 " + sec, "10.0 " + sec, Texts::L("Symbol_Infinity")};
    // Must stay in step with the names above, because one index serves both lists; -1 stands for
    // the infinite hold at the end.
    EXPECT_EQ(std::vector<int>(std::begin(kHoldTimeMilliseconds), std::end(kHoldTimeMilliseconds)),
              (std::vector<int>{0, 500, 1000, 2000, 3000, 4000, 10000, -1}));
    // 7 is not one of the offered times, so with it no peak entry may be ticked.
    for (int hold : {0, 500, 10000, -1, 2000, 7}) {
        CommandState s;
        s.peakHoldMilliseconds = hold;
        // Chosen so that the two hold times always differ; an entry that read the wrong field
        // would be ticked in the wrong place.
        s.clipHoldMilliseconds = hold == -1 ? 0 : -1;
        for (int i = 0; i < 8; ++i) {
            for (int first : {512, 768}) {
                const auto info = Info(first + i, s);
                EXPECT_EQ(info.shortName.toStdString(), names[size_t(i)]);
                EXPECT_EQ(info.description, info.shortName);
                EXPECT_EQ(info.categoryName.toStdString(), Texts::L("Menu_Name_View"));
                EXPECT_TRUE(info.defaultKeypresses.isEmpty());
                const int expectedHold = first == 512 ? s.peakHoldMilliseconds : s.clipHoldMilliseconds;
                // With a peak hold of 500 only 513 is ticked in the first group, while the clip
                // hold is -1 and ticks 775 in the second.
                const int ticked = kHoldTimeMilliseconds[i] == expectedHold ? 2 : 0;
                // 8 is JUCE's flag that hides a command from the key editor and 2 is its tick. The
                // exact comparison also proves that hold entries are never disabled.
                EXPECT_EQ(info.flags, 8 | ticked) << first + i << " hold " << hold;
            }
        }
    }
}

// ---- the snapshot of the real application -----------------------------------------------

class CommandSnapshotTest : public actiontest::ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        // The snapshot reads its window and import conditions from these parameters, so they have
        // to be registered before a test sets one or takes a snapshot.
        ViewMenuParameter::setup();
        ImportParameter::setup();
        ExportWindowParameter::setup();
        DiscBurnWindowParameter::setup();
        InfoEditorParameter::setup();
        AlertParameter::setup();
        ShortcutKeyParameter::setup();
        ProgressWindowParameter::setup();
        AboutWindowParameter::setup();
    }
    void TearDown() override
    {
        // This selection is static and would otherwise carry over into the next test.
        SongListControlParameter::selectedRecordIDs.clear();
        ActionFixture::TearDown();
    }
    // The address must belong to a parameter that is already set up, because the looked-up
    // parameter is used directly.
    static void Set(const std::string& address, int value)
    {
        THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->SetValue(ParameterValue(value));
    }
};

// Changes the real sources of the conditions step by step and takes a new snapshot after each
// step, since a snapshot does not follow later changes.
TEST_F(CommandSnapshotTest, ConditionsComeFromTheHostThePlaylistsAndTheParameters)
{
    // No current playlist: library, empty and no results; nothing playing; the player view.
    Set(ViewMenuParameter::kID_SwitchView, 0);
    CommandState s = CommandTable::takeSnapshot();
    EXPECT_TRUE(s.library && s.emptyPlaylist && s.noSearchResult && s.noSong && s.noSongID && s.noSelection);
    EXPECT_FALSE(s.dialog || s.importing || s.editView || s.recording || s.monitoring || s.discGroup);
    EXPECT_TRUE(s.noDiscs && s.noMarks && s.atStart && s.queueEmpty);
    // Compared with the host instead of a fixed number; the value is changed to -1 further down to
    // prove the link.
    EXPECT_EQ(s.peakHoldMilliseconds, host->getPeakHoldPeakLevel());

    TonehavenPlaylist* mix = Playlist(0, "Mix", {"Alpha", "Beta", "Gamma"});
    ASSERT_TRUE(manager->setCurrentPlaylist(mix));
    s = CommandTable::takeSnapshot();
    EXPECT_FALSE(s.library || s.emptyPlaylist || s.noSearchResult);
    // A keyword that matches no title separates the two conditions: the playlist still has three
    // rows, but the search finds none of them.
    mix->SetSearchKeyword("nothing like it", "", Brightwell::SQLiteDatabase::SearchContains);
    s = CommandTable::takeSnapshot();
    EXPECT_FALSE(s.emptyPlaylist);
    EXPECT_TRUE(s.noSearchResult);
    mix->SetSearchKeyword("", "", Brightwell::SQLiteDatabase::SearchContains);

    Set("Import/IsProcessing", 1);
    Set(ViewMenuParameter::kID_SwitchView, 1);
    Set("SongListControl/IsDiskPlayList", 1);
    // The selection reaches the snapshot through this static list and not through a parameter.
    SongListControlParameter::selectedRecordIDs = {1};
    host->setPeakHoldPeakLevel(-1);
    s = CommandTable::takeSnapshot();
    EXPECT_TRUE(s.importing && s.editView && s.discGroup);
    EXPECT_FALSE(s.noSelection);
    EXPECT_EQ(s.peakHoldMilliseconds, -1);
    // Importing, the edit view and a disc group do not count as an open dialog.
    EXPECT_FALSE(s.dialog);

    Set("Export/ShowExportWindow", 1);
    // An open window sets two flags, the general dialog flag and its own, which is what keeps its
    // own command enabled in the table.
    s = CommandTable::takeSnapshot();
    EXPECT_TRUE(s.dialog && s.exportWindow);
    EXPECT_FALSE(s.preferencesWindow || s.discBurnWindow || s.infoEditorWindow);
    // Closed again so that the next window is the only one open.
    Set("Export/ShowExportWindow", 0);
    Set("ShortcutKey/ShowListOfShortcutKeysWindow", 1);
    s = CommandTable::takeSnapshot();
    // The list of shortcut keys blocks commands as a dialog does, without setting the export flag.
    EXPECT_TRUE(s.dialog);
    EXPECT_FALSE(s.exportWindow);

    // Through the target, as the command manager asks it.
    ActionManager actions;
    juce::ApplicationCommandInfo info(0);
    actions.getCommandInfo(62, info);
    EXPECT_TRUE(info.flags & juce::ApplicationCommandInfo::isDisabled) << "importing, disc group";
    // The same info object is reused, so the identifier must be overwritten even for a command
    // outside the table.
    actions.getCommandInfo(600, info);
    EXPECT_EQ(info.commandID, 600);
}

// The counts are taken once per change, not per entry: a menu asks 78 times, and every write
// (ours, or another program's beside us) is seen by the next question.
TEST_F(CommandSnapshotTest, CountsFollowEveryWriteOfThisProcessAndOfAnotherProgram)
{
    TonehavenPlaylist* mix = Playlist(0, "Mix", {"Alpha"});
    ASSERT_TRUE(manager->setCurrentPlaylist(mix));
    // The search is set before a matching song exists, so adding one has to change both counts.
    mix->SetSearchKeyword("Beta", "", Brightwell::SQLiteDatabase::SearchContains);
    Poco::UInt64 records = 0, results = 0;
    // The first count covers all rows of the playlist, the second only those that match the
    // current keyword: here one row, "Alpha", and no match for "Beta".
    mix->GetNumRecordsAndSearchResults(records, results);
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(results, 0u);
    EXPECT_TRUE(CommandTable::takeSnapshot().noSearchResult);

    Records more{managertest::Song("Beta")};
    manager->addSongs(mix, more, nullptr);
    // Asked again without setting the keyword anew, so a count remembered from before the write
    // would show as 1 and 0 instead of 2 and 1.
    mix->GetNumRecordsAndSearchResults(records, results);
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(results, 1u);
    EXPECT_FALSE(CommandTable::takeSnapshot().noSearchResult);

    // sqlite3 deletes every row of the table behind our back.
    const auto r = managertest::Sqlite3(LibraryFile(), "DELETE FROM " + managertest::Quoted(mix->GetTableName()) + ";");
    // Without this check a failed delete would look like stale counts below.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    mix->GetNumRecordsAndSearchResults(records, results);
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(results, 0u);
    const CommandState s = CommandTable::takeSnapshot();
    EXPECT_TRUE(s.emptyPlaylist && s.noSearchResult);

    // A new search is a new question.
    mix->SetSearchKeyword("", "", Brightwell::SQLiteDatabase::SearchContains);
    Records again{managertest::Song("Gamma")};
    // Written after the other program emptied the table, so the count must be 1 and not 3.
    manager->addSongs(mix, again, nullptr);
    mix->GetNumRecordsAndSearchResults(records, results);
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(results, 1u);
}

// ---- key command texts -------------------------------------------------------------------

TEST(KeyCommandText, KeyCodesAndModifiers)
{
    using K = juce::KeyPress;
    const int cmd = juce::ModifierKeys::commandModifier, ctrl = juce::ModifierKeys::ctrlModifier,
              shift = juce::ModifierKeys::shiftModifier, alt = juce::ModifierKeys::altModifier;
    // The ASCII record separator stands between the key code and the modifier names. It is kept as
    // a string of its own because a hex escape inside a longer literal would swallow a following
    // letter from a to f, as in altKey.
    const std::string RS = "\x1e";
    struct Case {
        std::string text;
        int keyCode;
        int modifiers;
    };
    // Digits give number-pad keys, 65 to 90 lower-case letters, and 112 to 127 the function keys
    // F1 to F16, so 128 gives none. Key code and modifiers are read independently: "x65" with
    // ctrlKey yields key 0 but keeps ctrl. Modifier names are found anywhere in the text, even
    // joined as in "metaKeyctrlKey" or between bytes that are not valid UTF-8.
    const std::vector<Case> cases = {
        {"48", K::numberPad0, 0},
        {"53", K::numberPad5, 0},
        {"57", K::numberPad9, 0},
        {"65", 'a', 0},
        {"90", 'z', 0},
        {"8", K::deleteKey, 0},
        {"46", 0, 0},
        {"188", ',', 0},
        {"32", K::spaceKey, 0},
        {"27", K::escapeKey, 0},
        {"13", K::returnKey, 0},
        {"9", K::tabKey, 0},
        {"45", K::insertKey, 0},
        {"37", K::leftKey, 0},
        {"38", K::upKey, 0},
        {"39", K::rightKey, 0},
        {"40", K::downKey, 0},
        {"33", K::pageUpKey, 0},
        {"34", K::pageDownKey, 0},
        {"35", K::endKey, 0},
        {"36", K::homeKey, 0},
        {"112", K::F1Key, 0},
        {"123", K::F12Key, 0},
        {"127", K::F16Key, 0},
        {"128", 0, 0},
        {"65" + RS + "metaKey", 'a', cmd},
        {"65" + RS + "ctrlKey", 'a', ctrl},
        {"65" + RS + "altKey", 'a', alt},
        {"65" + RS + "altGraphKey", 'a', alt},
        {"65" + RS + "shiftKey", 'a', shift},
        {"65" + RS + "shiftKey metaKey altKey", 'a', shift | cmd | alt},
        {"65 shiftKey", 'a', shift},                 // no separator: the names anywhere
        {RS + "65" + RS + "shiftKey", 0, shift},     // separator first: no key code before it
        {RS, 0, 0},
        {"", 0, 0},
        {"99999999999", 0, 0},
        {"-65", 0, 0},
        {"x65" + RS + "ctrlKey", 0, ctrl},
        {"65" + RS + std::string(10 * 1024, 'k') + "metaKeyctrlKey", 'a', cmd | ctrl},
        {"65" + RS + "\xff\xfe\xc3(metaKey\x80", 'a', cmd},
        {"\xff\xfe" + RS + "shiftKey", 0, shift},
    };
    for (const Case& c : cases) {
        const K press = KeyCommandUtil::getInstance()->convertKeyTextToKeyPress(c.text);
        // The message is cut to 40 characters because one of the texts is longer than 10 KB.
        EXPECT_EQ(press.getKeyCode(), c.keyCode) << c.text.substr(0, 40);
        EXPECT_EQ(press.getModifiers().getRawFlags(), c.modifiers) << c.text.substr(0, 40);
        // The text carries a key code only, so no typed character may be made up for it.
        EXPECT_EQ(press.getTextCharacter(), 0);
    }
    // 10 KB of modifier names find every one.
    std::string many = "65" + RS;
    // Appends the whole group each time, so the text ends with a complete set of names just past
    // 10 KB.
    while (many.size() < 10 * 1024)
        many += "altKey ctrlKey shiftKey metaKey altGraphKey ";
    // The command flag is not listed although metaKey occurs in the text: off macOS it is the same
    // bit as ctrl. Repeated names must not change the result.
    EXPECT_EQ(KeyCommandUtil::getInstance()->convertKeyTextToKeyPress(many).getModifiers().getRawFlags(), alt | ctrl | shift);
}
