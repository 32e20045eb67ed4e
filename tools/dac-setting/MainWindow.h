#pragma once
// The setting tool's one window: fixed size, native title bar, closing it quits the tool.
#include <juce_gui_basics/juce_gui_basics.h>

namespace PxConv7 {

class MainWindow : public juce::DocumentWindow {
public:
    explicit MainWindow(const juce::String& name);
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE(MainWindow)
};

}  // namespace PxConv7
