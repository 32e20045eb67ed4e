#pragma once
// The application's main window for the host. Here it is a hidden component that carries the
// command plumbing every interface needs: its command target (registered with the command
// manager and made the first target), the command manager's key mappings as its key listener,
// and the native menu bar model. When the host's player status changes, Skip and Rewind are
// registered again, since whether they follow a held key depends on it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "application/THHost.h"

namespace Tonehaven {
class ActionManager;
class MenuBarManager;
}  // namespace Tonehaven

class CTHMainWindow : public juce::Component, public CTHHostListener, private juce::AsyncUpdater {
public:
    explicit CTHMainWindow(CTHHost* host);
    ~CTHMainWindow() override;

    Tonehaven::ActionManager* getActionManager() const { return m_actions.get(); }
    Tonehaven::MenuBarManager* getMenuBarModel() const { return m_menuBar.get(); }
    // The menu bar that shows the model (hidden with the window).
    juce::MenuBarComponent& getMenuBar() { return m_menuBarComponent; }
    // The items of the application menu the menu bar was installed with.
    const juce::PopupMenu& getExtraAppleMenuItems() const { return m_extraAppleMenuItems; }
    // Times Skip and Rewind were registered again.
    int getNumSkipReregistrations() const { return m_numReregistrations; }

    // Any thread: the re-registration runs on the message thread.
    void OnTHHostPlayerStatusChanged(CTHHost*, int status) override;

private:
    void handleAsyncUpdate() override;

    CTHHost* m_host;
    std::unique_ptr<Tonehaven::ActionManager> m_actions;
    std::unique_ptr<Tonehaven::MenuBarManager> m_menuBar;
    juce::MenuBarComponent m_menuBarComponent;
    juce::PopupMenu m_extraAppleMenuItems;
    int m_numReregistrations = 0;
};

// Bringing the application to the front: nothing to do while the window stays hidden.
struct NativeDocumentWindow {
    static void toFrontForcibly() {}
};

// Input-method editing of a component: this platform has nothing to switch.
struct ImeUtil {
    static void setEnabled(juce::Component*, bool) {}
};
