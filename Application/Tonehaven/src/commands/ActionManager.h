#pragma once
// The application's first command target: it answers which commands exist and what each one
// is at this moment (the command table). Performing them comes with the command actions.
#include <juce_gui_basics/juce_gui_basics.h>

#include "commands/CommandTable.h"

namespace Tonehaven {

class ActionManager : public juce::ApplicationCommandTarget {
public:
    ActionManager() = default;
    ~ActionManager() override = default;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    // Takes a snapshot of the application's state on every call, whatever the command.
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;
};

}  // namespace Tonehaven
