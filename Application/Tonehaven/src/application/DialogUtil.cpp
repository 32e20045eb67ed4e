/*
 * Answers each question from the parameters' present state and caches nothing, so two calls in a
 * row may differ. The window queries go through IsOpen, which looks the address up in the
 * parameter registry and reads its value. The sort query asks the WebSocket handler instead,
 * because a parameter's presence in the registry doesn't tell whether the interface has subscribed
 * to it.
 */
#include "DialogUtil.h"

#include "THParameterManager.h"
#include "WebSocketRequestHandler.h"

namespace Tonehaven {

namespace {

// The windows in the order they are asked.
const char* const kWindows[] = {"AboutWindow/ShowAboutWindow",     "Alert/ShowAlertWindow",
                                "DiscBurn/ShowDiscBurnWindow",     "Export/ShowExportWindow",
                                "InfoEditor/ShowInfoEditorWindow", "Preferences/ShowPreferencesWindow",
                                "ProgressWindow/ShowProgressWindow", "ShortcutKey/ShowListOfShortcutKeysWindow"};

// The start-up check needs all seven: one address without a subscription makes the answer false.
const char* const kSortParameters[] = {"SongListControl/SortByPlayOrder", "SongListControl/SortByTitle",
                                       "SongListControl/SortByArtist",    "SongListControl/SortByAlbum",
                                       "SongListControl/SortByTime",      "SongListControl/SortByGenre",
                                       "SongListControl/SortByFormat"};

// A window whose parameter is not registered counts as closed.
bool IsOpen(const char* address)
{
    if (!THParameterManager::hasInstance())
        return false;
    const THParameter* p = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    if (p == nullptr)
        return false;
    const ParameterValue v = p->GetValue();
    // Any integer but 0 counts as open, so 2 is open here; a value of another type counts as
    // closed, whatever it holds.
    return v.tag == ParameterValue::VALUE_INTEGER && v.intValue != 0;
}

}  // namespace

bool DialogUtil::isAnyDialogsOpened()
{
    // Stops at the first open window. The windows are read one after the other, so one that opens
    // after its turn is missed until the next call.
    for (const char* address : kWindows)
        if (IsOpen(address))
            return true;
    return false;
}

bool DialogUtil::isExportWindowOpened() { return IsOpen("Export/ShowExportWindow"); }
bool DialogUtil::isDiscBurnWindowOpened() { return IsOpen("DiscBurn/ShowDiscBurnWindow"); }
bool DialogUtil::isInfoEditorWindowOpened() { return IsOpen("InfoEditor/ShowInfoEditorWindow"); }
bool DialogUtil::isPreferencesWindowOpened() { return IsOpen("Preferences/ShowPreferencesWindow"); }

bool ParameterStartUpUtil::hasAllSortParameterRegistered()
{
    for (const char* address : kSortParameters)
        if (!WebSocketRequestHandler::isRegisteredParameter(address))
            return false;
    return true;
}

// processSetRecentSelectedSongList lives with the host (THHost.cpp): what only asks the
// parameters links without the host's engines.

}  // namespace Tonehaven
