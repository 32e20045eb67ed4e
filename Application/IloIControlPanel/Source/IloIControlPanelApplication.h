#pragma once
// Ilo I Control Panel as an application: the command manager, the menu bar and the one window
// holding the main view. Quitting asks the main view first: not while remastering is on.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainViewComponent;

class IloIControlPanelApplication : public juce::JUCEApplication {
public:
    static constexpr const char* kApplicationName = "Ilo I Control Panel";
    static constexpr const char* kApplicationVersion = "1.0.2";

    // The menu bar: the application's menus, filled by the application.
    class MainMenuModel : public juce::MenuBarModel {
    public:
        explicit MainMenuModel(IloIControlPanelApplication& app) : m_app(app) {}
        juce::StringArray getMenuBarNames() override { return m_app.getMenuNames(); }
        juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
        void menuItemSelected(int itemID, int index) override { m_app.handleMainMenuCommand(itemID); }

    private:
        IloIControlPanelApplication& m_app;
    };

    // The window: native title bar with minimise and close, the menu bar at its top, the main
    // view as content; closing it is a quit request.
    class MainWindow : public juce::DocumentWindow, public juce::ApplicationCommandTarget {
    public:
        MainWindow(IloIControlPanelApplication& app, juce::ApplicationCommandManager& commands, MainMenuModel& menu);
        ~MainWindow() override;

        void closeButtonPressed() override;
        juce::ApplicationCommandTarget* getNextCommandTarget() override;
        void getAllCommands(juce::Array<juce::CommandID>&) override {}
        void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
        bool perform(const InvocationInfo&) override { return false; }

        MainViewComponent& mainView() const;

    private:
        IloIControlPanelApplication& m_app;
    };

    IloIControlPanelApplication();
    ~IloIControlPanelApplication() override;

    const juce::String getApplicationName() override { return kApplicationName; }
    const juce::String getApplicationVersion() override { return kApplicationVersion; }
    // One control panel per user is kept by the program's start (see its main), per user and
    // not through the framework's machine-wide lock file.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted(const juce::String&) override {}

    juce::StringArray getMenuNames();
    void createMenu(juce::PopupMenu& menu, const juce::String& menuName);
    void createFileMenu(juce::PopupMenu& menu);
    void createEditMenu(juce::PopupMenu&) {}
    void createHelpMenu(juce::PopupMenu&) {}
    void handleMainMenuCommand(int) {}

    // For the program's tests.
    juce::ApplicationCommandManager* commandManager() const { return m_commandManager.get(); }
    MainWindow* mainWindow() const { return m_mainWindow.get(); }
    MainMenuModel* menuModel() const { return m_menuModel.get(); }

protected:
    // Ends the program once a quit request has been allowed.
    virtual void quitNow() { quit(); }

private:
    std::unique_ptr<juce::ApplicationCommandManager> m_commandManager;
    std::unique_ptr<MainMenuModel> m_menuModel;
    std::unique_ptr<MainWindow> m_mainWindow;
    bool m_resourceCreated = false;
    bool m_confirmingQuit = false;
};
