// The command target performing commands, the web menu lines and the native menu bar model, on
// the host and a library in a temporary folder; the key path through a python3-websockets
// client and the web edit server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "ActionTestSupport.h"
#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/MiscUtil.h"
#include "commands/KeyCommandUtil.h"
#include "commands/MenuBarManager.h"
#include "commands/MenuListUtil.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "gui/ActionManager.h"
#include "gui/CTHLayerInfo.h"
#include "gui/CTHLayerList.h"
#include "gui/CTHLayerRight.h"
#include "gui/CTHLayerTransport.h"
#include "gui/CTHMainWindow.h"
#include "gui/MainComponent.h"
#include "application/THPreferences.h"
#include "platform/system/Preferences.h"
#include "export/ExportManager.h"
#include "gui/ProcessControlQuit.h"
#include "import/DiscLoader.h"
#include "gui/dialogs/DialogManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Launcher.h"
#include "platform/system/Resources.h"
#include "support/XErrorSupport.h"

using namespace Tonehaven;
using actiontest::Records;

namespace {

// Counts the executions of an execute parameter.
struct ExecuteCounter : ParameterBase::Listener {
    // The counter is atomic, so the count stays right on whichever thread the parameter is
    // executed.
    void ParameterExecuted(ParameterBase*) override { ++count; }
    std::atomic<int> count{0};
};

// The fixture builds the whole command path for each test: the base fixture's host, library and
// command manager, the interface's parameters, and a real main window whose action manager is the
// target under test. A test that destroys the window has to take actions from the new window
// before it uses it again.
class ActionTargetTest : public actiontest::ActionFixture {
protected:
    // The parameters come before the window and before any test body, because Get and Set
    // dereference the result of P without a check. An address left out here would crash a test
    // that uses it instead of failing an expectation.
    void SetUp() override
    {
        ActionFixture::SetUp();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        // Recording starts with an empty list, so the requests that the dispatch test reads back
        // were made by its own commands.
        platform::Launcher::setRecording(true);
        platform::Launcher::clearRecordedRequests();
        ViewMenuParameter::setup();
        ImportParameter::setup();
        ExportWindowParameter::setup();
        DiscBurnWindowParameter::setup();
        InfoEditorParameter::setup();
        AlertParameter::setup();
        ShortcutKeyParameter::setup();
        ProgressWindowParameter::setup();
        AboutWindowParameter::setup();
        PlayerInformationParameter::setup();
        RecorderInformationParameter::setup();
        ProcessControlParameter::setup();
        // The menu and window modules of the interface publish these; here they are plain.
        for (const char* address : {"FileMenu/AddAudioFiles", "FileMenu/OpenFolder", "FileMenu/ImportItunesSong",
                                    "EditMenu/SelectAllSongs", "EditMenu/InvertSongSelection", "Mark/SelectAll",
                                    "Mark/LotateAll", "Mark/Add", "SongInformation/SelectArtwork"})
            Ensure(address, false);
        // These two are on/off parameters because their commands are checked by value or sit
        // beside windows that are shown and hidden. Ensure gives them a start value of off.
        for (const char* address : {"Preferences/ShowPreferencesWindow", "ViewMenu/ShowFileInfoWindow"})
            Ensure(address, true);
        // The window goes on the virtual X server, which has no window manager.
        testsupport::tolerateXErrors();
        window = std::make_unique<CTHMainWindow>(host);
        actions = window->getActionManager();
    }
    // The window goes first, since it was built last and works on the host that the base class
    // takes down at the end. The rest undoes static state that would otherwise reach the next
    // test: quit timers left running by the quit command, the socket switch, the selected rows,
    // the recorded requests and the resources folder.
    void TearDown() override
    {
        window.reset();
        deleteQuitTimers();
        WebSocketRequestHandler::enableSocket = true;
        SongListControlParameter::selectedRecordIDs.clear();
        platform::Launcher::clearRecordedRequests();
        platform::Launcher::setRecording(false);
        platform::setResourcesFolder("");
        ActionFixture::TearDown();
    }
    // Gives null for an address that was not registered; Ensure relies on that to decide whether
    // to create the parameter.
    static THParameter* P(const std::string& address)
    {
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    }
    // Leaves an existing parameter as it is, with its type, value and listeners, so it can be
    // called again for an address that a module's setup has already created.
    static void Ensure(const std::string& address, bool onOff)
    {
        if (P(address) != nullptr)
            return;
        auto* registry = THParameterManager::getInstance();
        if (onOff)
            registry->CreateOnOffParameter(address, false);
        else
            registry->CreateExecuteParameter(address);
    }
    // Reads the integer member without looking at the value's tag, so it suits on/off and number
    // parameters but not texts.
    static int Get(const std::string& address) { return P(address)->GetValue().intValue; }
    static void Set(const std::string& address, int value) { P(address)->SetValue(ParameterValue(value)); }
    // Calls the target directly and not through the command manager. The command has run when this
    // returns, the result is the target's own answer, and a command runs even where its command
    // info would mark it as disabled.
    bool Perform(int id)
    {
        juce::ApplicationCommandTarget::InvocationInfo info(id);
        return actions->perform(info);
    }
    // Songs in the library, shown as the current list; their row IDs in play order.
    std::vector<Poco::UInt64> Library(int count)
    {
        Records songs;
        for (int i = 0; i < count; ++i)
            songs.push_back(managertest::Song("Song " + std::to_string(i)));
        manager->addSongs(nullptr, songs, nullptr);
        // The new songs are looked up through the current list by play and skip, so the library is
        // made current here. A failure is recorded but does not stop the helper, as ASSERT cannot
        // be used in a function that returns a value.
        EXPECT_TRUE(manager->setCurrentPlaylist(library));
        return RowIDs(library);
    }
    // Runs the message loop past one tick of the skip timer.
    void Tick()
    {
        // Waits for three gather intervals as well as for an empty skip count. The count alone is
        // not enough: a Next followed by a Previous leaves it at 0 at once, and the loop would end
        // before the timer had a chance to run.
        const auto until = juce::Time::getMillisecondCounter() + 3 * ActionManager::kSkipGatherMilliseconds;
        testsupport::pumpUntil([&] { return actions->getPendingSkip() == 0 && juce::Time::getMillisecondCounter() > until; }, 30000);
    }

    // Owns the action manager as well, so resetting it leaves actions dangling until it is
    // assigned again.
    std::unique_ptr<CTHMainWindow> window;
    ActionManager* actions = nullptr;
};

}  // namespace

TEST_F(ActionTargetTest, ParameterCommandsToggleOrExecuteAndCloseTheAboutWindowFirst)
{
    // Listeners are registered by address, and the map is still growing while that happens. A
    // std::map never moves its elements, so the pointers stay valid; a vector of counters would
    // not give that.
    std::map<std::string, ExecuteCounter> counters;
    struct Case {
        int id;
        const char* address;
    };
    const std::vector<Case> executes = {{1, "FileMenu/AddAudioFiles"}, {2, "FileMenu/OpenFolder"},
                                        {3, "FileMenu/ImportItunesSong"}, {14, "EditMenu/SelectAllSongs"},
                                        {15, "EditMenu/InvertSongSelection"}, {16, "Mark/SelectAll"},
                                        {17, "Mark/LotateAll"}, {25, "ViewMenu/ShowFileInfoWindow"}, {26, "Mark/Add"},
                                        {28, "SongInformation/SelectArtwork"}};
    for (const Case& c : executes)
        P(c.address)->AddListener(&counters[c.address]);
    // The listeners are on before the first command runs. A command that also executed an address
    // further down the table would therefore show up there as a count of 2.
    for (const Case& c : executes) {
        EXPECT_TRUE(Perform(c.id)) << c.id;
        EXPECT_EQ(counters[c.address].count.load(), 1) << c.address;
    }
    // The counters are local to this test while the parameters are held by the registry, so the
    // listeners have to come off before the map is destroyed.
    for (const Case& c : executes)
        P(c.address)->RemoveListener(&counters[c.address]);

    // Toggles: 24 shown closes, then opens.
    for (const Case& c : std::vector<Case>{{24, "Preferences/ShowPreferencesWindow"}}) {
        Set(c.address, 1);
        EXPECT_TRUE(Perform(c.id));
        EXPECT_EQ(Get(c.address), 0) << c.address;
        EXPECT_TRUE(Perform(c.id));
        EXPECT_EQ(Get(c.address), 1) << c.address;
    }
    // 55: hidden opens; shown closes in the first step and opens again: stays shown.
    const std::string list = ShortcutKeyParameter::kID_ShowListOfShortcutKeysWindow;
    // Command 55 ends at 1 both times, for different reasons. The first time it finds 0 and opens.
    // The second time the closing step that precedes a command has already set 1 to 0, so the
    // toggle finds 0 again and opens.
    EXPECT_TRUE(Perform(55));
    EXPECT_EQ(Get(list), 1);
    EXPECT_TRUE(Perform(55));
    EXPECT_EQ(Get(list), 1);
    // Any command, even one not performed, closes the About window and the list first.
    Set("AboutWindow/ShowAboutWindow", 1);
    // The return value and the closing step are separate: 11 is refused, yet both windows go to 0.
    EXPECT_FALSE(Perform(11));
    EXPECT_EQ(Get("AboutWindow/ShowAboutWindow"), 0);
    EXPECT_EQ(Get(list), 0);
    // The view switch toggles (the edit view first).
    EXPECT_EQ(Get(ViewMenuParameter::kID_SwitchView), 1);
    EXPECT_TRUE(Perform(31));
    EXPECT_EQ(Get(ViewMenuParameter::kID_SwitchView), 0);
    EXPECT_TRUE(Perform(31));
    EXPECT_EQ(Get(ViewMenuParameter::kID_SwitchView), 1);
}

// One identifier serves two purposes, chosen by the window's show parameter: at 0 the command
// opens the window, at 1 it executes the confirm parameter. Each case performs the same command
// twice to go through both branches.
TEST_F(ActionTargetTest, WindowCommandsConfirmWhenShownAndOpenOtherwise)
{
    struct Case {
        int id;
        std::string show, confirm;
        int shownAfterConfirm;  // the information editor's OK closes it
    };
    const std::vector<Case> cases = {{6, ExportWindowParameter::kID_ShowExportWindow, ExportWindowParameter::kID_Ok, 1},
                                     {7, DiscBurnWindowParameter::kID_ShowDiscBurnWindow, DiscBurnWindowParameter::kID_Burn, 1},
                                     {23, InfoEditorParameter::kID_ShowInfoEditorWindow, InfoEditorParameter::kID_Ok, 0}};
    // The information editor opens only over selected songs.
    SongListControlParameter::setSelectedRecordIDs({1});
    for (const Case& c : cases) {
        // Declared inside the loop, so each case counts from 0; it is removed as a listener before
        // the iteration ends and destroys it.
        ExecuteCounter confirmed;
        P(c.confirm)->AddListener(&confirmed);
        EXPECT_TRUE(Perform(c.id));
        EXPECT_EQ(Get(c.show), 1) << c.show;
        // The first step must open without confirming, otherwise an export or a burn would start
        // before the user had seen its window.
        EXPECT_EQ(confirmed.count.load(), 0) << c.confirm;
        EXPECT_TRUE(Perform(c.id));
        EXPECT_EQ(Get(c.show), c.shownAfterConfirm) << c.show;
        EXPECT_EQ(confirmed.count.load(), 1) << c.confirm;
        P(c.confirm)->RemoveListener(&confirmed);
        // The export and burn windows stay at 1 after their OK, so they are closed by hand and the
        // next case starts with nothing shown.
        Set(c.show, 0);
    }
    // The selection is static and not tied to the window, so it is emptied again.
    SongListControlParameter::setSelectedRecordIDs({});
}

TEST_F(ActionTargetTest, DispatchResultsHoldTimesAndEveryIdentifierWithoutACrash)
{
    // The list includes the edges of both hold ranges: 511 and 520 lie just outside 512 to 519,
    // and 767 and 776 just outside 768 to 775. Negative numbers, 0 and far larger ones must be
    // refused in the same way.
    for (int id : {11, 12, 13, 27, 32, 33, 34, 48, 49, 52, 61, -5, 0, 60, 63, 511, 520, 767, 776, 1000, 4097})
        EXPECT_FALSE(Perform(id)) << id;
    for (int i = 0; i < 8; ++i) {
        // Start values that the commands are not expected to store, so an untouched setting can be
        // told from a written one. With i = 2, command 514 stores entry 2 as the peak time and
        // leaves the clip time at 4321; command 770 then stores entry 2 as the clip time, and the
        // peak time stays as it was.
        host->setPeakHoldPeakLevel(1234);
        host->setPeakHoldClipIndicator(4321);
        EXPECT_TRUE(Perform(512 + i));
        EXPECT_EQ(host->getPeakHoldPeakLevel(), kHoldTimeMilliseconds[i]);
        EXPECT_EQ(host->getPeakHoldClipIndicator(), 4321);
        EXPECT_TRUE(Perform(768 + i));
        EXPECT_EQ(host->getPeakHoldClipIndicator(), kHoldTimeMilliseconds[i]);
        EXPECT_EQ(host->getPeakHoldPeakLevel(), kHoldTimeMilliseconds[i]);
    }
    // Every identifier, with a library and a current song, and again while exporting-like
    // windows are open: nothing crashes, and the library stays sound.
    Library(3);
    // The sweep includes undo, redo and quit, so it also covers commands that act on what earlier
    // ones left behind. The return values are ignored, since refused and accepted identifiers are
    // mixed.
    for (int id = -5; id <= 1000; ++id)
        Perform(id);
    // Gives work that the commands posted a chance to run before the library is checked.
    testsupport::pumpMessages(20);
    ExpectInvariants();
    // Links come from the texts only and open in the browser.
    const auto requests = platform::Launcher::recordedRequests();
    // Collects the first argument of the xdg-open requests and passes over requests without
    // arguments, so the index 0 is valid. The official link is one that must be among them.
    std::vector<std::string> links;
    for (const auto& r : requests)
        if (r.name == "xdg-open" && !r.arguments.empty())
            links.push_back(r.arguments[0]);
    EXPECT_NE(std::find(links.begin(), links.end(), MiscUtil::getLocalizedString("Link_OfficialWeb").toStdString()),
              links.end());
}

// A press only changes a counter, +1 for Next and -1 for Previous, and the song changes later when
// the gather timer fires. The steps below follow the row number: 0, then 3, still 3, then 2.
TEST_F(ActionTargetTest, NextAndPreviousSongGatherIntoOneSkipPerTick)
{
    const auto ids = Library(6);
    ASSERT_EQ(ids.size(), 6u);
    // Gives the current song's position in play order. If the current song is not in the list,
    // find returns the end and the result is 6, which matches none of the expected rows.
    auto current = [&] { return std::find(ids.begin(), ids.end(), host->GetCurrentRecordID()) - ids.begin(); };
    host->SetPlayerCurrentSong(library, ids[0], false);  // the test songs have no audio to load
    ASSERT_EQ(host->GetCurrentRecordID(), ids[0]);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Perform(42));
    // Read before the message loop runs, so the three presses are still waiting here.
    EXPECT_EQ(actions->getPendingSkip(), 3);
    Tick();
    EXPECT_EQ(current(), 3) << "three Next Song in one tick skip three songs";
    // +1 and -1 leave a count of 0, so the tick has nothing to skip and row 3 stays.
    Perform(42);
    Perform(43);
    Tick();
    EXPECT_EQ(current(), 3) << "cancel out";
    Perform(43);
    Tick();
    EXPECT_EQ(current(), 2) << "a single Previous Song steps back once";
    // During a from/to play nothing skips and the count is cleared.
    host->SetFromToPlayStatusParameter(1);
    Perform(42);
    Perform(42);
    Tick();
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(actions->getPendingSkip(), 0);
    host->SetFromToPlayStatusParameter(0);
    // A second tick after the from/to play has ended. Presses that had only been put off would
    // take effect now and move the song from row 2 to row 4.
    Tick();
    EXPECT_EQ(current(), 2) << "the refused presses are not kept";
}

TEST_F(ActionTargetTest, PlayPauseMakesTheFirstRowCurrentAndAnEmptyListGivesFalse)
{
    // The library is made current while it is still empty, so the command has a list but no row to
    // start with.
    ASSERT_TRUE(manager->setCurrentPlaylist(library));
    EXPECT_FALSE(Perform(35)) << "empty list, no current song";
    EXPECT_EQ(host->GetCurrentRecordID(), 0u);
    const auto ids = Library(3);
    // The same command does three things here depending on state: with no current song it takes
    // row 0 and plays, then it pauses what is playing, while on the empty list it returned false
    // and changed nothing.
    EXPECT_TRUE(Perform(35));
    EXPECT_EQ(host->GetCurrentRecordID(), ids[0]);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    EXPECT_TRUE(Perform(35));
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    // Setting the current-song row directly makes that row current.
    Set(SongListControlParameter::kID_CurrentSong, 2);
    // The row number counts from 0, so the value 2 selects the third song.
    EXPECT_EQ(host->GetCurrentRecordID(), ids[2]);
}

// Works on the middle song of three, so an edit that hit the first or last row by mistake would
// show in the dump.
TEST_F(ActionTargetTest, EditsStackUnderTheirNamesAndUndoRestoresTheFile)
{
    const auto ids = Library(3);
    host->SetPlayerCurrentSong(library, ids[1], false);  // the test songs have no audio to load
    ASSERT_EQ(host->GetCurrentRecordID(), ids[1]);
    TonehavenPlaylistRecord record;
    ASSERT_TRUE(host->GetCurrentRecord(record));
    // A picture to remove, set as an edit of its own.
    ASSERT_TRUE(commands->stackActionInUndoList(new StringSetAction(library, ids[1], &TonehavenPlaylistRecord::SetAttachedPicturePath,
                                                                    &TonehavenPlaylistRecord::GetAttachedPicturePath,
                                                                    std::string("/tmp/Bild ä.png")),
                                                true, "set", false));
    // Taken after the picture was set, which is an undo step of its own. Undoing the removal must
    // return to this state, with the picture present, and not go back as far as the song without
    // one.
    const std::string before = Dump();
    EXPECT_TRUE(Perform(29));
    // The undo text is the localized menu word, " : " and the localized name of the action on top
    // of the stack, so it also tells which edit would be undone next.
    EXPECT_EQ(commands->getUndoDescription(), MiscUtil::getLocalizedString("Menu_Item_Undo") + " : " +
                                                  MiscUtil::getLocalizedString("Action_RemovePicture"));
    EXPECT_NE(Dump(), before);
    EXPECT_TRUE(Perform(9));
    EXPECT_EQ(Dump(), before) << "undo restores the file";
    EXPECT_TRUE(Perform(10));
    EXPECT_NE(Dump(), before);

    // 62 with an index outside the song lists stacks nothing.
    const std::string beforeRemove = Dump();
    // The undo text serves as a marker of the stack's top: if command 62 stacked an action, the
    // text would name that one.
    const juce::String undoBefore = commands->getUndoDescription();
    Set(SongListControlParameter::kID_SelectedSongList, 0);
    manager->getGroup(0)->create("Liste ü");
    // The number of lists is read after the new one was created, so adding 5 gives an index beyond
    // the end. With 1 list the selected index becomes 6.
    const size_t names = manager->getGroup(0)->getNames().size();
    P(SongListControlParameter::kID_SelectedSongList)->SetValue(ParameterValue(int(names) + 5));
    // True means that the command was handled, not that something was removed; the unchanged undo
    // text below shows that nothing was stacked.
    EXPECT_TRUE(Perform(62));
    EXPECT_EQ(commands->getUndoDescription(), undoBefore);
    ExpectInvariants();
}

// While the host exports, the song commands (play, skip, seek, the song's edits) find no
// player to act on: every identifier performed leaves the export mode, the current song and the
// library as they were, and the player comes back paused when the export ends.
TEST_F(ActionTargetTest, PerformingEveryIdentifierWhileExportingChangesNothing)
{
    const auto ids = Library(4);
    host->SetPlayerCurrentSong(library, ids[2], false);  // the test songs have no audio to load
    ASSERT_EQ(host->GetCurrentRecordID(), ids[2]);
    // Switches the host into export mode without a real export, which is why there is no session
    // to pass.
    host->exportAboutToStart(nullptr);
    ASSERT_EQ(host->getExportingMode(), 1);
    // Dumped after the export mode is on, so a difference at the end can only come from the
    // commands performed in between.
    const std::string before = Dump();
    for (int id = -5; id <= 1000; ++id) {
        // Undo and redo may change the library by design, and quit starts a timer, so they would
        // blur what this loop is to show.
        if (id == 8 || id == 9 || id == 10)
            continue;  // quit, undo and redo are checked on their own
        Perform(id);
    }
    // Gives the skip timer time to fire while the export mode is still on; otherwise a late skip
    // would go unnoticed.
    Tick();
    testsupport::pumpMessages(20);
    EXPECT_EQ(host->getExportingMode(), 1);
    EXPECT_EQ(host->GetCurrentRecordID(), ids[2]);
    EXPECT_EQ(actions->getPendingSkip(), 0) << "skips pressed during an export are dropped";
    EXPECT_EQ(Dump(), before) << "no edit reached the library while exporting";
    ExpectInvariants();
    // Ends the mode that the test began, and shows that the current song outlasts the whole
    // export.
    host->exportEnded(nullptr, true);
    EXPECT_EQ(host->getExportingMode(), 0);
    EXPECT_EQ(host->GetCurrentRecordID(), ids[2]);
}

// With no session processing there is nothing to ask about, so the reply and the timer are set
// within the command itself. The running timer is removed in TearDown.
TEST_F(ActionTargetTest, QuitWithoutARunningExportStartsQuittingAtOnce)
{
    EXPECT_EQ(numRunningQuitTimers(), 0);
    EXPECT_TRUE(Perform(8));
    EXPECT_EQ(Get(ProcessControlParameter::kID_QuitReply), 1);
    EXPECT_EQ(numRunningQuitTimers(), 1);
}

namespace {

// Kept by the test and apart from the session, which is passed on as a raw pointer from new and
// never deleted here. The counts can therefore be read after the command, whatever has become of
// the session.
struct SessionCounts {
    std::atomic<int> paused{0}, resumed{0}, cancelled{0};
};

// A session that only counts what is asked of it; the progress window says it processes.
class CountingSession : public ExportSession {
public:
    // Stores both pointers without copying, so the key text and the counts have to outlive the
    // session. The keys come from the constants in ExportSessionNameKeys.
    CountingSession(const char* key, SessionCounts* counts) : m_key(key), m_counts(counts) {}
    const char* getSessionNameKey() override { return m_key; }
    bool start() override { return true; }
    // Only counts. It does not end the processing or close the progress window, so the test has to
    // reset that window between cases.
    void cancel() override { ++m_counts->cancelled; }
    void pause() override { ++m_counts->paused; }
    void resume() override { ++m_counts->resumed; }

protected:
    bool doPrepare() override { return true; }

private:
    const char* m_key;
    SessionCounts* m_counts;
};

// The interface's side of a box: notes it and clicks the button through the job thread, after
// optionally ending the session's processing meanwhile.
struct BoxAnswerer : ParameterBase::Listener {
    // Runs inside the notification that a box is being shown, so message, icon and buttons are
    // read while they belong to that box. A change to 0 means that the box closes, and it is
    // ignored.
    void ParameterValueChanged(ParameterBase* p) override
    {
        if (p->GetValue().intValue != 1)
            return;
        auto* registry = THParameterManager::getInstance();
        auto find = [&](const std::string& a) { return registry->GetParameter(THParameterManager::addressToID(a)); };
        // The message is stored only if it is a string. Another kind of value is noted as an empty
        // text, which then fails the comparison in the test.
        const ParameterValue message = find(AlertParameter::kID_Message)->GetValue();
        messages.push_back(message.tag == ParameterValue::VALUE_STRING ? message.stringValue : "");
        icons.push_back(find(AlertParameter::kID_IconType)->GetValue().intValue);
        std::vector<std::string> captions;
        find(AlertParameter::kID_ButtonText)->GetTextChoices(captions);
        buttons.push_back(captions);
        // Puts the progress window at 0 before the click is sent, so the quit command gets its
        // answer at a time when the session it asked about no longer processes.
        if (endSessionFirst)
            find("ProgressWindow/ShowProgressWindow")->SetValue(ParameterValue(0));
        // The job manager takes the value as text, so a click on button 1 is sent as "1". Going
        // through its thread lets this notification return before the click is handled.
        ParameterJobManager::getInstance()->setValue(find(AlertParameter::kID_ButtonClick), AlertParameter::kID_ButtonClick,
                                                     std::to_string(click));
    }
    // The button's index: in the quit question 1 is Yes and 0 is No.
    int click = 0;
    bool endSessionFirst = false;
    std::vector<std::string> messages;
    std::vector<int> icons;
    std::vector<std::vector<std::string>> buttons;
};

}  // namespace

TEST_F(ActionTargetTest, QuitDuringASessionAsksByItsClassWithTheSessionPaused)
{
    // The dialog manager exists before the export manager that shows its progress through a
    // dialog, and the two are released in the opposite order at the end.
    DialogManager::CreateInstance();
    ExportManager* exports = ExportManager::CreateInstance();
    BoxAnswerer ui;
    P(AlertParameter::kID_ShowAlertWindow)->AddListener(&ui);
    namespace Keys = ExportSessionNameKeys;
    // The last two fields are expected results. quitReply is used twice, as the value of the reply
    // parameter and as the number of running quit timers.
    struct Case {
        const char* key;
        int click;
        bool endFirst;
        const char* message;
        int cancelled;
        int quitReply;
    };
    const std::vector<Case> cases = {
        {Keys::kFileExport, 0, false, "Export_CancelAndShutdown", 0, 0},
        {Keys::kFileExport, 1, false, "Export_CancelAndShutdown", 1, 0},
        {Keys::kDiscBurn, 1, false, "DiscBurn_CancelAndShutdown", 1, 0},
        {Keys::kNormalize, 1, false, "Export_Normalize_CancelAndShutdown", 1, 0},
        {Keys::kDiscErase, 1, false, "DiscErase_CannotShutdown", 0, 0},
        // The session ended while the question was shown: Yes quits at once.
        {Keys::kFileExport, 1, true, "Export_CancelAndShutdown", 0, 1},
    };
    // The case that really quits has to stay last. It leaves the reply at 1 and a timer running,
    // and nothing in the loop clears them, so a case after it that expects 0 would fail.
    for (const Case& c : cases) {
        SessionCounts counts;
        ui.click = c.click;
        ui.endSessionFirst = c.endFirst;
        ui.messages.clear();
        ui.buttons.clear();
        ui.icons.clear();
        // Cancelling the counting session does not close the progress window, so the window is put
        // back to 0 before the next session starts.
        Set("ProgressWindow/ShowProgressWindow", 0);
        ASSERT_TRUE(exports->start(new CountingSession(c.key, &counts))) << c.key;
        ASSERT_TRUE(exports->getProgressDialog()->isProcessing());
        EXPECT_TRUE(Perform(8));
        // Exactly one box must have come up. This is an ASSERT because the lines below index the
        // first entry of each list.
        ASSERT_EQ(ui.messages.size(), 1u) << c.key;
        EXPECT_EQ(ui.messages[0], MiscUtil::getLocalizedString(c.message).toStdString());
        EXPECT_EQ(ui.icons[0], 2) << "warning";
        // The table holds the same constant, so comparing the pointers is enough. The erase box
        // only says that quitting is not possible, so Yes and No are not expected of it.
        if (c.key != Keys::kDiscErase) {
            const std::vector<std::string> yesNo = {MiscUtil::getLocalizedString("Button_Yes").toStdString(),
                                                    MiscUtil::getLocalizedString("Button_No").toStdString()};
            for (const auto& caption : yesNo)
                EXPECT_NE(std::find(ui.buttons[0].begin(), ui.buttons[0].end(), caption), ui.buttons[0].end()) << caption;
        }
        // The session is paused once for the box and resumed once after it, whatever the answer
        // was, including when it was cancelled or had ended meanwhile.
        EXPECT_EQ(counts.paused.load(), 1);
        EXPECT_EQ(counts.resumed.load(), 1);
        // With Yes on a running session the cancel count is 1 and the quit reply stays 0. With Yes
        // after the session has ended it is the other way round: nothing to cancel, reply 1.
        EXPECT_EQ(counts.cancelled.load(), c.cancelled) << c.message << " click " << c.click;
        EXPECT_EQ(Get(ProcessControlParameter::kID_QuitReply), c.quitReply) << c.message;
        EXPECT_EQ(numRunningQuitTimers(), c.quitReply);
    }
    // The listener is local, so it comes off before it is destroyed and before the progress window
    // is changed once more.
    P(AlertParameter::kID_ShowAlertWindow)->RemoveListener(&ui);
    Set("ProgressWindow/ShowProgressWindow", 0);
    ExportManager::ReleaseInstance();
    DialogManager::ReleaseInstance();
}

TEST_F(ActionTargetTest, EjectingTheDiscOfTheCurrentSongLeavesNoCurrentSong)
{
    const auto songs = Library(2);
    // An ordinary playlist in group 1 stands in for the disc; its rows have their own IDs,
    // separate from the library's songs.
    TonehavenPlaylist* disc = Playlist(1, "Disc ö", {"Track 1", "Track 2"});
    const auto tracks = RowIDs(disc);
    ASSERT_EQ(tracks.size(), 2u);
    DiscLoader::CreateInstance();
    // A library song stays current: it does not live on the disc.
    host->SetPlayerCurrentSong(library, songs[1], false);  // the test songs have no audio to load
    ASSERT_EQ(host->GetCurrentRecordID(), songs[1]);
    EXPECT_TRUE(Perform(53));
    EXPECT_EQ(host->GetCurrentRecordID(), songs[1]);
    // A disc song is let go before the disc is ejected; the disc's own list is left as well.
    ASSERT_TRUE(manager->setCurrentPlaylist(disc));
    // Nothing was loaded by the disc loader here, so the flag that marks the shown list as a
    // disc's is set by hand.
    Set(SongListControlParameter::kID_IsDiskPlayList, 1);
    host->SetPlayerCurrentSong(disc, tracks[1], false);  // the test songs have no audio to load
    ASSERT_EQ(host->GetCurrentRecordID(), tracks[1]);
    ASSERT_EQ(host->GetCurrentRecordID(), tracks[1]);
    EXPECT_TRUE(Perform(53));
    // An ID of 0 means no current song. The selected list goes back to index 0 as well, because
    // the disc's list can no longer be shown.
    EXPECT_EQ(host->GetCurrentRecordID(), 0u);
    EXPECT_EQ(Get(SongListControlParameter::kID_SelectedSongList), 0);
    DiscLoader::ReleaseInstance();
}

TEST_F(ActionTargetTest, MenuLinesFollowTheCommandTable)
{
    // The character 0x1e separates the four fields of a menu line: the enabled flag, the text, the
    // address and the type letter.
    const std::string RS = "\x1e";
    Library(2);
    // The text is not passed in this form of the call. It comes from the command info, which is
    // why the expected line is built from the target's own short name.
    const std::string text = MenuListUtil::convertToMenuListLine(kCommandAdd, "FileMenu/AddAudioFiles", 'e', false);
    juce::ApplicationCommandInfo info(kCommandAdd);
    actions->getCommandInfo(kCommandAdd, info);
    EXPECT_EQ(text, "1" + RS + info.shortName.toStdString() + RS + "FileMenu/AddAudioFiles" + RS + "e");
    EXPECT_FALSE(info.shortName.isEmpty());
    EXPECT_EQ(MenuListUtil::convertToMenuListLine(kCommandAdd, "FileMenu/AddAudioFiles", 'e', true),
              "0" + RS + info.shortName.toStdString() + RS + "FileMenu/AddAudioFiles" + RS + "e");
    // The form with an explicit text uses it in place of the name from the table. The expected
    // bytes c3 bc are the UTF-8 form of the umlaut, so the text must not be converted to another
    // encoding on the way.
    EXPECT_EQ(MenuListUtil::convertToMenuListLine(kCommandAdd, juce::String::fromUTF8("Hinzufügen"), "X/Y", 'l', false),
              "1" + RS + "Hinzuf\xc3\xbcgen" + RS + "X/Y" + RS + "l");
    // A command the table disables (Remove with nothing selected) reads "0".
    EXPECT_EQ(MenuListUtil::convertToMenuListLine(kCommandRemoveSongs, "EditMenu/Remove", 'e', false).substr(0, 2), "0" + RS);
    // No target answers: the empty line.
    EXPECT_EQ(MenuListUtil::convertToMenuListLine(eCommandID(4242), "A/B", 'e', false), "");
    // The target is taken out before the window that owns it is destroyed. The same command that
    // gave a full line above now gives an empty one.
    commands->setFirstCommandTarget(nullptr);
    window.reset();
    EXPECT_EQ(MenuListUtil::convertToMenuListLine(kCommandAdd, "FileMenu/AddAudioFiles", 'e', false), "");

    using Lines = std::vector<std::string>;
    struct Case {
        Lines in, inserted, removed;
    };
    // "#" is the separator line. Inserting looks past empty strings at the end and appends "#"
    // unless the last real entry already is one: {"a", ""} becomes {"a", "", "#"}, while a list
    // without real entries stays as it is. Removing strips empty strings and separators from the
    // end until a real entry is met: {"a", "#", ""} becomes {"a"}, and {"#", "#", ""} becomes
    // empty.
    const std::vector<Case> cases = {
        {{"a", "#", "b"}, {"a", "#", "b", "#"}, {"a", "#", "b"}},
        {{"a", "#"}, {"a", "#"}, {"a"}},
        {{"a", "#", ""}, {"a", "#", ""}, {"a"}},
        {{}, {}, {}},
        {{"", ""}, {"", ""}, {}},
        {{"a", ""}, {"a", "", "#"}, {"a"}},
        {{"#", "#", ""}, {"#", "#", ""}, {}},
    };
    for (const Case& c : cases) {
        // Both functions change the list in place, so each gets its own copy of the input.
        Lines a = c.in, b = c.in;
        MenuListUtil::insertLineBarStringAtLast(a);
        MenuListUtil::removeLineBarStringIfThereIsAtLast(b);
        EXPECT_EQ(a, c.inserted);
        EXPECT_EQ(b, c.removed);
    }
}

namespace {

// The items of a menu: command IDs, 0 for a separator, -1 for a submenu (its IDs follow).
std::vector<int> Items(const juce::PopupMenu& menu, juce::StringArray* texts = nullptr)
{
    std::vector<int> ids;
    // The iterator stays on one level, and submenus are entered by the recursion below.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (item.isSeparator) {
            ids.push_back(0);
        } else if (item.subMenu != nullptr) {
            ids.push_back(-1);
            // The recursive call gets no text list. The texts therefore hold one entry for each
            // item of the outer menu, while the IDs also contain those of the submenus, so the two
            // lists do not share indexes once there is a submenu.
            for (int id : Items(*item.subMenu))
                ids.push_back(id);
        } else {
            ids.push_back(item.itemID);
        }
        if (texts != nullptr)
            texts->add(item.text);
    }
    return ids;
}

}  // namespace

TEST_F(ActionTargetTest, MenuBarNamesMenusAndThePlayPauseText)
{
    MenuBarManager bar(window.get());
    juce::StringArray names;
    for (const char* key : {"Menu_Name_File", "Menu_Name_Edit", "Menu_Name_View", "Menu_Name_Controls", "Menu_Name_Window",
                            "Menu_Name_Information", "Menu_Name_Help"})
        names.add(MiscUtil::getLocalizedString(key));
    EXPECT_EQ(bar.getMenuBarNames(), names);
    EXPECT_FALSE(names.contains(""));

    // In menu 2 the two submenus come out flattened, each as -1 followed by its eight hold-time
    // commands. Menu 4 has a name but no items, and the indexes 7 and -1, on either side of the
    // seven names, must give an empty menu and not an error.
    const std::map<int, std::vector<int>> menus = {
        {0, {1, 2, 0, 4, 5, 0, 6, 7}},
        {1, {9, 10, 0, 14, 16, 15, 17, 0, 18, 19, 20, 0, 21, 22, 0, 23}},
        {2, {-1, 512, 513, 514, 515, 516, 517, 518, 519, -1, 768, 769, 770, 771, 772, 773, 774, 775, 0, 25}},
        {3, {35, 37, 0, 38, 39, 0, 40, 41, 0, 42, 43}},
        {4, {}},
        {5, {59}},
        {6, {54, 55, 0, 56, 0, 57, 58}},
        {7, {}},
        {-1, {}},
    };
    for (const auto& [index, ids] : menus)
        EXPECT_EQ(Items(bar.getMenuForIndex(index, {})), ids) << index;
    EXPECT_EQ(Items(MenuBarManager::getExtraAppleMenuItems()), (std::vector<int>{61, 0, 24}));
    EXPECT_EQ(Items(window->getExtraAppleMenuItems()), (std::vector<int>{61, 0, 24}));

    const auto ids = Library(2);
    host->SetPlayerCurrentSong(library, ids[0], false);  // the test songs have no audio to load
    ASSERT_EQ(host->GetCurrentRecordID(), ids[0]);
    juce::StringArray texts;
    Items(bar.getMenuForIndex(3, {}), &texts);
    // The first item of the Controls menu is command 35, so index 0 holds the play or pause text.
    EXPECT_EQ(texts[0], MiscUtil::getLocalizedString("Menu_Item_Play"));
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    texts.clear();
    // The menu is asked for again, since the text is chosen from the player status when the menu
    // is built.
    Items(bar.getMenuForIndex(3, {}), &texts);
    EXPECT_EQ(texts[0], MiscUtil::getLocalizedString("Menu_Item_Pause"));
    // The window registers Skip and Rewind again on the status change.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return window->getNumSkipReregistrations() > 0; }, 30000));
    // Renewing takes a command out and puts it in again; both must be found afterwards.
    EXPECT_NE(commands->getCommandForID(kCommandSkip), nullptr);
    EXPECT_NE(commands->getCommandForID(kCommandRewind), nullptr);
}

// Commands posted from four threads at once all run on the message thread.
TEST_F(ActionTargetTest, CommandsPostedFromFourThreadsRunOnTheMessageThread)
{
    Library(3);
    // Stands in for the window's target: it notes the call and the thread, then passes the call
    // on, so the commands still have their real effect on the host.
    struct Watch : ActionManager {
        bool perform(const InvocationInfo& info) override
        {
            ++performed;
            if (!juce::MessageManager::existsAndIsCurrentThread())
                offMessageThread = true;
            return ActionManager::perform(info);
        }
        std::atomic<int> performed{0};
        std::atomic<bool> offMessageThread{false};
    } watch;
    // From here the manager holds a pointer to a local object. It has to be pointed back at the
    // window's target before the function ends, or it would be left dangling.
    commands->setFirstCommandTarget(&watch);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread posts 25 commands, 13 peak times for the even i and 12 clip times for
            // the odd ones, which makes 100 in all. The clip command depends only on the thread
            // number t, which is captured by value because the loop goes on changing it.
            for (int i = 0; i < 25; ++i)
                commands->invokeInMessageThread(i % 2 == 0 ? kCommandPeakHoldFirst + i % 8 : kCommandClipHoldFirst + t);
        });
    // The threads are joined before the loop is pumped, so the whole number of requests is known
    // to be posted when the waiting begins.
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return commands->getNumPendingRequests() == 0; }, 30000));
    EXPECT_EQ(watch.performed.load(), 100);
    EXPECT_FALSE(watch.offMessageThread.load());
    // The last clip-hold command stored one of the four threads' times.
    const int clip = host->getPeakHoldClipIndicator();
    // The order of the threads is open, so the result may be any of the first four table entries,
    // one for each t from 0 to 3. Finding none of them means that a value was lost or mixed up.
    EXPECT_NE(std::find(kHoldTimeMilliseconds, kHoldTimeMilliseconds + 4, clip), kHoldTimeMilliseconds + 4) << clip;
    commands->setFirstCommandTarget(actions);
}

// A python3-websockets client presses keys through the server as the browser does: Space plays
// the first song; Ctrl+Shift+E opens the export window, and again confirms it.
TEST_F(ActionTargetTest, APythonWebSocketClientPlaysAndExportsByKeys)
{
    const auto ids = Library(3);
    // Connects the key parameter to the command dispatch, so a key text that the browser sets ends
    // as a performed command.
    ShortcutKeyParameter::setKeyCommandHandler([](const std::string& text) { dispatchKeyCommandText(text); });
    ExecuteCounter ok;
    P(ExportWindowParameter::kID_Ok)->AddListener(&ok);

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    const std::string key = ShortcutKeyParameter::kID_KeyCommand;
    const std::string status = "PlayerInformation/PlayerStatus";
    const std::string exportShown = ExportWindowParameter::kID_ShowExportWindow;
    // The signal from this side to the client. The file is written once the export's OK has been
    // executed, and the client waits for it before it closes the connection.
    const std::string exported = temp.file("export-confirmed");
    // Builds one step of the plan that sets the key parameter to a text. The text goes into the
    // JSON as it stands, so it must already be escaped.
    auto set = [&](const std::string& text) {
        return "{\"op\":\"send\",\"fields\":[\"setvalue\",\"" + key + "\",\"s\",\"" + text + "\"]}";
    };
    const std::string plan =
        "[{\"op\":\"connect\"},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + key + "\"]},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + status + "\"]},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + exportShown + "\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + exportShown + "\",\"o\",\"0\"]}," +
        set("32") + ","
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + status + "\",\"l\",\"0\"]}," +
        set("69\\u001ectrlKey shiftKey") + ","
        "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + exportShown + "\",\"o\",\"1\"]}," +
        set("69\\u001ectrlKey shiftKey") + ","
        "{\"op\":\"wait_file\",\"path\":\"" + exported + "\"},"
        "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    // The client runs on a thread of its own, because this thread has to keep the message loop
    // going for the commands that the keys trigger.
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            // Checked on each round of the loop, and the file is written only while it does not
            // exist yet.
            if (ok.count.load() > 0 && !std::filesystem::exists(exported))
                testsupport::writeFile(exported, std::string("1"));
            // A wait of 0 ms only asks whether the client has finished and does not hold up the
            // message loop.
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_EQ(host->GetCurrentRecordID(), ids[0]);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    EXPECT_EQ(ok.count.load(), 1);
    // The listener and the key handler go before the server is shut down, so nothing arriving late
    // reaches the local counter. After that the connections are waited out, and then the jobs they
    // may have queued.
    P(ExportWindowParameter::kID_Ok)->RemoveListener(&ok);
    ShortcutKeyParameter::setKeyCommandHandler({});
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

// ---- the hidden main window --------------------------------------------------------------------

namespace {

// Which keys and mouse buttons the window reads as down, set by the test.
struct FakeInput {
    // The two functions capture this object, so it must stay in place for as long as they are set;
    // the destructor takes them out again.
    FakeInput()
    {
        CTHMainWindow::setInputStateSource([this](int code) { return down.count(code) > 0; }, [this] { return mouse; });
    }
    ~FakeInput() { CTHMainWindow::setInputStateSource({}, {}); }
    // Holds key codes. The window asks this set for a key's state, while the key events themselves
    // are sent separately through the peer.
    std::set<int> down;
    bool mouse = false;
};

// Goes through the list by index, since a lookup by ID would return one entry and hide a command
// that was registered twice.
int CountCommand(juce::ApplicationCommandManager& commands, int id)
{
    int n = 0;
    for (int i = 0; i < commands.getNumCommands(); ++i)
        n += commands.getCommandForIndex(i)->commandID == id ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(ActionTargetTest, TheWindowIsOnTheDesktopHiddenWithItsPanelsLabelsAndKeyTable)
{
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_FALSE(window->isShowing());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->getName(), "Tonehaven - untitled.thsl");
    // What the X server was told: the native window exists and was never mapped.
    ASSERT_NE(window->getPeer(), nullptr);
    // The native handle is a pointer type in JUCE; on X11 it carries the window's number, which
    // xwininfo takes as a decimal ID.
    const auto id = juce::pointer_sized_uint(window->getPeer()->getNativeHandle());
    // The error output is joined to the normal one, so a failure shows the tool's message in the
    // test's output.
    const testsupport::CommandResult x = testsupport::run("xwininfo -id " + std::to_string(id) + " 2>&1");
    EXPECT_EQ(x.exitCode, 0) << x.output;
    EXPECT_NE(x.output.find("Map State: IsUnMapped"), std::string::npos) << x.output;
    EXPECT_EQ(window->getBackgroundColour(), juce::Colour(0xff302e32));
    EXPECT_EQ(window->getMenuBarComponent() != nullptr, true);
    EXPECT_EQ(window->getMainMenuModel(), window->getMenuBarModel());
    EXPECT_EQ(commands->getFirstCommandTarget(0), actions);
    MainComponent* main = window->getMainComponent();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getWidth(), 699);
    EXPECT_EQ(main->getHeight(), 533);
    // No border: the window is as wide as its content, and its width cannot change.
    EXPECT_EQ(window->getWidth(), 699);
    ASSERT_NE(window->getConstrainer(), nullptr);
    EXPECT_EQ(window->getConstrainer()->getMinimumWidth(), 699);
    EXPECT_EQ(window->getConstrainer()->getMaximumWidth(), 699);
    EXPECT_EQ(main->getTransportPanel().getPosition(), juce::Point<int>(0, 0));
    EXPECT_EQ(main->getInfoPanel().getPosition(), juce::Point<int>(301, 0));
    EXPECT_EQ(main->getRightPanel().getPosition(), juce::Point<int>(586, 0));
    EXPECT_EQ(main->getListPanel().getPosition(), juce::Point<int>(43, 297));
    // The list panel fills what is left below its top at 297, less 12 at the bottom: 533 - 297 -
    // 12 = 224. At a height of 523 it has 214.
    EXPECT_EQ(main->getListPanel().getHeight(), 533 - 297 - 12);
    main->setSize(699, 523);
    EXPECT_EQ(main->getListPanel().getHeight(), 533 - 297 - 12 - 10) << "10 px less, the list 10 px less";
    // Back to the full size, so the label checks below start from the normal layout.
    main->setSize(699, 533);

    // The overlay labels: hidden while the number is empty, even when something shows them.
    juce::Label& number = main->getSongIndexLabel();
    juce::Label& name = main->getSongNameLabel();
    EXPECT_EQ(number.getName(), "LabelSongIndex");
    EXPECT_EQ(name.getName(), "LabelSongName");
    EXPECT_EQ(number.getHeight(), 80);
    EXPECT_EQ(name.getHeight(), 40);
    EXPECT_EQ(number.getWidth(), 699);
    EXPECT_EQ(name.getY(), number.getBottom());
    // Showing the labels directly must have no lasting effect while the number is empty, and the
    // song name follows the number in this.
    number.setVisible(true);
    name.setVisible(true);
    EXPECT_FALSE(number.isVisible());
    EXPECT_FALSE(name.isVisible());

    // The key table. Escape, Backspace and Delete act only on a typed number; digits, "+" and
    // "-" over a number, and everything during an export, pass on.
    using K = juce::KeyPress;
    // consumed is the value keyPressed must return: false lets the key go on to whoever handles it
    // next. after is the number's text once the key has been handled.
    struct Case {
        const char* what;
        K key;
        const char* number;
        bool exporting;
        bool consumed;
        const char* after;
    };
    const std::vector<Case> cases = {
        {"Escape, no number", K(K::escapeKey), "", false, false, ""},
        {"Escape clears the number", K(K::escapeKey), "12", false, true, ""},
        {"Backspace drops a digit", K(K::backspaceKey), "12", false, true, "1"},
        {"Delete drops a digit", K(K::deleteKey), "7", false, true, ""},
        {"Backspace, no number", K(K::backspaceKey), "", false, false, ""},
        {"a digit passes on", K('5', {}, '5'), "", false, false, ""},
        {"+ over a number", K('+', {}, '+'), "3", false, false, "3"},
        {"- over a number", K('-', {}, '-'), "3", false, false, "3"},
        {"Return over a number", K(K::returnKey), "3", false, false, "3"},
        {"Return while exporting", K(K::returnKey), "", true, false, ""},
        {"Escape while exporting", K(K::escapeKey), "4", true, false, "4"},
        {"any other key", K('x', {}, 'x'), "", false, false, ""},
    };
    for (const Case& c : cases) {
        // The text is set without notification, so the case starts from a given number without the
        // label's listeners reacting to it.
        number.setText(c.number, juce::dontSendNotification);
        if (c.exporting)
            host->exportAboutToStart(nullptr);
        // Backspace on "12" returns true and leaves "1". On an empty number it returns false, so
        // the key keeps its other uses. During an export Escape returns false and "4" stays.
        EXPECT_EQ(main->keyPressed(c.key), c.consumed) << c.what;
        EXPECT_EQ(number.getText(), c.after) << c.what;
        if (c.exporting)
            host->exportEnded(nullptr, true);
    }
    // The arrows reach the list panel, during an export too: it answers as for itself.
    for (bool exporting : {false, true}) {
        if (exporting)
            host->exportAboutToStart(nullptr);
        // The answer is compared with what the list panel gives for the same key, not with a fixed
        // value, so the test holds whichever way the panel decides.
        for (int code : {K::upKey, K::downKey})
            EXPECT_EQ(main->keyPressed(K(code)), main->getListPanel().keyPressed(K(code))) << exporting;
        if (exporting)
            host->exportEnded(nullptr, true);
    }
    number.setText({}, juce::dontSendNotification);
    // Lets the label's pending updates run, then the empty number must still be hidden.
    testsupport::pumpMessages(5);
    EXPECT_FALSE(number.isVisible());
}

// The height is limited to the tallest display's user area and both sizes are stored when the
// window goes, in the preference file that xmllint reads.
TEST_F(ActionTargetTest, TheHeightFollowsTheTallestUserAreaAndTheSizeIsStoredOnDestruction)
{
    // A window stores its size when it is destroyed. The fixture's window therefore goes before
    // the folder changes, so its size cannot land in the preferences examined here.
    window.reset();
    testsupport::TempDir temp;
    // The folder name has a space and a letter outside ASCII, so the path handling is tested too;
    // this is why the file name is quoted for the shell below.
    platform::Preferences::setFolder(temp.file("Einstellungen é"));
    struct Case {
        const char* what;
        std::vector<juce::Rectangle<int>> areas;
        int storedWidth, storedHeight;  // 0: not stored
        int height;                     // -1: the fitted height
    };
    // The stored height is cut to the tallest user area and then raised to the fitted height if it
    // is below it. 900 on 800 gives 800; 900 with areas of 600 and 1000 stays 900, since the
    // taller one counts; 100 gives the fitted height. Without a display a stored 900 is not used
    // either.
    const std::vector<Case> cases = {
        {"900 on an 800-high area", {{0, 0, 1280, 800}}, 0, 900, 800},
        {"900 with a taller second display", {{0, 0, 1280, 600}, {1280, 0, 1920, 1000}}, 0, 900, 900},
        {"nothing stored", {{0, 0, 1280, 800}}, 0, 0, -1},
        {"a stored width is not used", {{0, 0, 1280, 800}}, 333, 700, 700},
        {"below the fitted height", {{0, 0, 1280, 800}}, 0, 100, -1},
        {"no display at all", {}, 0, 900, -1},
    };
    for (const Case& c : cases) {
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        // The window of the case before has written both keys, so they are removed. Otherwise
        // "nothing stored" would start with an old size.
        preferences->RemoveKey(CTHMainWindow::kWidthKey);
        preferences->RemoveKey(CTHMainWindow::kHeightKey);
        if (c.storedWidth > 0)
            preferences->WriteInteger(CTHMainWindow::kWidthKey, c.storedWidth);
        if (c.storedHeight > 0)
            preferences->WriteInteger(CTHMainWindow::kHeightKey, c.storedHeight);
        const juce::Array<juce::Rectangle<int>> areas(c.areas.data(), int(c.areas.size()));
        // The source is set before the window is made, because the constructor works out size and
        // position. The list is captured by value and does not depend on the loop's variables.
        NativeDocumentWindow::setUserAreasSource([areas] { return areas; });
        auto made = std::make_unique<CTHMainWindow>(host);
        // The fitted height is not written down as a number; it is read from the constrainer,
        // whose minimum it is.
        const int fitted = made->getConstrainer()->getMinimumHeight();
        EXPECT_EQ(made->getWidth(), 699) << c.what;
        EXPECT_EQ(made->getHeight(), c.height < 0 ? fitted : c.height) << c.what;
        EXPECT_EQ(made->getMainComponent()->getWidth(), 699) << c.what;
        if (!c.areas.empty()) {
            // Centred on the first display's user area.
            const auto& area = c.areas[0];
            // On an area 1280 wide starting at 0 this gives (1280 - 699) / 2 = 290. The second
            // display plays no part in the position, though it may decide the height.
            EXPECT_EQ(made->getX(), area.getX() + (area.getWidth() - 699) / 2) << c.what;
        }
        // Read now because the window is gone when they are compared with the file.
        const int width = made->getWidth(), height = made->getHeight();
        // The order matters: the window's destructor puts the sizes into the preferences, and
        // releasing those writes them to disk. Released the other way round, the file would lack
        // this window's size.
        made.reset();
        NativeDocumentWindow::setUserAreasSource({});
        CTHPreferences::ReleaseInstance();
        // Written on destruction; the release wrote the file.
        const std::string file = platform::Preferences::fileOf(CTHPreferences::kDomain);
        // On a machine without xmllint the file check is left out, and the checks of the window
        // itself still count.
        if (testsupport::haveProgram("xmllint")) {
            for (const auto& [key, value] : {std::pair{CTHMainWindow::kWidthKey, width}, std::pair{CTHMainWindow::kHeightKey, height}}) {
                const auto read = testsupport::run("xmllint --xpath 'string(//*[@key=\"" + std::string(key) + "\"])' " +
                                                   testsupport::shellQuote(file));
                EXPECT_EQ(read.exitCode, 0) << read.output;
                // The tool's output ends with a line break, so it is trimmed before the number is
                // read.
                EXPECT_EQ(juce::String(read.output).trim().getIntValue(), value) << c.what << " " << key << ": " << read.output;
            }
        }
    }
    platform::Preferences::setFolder("");
    // The fixture needs a window and a valid actions pointer again, now with the normal
    // preferences folder.
    window = std::make_unique<CTHMainWindow>(host);
    actions = window->getActionManager();
}

// A held right arrow winds fast; its release, an opening menu or a focus change ends the wind
// and leaves no key held.
TEST_F(ActionTargetTest, AHeldArrowWindsUntilReleasedOrAMenuOpensOrTheFocusMoves)
{
    const auto ids = Library(2);
    host->SetPlayerCurrentSong(library, ids[0], false);
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    FakeInput input;
    juce::ComponentPeer* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    using K = juce::KeyPress;
    // Four ways to end a wind. Only the first really releases the key; in the others the input
    // still reports it as down, so the window has to stop on its own account. The last one also
    // starts with the static flag set and moves the focus to a real component and not to none.
    const std::function<void()> ends[] = {
        [&] { input.down.clear(); peer->handleKeyUpOrDown(false); },
        [&] { window->getMenuBarModel()->handleMenuBarActivate(true); },
        [&] { window->globalFocusChanged(nullptr); },
        [&] { CTHMainWindow::wasRightKeyDown = true; window->globalFocusChanged(&window->getMainComponent()->getListPanel()); },
    };
    const char* names[] = {"release", "menu", "focus change", "focus change with the arrow down before"};
    for (size_t e = 0; e < std::size(ends); ++e) {
        for (int code : {int(K::rightKey), int(K::leftKey)}) {
            // The state source and the peer's events have to agree: the key is marked as down
            // first, then the peer reports the change and the press.
            input.down = {code};
            peer->handleKeyUpOrDown(true);
            peer->handleKeyPress(K(code));
            EXPECT_EQ(window->getWindingKey(), 0) << "one press is a step, not a hold";
            peer->handleKeyPress(K(code));  // the key's repeat: held
            EXPECT_EQ(window->getWindingKey(), code) << names[e];
            // The speed status is 1 for fast forward, 2 for rewind and 0 for normal speed.
            EXPECT_EQ(host->GetPlayerSpeedStatus(), code == K::rightKey ? 1 : 2) << names[e];
            ends[e]();
            EXPECT_EQ(window->getWindingKey(), 0) << names[e];
            EXPECT_EQ(host->GetPlayerSpeedStatus(), 0) << names[e];
            // After a menu or a focus change the key still counts as down. It is released here, so
            // the next round's first press is a new press and not a repeat.
            input.down.clear();
            peer->handleKeyUpOrDown(false);
        }
    }
    // A held arrow while paused winds nothing; with a modifier it is no arrow of the wind.
    input.down = {K::rightKey};
    // Pressed twice, because a single press would not start a wind in any case. The same goes for
    // the paused player below.
    peer->handleKeyPress(K(K::rightKey, juce::ModifierKeys::shiftModifier, 0));
    peer->handleKeyPress(K(K::rightKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(window->getWindingKey(), 0);
    host->SetPlayerStatus(CTHHost::kPaused);
    peer->handleKeyPress(K(K::rightKey));
    peer->handleKeyPress(K(K::rightKey));
    EXPECT_EQ(window->getWindingKey(), 0);
    EXPECT_EQ(host->GetPlayerSpeedStatus(), 0);
    // The focus change records the arrows down at the time.
    window->globalFocusChanged(nullptr);
    // The right arrow is still in the set of keys down at this point, so the flag becomes true for
    // it and stays false for the left one. The second focus change, with nothing down, clears the
    // static flag for the tests that follow.
    EXPECT_TRUE(CTHMainWindow::wasRightKeyDown);
    EXPECT_FALSE(CTHMainWindow::wasLeftKeyDown);
    input.down.clear();
    window->globalFocusChanged(nullptr);
    EXPECT_FALSE(CTHMainWindow::wasRightKeyDown);
}

// Skip and Rewind are registered again, once each, with the info of the status at the time;
// the ideographic space plays in normal mode; the window's destruction leaves no target.
TEST_F(ActionTargetTest, StatusChangesRenewSkipAndRewindAndTheWindowLeavesNoTargetBehind)
{
    const auto ids = Library(2);
    host->SetPlayerCurrentSong(library, ids[0], false);
    // The sequence moves between the states in both directions and comes back to paused and
    // playing, so a renewal that worked only the first time would be noticed.
    for (int status : {CTHHost::kPlaying, CTHHost::kPaused, CTHHost::kStopped, CTHHost::kPaused, CTHHost::kPlaying}) {
        const int before = window->getNumSkipReregistrations();
        // The window's callback is called directly, so the host's own status does not change with
        // the argument. What is compared is the registered info against the info the target gives
        // at that moment.
        window->OnTHHostPlayerStatusChanged(host, status);  // on the message thread: at once
        EXPECT_EQ(window->getNumSkipReregistrations(), before + 1);
        for (int id : {kCommandSkip, kCommandRewind}) {
            // A renewal that added the command without removing the old one would give 2 here, and
            // one that only removed it would give 0.
            ASSERT_EQ(CountCommand(*commands, id), 1) << id;
            juce::ApplicationCommandInfo now(id);
            actions->getCommandInfo(id, now);
            EXPECT_EQ(commands->getCommandForID(id)->flags, now.flags) << id << " " << status;
            // Removing a command from JUCE's command manager also drops its key assignments, so
            // the renewal has to bring them back or the keys would stop working after the first
            // status change.
            EXPECT_FALSE(commands->getKeyMappings()->getKeyPressesAssignedToCommand(id).isEmpty()) << "its key stays";
        }
    }
    // From other threads: carried to the message thread.
    const int before = window->getNumSkipReregistrations();
    // The thread is joined before the loop is pumped, and the test asks for more renewals than
    // before and not for 50, since several notifications may be carried over as one.
    std::thread([&] { for (int i = 0; i < 50; ++i) window->OnTHHostPlayerStatusChanged(host, i % 2); }).join();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return window->getNumSkipReregistrations() > before; }, 30000));
    EXPECT_EQ(CountCommand(*commands, kCommandSkip), 1);

    // U+3000 plays or pauses in normal mode only, and is consumed only then.
    host->SetPlayerStatus(CTHHost::kPaused);
    // The key code is 0, so the character is the only thing by which the window can recognize this
    // key.
    const juce::KeyPress space(0, {}, CTHMainWindow::kIdeographicSpace);
    EXPECT_TRUE(window->keyPressed(space));
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    host->exportAboutToStart(nullptr);
    EXPECT_FALSE(window->keyPressed(space));
    host->exportEnded(nullptr, true);
    // The ordinary space is not consumed here, so it can go on to the key mappings; handled in
    // both places, one press would play and pause at once.
    EXPECT_FALSE(window->keyPressed(juce::KeyPress(' ', {}, ' ')));
    // Stopped on purpose: if a play command still got through after the window is gone, the status
    // would no longer be kStopped at the end.
    host->SetPlayerStatus(CTHHost::kStopped);
    // No application object here: closing asks nobody and changes nothing.
    window->closeButtonPressed();

    // The window took its target with it: later keys, posted and direct commands reach nothing freed.
    window.reset();
    EXPECT_EQ(commands->getFirstCommandTarget(0), nullptr);
    EXPECT_EQ(commands->getNumCommands(), 0);
    // The request is accepted without a target and stays pending until the message loop runs,
    // which is why the count is waited down to 0 before the status is checked. The direct call has
    // its answer at once, false.
    commands->invokeInMessageThread(kCommandPlayPause);
    EXPECT_FALSE(commands->invokeDirectly(kCommandPlayPause, false));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return commands->getNumPendingRequests() == 0; }, 30000));
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    // TearDown and the pointer in the fixture expect a window, and the new one must register its
    // target again.
    window = std::make_unique<CTHMainWindow>(host);
    actions = window->getActionManager();
    EXPECT_EQ(commands->getFirstCommandTarget(0), actions);
}
