#pragma once
// The recording application's message and question boxes, for the core and the windows alike.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Velna {

class VelnaDialog {
public:
    // A modal box with the title, the message and one OK button.
    static void Message(const juce::String& title, const juce::String& message);
    // A modal question: 1 Yes, 0 No (also Escape), -1 Cancel.
    static int YesNoCancel(const juce::String& title, const juce::String& message);
};

}  // namespace Velna
