// The File, Edit, Control, Help and Information menus and the shortcut-key list over stand-in
// hooks: each menu's lines as its table gives them (and as the command states, the player and
// the recorder change them), what every entry does when executed, the shortcut list's title
// blocks and key texts, and executions from two threads while the menus are rebuilt. Run plain
// and under the address and undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <algorithm>

#include "AudioRefreshParameters.h"
#include "MenuTestHooks.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Launcher.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace menutest;

class MenuModulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        previousPlayer = setPlayerControlHooks(&hooks);
        previousMenu = setMenuActionHooks(&hooks);
        platform::Launcher::setRecording(true);
        platform::Launcher::clearRecordedRequests();
        for (void (*setup)() :
             {&InfoEditorParameter::setup, &ExportWindowParameter::setup, &DiscBurnWindowParameter::setup,
              &PreferencesParameter::setup, &AboutWindowParameter::setup, &ShortcutKeyParameter::setup,
              &SongListControlParameter::setup, &MarkParameter::setup, &FileMenuParameter::setup,
              &EditMenuParameter::setup, &ControlMenuParameter::setup, &HelpMenuParameter::setup,
              &InformationMenuParameter::setup, &PlaylistContextMenuParameter::setup})
            setup();
        AnswerAll(hooks);
    }
    void TearDown() override
    {
        platform::Launcher::clearRecordedRequests();
        platform::Launcher::setRecording(false);
        setMenuActionHooks(previousMenu);
        setPlayerControlHooks(previousPlayer);
        THParameterManager::deleteInstance();
        platform::setResourcesFolder("");
    }
    Strings Menu(const std::string& prefix)
    {
        P(prefix + "RefreshMenuList")->Execute();
        const Strings lines = Choices(prefix + "MenuList");
        EXPECT_EQ(Int(prefix + "MenuList"), 0) << prefix;
        EXPECT_EQ(P(prefix + "MenuList")->GetMaxValue().intValue, int(lines.size()) - 1) << prefix;
        return lines;
    }

    Hooks hooks;
    PlayerControlHooks* previousPlayer = nullptr;
    MenuActionHooks* previousMenu = nullptr;
};

TEST_F(MenuModulesTest, FileAndEditMenusFollowTheCommandTable)
{
    using F = FileMenuParameter;
    using E = EditMenuParameter;
    EXPECT_EQ(Menu("FileMenu/"), (Strings{Line(1, F::kID_AddAudioFiles), Line(2, F::kID_OpenFolder),
                                          Line(3, F::kID_ImportItunesSong), Line(4, F::kID_RemoveSongs), "#",
                                          Line(6, F::kID_Export), Line(7, F::kID_BurnDisc)}));
    // The undo and redo lines carry the command table's texts (the next steps' descriptions).
    hooks.names[9] = "Undo : Divide";
    hooks.names[10] = "Redo";
    hooks.disabled = {10, 16, 17, 18};
    const Strings edit = Menu("EditMenu/");
    EXPECT_EQ(edit, (Strings{Line(true, "Undo : Divide", E::kID_Undo), Line(false, "Redo", E::kID_Redo), "#",
                             Line(14, E::kID_SelectAllSongs), Line(15, E::kID_InvertSongSelection),
                             Line(false, "C16", E::kID_SelectAllMarks), Line(false, "C17", E::kID_InvertMarkSelection), "#",
                             Line(false, "C18", E::kID_Divide), Line(19, E::kID_DivideAtMarks),
                             Line(20, E::kID_RemoveAllMarks), "#", Line(21, E::kID_Combine), Line(22, E::kID_ChannelLink),
                             "#", Line(23, InfoEditorParameter::kID_ShowInfoEditorWindow), Line(24, E::kID_Preferences)}));

    // Unanswered commands leave empty lines in the middle; trailing ones and separators go.
    struct Case {
        std::set<int> unanswered;
        Strings file;
    };
    const std::vector<Case> cases = {
        {{6, 7}, {Line(1, F::kID_AddAudioFiles), Line(2, F::kID_OpenFolder), Line(3, F::kID_ImportItunesSong),
                  Line(4, F::kID_RemoveSongs)}},
        {{1, 2, 3, 4}, {"", "", "", "", Line(6, F::kID_Export), Line(7, F::kID_BurnDisc)}},
        {{2, 7}, {Line(1, F::kID_AddAudioFiles), "", Line(3, F::kID_ImportItunesSong), Line(4, F::kID_RemoveSongs), "#",
                  Line(6, F::kID_Export)}},
        {{1, 2, 3, 4, 6, 7}, {}},
    };
    for (const Case& c : cases) {
        AnswerAll(hooks);
        for (int id : c.unanswered)
            hooks.names.erase(id);
        EXPECT_EQ(Menu("FileMenu/"), c.file) << c.unanswered.size();
    }
    // Without any hooks every command line is empty.
    setPlayerControlHooks(nullptr);
    setMenuActionHooks(nullptr);
    EXPECT_EQ(Menu("EditMenu/"), Strings{});
    EXPECT_EQ(Menu("ControlMenu/"), Strings{});
    // The Help menu keeps its empty lines and its two separators, never one at the end.
    EXPECT_EQ(Menu("HelpMenu/"), (Strings{"", Line(true, "List of Shortcut Keys", HelpMenuParameter::kID_ListOfShortcutKeys),
                                          "#", "", "", "", "#", ""}));
}

TEST_F(MenuModulesTest, ControlMenuTextsFollowPlayerAndRecorderAndHelpHasTwoSeparators)
{
    using C = ControlMenuParameter;
    struct Case {
        int player, recorder;
        const char *play, *rec;
    };
    for (const Case& c : std::vector<Case>{{0, 0, "Pause", "Rec"},
                                           {1, 0, "Play", "Rec"},
                                           {2, 1, "Play", "Rec"},
                                           {0, 2, "Pause", "Rec Standby"},
                                           {2, 3, "Play", "Rec"}}) {
        hooks.player = c.player;
        hooks.recorder = c.recorder;
        const Strings expected = {Line(true, c.play, C::kID_PlayPause), Line(true, c.rec, C::kID_RecPause),
                                  Line(37, C::kID_Stop), "#", Line(38, C::kID_PlayFrom), Line(39, C::kID_PlayTo), "#",
                                  Line(40, C::kID_NextMark), Line(41, C::kID_PreviousMark), "#",
                                  Line(42, C::kID_NextSong), Line(43, C::kID_PreviousSong), "#",
                                  Line(53, C::kID_EjectDisc)};
        EXPECT_EQ(Menu("ControlMenu/"), expected) << c.player << " " << c.recorder;
    }
    // The eject line gone: no separator is left at the end.
    hooks.names.erase(53);
    EXPECT_EQ(Menu("ControlMenu/").back(), Line(43, C::kID_PreviousSong));

    using H = HelpMenuParameter;
    const Strings help = {Line(54, H::kID_UsersGuide), Line(true, "List of Shortcut Keys", H::kID_ListOfShortcutKeys), "#",
                          Line(56, H::kID_CheckForUpdate), Line(57, H::kID_TonehavenWebSite),
                          Line(58, H::kID_TonehavenTwitterAccount), "#", Line(61, H::kID_AboutTonehaven)};
    EXPECT_EQ(Menu("HelpMenu/"), help);
    // Disabled help commands keep their place; the shortcut list's line is always enabled.
    hooks.disabled = {54, 55, 61};
    const Strings disabled = Menu("HelpMenu/");
    EXPECT_EQ(disabled[0][0], '0');
    EXPECT_EQ(disabled[1][0], '1');
    EXPECT_EQ(disabled.back()[0], '0');
    EXPECT_EQ(std::count(disabled.begin(), disabled.end(), "#"), 2);

    // The Information menu: one execute parameter, no list and no refresh.
    EXPECT_EQ(P(InformationMenuParameter::kID_CheckLatestInformation)->type, ParameterDescriptor::TYPE_EXECUTE);
    EXPECT_EQ(P("InformationMenu/MenuList"), nullptr);
    EXPECT_EQ(P("InformationMenu/RefreshMenuList"), nullptr);
}

TEST_F(MenuModulesTest, EveryEntryDoesWhatItsFamilySays)
{
    using F = FileMenuParameter;
    using E = EditMenuParameter;
    using C = ControlMenuParameter;
    using H = HelpMenuParameter;
    const std::string burn = DiscBurnWindowParameter::kID_ShowDiscBurnWindow;
    struct Case {
        std::string address;
        std::vector<int> posted;
        Strings calls;
        std::string window;  // set to 1 by the execution
        bool openBefore = false;  // the window is open when the entry is chosen
    };
    const std::vector<Case> cases = {
        {F::kID_AddAudioFiles, {}, {}, ""},
        {F::kID_OpenFolder, {}, {}, ""},
        {F::kID_ImportItunesSong, {}, {"box 2 Import iTunes Songs… / The iTunes library file was not found."}, ""},
        {F::kID_RemoveSongs, {4}, {}, ""},
        {F::kID_RemoveNonselectedSongs, {5}, {}, ""},
        {F::kID_Export, {}, {}, ExportWindowParameter::kID_ShowExportWindow},
        {F::kID_BurnDisc, {}, {"preGap"}, burn},
        // Open already: the window stays, the timer is armed again.
        {F::kID_BurnDisc, {}, {"preGap"}, burn, true},
        // The playlist context menu's entries open the same windows the same way.
        {"PlaylistContextMenu/Export", {}, {}, ExportWindowParameter::kID_ShowExportWindow},
        {"PlaylistContextMenu/BurnDisc", {}, {"preGap"}, burn},
        {"PlaylistContextMenu/BurnDisc", {}, {"preGap"}, burn, true},
        {E::kID_Undo, {9}, {}, ""},
        {E::kID_Redo, {10}, {}, ""},
        {E::kID_Divide, {18}, {}, ""},
        {E::kID_DivideAtMarks, {19}, {}, ""},
        {E::kID_RemoveAllMarks, {20}, {}, ""},
        {E::kID_Combine, {21}, {}, ""},
        {E::kID_ChannelLink, {22}, {}, ""},
        {E::kID_BatchEditMetadata, {}, {}, InfoEditorParameter::kID_ShowInfoEditorWindow},
        {E::kID_Preferences, {}, {}, PreferencesParameter::kID_ShowPreferencesWindow},
        {C::kID_PlayPause, {35}, {}, ""},
        {C::kID_Stop, {37}, {}, ""},
        {C::kID_RecPause, {36}, {}, ""},
        {C::kID_PlayFrom, {38}, {}, ""},
        {C::kID_PlayTo, {39}, {}, ""},
        {C::kID_NextMark, {}, {"nextMarker"}, ""},
        {C::kID_PreviousMark, {}, {"previousMarker"}, ""},
        {C::kID_NextSong, {}, {"skipNext"}, ""},
        {C::kID_PreviousSong, {}, {"skipBack"}, ""},
        {C::kID_EjectDisc, {53}, {}, ""},
        {H::kID_UsersGuide, {54}, {}, ""},
        {H::kID_ListOfShortcutKeys, {}, {}, ShortcutKeyParameter::kID_ShowListOfShortcutKeysWindow},
        {H::kID_CheckForUpdate, {}, {"updates verbose"}, ""},
        {H::kID_AboutTonehaven, {}, {}, AboutWindowParameter::kID_ShowAboutWindow},
    };
    // The host entries act whatever their lines show.
    hooks.disabled = {40, 41, 42, 43};
    for (const Case& c : cases) {
        // The information editor opens over selected songs only.
        const bool needsSelection = c.window == InfoEditorParameter::kID_ShowInfoEditorWindow;
        if (needsSelection)
            SongListControlParameter::setSelectedRecordIDs({1});
        if (!c.window.empty())
            P(c.window)->SetValue(ParameterValue(c.openBefore ? 1 : 0));
        hooks.takeCalls();
        P(c.address)->Execute();
        if (needsSelection)
            SongListControlParameter::setSelectedRecordIDs({});
        EXPECT_EQ(hooks.takePosted(), c.posted) << c.address;
        EXPECT_EQ(hooks.takeCalls(), c.calls) << c.address;
        if (!c.window.empty()) {
            EXPECT_EQ(Int(c.window), 1) << c.address;
        }
    }
    EXPECT_TRUE(platform::Launcher::recordedRequests().empty());

    // The iTunes file there: the import starts and no box shows.
    hooks.itunesFile = true;
    P(F::kID_ImportItunesSong)->Execute();
    EXPECT_EQ(hooks.takeCalls(), Strings{"importFromItunes"});
    // No current song: the song skips do nothing, the marker skips still act.
    hooks.currentSong = false;
    for (const auto* a : {&C::kID_NextSong, &C::kID_PreviousSong, &C::kID_NextMark})
        P(*a)->Execute();
    EXPECT_EQ(hooks.takeCalls(), Strings{"nextMarker"});

    // The web entries hand the localised address to the browser opener, as one argument.
    P(H::kID_TonehavenWebSite)->Execute();
    P(H::kID_TonehavenTwitterAccount)->Execute();
    P(InformationMenuParameter::kID_CheckLatestInformation)->Execute();
    auto requests = platform::Launcher::recordedRequests();
    ASSERT_EQ(requests.size(), 3u);
    const Strings addresses = {"https://www.tonehaven.org/", "https://twitter.com/tonehaven",
                               "https://www.tonehaven.org/news/"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].name, "xdg-open");
        EXPECT_EQ(requests[i].arguments, Strings{addresses[i]});
    }
    // A resource without the address: the empty text still goes to the opener.
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("LocalizableStrings"),
                                       std::string("<?xml version=\"1.0\"?><Strings><Menu_Name_File Text=\"F\"/></Strings>")));
    platform::setResourcesFolder(dir.path());
    CTJEResource::CreateInstance();
    platform::Launcher::clearRecordedRequests();
    P(InformationMenuParameter::kID_CheckLatestInformation)->Execute();
    CTJEResource::ReleaseInstance();
    requests = platform::Launcher::recordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments, Strings{""});

    // Without hooks nothing that needs them happens, and nothing breaks.
    setPlayerControlHooks(nullptr);
    setMenuActionHooks(nullptr);
    for (const Case& c : cases)
        P(c.address)->Execute();
    EXPECT_TRUE(hooks.takePosted().empty());
    EXPECT_TRUE(hooks.takeCalls().empty());
}

TEST_F(MenuModulesTest, ShortcutListHasTitleBlocksAndKeyTexts)
{
    using K = juce::KeyPress;
    const int cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    hooks.keys = {{1, {K('o', cmd, 0)}},
                  {2, {K('o', cmd | shift, 0), K('p', cmd, 0)}},  // the first key is shown
                  {4, {K(K::deleteKey, 0, 0)}},
                  {4097, {K('q', cmd, 0)}},
                  {11, {K('x', cmd, 0)}},
                  {24, {K(',', cmd, 0)}},
                  {35, {K(K::spaceKey, 0, 0)}},
                  {40, {K(K::rightKey, cmd | shift, 0)}},
                  {44, {K(K::rightKey, 0, 0)}},
                  {45, {K(K::leftKey, 0, 0)}},
                  {34, {K(K::returnKey, 0, 0)}}};
    // Before the first refresh: no choices, the range 0..0.
    EXPECT_TRUE(Choices(ShortcutKeyParameter::kID_ShortcutKeys).empty());
    EXPECT_EQ(P(ShortcutKeyParameter::kID_ShortcutKeys)->GetMaxValue().intValue, 0);
    hooks.names[8] = "Quit Safely";
    hooks.disabled = {11};  // disabled commands are listed too
    ShortcutKeyParameter::refresh();
    const Strings expected = {"#", "File", "#", "C1" + RS + "ctrl + O", "C2" + RS + "ctrl + shift + O",
                              "C4" + RS + "delete", "Quit Tonehaven" + RS + "ctrl + Q",
                              // Edit
                              "#", "Edit", "#", "C11" + RS + "ctrl + X", "C24" + RS + "ctrl + ,",
                              // no View line: its title went; Controls
                              "#", "Controls", "#", "C34" + RS + "↩", "C35" + RS + "Space",
                              "C40" + RS + "ctrl + shift + →", "C44" + RS + "→ (Hold Down)",
                              "C45" + RS + "← (Hold Down)", "C48" + RS + "→", "C49" + RS + "←"};
    EXPECT_EQ(Choices(ShortcutKeyParameter::kID_ShortcutKeys), expected);
    EXPECT_EQ(Int(ShortcutKeyParameter::kID_ShortcutKeys), 0);
    EXPECT_EQ(P(ShortcutKeyParameter::kID_ShortcutKeys)->GetMaxValue().intValue, int(expected.size()) - 1);

    // The 50 ms steps show nothing once the held keys are gone; unanswered commands give no
    // line even with keys; the last group's title stays without lines.
    hooks.keys.erase(44);
    hooks.keys.erase(45);
    for (int id : {34, 35, 40})
        hooks.names.erase(id);
    hooks.names.erase(1);
    ShortcutKeyParameter::refresh();
    const Strings rest = {"#", "File", "#", "C2" + RS + "ctrl + shift + O", "C4" + RS + "delete",
                          "Quit Tonehaven" + RS + "ctrl + Q", "#", "Edit", "#", "C11" + RS + "ctrl + X",
                          "C24" + RS + "ctrl + ,", "#", "Controls", "#"};
    EXPECT_EQ(Choices(ShortcutKeyParameter::kID_ShortcutKeys), rest);
    // Without hooks: only the last title block.
    setMenuActionHooks(nullptr);
    ShortcutKeyParameter::refresh();
    EXPECT_EQ(Choices(ShortcutKeyParameter::kID_ShortcutKeys), (Strings{"#", "Controls", "#"}));

    // The title rule on its own.
    Strings choices;
    ShortcutKeyParameter::insertMenuTitle("A", choices);
    ShortcutKeyParameter::insertMenuTitle("B", choices);
    EXPECT_EQ(choices, (Strings{"#", "B", "#"}));
    choices.push_back("x" + RS + "y");
    ShortcutKeyParameter::insertMenuTitle("C", choices);
    EXPECT_EQ(choices, (Strings{"#", "B", "#", "x" + RS + "y", "#", "C", "#"}));

    // The window's switch and the list do nothing when the interface sets them.
    P(ShortcutKeyParameter::kID_ShowListOfShortcutKeysWindow)->SetValue(ParameterValue(1));
    P(ShortcutKeyParameter::kID_ShortcutKeys)->SetValue(ParameterValue(0));
    EXPECT_TRUE(hooks.takeCalls().empty());
}

// Two threads execute entries of every menu while a third rebuilds the menus and the shortcut
// list and sends key texts of 10 KB.
TEST_F(MenuModulesTest, ExecutionsFromTwoThreadsWhileTheMenusAreRebuilt) { RunMenuStorm(hooks, 5000); }

}  // namespace
