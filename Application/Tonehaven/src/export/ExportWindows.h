#pragma once
// The behaviour of the export window's and the disc-burn window's parameters, installed into
// their parameter modules by the export settings' holder.
#include <juce_core/juce_core.h>

#include <string>

class CAudioDiscBurnBase;

namespace Tonehaven {

class ExportParameterHolder;

class ExportWindows {
public:
    // Installs both windows' backends on the holder (the holder does it when it is created and
    // takes itself away first thing when it is destroyed).
    static void install(ExportParameterHolder* holder);
    static void uninstall(ExportParameterHolder* holder);
    // The full path of a folder text from the interface when it names an existing, writable
    // folder (".." and links resolved); empty for anything else, including texts that are not
    // UTF-8 or longer than any path.
    static juce::String acceptableFolder(const std::string& text);
    // A folder the interface chose for the file-export set, which the export window and the
    // recording settings share: the set's own folder as it is, any other text only through
    // acceptableFolder. An accepted folder becomes the set's (unless it is already) and moves to
    // the front of the history; current and history then hold copies of both. False, with
    // nothing changed, for a refused text.
    // The file-export set's folder, put into the history when missing there, and a copy of the
    // history: what both windows show as their folder and its list.
    static juce::String outputFolderWithHistory(ExportParameterHolder* holder, juce::StringArray& history);
    static bool takeOutputFolder(ExportParameterHolder* holder, const std::string& text, juce::String& current,
                                 juce::StringArray& history);
    // The burner the disc-burn window opens, closes and asks: the export manager's current one.
    static CAudioDiscBurnBase* discBurner();
};

}  // namespace Tonehaven
