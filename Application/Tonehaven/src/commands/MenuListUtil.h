#pragma once
// The lines of the web interface's menus. Each menu is one list parameter ("FileMenu/MenuList",
// ...) whose entries are lines of four fields joined by the byte 0x1E: "1" or "0" (enabled),
// the localised text, the parameter address the interface executes or opens, and one kind
// letter ("e" executes the address, "l" opens the list it names). "#" alone is a separator and
// the empty text a line for a command that no target answers. Lines built from a command take
// text and state from the command table through the command manager, so the web menus show
// exactly what the command target reports.
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

#include "commands/CommandIDs.h"

namespace Tonehaven {

class MenuListUtil {
public:
    static constexpr char kFieldSeparator = '\x1e';
    static inline const std::string kSeparatorLine = "#";

    static std::string convertToMenuListLine(bool enabled, const juce::String& text, const std::string& address, char kind);
    // The command's short name; "0" when force disabled or the table disables it now; the
    // empty line when no command target answers the command (or there is no command manager).
    static std::string convertToMenuListLine(eCommandID command, const std::string& address, char kind, bool forceDisabled);
    // The same with the given text instead of the short name.
    static std::string convertToMenuListLine(eCommandID command, const juce::String& text, const std::string& address,
                                             char kind, bool forceDisabled);

    // Appends a separator unless the lines after the last separator (or all lines) are empty.
    static void insertLineBarStringAtLast(std::vector<std::string>& lines);
    // Removes trailing separators and empty lines.
    static void removeLineBarStringIfThereIsAtLast(std::vector<std::string>& lines);

private:
    static std::string commandLine(eCommandID command, const juce::String* text, const std::string& address, char kind,
                                   bool forceDisabled);
    MenuListUtil() = delete;
};

}  // namespace Tonehaven
