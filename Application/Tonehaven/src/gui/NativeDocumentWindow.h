#pragma once
// The window class of the application's main window: a document window without a border that
// carries a menu-bar model, watches its own native peer and follows three desktop events
// through its event observer.
//
// On this platform there is no application-wide main menu, so setMenuBar installs the model as
// the window's own menu bar (shown only with the window) and keeps the application-menu entries
// the model offers, for a menu bar that has such a menu. The observer's three events have these
// sources here:
// - "menu did begin tracking": the installed model's activation (a menu of the bar opens);
// - "application did become active": toFrontForcibly, which the application calls when another
//   start of the program handed its command line over;
// - "window did de-miniaturise": the window's own change from minimised to normal.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class NativeDocumentWindow;

// The observer of the three events; its only state is the window it reports to.
class NativeEventObserver : private juce::MenuBarModel::Listener {
public:
    explicit NativeEventObserver(NativeDocumentWindow* owner);
    ~NativeEventObserver() override;

    // The main menu at the time the observer is made is the one it watches.
    void applicationDidBecomeActive();
    void windowDidDeminiaturize();
    void menuDidBeginTracking();

    juce::MenuBarModel* getObservedMenu() const { return m_menu; }

private:
    void menuBarItemsChanged(juce::MenuBarModel*) override {}
    void menuCommandInvoked(juce::MenuBarModel*, const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    void menuBarActivated(juce::MenuBarModel*, bool isActive) override;

    NativeDocumentWindow* m_owner;
    juce::MenuBarModel* m_menu = nullptr;
};

class NativeDocumentWindow : public juce::DocumentWindow,
                             public juce::MenuBarModel,
                             public juce::ComponentMovementWatcher {
public:
    // Holds the observer; replaced whenever the native peer changes.
    class NativeEventHandler {
    public:
        explicit NativeEventHandler(NativeDocumentWindow* owner) : m_observer(std::make_unique<NativeEventObserver>(owner)) {}
        NativeEventObserver& getObserver() { return *m_observer; }

    private:
        std::unique_ptr<NativeEventObserver> m_observer;
    };

    NativeDocumentWindow(const juce::String& title, juce::Colour backgroundColour, int requiredButtons,
                         bool addToDesktop = true);
    ~NativeDocumentWindow() override;

    juce::BorderSize<int> getBorderThickness() override { return {}; }
    // Called when a menu of the main menu is about to open.
    virtual void menuAboutToBeOpened() {}

    // Installs the model as the main menu (null removes it) with the extra application-menu
    // entries; the last argument is not used.
    void setMenuBar(juce::MenuBarModel* model, const juce::PopupMenu* extraAppleMenuItems = nullptr, int = 0);
    juce::MenuBarModel* getMainMenuModel() const { return m_mainMenu; }
    const juce::PopupMenu& getExtraAppleMenuItems() const { return m_extraAppleMenuItems; }

    // The native window's maximum size and the framework's limits (the minimum height grows
    // by the title bar's height).
    void setResizeLimits(int minW, int minH, int maxW, int maxH);
    // Centres a window of w x h on the user area of the display (clamped to the last display),
    // through the constrained setter.
    void centreWithSize(int w, int h, int displayIndex);
    // Brings the window to the front and activates the application; nothing shows a hidden window.
    void toFrontForcibly();
    int getTitleBarHeightForLimits() const;

    void installEventHandler();
    void removeEventHandler();
    NativeEventHandler* getEventHandler() const { return m_eventHandler.get(); }
    int getNumEventHandlersInstalled() const { return m_numHandlersInstalled; }

    // The user areas of the connected displays (without panels and docks), in display order.
    static juce::Array<juce::Rectangle<int>> getUserAreas();
    // Tests give several displays: a set source replaces the desktop's list until reset.
    static void setUserAreasSource(std::function<juce::Array<juce::Rectangle<int>>()> source);

    // The window's own menu-bar-model face is installed nowhere.
    juce::StringArray getMenuBarNames() override { return {}; }
    juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
    void menuItemSelected(int, int) override {}

    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override {}

protected:
    void minimisationStateChanged(bool isNowMinimised) override;

private:
    std::unique_ptr<NativeEventHandler> m_eventHandler;
    juce::MenuBarModel* m_mainMenu = nullptr;
    juce::PopupMenu m_extraAppleMenuItems;
    int m_numHandlersInstalled = 0;

    JUCE_DECLARE_NON_COPYABLE(NativeDocumentWindow)
};

// Input-method editing of a component: this platform has nothing to switch.
struct ImeUtil {
    static void setEnabled(juce::Component*, bool) {}
};
