#pragma once
// The uninstaller's one window: the welcome text, a line of explanation and the Uninstall and
// Cancel buttons; the alerts of the controller open modally over it. Closing it quits.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "AppController.h"
#include "TJEResource.h"

namespace Uninstaller {

class MainWindow : public juce::DocumentWindow, public UninstallerView, private juce::Timer {
public:
    // The controller's job and restart come from the caller (the program's own back ends, or
    // a test's); quit is what ends the program.
    MainWindow(platform::PrivilegedJob& job, platform::SystemRestart& restart, std::function<void()> quit,
               AppController::Clock clock = {});
    ~MainWindow() override;

    AppController& controller() { return *m_controller; }
    // The text of a key; an unknown key gives the empty text. Texts are shown as they are.
    juce::String text(const std::string& key) const;

    // The alert that is open (null when none), for tests.
    juce::AlertWindow* openAlert() const { return m_alert.get(); }
    juce::TextButton& okButton() { return m_ok; }
    juce::TextButton& cancelButton() { return m_cancel; }
    const juce::TextEditor& welcome() const { return m_welcome; }
    const juce::Label& mainText() const { return m_mainText1; }

    // UninstallerView
    void showAlert(const UninstallerAlert& alert, std::function<void(int)> answer) override;
    void setInert(bool inert) override;
    void startPolling(int intervalMs) override { startTimer(intervalMs); }
    void stopPolling() override { stopTimer(); }
    void quit() override;

    void closeButtonPressed() override;

private:
    void timerCallback() override { m_controller->poll(); }

    CTJEResource m_resource;
    std::function<void()> m_quit;
    std::unique_ptr<AppController> m_controller;
    juce::Component m_content;
    juce::Label m_mainText1;
    juce::TextEditor m_welcome;
    juce::TextButton m_ok, m_cancel;
    std::unique_ptr<juce::AlertWindow> m_alert;
};

}  // namespace Uninstaller
