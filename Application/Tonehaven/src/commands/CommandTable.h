#pragma once
// The command table: which commands exist and, for one command at one moment, its menu text,
// category, default key presses, flags and whether it is enabled or ticked. The state it
// decides on is taken as one snapshot (CommandState) per question, so that the web menus, the
// native menu bar, the list of shortcut keys and the key dispatch agree without keeping rules
// of their own.
#include <juce_gui_basics/juce_gui_basics.h>

#include "commands/CommandIDs.h"

namespace Tonehaven {

// The conditions the table decides on. The defaults are those of an application with no host,
// no current song and no current playlist.
struct CommandState {
    bool recording = false;         // the transport is a recorder that stands by or records
    bool monitoring = false;        // the transport is an input monitor
    bool dialog = false;            // a window of the interface is open
    bool exportWindow = false;      // ... the export window
    bool discBurnWindow = false;    // ... the disc-burn window
    bool infoEditorWindow = false;  // ... the information editor
    bool preferencesWindow = false; // ... the preferences window
    bool noSong = true;             // the host's current record ID is 0
    bool noSongID = true;           // no song, or its library song ID is 0
    bool paused = false;            // player status 1
    bool active = false;            // something plays, pauses or records
    bool queueEmpty = true;         // the play order is empty
    bool lastSong = true;           // at (or outside) the end of the play order, without wrapping
    bool firstSongAtStart = true;   // at the start of the first song, without wrapping
    bool editView = false;
    bool noMarks = true;
    bool atStart = true;
    bool atLastMark = true;
    bool noSelection = true;
    bool library = true;            // the current playlist is the library (or there is none)
    bool noSearchResult = true;
    bool emptyPlaylist = true;
    bool discGroup = false;
    bool noDiscs = true;
    bool importing = false;
    bool canUndo = false;
    bool canRedo = false;
    juce::String undoText, redoText;
    bool canDivide = false;
    bool canDivideAtMarks = false;
    bool canCombine = false;
    bool canChannelLink = false;
    int peakHoldMilliseconds = 2000;
    int clipHoldMilliseconds = 2000;

    bool capturing() const { return recording || monitoring; }
    bool busy() const { return capturing() || dialog; }
};

class CommandTable {
public:
    // The state now: the host under its transport lock, the current playlist's two counts, the
    // dialog parameters, the import flag, the undo history. Any thread.
    static CommandState takeSnapshot();

    // 1 to 59, 61, 62, then 512 to 519, then 768 to 775.
    static void getAllCommands(juce::Array<juce::CommandID>& commands);

    // Fills the information of the command under that state. For an identifier outside the
    // table only the identifier is stored (the description is then the empty short name).
    static void fillCommandInfo(juce::CommandID commandID, const CommandState& state, juce::ApplicationCommandInfo& info);

private:
    CommandTable() = delete;
};

}  // namespace Tonehaven
