#pragma once
// The application's main window. It is added to the desktop but never made visible: the
// interface is the browser's. What it does is the command plumbing every interface needs: its
// action manager is the command manager's first command target (menu entries, key mappings
// and posted commands all go through it, and what it does not offer falls to the
// application), the command manager's key mappings listen to its keys, and the menu-bar model
// is its menu bar. It also ends a fast wind a held arrow key started when a menu opens or the
// keyboard focus moves, renews Skip and Rewind on every player-status change (whether they
// follow a held key depends on it) and keeps its size in the preferences.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

#include "application/THHost.h"
#include "gui/NativeDocumentWindow.h"

namespace Tonehaven {
class ActionManager;
class MainComponent;
class MenuBarManager;
}  // namespace Tonehaven

class CTHMainWindow : public NativeDocumentWindow,
                      public CTHHostListener,
                      public juce::FocusChangeListener {
public:
    static constexpr const char* kTitle = "Tonehaven - untitled.thsl";
    static constexpr juce::uint32 kBackgroundColour = 0xff302e32;
    static constexpr int kContentWidth = 699;
    static constexpr int kContentHeight = 533;
    static constexpr const char* kWidthKey = "MainWindowWidth";
    static constexpr const char* kHeightKey = "MainWindowHeight";
    // The ideographic space that the space bar types under an East Asian input method.
    static constexpr juce::juce_wchar kIdeographicSpace = 0x3000;

    // The host may be null (the window then drives no transport).
    explicit CTHMainWindow(CTHHost* host);
    ~CTHMainWindow() override;

    Tonehaven::ActionManager* getActionManager() const { return m_actions.get(); }
    Tonehaven::MenuBarManager* getMenuBarModel() const { return m_menuBar.get(); }
    Tonehaven::MainComponent* getMainComponent() const;
    // The menu bar that shows the model (hidden with the window).
    juce::MenuBarComponent& getMenuBar() { return *static_cast<juce::MenuBarComponent*>(getMenuBarComponent()); }
    // Times Skip and Rewind were registered again.
    int getNumSkipReregistrations() const { return m_numReregistrations; }
    // The arrow key (right or left key code) whose holding runs a fast wind; 0 for none.
    int getWindingKey() const { return m_windingKey; }

    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void closeButtonPressed() override;
    void menuAboutToBeOpened() override;
    // Message thread: renewed at once; another thread: carried to the message thread.
    void OnTHHostPlayerStatusChanged(CTHHost*, int status) override;
    void globalFocusChanged(juce::Component* focusedComponent) override;

    // Whether the left and right arrows were down at the last global focus change.
    static bool wasLeftKeyDown;
    static bool wasRightKeyDown;
    // Where the window reads which keys are down and whether a mouse button is: the desktop's
    // state unless tests set their own (empty functions restore it).
    static void setInputStateSource(std::function<bool(int keyCode)> isKeyDown, std::function<bool()> isMouseButtonDown);

private:
    class HeldKeyWatcher;
    // Carries a status change of another thread to the message thread.
    class Renewal : public juce::AsyncUpdater {
    public:
        explicit Renewal(CTHMainWindow& window) : m_window(window) {}
        ~Renewal() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { m_window.renewSkipAndRewind(); }

    private:
        CTHMainWindow& m_window;
    };

    void renewSkipAndRewind();
    void getWindowSizeFromResource();
    void setWindowSizeToResource();
    // A held arrow's repeat starts the fast wind; its release, a menu or a focus change ends it.
    void startWinding(int keyCode);
    void endWinding();

    CTHHost* m_host;
    std::unique_ptr<Tonehaven::ActionManager> m_actions;
    std::unique_ptr<Tonehaven::MenuBarManager> m_menuBar;
    std::unique_ptr<HeldKeyWatcher> m_heldKeys;
    Renewal m_renewal{*this};
    juce::PopupMenu m_extraItems;
    int m_numReregistrations = 0;
    int m_windingKey = 0;
    bool m_keyMappingsAdded = false;
};
