#pragma once
// The recording application's message and question boxes, for the core and the windows alike.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Velna {

class VelnaDialog {
public:
    // A modal box with the title, the message and one OK button.
    static void Message(const juce::String& title, const juce::String& message);
    // What Escape answers to a Yes/No/Cancel question.
    enum EscapeAnswer { kEscapeAnswersNo, kEscapeCancels };
    // A modal question: 1 Yes, 0 No, -1 Cancel; Escape answers No unless it is told to cancel
    // (where No would throw away work, as when closing a changed project).
    static int YesNoCancel(const juce::String& title, const juce::String& message,
                           EscapeAnswer escape = kEscapeAnswersNo);
};

}  // namespace Velna
