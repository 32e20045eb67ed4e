/*
 * Carries out the application's menu and shortcut commands. A command goes through perform, which
 * first tries a map from command IDs to parameters and otherwise runs a switch over small methods
 * here. Edits to songs and playlists become undoable actions that pass through Stack to the
 * CommandManager, while playback goes to the host, and exports, burns and normalising to
 * parameters or the ExportManager. Next and previous presses are only counted in m_pendingSkip,
 * and the timer later turns the count into one skip. Quitting asks first while a session is
 * processing, and may leave the actual quit to that session's end.
 */
#include "gui/ActionManager.h"

#include <cstdlib>

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/ShortcutFunctions.h"
#include "commands/UndoableAction/DivideSongActions.h"
#include "commands/UndoableAction/MarkerActions.h"
#include "commands/UndoableAction/PlaylistActions.h"
#include "commands/UndoableAction/RemoveSongAction.h"
#include "commands/UndoableAction/SongAggregationActions.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "export/sessions/NormalizeSession.h"
#include "gui/dialogs/DialogManager.h"
#include "import/DiscLoader.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "parameter/module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"
#include "platform/system/Launcher.h"

namespace Tonehaven {

namespace {

// A missing parameter and one whose value is not an integer both read as 0, so callers that
// compare with 1 treat them as switched off and need no null check of their own.
int Read(const THParameter* p)
{
    if (p == nullptr)
        return 0;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? int(v.intValue) : 0;
}

int Read(const std::string& address) { return Read(THParameterManager::find(address)); }

// An address that is not found is passed over silently; a caller that has to know whether the
// value arrived must read it back.
void Write(const std::string& address, int value)
{
    if (THParameter* p = THParameterManager::find(address))
        p->SetValue(ParameterValue(value));
}

void Execute(const std::string& address)
{
    if (THParameter* p = THParameterManager::find(address))
        p->Execute();
}

juce::String L(const char* key) { return MiscUtil::getLocalizedString(key); }

// Takes over the action: with no command manager it is deleted here, so callers pass a fresh
// object and never touch it again. The true argument opens a new transaction, which makes each
// call an undo step of its own, named by the localised text of nameKey. The result goes straight
// back through perform.
bool Stack(UndoableActionBase* action, const char* nameKey)
{
    CommandManager* commands = CommandManager::GetInstance();
    if (commands == nullptr) {
        delete action;
        return false;
    }
    return commands->stackActionInUndoList(action, true, L(nameKey), false);
}

constexpr const char* kAboutWindow = "AboutWindow/ShowAboutWindow";
constexpr const char* kShortcutList = "ShortcutKey/ShowListOfShortcutKeysWindow";

}  // namespace

// The addresses are looked up once, here, and perform uses the stored pointers from then on. The
// parameter modules therefore have to be set up before this object is built, and their parameters
// must outlive it; one that is registered later is not picked up.
ActionManager::ActionManager(juce::Component* component) : m_component(component)
{
    static const std::pair<int, const char*> kParameters[] = {
        {kCommandAdd, "FileMenu/AddAudioFiles"},
        {kCommandOpenFolder, "FileMenu/OpenFolder"},
        {kCommandImportItunesSongs, "FileMenu/ImportItunesSong"},
        {kCommandSelectAll, "EditMenu/SelectAllSongs"},
        {kCommandInvertSongSelection, "EditMenu/InvertSongSelection"},
        {kCommandSelectAllMarks, "Mark/SelectAll"},
        {kCommandInvertMarkSelection, "Mark/LotateAll"},
        {kCommandPreferences, "Preferences/ShowPreferencesWindow"},
        {kCommandProperty, "ViewMenu/ShowFileInfoWindow"},
        {kCommandAddMark, "Mark/Add"},
        {kCommandSelectPicture, "SongInformation/SelectArtwork"},
        {kCommandEditShortcutKeys, kShortcutList},
    };
    // A module not set up leaves its commands unperformed (false) rather than dangling.
    for (const auto& [id, address] : kParameters)
        if (THParameter* p = THParameterManager::find(address))
            m_commandParameters[id] = p;
    for (const char* address : {kAboutWindow, kShortcutList})
        if (THParameter* p = THParameterManager::find(address))
            m_closableWindows.push_back(p);
    // The period is the time in which next and previous presses are added up before timerCallback
    // acts on them.
    startTimer(kSkipGatherMilliseconds);
}

ActionManager::~ActionManager() { stopTimer(); }

void ActionManager::getAllCommands(juce::Array<juce::CommandID>& commands) { CommandTable::getAllCommands(commands); }

// The snapshot is taken anew on each call, so the command's details follow the application's state
// at the moment the framework asks and not the state at start-up.
void ActionManager::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    CommandTable::fillCommandInfo(commandID, CommandTable::takeSnapshot(), result);
}

// False means the command was not carried out: unknown ID, missing object, or an action that was
// refused. True is weaker, since several branches return it after calling a method without a
// result, or even when there is no host to act on.
bool ActionManager::perform(const InvocationInfo& info)
{
    const int id = info.commandID;
    // Any command first closes an open About window or list of shortcut keys.
    for (THParameter* window : m_closableWindows)
        if (Read(window) != 0)
            window->SetValue(ParameterValue(0));

    // Commands backed by a parameter are settled here and never reach the switch below, so an ID
    // listed in the constructor's table needs no case there as long as its address was found.
    if (auto it = m_commandParameters.find(id); it != m_commandParameters.end()) {
        THParameter* p = it->second;
        switch (p->GetParameterType()) {
            // Only 1 counts as on: 1 becomes 0, while 0 or any other value becomes 1.
            case ParameterDescriptor::TYPE_ONOFF: p->SetValue(ParameterValue(Read(p) == 1 ? 0 : 1)); return true;
            case ParameterDescriptor::TYPE_EXECUTE: p->Execute(); return true;
            default: return false;
        }
    }

    CTHHost* host = CTHHost::GetInstance();
    CommandManager* commands = CommandManager::GetInstance();
    if (id >= kCommandPeakHoldFirst && id <= kCommandPeakHoldLast) {
        // The offset within the ID range is the index into the hold times: the third command of
        // the range, first + 2, takes entry 2. The IDs must stay consecutive and in the order of
        // the table, which needs an entry for each of them. The clip hold range below uses the
        // same table in the same way.
        if (host != nullptr)
            host->setPeakHoldPeakLevel(kHoldTimeMilliseconds[id - kCommandPeakHoldFirst]);
        return true;
    }
    if (id >= kCommandClipHoldFirst && id <= kCommandClipHoldLast) {
        if (host != nullptr)
            host->setPeakHoldClipIndicator(kHoldTimeMilliseconds[id - kCommandClipHoldFirst]);
        return true;
    }

    switch (id) {
        case kCommandRemoveSongs: return deleteSelectedSongs();
        case kCommandCropSongs: return cropSelectedSongs();
        case kCommandExport: performExport(); return true;
        case kCommandBurnDisc: performBurnDisc(); return true;
        case kCommandQuitSafely: performQuitSafely(); return true;
        case kCommandUndo: return commands != nullptr && commands->undo();
        case kCommandRedo: return commands != nullptr && commands->redo();
        case kCommandDivide: {
            if (host == nullptr || host->GetCurrentPlaylist() == nullptr)
                return false;
            const CAudioFileTransport* transport = host->getCurrentTransport();
            // The cut falls at the transport's present position; without a transport the position
            // passed on is 0.0 seconds.
            const double at = transport != nullptr ? transport->GetCurTimeSecond() : 0.0;
            return Stack(new DivideSongAction(host->GetCurrentPlaylist(), host->GetCurrentRecordID(), at), "Action_Divide");
        }
        case kCommandDivideAtMarks:
            if (host == nullptr || host->GetCurrentPlaylist() == nullptr)
                return false;
            return Stack(new DivideAtMarksAction(host->GetCurrentPlaylist(), host->GetCurrentRecordID()),
                         "Action_DivideAtMarks");
        case kCommandRemoveAllMarks: return performRemoveAllMarks();
        case kCommandCombine: return performCombine();
        case kCommandChannelLink: return performChannelLink();
        case kCommandBatchEditMetaData: performBatchEditMetaData(); return true;
        case kCommandRemovePicture: return performRemovePicture();
        case kCommandNormalizeCurrentSong: return performNormalizeCurrentSong();
        case kCommandTogglePage: performSwitchView(); return true;
        case kCommandPlayPause: return performPlayPause();
        case kCommandRecPause: RecPause(); return true;
        case kCommandStop: Stop(); return true;
        case kCommandPlayFrom: FromPlay(); return true;
        case kCommandPlayTo: ToPlay(); return true;
        case kCommandNextMark:
            if (host != nullptr)
                host->JumpToNextMarker();
            return true;
        case kCommandPreviousMark:
            if (host != nullptr)
                host->JumpToPreviousMarker();
            return true;
        // Nothing is skipped yet. Quick presses add up and opposite ones cancel out: next, next,
        // previous leaves 1, which timerCallback performs as a single step.
        case kCommandNextSong: ++m_pendingSkip; return true;
        case kCommandPreviousSong: --m_pendingSkip; return true;
        case kCommandSkip: Skip(); return true;
        case kCommandRewind: Rwd(); return true;
        case kCommandSkip1ms: ShortSkip(); return true;
        case kCommandRewind1ms: ShortRwd(); return true;
        case kCommandSkip1s: LongSkip(); return true;
        case kCommandRewind1s: LongRwd(); return true;
        case kCommandEjectDisc: performEjectDisc(); return true;
        case kCommandUsersGuide: Help(); return true;
        case kCommandCheckForUpdates: return CheckForUpdates(true);
        case kCommandOfficialWeb: return performOfficialWeb();
        case kCommandOfficialTwitter: return performOfficialTwitter();
        case kCommandLatestInformation: return performOfficialWebInformation();
        case kCommandRemovePlaylist: performRemovePlaylist(); return true;
        default: return false;
    }
}

// Turns the presses gathered since the last tick into one call to the host, so that five quick
// presses do not load four songs in passing. A count of 0, from no presses or from as many forward
// as back, does nothing.
void ActionManager::timerCallback()
{
    if (m_pendingSkip == 0)
        return;
    // Skipping is refused while an export mode is set or a from/to playback is under way.
    if (CTHHost* host = CTHHost::GetInstance(); host != nullptr && host->getExportingMode() == 0 &&
                                                host->GetFromToPlayStatus() == 0) {
        const int steps = std::abs(m_pendingSkip);
        // The sign gives the direction and the size the distance, with a single step passed as 0:
        // a count of 1 gives (true, 0), and -3 gives (false, 3).
        host->SkipSong(m_pendingSkip >= 0, false, steps == 1 ? 0 : steps);
    }
    // Cleared also when the skip was refused: the presses are not kept for later.
    m_pendingSkip = 0;
}

// Lets one command serve twice: the first press opens the window, and a press while it is open
// confirms it, as its own button would. The state is read before anything is written, so a single
// press can never open and confirm at once.
void ActionManager::showOrConfirm(const char* showAddress, const char* confirmAddress)
{
    if (Read(showAddress) == 1)
        Execute(confirmAddress);
    else
        Write(showAddress, 1);
}

void ActionManager::performExport() { showOrConfirm("Export/ShowExportWindow", "Export/Ok"); }

void ActionManager::performBurnDisc()
{
    // Has to be read before showOrConfirm, which sets the same parameter to 1; afterwards an
    // opening press could not be told from a confirming one. The pre-gap warning timer is started
    // only by the press that opens the window.
    const bool shown = Read("DiscBurn/ShowDiscBurnWindow") == 1;
    showOrConfirm("DiscBurn/ShowDiscBurnWindow", "DiscBurn/Burn");
    if (!shown)
        if (ExportParameterHolder* holder = ExportParameterHolder::GetInstance())
            holder->startTimerforShowPreGapWarning();
}

void ActionManager::performBatchEditMetaData()
{
    showOrConfirm("InfoEditor/ShowInfoEditorWindow", "InfoEditor/Ok");
}

// Quits at once when no session is processing. Otherwise the session is paused, the question that
// fits its kind is asked, and only a yes leads on to cancelSessionAndQuit.
void ActionManager::performQuitSafely()
{
    ExportManager* exports = ExportManager::GetInstance();
    // A session whose end is being told has nothing left to cancel: no question then.
    auto processing = [exports] {
        return exports != nullptr && exports->getProgressDialog() != nullptr &&
               exports->getProgressDialog()->isProcessing() && !exports->isEnding();
    };
    if (!processing()) {
        ProcessControlParameter::aboutToQuit();
        return;
    }
    // Paused before the box opens, so the session does not run on while the user is still deciding
    // whether to cancel it.
    exports->pause();
    const juce::String yes = L("Button_Yes"), no = L("Button_No");
    const auto warning = juce::MessageBoxIconType::WarningIcon;
    bool answer = false;
    switch (exports->getCurrentSessionClass()) {
        case ExportManager::kFileExport:
            answer = DialogManager::showOkCancelBox(warning, L("Export_Title"), L("Export_CancelAndShutdown"), yes, no, {});
            break;
        case ExportManager::kDiscBurn:
            answer = DialogManager::showOkCancelBox(warning, L("DiscBurn_Title"), L("DiscBurn_CancelAndShutdown"), yes, no, {});
            break;
        // An erase cannot be cancelled for a quit: the user is only told so, answer stays false,
        // and the session carries on.
        case ExportManager::kDiscErase:
            DialogManager::showMessageBox(warning, L("DiscErase_Title"), L("DiscErase_CannotShutdown"), {}, {});
            break;
        case ExportManager::kNormalize:
            answer = DialogManager::showOkCancelBox(warning, L("Export_Normalize"), L("Export_Normalize_CancelAndShutdown"),
                                                    yes, no, {});
            break;
        default: break;
    }
    if (answer)
        cancelSessionAndQuit();
    // Reached after both answers: a refusal lets the session continue where it was paused, and
    // after a yes a cancelled session is not left waiting in its pause on the way to its end.
    exports->resume();
}

// Has three outcomes: a running session is cancelled and the quit is left to its end, a session
// already ending gets the flag and the quit goes on, and with no session the quit goes on
// directly.
void ActionManager::cancelSessionAndQuit()
{
    ExportManager* exports = ExportManager::GetInstance();
    // Worked out again although performQuitSafely has just checked it, because the session may
    // have finished or begun to end while the question was on screen.
    const bool processing =
        exports != nullptr && exports->getProgressDialog() != nullptr && exports->getProgressDialog()->isProcessing();
    if (processing && !exports->isEnding()) {
        // The host quits once the session has ended.
        exports->cancel();
        if (CTHHost* host = CTHHost::GetInstance())
            host->setQuitOnExportEnd(true);
        return;
    }
    if (processing) {
        // Asked while the session's end is being told (from inside its completion box, say):
        // the host may have been told already and would never see the flag, so the quit goes
        // on now; a host told later still finds the flag and leaves the song unloaded.
        if (CTHHost* host = CTHHost::GetInstance())
            host->setQuitOnExportEnd(true);
    }
    ProcessControlParameter::aboutToQuit();
}

bool ActionManager::performCombine()
{
    // Checked before the action is built, so a selection that cannot be combined leaves no entry
    // in the undo list. performChannelLink follows the same order.
    if (!SongListControlParameter::canCombineSelectedSongs())
        return false;
    return Stack(new CombineSongAction(), "Action_Combine");
}

bool ActionManager::performChannelLink()
{
    if (!SongListControlParameter::canChannelLinkSelectedSongs())
        return false;
    return Stack(new ChannelLinkAction(), "Action_ChannelLink");
}

bool ActionManager::performRemoveAllMarks()
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr || host->GetCurrentPlaylist() == nullptr)
        return false;
    return Stack(new RemoveMarkerAction(host->GetCurrentPlaylist(), host->GetCurrentRecordID()), "Action_RemoveMarks");
}

bool ActionManager::performRemovePicture()
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr || host->GetCurrentPlaylist() == nullptr)
        return false;
    return Stack(new StringSetAction(host->GetCurrentPlaylist(), host->GetCurrentRecordID(),
                                     &TonehavenPlaylistRecord::SetAttachedPicturePath,
                                     &TonehavenPlaylistRecord::GetAttachedPicturePath, std::string()),
                 "Action_RemovePicture");
}

// Removes the selected playlist of group 0 as an undo step. The selection is an index into the
// group's names, but the action receives the name found there.
bool ActionManager::performRemovePlaylist()
{
    PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
    const PlaylistGroup* group = playlists != nullptr ? playlists->getGroup(0) : nullptr;
    if (group == nullptr)
        return false;
    const std::vector<std::string> names = group->getNames();
    const int index = Read(SongListControlParameter::kID_SelectedSongList);
    // With four names the valid indexes are 0 to 3. A selection parameter that cannot be read
    // gives 0, which passes this test and is then stopped by the library check below.
    if (index < 0 || size_t(index) >= names.size())
        return false;
    // The library heads the group's names; it is never removed, whatever the selection says.
    if (group->getPlaylist(index) == playlists->getLibraryPlaylist())
        return false;
    return Stack(new RemovePlaylistAction(names[size_t(index)]), "Action_RemovePlaylist");
}

bool ActionManager::performNormalizeCurrentSong()
{
    CTHHost* host = CTHHost::GetInstance();
    TonehavenPlaylistRecord record;
    // The record serves only as proof that a current song can be read; the session is given the
    // playlist and the record ID and does its own reading.
    if (host == nullptr || !host->GetCurrentRecord(record))
        return false;
    ExportManager* exports = ExportManager::GetInstance();
    if (exports == nullptr)
        return false;
    // Returning true says no more than that the session was handed over. The measurement runs on
    // the session's own thread, and the gain changes later, as a separate undo step.
    exports->start(new NormalizeSession(host->GetCurrentPlaylist(), host->GetCurrentRecordID()));
    return true;
}

void ActionManager::performSwitchView()
{
    Write(ViewMenuParameter::kID_SwitchView, Read(ViewMenuParameter::kID_SwitchView) == 1 ? 0 : 1);
}

// With a song loaded this just passes on to PlayPause. With none, the first song of the current
// playlist is chosen beforehand, so that pressing play in a freshly opened list starts something.
bool ActionManager::performPlayPause()
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr)
        return false;
    if (host->GetCurrentRecordID() == 0) {
        PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
        TonehavenPlaylist* current = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
        if (current == nullptr)
            return false;
        std::vector<TonehavenPlaylistRecord> first;
        try {
            // A single record is enough to tell an empty list from a filled one. An empty or
            // unreadable list ends the command with false before the current song is touched.
            current->ReadRecords(&first, 1, 0);
        } catch (const Poco::Exception& e) {
            juce::Logger::writeToLog("Play/pause: the song list cannot be read: " + juce::String(e.displayText()));
            return false;
        }
        if (first.empty())
            return false;
        // Must come before PlayPause, which would otherwise be called with no song chosen. The 0
        // is a position in the list, not a record ID; as an ID, 0 stands for no song.
        Write(SongListControlParameter::kID_CurrentSong, 0);
    }
    PlayPause();
    return true;
}

// Finds the disc to eject, makes the player let go of a song on it, and only then asks the loader
// to eject. The disc is the playlist on view if that is a disc's, otherwise the first one of group
// 1.
void ActionManager::performEjectDisc()
{
    PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
    if (playlists == nullptr)
        return;
    TonehavenPlaylist* disc = nullptr;
    if (Read(SongListControlParameter::kID_IsDiskPlayList) == 1) {
        // Fetched before the selection moves to entry 0, since getCurrentPlaylist could no longer
        // be relied on to return the disc's list after that.
        disc = playlists->getCurrentPlaylist();
        Write(SongListControlParameter::kID_SelectedSongList, 0);
    } else if (const PlaylistGroup* discs = playlists->getGroup(1); discs != nullptr && discs->getNumPlaylists() > 0) {
        disc = discs->getPlaylist(0);
    }
    if (disc == nullptr)
        return;
    if (CTHHost* host = CTHHost::GetInstance()) {
        TonehavenPlaylistRecord current, onDisc;
        try {
            // A song played from the disc's own list lives on it even when the disc's records
            // carry no song identifier to look it up by.
            const bool fromDisc = host->GetCurrentPlaylist() == disc && host->GetCurrentRecordID() != 0;
            // Covers a disc song that was loaded through another list. A matching song identifier
            // alone is not enough: the file paths must be equal too, so a song with the same
            // identifier but its files elsewhere, such as a copy in the library, stays loaded.
            if (fromDisc || (host->GetCurrentRecord(current) &&
                             disc->GetRecordWithSongID(host->GetCurrentSongID(), &onDisc) &&
                             current.FilePaths == onDisc.FilePaths))
                host->SetPlayerCurrentSong(playlists->getLibraryPlaylist(), 0, false);
        } catch (const Poco::Exception& e) {
            // Only logged: an unreadable disc list does not keep the user from getting the disc
            // out, and the eject below still takes place.
            juce::Logger::writeToLog("Eject: the disc's song list cannot be read: " + juce::String(e.displayText()));
        }
    }
    if (DiscLoader* loader = DiscLoader::GetInstance())
        loader->ejectDisc(disc);
}

// The address comes from the localised texts, so it can differ by language; a key whose text is
// empty opens nothing and gives false. The result tells whether the launcher accepted the call,
// not whether a page appeared.
bool ActionManager::openLink(const char* key)
{
    const juce::String address = L(key);
    if (address.isEmpty())
        return false;
    return platform::Launcher::launch(kDefaultBrowserOpener, {address.toStdString()});
}

bool ActionManager::performOfficialWeb() { return openLink("Link_OfficialWeb"); }
bool ActionManager::performOfficialTwitter() { return openLink("Link_OfficialTwitter"); }
bool ActionManager::performOfficialWebInformation() { return openLink("Link_OfficialWebInformation"); }

// Does what releasing a held winding key would do: brings playback back to normal speed. During an
// export m_keyHeld stays set, so a later call can still restore the speed; without a held key the
// call has no effect.
void ActionManager::emulateKeyUp()
{
    CTHHost* host = CTHHost::GetInstance();
    if (m_keyHeld && host != nullptr && host->getExportingMode() == 0) {
        SpeedNormal();
        m_keyHeld = false;
    }
}

// Makes the framework look at the keyboard again, for cases where a key's release never reached
// the window. The component has a peer only while it is on screen, so that step may drop out; the
// mapping set is then told separately, so that commands which want key-up calls get them for keys
// no longer down.
void ActionManager::resetKeyStatus()
{
    if (m_component == nullptr)
        return;
    if (juce::ComponentPeer* peer = m_component->getPeer())
        peer->handleKeyUpOrDown(false);
    if (CommandManager* commands = CommandManager::GetInstance())
        if (juce::KeyPressMappingSet* keys = commands->getKeyMappings())
            keys->keyStateChanged(false, m_component);
}

bool ActionManager::deleteSelectedSongs()
{
    PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
    TonehavenPlaylist* current = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    const std::set<Poco::UInt64> selected = SongListControlParameter::getSelectedRecordIDs();
    if (current == nullptr || selected.empty())
        return false;
    return Stack(new RemoveSongAction(current, selected), "Action_Remove");
}

// Keeps the selected songs and removes the rest, as one undoable removal. With songs 1, 2, 3, 4
// and a selection of 2 and 3, the action receives 1 and 4.
bool ActionManager::cropSelectedSongs()
{
    PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
    TonehavenPlaylist* current = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    const std::set<Poco::UInt64> selected = SongListControlParameter::getSelectedRecordIDs();
    // The test for an empty selection matters more here than in deleteSelectedSongs: without it
    // every song would count as unselected and the whole list would be removed.
    if (current == nullptr || selected.empty())
        return false;
    std::vector<Poco::UInt64> all, others;
    try {
        current->GetSortedIDs(all, false);
    } catch (const Poco::Exception& e) {
        juce::Logger::writeToLog("Crop: the song list cannot be read: " + juce::String(e.displayText()));
        return false;
    }
    for (Poco::UInt64 id : all)
        if (selected.count(id) == 0)
            others.push_back(id);
    // With everything selected there is nothing to crop, and returning here avoids an undo step
    // that changes nothing.
    if (others.empty())
        return false;
    return Stack(new RemoveSongAction(current, others), "Action_Crop");
}

}  // namespace Tonehaven
