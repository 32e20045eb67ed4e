#pragma once
// What the browser-shell interface has open, read from the parameters it writes: its windows'
// "Show" parameters, and whether it has subscribed to the song list's sort parameters.
// Static only; any thread; each parameter is read under its own lock, with no common snapshot.
namespace Tonehaven {

class DialogUtil {
public:
    // Any of the interface's eight windows open (its "Show" parameter not 0).
    static bool isAnyDialogsOpened();
    static bool isExportWindowOpened();
    static bool isDiscBurnWindowOpened();
    static bool isInfoEditorWindowOpened();
    static bool isPreferencesWindowOpened();

private:
    DialogUtil() = delete;
};

class ParameterStartUpUtil {
public:
    // Every sort parameter of the song list is registered by an open WebSocket connection.
    static bool hasAllSortParameterRegistered();
    // Selects the song list that was selected when the application last quit.
    static void processSetRecentSelectedSongList();

private:
    ParameterStartUpUtil() = delete;
};

}  // namespace Tonehaven
