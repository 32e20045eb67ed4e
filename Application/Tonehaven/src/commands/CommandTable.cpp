/*
 * Decides what the application's commands look like and when they can be used. A caller takes a
 * CommandState snapshot, which gathers the host, dialog, playlist, import and undo conditions, and
 * passes it to fillCommandInfo, which combines it with a row of the static table or with a
 * hold-time entry. The enabling rules read nothing but the snapshot, so commands filled from one
 * snapshot are judged on the same values. The hold-time commands have no row: their two identifier
 * ranges are handled separately, both when listing and when filling.
 */
#include "commands/CommandTable.h"

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "application/DialogUtil.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "parameter/module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"

namespace Tonehaven {

namespace {

using Key = juce::KeyPress;
using Mods = juce::ModifierKeys;

// The default keys' modifier sets. The command modifier is the platform's (Ctrl off macOS).
constexpr int kNone = 0;
constexpr int kShift = Mods::shiftModifier;
constexpr int kCommand = Mods::commandModifier;
constexpr int kAlt = Mods::altModifier;
// These are bit flags, so a combined set is the OR of its parts, and a row can store it as a plain
// int until fillCommandInfo wraps it in juce::ModifierKeys.
constexpr int kCommandShift = Mods::commandModifier | Mods::shiftModifier;

// The rows of kRows are brace-initialised by position, so a change in the order of these fields
// means changing the whole table.
struct Row {
    int id;
    const char* name;      // localisation key (a literal for 8 and 30; none for 9, 10, 35, 36)
    const char* category;  // the word after "Menu_Name_"
    int keyCode;           // 0: no default key
    int modifiers;
};

// Letter keys are their lower-case character codes.
const Row kRows[] = {
    {1, "Menu_Item_Add", "File", 'o', kCommand},
    {2, "Menu_Item_OpenFolder", "File", 'o', kCommandShift},
    {3, "Menu_Item_ImportItunesSongs", "File", 0, kNone},
    {4, "Menu_Item_RemoveSongs", "File", Key::deleteKey, kNone},
    {5, "Menu_Item_CropSongs", "File", 0, kNone},
    {6, "Menu_Item_Export", "File", 'e', kCommandShift},
    {7, "Menu_Item_BurnDisc", "File", 'b', kCommandShift},
    {8, "Quit Safely", "File", 0, kNone},
    {9, nullptr, "Edit", 'z', kCommand},
    {10, nullptr, "Edit", 'z', kCommandShift},
    {11, "Menu_Item_Cut", "Edit", 'x', kCommand},
    {12, "Menu_Item_Copy", "Edit", 'c', kCommand},
    {13, "Menu_Item_Paste", "Edit", 'v', kCommand},
    {14, "Menu_Item_SelectAll", "Edit", 'a', kCommand},
    {15, "Menu_Item_InvertSongSelection", "Edit", 0, kNone},
    {16, "Menu_Item_SelectAllMarks", "Edit", 'a', kCommandShift},
    {17, "Menu_Item_InvertMarkSelection", "Edit", 0, kNone},
    {18, "Menu_Item_Divide", "Edit", 'd', kCommand},
    {19, "Menu_Item_DivideAtMarks", "Edit", 'd', kCommandShift},
    {20, "Menu_Item_RemoveAllMarks", "Edit", Key::deleteKey, kCommandShift},
    {21, "Menu_Item_Combine", "Edit", 'j', kCommand},
    {22, "Menu_Item_ChannelLink", "Edit", 'l', kCommand},
    {23, "Menu_Item_BatchEditMetaData", "Edit", 'i', kCommandShift},
    {24, "Menu_Item_Preferences", "Edit", ',', kCommand},
    {25, "Menu_Item_Property", "View", 0, kNone},
    {26, "Menu_Item_AddMark", "Edit", 'm', kNone},
    {27, "Menu_Item_EditSongName", "Edit", 't', kCommand},
    {28, "Menu_Item_SelectPicture", "Edit", 0, kNone},
    {29, "Menu_Item_RemovePicture", "Edit", 0, kNone},
    {30, "Normalize Current Song", "Edit", 0, kNone},
    {31, "Menu_Item_TogglePage", "View", 'i', kCommand},
    {32, "Menu_Item_SelectSongAbove", "Controls", Key::upKey, kNone},
    {33, "Menu_Item_SelectSongBelow", "Controls", Key::downKey, kNone},
    {34, "Menu_Item_PlaySelectedSong", "Controls", Key::returnKey, kNone},
    {35, nullptr, "Controls", Key::spaceKey, kNone},
    {36, nullptr, "Controls", 'r', kCommand},
    {37, "Menu_Item_Stop", "Controls", 0, kNone},
    {38, "Menu_Item_PlayFrom", "Controls", 'f', kNone},
    {39, "Menu_Item_PlayTo", "Controls", 't', kNone},
    {40, "Menu_Item_NextMark", "Controls", Key::rightKey, kCommandShift},
    {41, "Menu_Item_PreviousMark", "Controls", Key::leftKey, kCommandShift},
    {42, "Menu_Item_NextSong", "Controls", Key::rightKey, kCommand},
    {43, "Menu_Item_PreviousSong", "Controls", Key::leftKey, kCommand},
    {44, "Menu_Item_Skip", "Controls", Key::rightKey, kNone},
    {45, "Menu_Item_Rewind", "Controls", Key::leftKey, kNone},
    {46, "Menu_Item_Skip1ms", "Controls", Key::rightKey, kShift},
    {47, "Menu_Item_Rewind1ms", "Controls", Key::leftKey, kShift},
    {48, "Menu_Item_Skip50ms", "Controls", 0, kNone},
    {49, "Menu_Item_Rewind50ms", "Controls", 0, kNone},
    {50, "Menu_Item_Skip1s", "Controls", Key::rightKey, kAlt},
    {51, "Menu_Item_Rewind1s", "Controls", Key::leftKey, kAlt},
    {52, "Menu_Item_DirectLocate", "Controls", 'g', kNone},
    {53, "Menu_Item_EjectDisc", "Controls", 0, kNone},
    {54, "Menu_Item_UsersGuide", "Help", 0, kNone},
    {55, "Menu_Item_EditShortcutKeys", "Help", 0, kNone},
    {56, "Menu_Item_CheckForUpdates", "Help", 0, kNone},
    {57, "Menu_Item_OfficialWeb", "Help", 0, kNone},
    {58, "Menu_Item_OfficialTwitter", "Help", 0, kNone},
    {59, "Menu_Item_LatestInformation", "Information", 0, kNone},
    {61, "Menu_Item_About", "Help", 0, kNone},
    {62, "Menu_Item_RemovePlaylist", "Other", 0, kNone},
};

// A linear search by identifier, because the position in the table is not the identifier: 60 has
// no row, so 61 directly follows 59. Null tells fillCommandInfo that the command is unknown.
const Row* FindRow(int id)
{
    for (const Row& row : kRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

juce::String L(const char* key) { return MiscUtil::getLocalizedString(key); }

// Whether the command is disabled in that state.
bool Disabled(int id, const CommandState& s)
{
    // busy includes capturing and adds an open window. A rule that tests only capturing therefore
    // leaves its command usable while a window is open.
    const bool busy = s.busy(), capturing = s.capturing();
    switch (id) {
        case 1:
        case 2:
        case 27:
        case 52: return busy;
        case 3: return busy || s.discGroup;
        case 4:
        case 5: return busy || s.discGroup || s.noSelection;
        case 6:
        case 7: {
            // While its own window is open the command stays enabled (it then confirms the
            // window); another open window disables it.
            const bool own = id == 6 ? s.exportWindow : s.discBurnWindow;
            // With the export window open, dialog and exportWindow are both true: command 6 gets
            // past this test, while command 7 is disabled here because its own window is not the
            // open one.
            if (capturing || (s.dialog && !own))
                return true;
            // Having no current song is not enough to disable these. A playlist other than the
            // library that holds records keeps them enabled, whereas the library or an empty
            // playlist needs a current song.
            return s.noSong && (s.library || s.emptyPlaylist);
        }
        // These stay enabled in any state, even during a recording or with a window open.
        case 8:
        case 54:
        case 55:
        case 56:
        case 57:
        case 58:
        case 59:
        case 61: return false;
        case 9: return busy || !s.canUndo;
        case 10: return busy || !s.canRedo;
        case 11:
        case 12:
        case 13:
        case 32:
        case 33:
        // The rows of these six keep their names and default keys, but as they are reported
        // disabled, dispatchKeyCommandText passes over them.
        case 34: return true;
        case 14:
        case 15: return busy || s.noSearchResult;
        case 16:
        case 17: return busy || !s.editView || s.noMarks || s.noSong;
        // noSongID is stricter than noSong: a current record whose library song ID is 0 also rules
        // out dividing. Both divide commands need the edit view as well.
        case 18: return busy || s.noSongID || !(s.editView && s.canDivide);
        case 19: return busy || s.noSongID || !(s.editView && s.canDivideAtMarks);
        case 20: return busy || !s.editView || s.noMarks;
        case 21: return busy || !(s.editView && s.canCombine);
        case 22: return busy || !(s.editView && s.canChannelLink);
        case 23:
            // As with export, the command's own window does not disable it but another window
            // does. Command 24 follows the same pattern without needing a selection.
            if (s.dialog && !s.infoEditorWindow)
                return true;
            return s.noSelection || capturing;
        case 24:
            if (s.dialog && !s.preferencesWindow)
                return true;
            return capturing;
        case 25: return capturing || s.noSelection;
        // Marks can be added while recording, when there may be no current song yet, so recording
        // stands in for the song. Monitoring rules it out. For example, recording in the edit view
        // with noSong true and no window open leaves the command enabled.
        case 26: return s.dialog || s.monitoring || !s.editView || (s.noSong && !s.recording);
        case 28:
        case 29: return busy || s.noSong;
        case 30: return capturing || s.noSong;
        case 31: return capturing;
        // Either source is enough to play: a current song keeps this enabled in an empty playlist,
        // and a playlist with records keeps it enabled without a current song.
        case 35: return busy || (s.emptyPlaylist && s.noSong);
        // Capturing is deliberately absent from this test, so the command remains available while
        // the recorder stands by or records. Using busy here would disable it at that point.
        case 36: return s.dialog || !s.editView;
        case 37: return s.dialog || !s.active;
        case 38:
        case 39: return busy || !s.paused || !s.editView;
        case 40: return busy || !s.editView || s.atLastMark;
        case 41: return busy || !s.editView || s.atStart;
        case 42: return busy || s.queueEmpty || s.lastSong;
        case 43: return busy || s.queueEmpty || s.firstSongAtStart;
        case 44:
        case 45:
        // The plain and one-second steps work in either view. The 1 ms and 50 ms steps below also
        // require the edit view.
        case 50:
        case 51: return busy || s.noSong;
        case 46:
        case 47:
        case 48:
        case 49: return busy || s.noSong || !s.editView;
        case 53: return capturing || s.noDiscs;
        // The library and playlists of the disc group cannot be removed, and neither can any
        // playlist while an import runs.
        case 62: return capturing || s.importing || s.library || s.discGroup;
        // Every row of the table has a case above. A row added without one would be listed and
        // named but stay disabled.
        default: return true;
    }
}

// Fills one hold-time entry for either the peak or the clip group; clip only selects which current
// setting is compared. No disabled flag is set, so these entries are available in any state.
void FillHoldInfo(int index, bool clip, const CommandState& s, juce::ApplicationCommandInfo& info)
{
    const int ms = kHoldTimeMilliseconds[index];
    // Index 7 is shown as the infinity symbol instead of a number. The others become seconds with
    // one decimal, padded to four characters: 1500 ms would give " 1.5 " followed by the unit.
    info.shortName = index == 7 ? L("Symbol_Infinity")
                                : juce::String::formatted("%4.1f ", double(ms) * 0.001) + L("Unit_Second");
    info.categoryName = L("Menu_Name_View");
    info.flags = juce::ApplicationCommandInfo::hiddenFromKeyEditor;
    // The tick needs an exact match, so a current setting that equals no entry of the hold-time
    // table leaves the whole group unticked.
    if (ms == (clip ? s.clipHoldMilliseconds : s.peakHoldMilliseconds))
        info.flags |= juce::ApplicationCommandInfo::isTicked;
}

}  // namespace

// The host, the playlist manager, the parameter manager and the command manager are each optional
// here. When one is absent its fields keep the defaults of CommandState, which for songs, marks,
// playlists and undo are the values that disable commands.
CommandState CommandTable::takeSnapshot()
{
    CommandState s;
    s.dialog = DialogUtil::isAnyDialogsOpened();
    s.exportWindow = DialogUtil::isExportWindowOpened();
    s.discBurnWindow = DialogUtil::isDiscBurnWindowOpened();
    s.infoEditorWindow = DialogUtil::isInfoEditorWindowOpened();
    s.preferencesWindow = DialogUtil::isPreferencesWindowOpened();
    s.editView = ViewMenuParameter::isEditView();
    s.canCombine = SongListControlParameter::canCombineSelectedSongs();
    s.canChannelLink = SongListControlParameter::canChannelLinkSelectedSongs();

    if (const CTHHost* host = CTHHost::GetInstance()) {
        host->GetCaptureState(&s.recording, &s.monitoring);
        bool anySelected = false, notExporting = true, playingSong = false;
        host->GetBits(&s.queueEmpty, &anySelected, &notExporting, &s.paused, &playingSong, &s.active, &s.lastSong,
                      &s.firstSongAtStart);
        // The host reports whether something is selected, while the rules are written in terms of
        // the opposite.
        s.noSelection = !anySelected;
        s.noSong = host->GetCurrentRecordID() == 0;
        // noSong implies noSongID, and the short circuit skips the second query when there is no
        // current record. The reverse does not hold.
        s.noSongID = s.noSong || host->GetCurrentSongID() == 0;
        host->GetMarkerState(&s.noMarks, &s.atStart, &s.atLastMark);
        s.canDivide = host->canDivide();
        s.canDivideAtMarks = host->canDivideAtMarks();
        s.peakHoldMilliseconds = host->getPeakHoldPeakLevel();
        s.clipHoldMilliseconds = host->getPeakHoldClipIndicator();
    } else {
        // Without a host the selection is read from the song list parameter instead, so this field
        // does not simply stay at its default.
        s.noSelection = SongListControlParameter::getSelectedRecordIDs().empty();
    }

    // Asking for the state must not bring the playlist manager into being, hence the accessor that
    // does not create it.
    if (PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating()) {
        if (TonehavenPlaylist* current = playlists->getCurrentPlaylist()) {
            s.library = current == playlists->getLibraryPlaylist();
            try {
                Poco::UInt64 records = 0, results = 0;
                current->GetNumRecordsAndSearchResults(records, results);
                // Both flags are written only after the count has succeeded. If it throws, they
                // keep their default of true, which is what makes an unreadable list count as
                // empty.
                s.emptyPlaylist = records == 0;
                s.noSearchResult = results == 0;
            } catch (const Poco::Exception& e) {
                // An unreadable list counts as empty: the commands that need songs stay off.
                juce::Logger::writeToLog("Command table: the song list cannot be counted: " + juce::String(e.displayText()));
            }
        }
        // Group index 1 is the disc group. A missing group 1 is treated below like one without
        // playlists, which disables the eject command.
        s.discGroup = playlists->getCurrentPlaylistGroupIndex() == 1;
        const PlaylistGroup* discs = playlists->getGroup(1);
        s.noDiscs = discs == nullptr || discs->getNumPlaylists() == 0;
    }

    if (THParameterManager::hasInstance()) {
        if (const THParameter* importing = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(ImportParameter::kID_IsProcessing))) {
            const ParameterValue v = importing->GetValue();
            // The tag is checked before intValue is read, since the value may hold another type.
            // Anything but the integer 1 means that no import is running.
            s.importing = v.tag == ParameterValue::VALUE_INTEGER && v.intValue == 1;
        }
    }

    if (const CommandManager* commands = CommandManager::GetInstance()) {
        s.canUndo = commands->canUndo();
        s.canRedo = commands->canRedo();
        s.undoText = commands->getUndoDescription();
        s.redoText = commands->getRedoDescription();
    }
    return s;
}

void CommandTable::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    // Walking the rows instead of counting from 1 to 62 keeps the unused identifier 60 out of the
    // list.
    for (const Row& row : kRows)
        commands.add(row.id);
    for (int id = kCommandPeakHoldFirst; id <= kCommandPeakHoldLast; ++id)
        commands.add(id);
    for (int id = kCommandClipHoldFirst; id <= kCommandClipHoldLast; ++id)
        commands.add(id);
}

void CommandTable::fillCommandInfo(juce::CommandID commandID, const CommandState& s, juce::ApplicationCommandInfo& info)
{
    info.commandID = commandID;
    // The hold ranges are tested before the row lookup because they have no rows. The offset from
    // the first identifier of a range is the index of the hold time: 519 gives 7 in the peak
    // group, 770 gives 2 in the clip group.
    if (commandID >= kCommandPeakHoldFirst && commandID <= kCommandPeakHoldLast) {
        FillHoldInfo(commandID - kCommandPeakHoldFirst, false, s, info);
    } else if (commandID >= kCommandClipHoldFirst && commandID <= kCommandClipHoldLast) {
        FillHoldInfo(commandID - kCommandClipHoldFirst, true, s, info);
    } else if (const Row* row = FindRow(commandID)) {
        // A row whose name is null needs its own case here, because the default case passes the
        // name on as a localisation key. Undo and redo take their text from the snapshot, as it
        // depends on the step in question.
        switch (commandID) {
            case kCommandQuitSafely:
            case kCommandNormalizeCurrentSong: info.shortName = row->name; break;
            case kCommandUndo: info.shortName = s.undoText; break;
            case kCommandRedo: info.shortName = s.redoText; break;
            case kCommandPlayPause: info.shortName = L("Menu_Item_Play") + "/" + L("Menu_Item_Pause"); break;
            case kCommandRecPause: info.shortName = L("Menu_Item_Rec") + "/" + L("Menu_Item_RecStandby"); break;
            default: info.shortName = L(row->name); break;
        }
        // The joined key is a temporary string that lives until the end of this statement, so the
        // raw pointer stays valid for the lookup. "File" becomes "Menu_Name_File".
        info.categoryName = L((juce::String("Menu_Name_") + row->category).toRawUTF8());
        info.flags = 0;
        // Skip and rewind follow the key while it is held, except while paused (one step a
        // press). The framework reads this when the command is registered.
        if ((commandID == kCommandSkip || commandID == kCommandRewind) && !s.paused)
            info.flags = juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks;
        // This must come after the assignments to flags above, which replace the whole value and
        // would erase the disabled bit.
        info.setActive(!Disabled(commandID, s));
        // The default key is added even when the command is disabled, so code that looks for keys
        // has to check the flag itself, as dispatchKeyCommandText does.
        if (row->keyCode != 0)
            info.addDefaultKeypress(row->keyCode, juce::ModifierKeys(row->modifiers));
    }
    info.description = info.shortName;
}

}  // namespace Tonehaven
