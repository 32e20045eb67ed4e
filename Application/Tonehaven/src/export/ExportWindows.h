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
    // The burner the disc-burn window opens, closes and asks: the export manager's current one.
    static CAudioDiscBurnBase* discBurner();
};

}  // namespace Tonehaven
