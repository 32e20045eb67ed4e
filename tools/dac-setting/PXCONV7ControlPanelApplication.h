#pragma once
// The setting tool as an application: one window, one instance.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "MainWindow.h"

class PXCONV7ControlPanelApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "PX-CONV-7 Setting Tool"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    // A second start finds the first running and ends without a window.
    bool moreThanOneInstanceAllowed() override { return false; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String& commandLine) override;
    void shutdown() override {}
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<PxConv7::MainWindow> m_mainWindow;
};
