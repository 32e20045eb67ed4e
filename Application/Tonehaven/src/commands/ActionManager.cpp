/*
 * Answers the framework's command queries from CommandTable and carries out no command itself.
 */
#include "commands/ActionManager.h"

namespace Tonehaven {

void ActionManager::getAllCommands(juce::Array<juce::CommandID>& commands) { CommandTable::getAllCommands(commands); }

void ActionManager::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    CommandTable::fillCommandInfo(commandID, CommandTable::takeSnapshot(), result);
}

// False tells the framework that this target did not handle the command.
bool ActionManager::perform(const InvocationInfo&) { return false; }

}  // namespace Tonehaven
