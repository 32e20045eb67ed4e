/*
 * Produces the text lines that describe commands for a menu list. Both public overloads pass
 * through commandLine, which asks the command manager for the current state and hands the result
 * to the formatting overload.
 */
#include "commands/MenuListUtil.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "commands/CommandManager.h"

namespace Tonehaven {

// A null text means the command's own short name is used. An empty result means there is no
// command manager or no target answers the command.
std::string MenuListUtil::commandLine(eCommandID command, const juce::String* text, const std::string& address,
                                      char kind, bool forceDisabled)
{
    CommandManager* commands = CommandManager::GetInstance();
    if (commands == nullptr)
        return {};
    juce::ApplicationCommandInfo info(command);
    if (commands->getTargetForCommand(command, info) == nullptr)
        return {};
    // forceDisabled can only switch a command off; it cannot enable one that the table disables.
    const bool enabled = !forceDisabled && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    return convertToMenuListLine(enabled, text != nullptr ? *text : info.shortName, address, kind);
}

std::string MenuListUtil::convertToMenuListLine(eCommandID command, const std::string& address, char kind, bool forceDisabled)
{
    return commandLine(command, nullptr, address, kind, forceDisabled);
}

std::string MenuListUtil::convertToMenuListLine(eCommandID command, const juce::String& text, const std::string& address,
                                                char kind, bool forceDisabled)
{
    return commandLine(command, &text, address, kind, forceDisabled);
}

}  // namespace Tonehaven
