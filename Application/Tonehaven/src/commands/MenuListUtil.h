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

    // The explicit line and the separator rules need nothing of the command manager: they are
    // defined here, so that the parameter modules build their lines with them too.
    static std::string convertToMenuListLine(bool enabled, const juce::String& text, const std::string& address, char kind)
    {
        std::string line = enabled ? "1" : "0";
        line += kFieldSeparator;
        line += text.toStdString();
        line += kFieldSeparator;
        line += address;
        line += kFieldSeparator;
        line += kind;
        return line;
    }
    // The command's short name; "0" when force disabled or the table disables it now; the
    // empty line when no command target answers the command (or there is no command manager).
    static std::string convertToMenuListLine(eCommandID command, const std::string& address, char kind, bool forceDisabled);
    // The same with the given text instead of the short name.
    static std::string convertToMenuListLine(eCommandID command, const juce::String& text, const std::string& address,
                                             char kind, bool forceDisabled);

    // Appends a separator unless the lines after the last separator (or all lines) are empty.
    static void insertLineBarStringAtLast(std::vector<std::string>& lines)
    {
        int filled = 0;
        for (auto it = lines.rbegin(); it != lines.rend() && *it != kSeparatorLine; ++it)
            if (!it->empty())
                ++filled;
        if (filled != 0)
            lines.push_back(kSeparatorLine);
    }
    // Removes trailing separators and empty lines.
    static void removeLineBarStringIfThereIsAtLast(std::vector<std::string>& lines)
    {
        while (!lines.empty() && (lines.back().empty() || lines.back() == kSeparatorLine))
            lines.pop_back();
    }

private:
    static std::string commandLine(eCommandID command, const juce::String* text, const std::string& address, char kind,
                                   bool forceDisabled);
    MenuListUtil() = delete;
};

}  // namespace Tonehaven
