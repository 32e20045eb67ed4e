/*
 * Starts and ends the program around one window, and routes menu choices, key presses and quit
 * requests. initialise builds the resource object, the command manager, the menu model and the
 * window in that order, and shutdown takes them down so that nothing outlives what it points to.
 * Menus are filled by name on demand, and their items run through the command manager, which
 * starts at the window and goes on to the main view. The close button and the session's signals
 * meet in systemRequestedQuit, where the main view may refuse.
 */
#include "IloIControlPanelApplication.h"

#include <signal.h>

#include <iostream>

#include "MainViewComponent.h"
#include "TJEResource.h"
#include "tevo_juce/QuitSignals.h"

namespace {
juce::String Localized(const char* key) {
    // Without a resource object the text is empty, so a lookup outside its lifetime doesn't fail.
    if (CTJEResource* resource = CTJEResource::GetInstance())
        return resource->GetLocalizedString(key);
    return {};
}
}  // namespace

// ---- menu bar ---------------------------------------------------------------------------------
juce::PopupMenu IloIControlPanelApplication::MainMenuModel::getMenuForIndex(int, const juce::String& name) {
    juce::PopupMenu menu;
    m_app.createMenu(menu, name);
    return menu;
}

// ---- window -----------------------------------------------------------------------------------
IloIControlPanelApplication::MainWindow::MainWindow(IloIControlPanelApplication& app,
                                                    juce::ApplicationCommandManager& commands, MainMenuModel& menu)
    : juce::DocumentWindow(app.getApplicationName(), juce::Colours::lightgrey,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      m_app(app) {
    setUsingNativeTitleBar(true);
    // The framework has no menu bar of the system's here: the window carries the bar.
    setMenuBar(&menu);
    // The window takes ownership of the view and, through the true argument, resizes itself to fit
    // it. The centring below then keeps that size.
    setContentOwned(new MainViewComponent(&commands), true);
    // Lets key presses that reach the window trigger the commands mapped to them.
    addKeyListener(commands.getKeyMappings());
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    setWantsKeyboardFocus(false);
}

// The menu model belongs to the application, so the window only lets go of it. The view is deleted
// here, while the window's own members still exist.
IloIControlPanelApplication::MainWindow::~MainWindow() {
    setMenuBar(nullptr);
    clearContentComponent();
}

// The window isn't closed here, because the main view may still refuse the quit.
void IloIControlPanelApplication::MainWindow::closeButtonPressed() { m_app.systemRequestedQuit(); }

// The window performs no command itself, so this step is what brings commands to the view. Without
// content the result is null and the chain ends.
juce::ApplicationCommandTarget* IloIControlPanelApplication::MainWindow::getNextCommandTarget() {
    return dynamic_cast<MainViewComponent*>(getContentComponent());
}

// Needs the content in place, which holds from the end of the constructor until the destructor
// clears it.
MainViewComponent& IloIControlPanelApplication::MainWindow::mainView() const {
    return *static_cast<MainViewComponent*>(getContentComponent());
}

// ---- application ------------------------------------------------------------------------------
IloIControlPanelApplication::IloIControlPanelApplication() = default;

IloIControlPanelApplication::~IloIControlPanelApplication() = default;

void IloIControlPanelApplication::initialise(const juce::String&) {
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::cerr << kApplicationName << ": no display to show the window on (is DISPLAY set to a running X server?)"
                  << std::endl;
        setApplicationReturnValue(1);
        // quit only asks the message loop to end, and shutdown still runs. That is why shutdown
        // checks the pointers and m_resourceCreated, none of which are set on this path.
        quit();
        return;
    }
    CTJEResource::CreateInstance();
    m_resourceCreated = true;
    m_commandManager = std::make_unique<juce::ApplicationCommandManager>();
    m_menuModel = std::make_unique<MainMenuModel>(*this);
    m_menuModel->setApplicationCommandManagerToWatch(m_commandManager.get());
    m_mainWindow = std::make_unique<MainWindow>(*this, *m_commandManager, *m_menuModel);
    // The window never takes the keyboard focus, so commands start at the window itself.
    m_commandManager->setFirstCommandTarget(m_mainWindow.get());
    // The session's quit signals are quit requests like the menu's.
    Tonehaven::QuitSignals::install([this](int, int) { systemRequestedQuit(); });
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quitSignals, signal);
    // Unblocking comes after the handler is installed, so a signal that was pending since the
    // start becomes a quit request instead of taking its default action.
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);  // the program's start blocked them
}

// The signal handler goes first because it captures this object. The window goes before the menu
// model and the command manager, since it refers to both, and the model stops watching the manager
// before that is destroyed.
void IloIControlPanelApplication::shutdown() {
    Tonehaven::QuitSignals::uninstall();
    if (m_commandManager)
        m_commandManager->setFirstCommandTarget(nullptr);
    m_mainWindow.reset();  // the pages go with it; the remastering page writes the set lists
    if (m_menuModel)
        m_menuModel->setApplicationCommandManagerToWatch(nullptr);
    m_menuModel.reset();
    m_commandManager.reset();
    if (m_resourceCreated) {
        CTJEResource::ReleaseInstance();
        m_resourceCreated = false;
    }
}

void IloIControlPanelApplication::systemRequestedQuit() {
    if (m_confirmingQuit)
        return;  // the warning of an earlier request is still open
    if (m_mainWindow) {
        m_confirmingQuit = true;
        const bool allowed = m_mainWindow->mainView().confirmToQuit();
        // Cleared before the answer is looked at, so a refused request doesn't block the next one.
        m_confirmingQuit = false;
        if (!allowed)
            return;
    }
    quitNow();
}

juce::StringArray IloIControlPanelApplication::getMenuNames() {
    return {getApplicationName(), Localized("Menu_File")};
}

// A name that matches no branch leaves the menu empty.
void IloIControlPanelApplication::createMenu(juce::PopupMenu& menu, const juce::String& menuName) {
    if (menuName == getApplicationName()) {
        // The entries a system application menu would hold ahead of its own.
        menu.addCommandItem(m_commandManager.get(), MainViewComponent::kShowAbout);
        menu.addSeparator();
        menu.addCommandItem(m_commandManager.get(), MainViewComponent::kShowSettings);
    } else if (menuName == Localized("Menu_File")) {
        createFileMenu(menu);
    } else if (menuName == Localized("Menu_Edit")) {
        createEditMenu(menu);
    } else if (menuName == Localized("Menu_Help")) {
        createHelpMenu(menu);
    }
}

void IloIControlPanelApplication::createFileMenu(juce::PopupMenu& menu) {
    for (int id : std::initializer_list<int>{MainViewComponent::kCreateNewSetlist, MainViewComponent::kDeleteSetlist,
                   MainViewComponent::kDeleteAllSetlist})
        menu.addCommandItem(m_commandManager.get(), id);
}
