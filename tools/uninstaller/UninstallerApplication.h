/*
 * Declares the program object that owns the window and the two back ends the window works through,
 * and that decides when a quit request is honoured.
 */
#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "MainWindow.h"

// The uninstaller program: one window over the system's privileged job and restart.
class UninstallerApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "Ilo I Uninstaller"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<platform::PrivilegedJob> m_job;
    std::unique_ptr<platform::SystemRestart> m_restart;
    // Declared last so it is destroyed first: its controller holds references to both objects
    // above.
    std::unique_ptr<Uninstaller::MainWindow> m_window;
};
