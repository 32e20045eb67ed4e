#pragma once
// The identifiers of every command of the application: the menu entries, keyboard shortcuts
// and transport actions (1 to 59, 61, 62), the peak-hold durations (512 to 519) and the
// clip-indicator hold durations (768 to 775). The framework's own quit command (4097) is not
// one of them; the application object handles it.
#include <cstdint>

namespace Tonehaven {

enum eCommandID : int32_t {
    kCommandAdd = 1,
    kCommandOpenFolder = 2,
    kCommandImportItunesSongs = 3,
    kCommandRemoveSongs = 4,
    kCommandCropSongs = 5,
    kCommandExport = 6,
    kCommandBurnDisc = 7,
    kCommandQuitSafely = 8,
    kCommandUndo = 9,
    kCommandRedo = 10,
    kCommandCut = 11,
    kCommandCopy = 12,
    kCommandPaste = 13,
    kCommandSelectAll = 14,
    kCommandInvertSongSelection = 15,
    kCommandSelectAllMarks = 16,
    kCommandInvertMarkSelection = 17,
    kCommandDivide = 18,
    kCommandDivideAtMarks = 19,
    kCommandRemoveAllMarks = 20,
    kCommandCombine = 21,
    kCommandChannelLink = 22,
    kCommandBatchEditMetaData = 23,
    kCommandPreferences = 24,
    kCommandProperty = 25,
    kCommandAddMark = 26,
    kCommandEditSongName = 27,
    kCommandSelectPicture = 28,
    kCommandRemovePicture = 29,
    kCommandNormalizeCurrentSong = 30,
    kCommandTogglePage = 31,
    kCommandSelectSongAbove = 32,
    kCommandSelectSongBelow = 33,
    kCommandPlaySelectedSong = 34,
    kCommandPlayPause = 35,
    kCommandRecPause = 36,
    kCommandStop = 37,
    kCommandPlayFrom = 38,
    kCommandPlayTo = 39,
    kCommandNextMark = 40,
    kCommandPreviousMark = 41,
    kCommandNextSong = 42,
    kCommandPreviousSong = 43,
    kCommandSkip = 44,
    kCommandRewind = 45,
    kCommandSkip1ms = 46,
    kCommandRewind1ms = 47,
    kCommandSkip50ms = 48,
    kCommandRewind50ms = 49,
    kCommandSkip1s = 50,
    kCommandRewind1s = 51,
    kCommandDirectLocate = 52,
    kCommandEjectDisc = 53,
    kCommandUsersGuide = 54,
    kCommandEditShortcutKeys = 55,
    kCommandCheckForUpdates = 56,
    kCommandOfficialWeb = 57,
    kCommandOfficialTwitter = 58,
    kCommandLatestInformation = 59,
    kCommandAbout = 61,
    kCommandRemovePlaylist = 62,
    kCommandPeakHoldFirst = 512,
    kCommandPeakHoldLast = 519,
    kCommandClipHoldFirst = 768,
    kCommandClipHoldLast = 775,
};

// The hold durations in milliseconds, indexed by a hold command minus its range's first
// identifier; -1 holds without end.
inline constexpr int32_t kHoldTimeMilliseconds[8] = {0, 500, 1000, 2000, 3000, 4000, 10000, -1};

}  // namespace Tonehaven
