#pragma once
// The recording studio's application object: start-up, shutdown, one running instance, the
// quit rule, the menus and the application's own Quit command. On this platform the window
// carries the menu bar; its first menu, named after the application, holds the items a
// system application menu would (About, Preferences).
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "VelnaWindow.h"

class RecentFiles;

namespace platform {
class InstanceChannel;
}

namespace Velna {

class VelnaApplication : public juce::JUCEApplication {
public:
    static constexpr const char* kApplicationName = "Tonehaven Recording Studio";
    static constexpr const char* kApplicationVersion = "1.0.3";
    static constexpr juce::CommandID kCmdQuit = 0x200200;
    static constexpr int kRecentLimit = 100;
    static constexpr const char* kRecentFileName = ".DocHistory";

    class MainMenuModel : public juce::MenuBarModel {
    public:
        explicit MainMenuModel(VelnaApplication& app) : m_app(app) {}
        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
        void menuItemSelected(int itemID, int) override { m_app.handleMainMenuCommand(itemID); }

    private:
        VelnaApplication& m_app;
    };

    // The running program's hand-over channel: later starts' command lines arrive through it.
    static void setInstanceChannel(platform::InstanceChannel* channel);

    VelnaApplication();
    ~VelnaApplication() override;

    const juce::String getApplicationName() override { return kApplicationName; }
    const juce::String getApplicationVersion() override { return kApplicationVersion; }
    // One program runs per user: main() keeps that rule through the per-user InstanceChannel,
    // which hands a later start's command line over. The framework's own lock is one file in
    // /var/tmp for the whole machine and its hand-over is empty on Linux, so with it a start by
    // a second user, or with folders of its own, would quit at once without a window.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    // A quit signal (SIGTERM, SIGINT, SIGHUP): nobody may be there to answer, so open dialogs
    // are closed as Cancel, a take is stopped and kept, nothing is asked, and the program
    // quits as soon as the dialogs' loops have ended (within a few message-loop turns).
    void quitBySignal();
    void anotherInstanceStarted(const juce::String& commandLine) override;

    virtual juce::StringArray getMenuNames();
    virtual void createMenu(juce::PopupMenu& menu, const juce::String& menuName);
    virtual void handleMainMenuCommand(int) {}
    // Every menu of the bar as a submenu (the main component's context menu).
    void createMenu(juce::PopupMenu& menu);

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

    juce::ApplicationCommandManager* commandManager() const { return m_commandManager.get(); }
    VelnaWindow* mainWindow() const { return m_mainWindow.get(); }
    MainMenuModel* menuModel() const { return m_menuModel.get(); }
    RecentFiles* recentFiles() const { return m_recentFiles.get(); }
    // The application menu's items (About, Preferences), made anew for each showing so that
    // they follow the commands' enablement.
    juce::PopupMenu extraApplicationMenuItems() const;
    // What start-up and shutdown did, step by step.
    const juce::StringArray& trace() const { return m_trace; }

protected:
    // Ends the message loop; tests record it instead.
    virtual void quitNow() { quit(); }
    // Makes the main window; tests give it a content that records its dialogs.
    virtual std::unique_ptr<VelnaWindow> makeMainWindow();
    // Writes one line of the program's log (a refused hand-over and why).
    virtual void log(const juce::String& line);

private:
    std::unique_ptr<MainMenuModel> m_menuModel;
    std::unique_ptr<VelnaWindow> m_mainWindow;
    std::unique_ptr<RecentFiles> m_recentFiles;
    std::unique_ptr<juce::ApplicationCommandManager> m_commandManager;
    juce::StringArray m_trace;
    bool m_resourceReferenced = false;
    bool m_confirmingQuit = false;
    // Polls for the dialogs closed by a quit signal to be gone, then quits.
    class SignalQuit : public juce::Timer {
    public:
        explicit SignalQuit(VelnaApplication& app) : m_app(app) {}
        void timerCallback() override { m_app.quitBySignal(); }

    private:
        VelnaApplication& m_app;
    };
    SignalQuit m_signalQuit{*this};
    bool m_quitBySignal = false;
};

}  // namespace Velna
