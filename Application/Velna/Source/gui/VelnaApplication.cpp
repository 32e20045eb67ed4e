#include "VelnaApplication.h"

#include <signal.h>

#include <clocale>
#include <iostream>

#include "AudioSetting.h"
#include "JuceUtils.h"
#include "KeyboardShortcut.h"
#include "PowerManager.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "TJEResource.h"
#include "VelnaComponent.h"
#include "VelnaConfirmingDialogWindow.h"
#include "VelnaDocumentQuestions.h"
#include "platform/system/InstanceChannel.h"
#include "tevo_juce/QuitSignals.h"

namespace Velna {

namespace {

platform::InstanceChannel* s_instanceChannel = nullptr;

juce::String localized(const char* key) {
    if (CTJEResource* resource = CTJEResource::GetInstance()) return resource->GetLocalizedString(key);
    return key;
}

constexpr int kSeparator = 0;
// The menus' command identifiers in order; 0 is a separator.
constexpr juce::CommandID kApplicationMenu[] = {0x200000, kSeparator, 0x200100, kSeparator};
constexpr juce::CommandID kFileMenu[] = {0x200001, 0x200002, 0x200003, kSeparator, 0x200004,
                                         0x200005, 0x200006, kSeparator, 0x200007, 0x200008};
constexpr juce::CommandID kEditMenu[] = {0x201000, 0x201001, kSeparator, 0x201002, 0x201003};
constexpr juce::CommandID kViewMenu[] = {0x202000, 0x202001, 0x202002, 0x202003, 0x202004};

// The framework's command item, with its keys written out here: left to itself the menu quotes
// a single letter as "shortcut: 'B'" and shows a key it has no name for as its raw code.
void addCommandLine(juce::PopupMenu& menu, juce::ApplicationCommandManager* commands, juce::CommandID id) {
    const juce::ApplicationCommandInfo* registered = commands->getCommandForID(id);
    if (registered == nullptr) return;
    juce::ApplicationCommandInfo info(*registered);
    const juce::ApplicationCommandTarget* target = commands->getTargetForCommand(id, info);
    juce::PopupMenu::Item item(info.shortName);
    item.itemID = int(id);
    item.commandManager = commands;
    item.isEnabled = target != nullptr && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    item.isTicked = (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    item.shortcutKeyDescription =
        KeyboardShortcut::menuText(commands->getKeyMappings()->getKeyPressesAssignedToCommand(id));
    menu.addItem(std::move(item));
}

template <size_t N>
void fill(juce::PopupMenu& menu, juce::ApplicationCommandManager* commands, const juce::CommandID (&ids)[N]) {
    for (juce::CommandID id : ids) {
        if (id == kSeparator)
            menu.addSeparator();
        else
            addCommandLine(menu, commands, id);
    }
}

}  // namespace

void VelnaApplication::setInstanceChannel(platform::InstanceChannel* channel) { s_instanceChannel = channel; }

juce::StringArray VelnaApplication::MainMenuModel::getMenuBarNames() {
    juce::StringArray names = m_app.getMenuNames();
    names.insert(0, m_app.getApplicationName());
    return names;
}

juce::PopupMenu VelnaApplication::MainMenuModel::getMenuForIndex(int, const juce::String& name) {
    if (name == m_app.getApplicationName()) return m_app.extraApplicationMenuItems();
    juce::PopupMenu menu;
    m_app.createMenu(menu, name);
    return menu;
}

VelnaApplication::VelnaApplication() = default;

VelnaApplication::~VelnaApplication() = default;

void VelnaApplication::initialise(const juce::String& commandLine) {
    m_trace.clear();
    std::setlocale(LC_CTYPE, "");
    m_trace.add("locale");
    CTJEResource::CreateInstance();
    m_resourceReferenced = true;
    m_trace.add("resource");
    Preference::CreateInstance();
    m_trace.add("preference");
    AudioSetting::startup();
    m_trace.add("device rules");
    m_commandManager = std::make_unique<juce::ApplicationCommandManager>();
    m_commandManager->registerAllCommandsForTarget(this);
    m_trace.add("command manager");
    m_recentFiles = std::make_unique<RecentFiles>(kRecentLimit, kRecentFileName);
    m_trace.add("recent projects");
    m_menuModel = std::make_unique<MainMenuModel>(*this);
    m_menuModel->setApplicationCommandManagerToWatch(m_commandManager.get());
    m_trace.add("menu model");
    PowerManager::createInstance();
    m_trace.add("power assertion");
    VelnaComponent::setApplicationServices(m_commandManager.get(), m_recentFiles.get());
    // A new project asks before it replaces a project file and says why it cannot be made.
    static VelnaDocumentQuestions documentQuestions;
    VelnaDocument::setQuestions(&documentQuestions);
    m_mainWindow = makeMainWindow();
    m_trace.add("main window");
    // No menu bar of the system's here: the window shows the bar, and has no "Open Recent"
    // (the launcher's project table serves).
    m_mainWindow->setMenuBar(m_menuModel.get());
    m_trace.add("menu bar");

    // The session's quit signals end the program whatever is open (a logout waits for no one).
    Tonehaven::QuitSignals::install([this](int, int) { quitBySignal(); });
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quitSignals, signal);
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);  // the program's start blocked them

    if (s_instanceChannel != nullptr) {
        const bool listening = s_instanceChannel->listen([](std::string line) {
            juce::MessageManager::callAsync([line = std::move(line)] {
                if (auto* app = dynamic_cast<VelnaApplication*>(juce::JUCEApplicationBase::getInstance()))
                    app->anotherInstanceStarted(juce::String::fromUTF8(line.data(), int(line.size())));
            });
        });
        if (!listening)
            log(juce::String(s_instanceChannel->error()) + "; later starts cannot hand over their projects");
    }
    // A file manager opens a project by starting the program with its path: the first
    // command line goes where a later start's would.
    if (commandLine.trim().isNotEmpty()) anotherInstanceStarted(commandLine);
}

std::unique_ptr<VelnaWindow> VelnaApplication::makeMainWindow() {
    return std::make_unique<VelnaWindow>(getApplicationName(), m_commandManager.get());
}

void VelnaApplication::log(const juce::String& line) {
    std::cerr << kApplicationName << ": " << line.toStdString() << std::endl;
}

void VelnaApplication::shutdown() {
    m_signalQuit.stopTimer();
    m_trace.clear();
    Tonehaven::QuitSignals::uninstall();
    if (s_instanceChannel != nullptr) s_instanceChannel->close();
    if (m_mainWindow) m_mainWindow->setMenuBar(nullptr);
    m_trace.add("menu bar");
    m_mainWindow.reset();
    m_trace.add("main window");
    if (m_menuModel) m_menuModel->setApplicationCommandManagerToWatch(nullptr);
    m_menuModel.reset();
    m_trace.add("menu model");
    VelnaComponent::setApplicationServices(nullptr, nullptr);
    VelnaDocument::setQuestions(nullptr);
    m_commandManager.reset();
    m_trace.add("command manager");
    m_recentFiles.reset();
    m_trace.add("recent projects");
    if (m_resourceReferenced) {
        CTJEResource::ReleaseInstance();
        m_resourceReferenced = false;
    }
    m_trace.add("resource");
    log("shut down: " + m_trace.joinIntoString(", "));
}

void VelnaApplication::systemRequestedQuit() {
    // A confirming dialog's answer is awaited: quitting now would pull the project from under
    // it. Asked before the component, which would otherwise stop a take and close the project
    // of a program that then goes on running.
    if (VelnaConfirmingDialogWindow::sNumofModalDialog != 0) return;
    if (m_confirmingQuit) return;  // an earlier request's questions are still open
    if (m_mainWindow) {
        m_confirmingQuit = true;
        const bool allowed = m_mainWindow->confirmToQuit();
        m_confirmingQuit = false;
        if (!allowed) return;
    }
    PowerManager::deleteInstance();
    quitNow();
}

void VelnaApplication::quitBySignal() {
    if (m_quitBySignal && !m_signalQuit.isTimerRunning()) return;  // quit already
    m_quitBySignal = true;
    juce::ModalComponentManager* modal = juce::ModalComponentManager::getInstance();
    if (modal->getNumModalComponents() > 0 || VelnaConfirmingDialogWindow::sNumofModalDialog != 0 ||
        m_confirmingQuit) {
        // Every dialog ends as Cancel; their loops return once this call has, and whatever a
        // dialog's caller opens next is closed at the next turn.
        modal->cancelAllModalComponents();
        if (!m_signalQuit.isTimerRunning()) {
            log("quit signal: closing the open dialogs");
            m_signalQuit.startTimer(10);
        }
        return;
    }
    m_signalQuit.stopTimer();
    if (m_mainWindow) {
        VelnaComponent* content = m_mainWindow->component();
        if (content != nullptr && content->getDocument() != nullptr &&
            content->getDocument()->getRecorded() != 0 && content->getDocument()->isChangedFromStored())
            log("quit signal: the project's unsaved changes were not saved");
        m_mainWindow->confirmToQuit(false);
    }
    PowerManager::deleteInstance();
    quitNow();
}

void VelnaApplication::anotherInstanceStarted(const juce::String& commandLine) {
    if (!m_mainWindow || VelnaConfirmingDialogWindow::sNumofModalDialog != 0) {
        log("a project handed over while the program was busy was not opened");
        return;
    }
    CommandLineStringArray tokens;
    tokens.splitCommandLineStrings(commandLine);
    if (tokens.strings().isEmpty() || tokens.strings()[0].isEmpty()) {
        log("a command line without a project path was ignored");
        return;
    }
    const juce::String path = tokens.strings()[0];
    // The component closes the open project before it looks at the new one: a path that
    // names no file must not get that far.
    if (!juce::File::isAbsolutePath(path) || !juce::File(path).exists()) {
        log("no project at \"" + path.substring(0, 1024) + "\": nothing opened");
        return;
    }
    m_mainWindow->openDocumentFile(path);
}

juce::PopupMenu VelnaApplication::extraApplicationMenuItems() const {
    juce::PopupMenu menu;
    if (m_commandManager) fill(menu, m_commandManager.get(), kApplicationMenu);
    return menu;
}

juce::StringArray VelnaApplication::getMenuNames() {
    return {localized("Menu_File"), localized("Menu_Edit"), localized("Menu_View"), localized("Menu_Help")};
}

void VelnaApplication::createMenu(juce::PopupMenu& menu, const juce::String& menuName) {
    juce::ApplicationCommandManager* commands = m_commandManager.get();
    if (menuName == localized("Menu_File"))
        fill(menu, commands, kFileMenu);
    else if (menuName == localized("Menu_Edit"))
        fill(menu, commands, kEditMenu);
    else if (menuName == localized("Menu_View"))
        fill(menu, commands, kViewMenu);
    // "Menu_Help" has no items.
}

void VelnaApplication::createMenu(juce::PopupMenu& menu) {
    for (const juce::String& name : getMenuNames()) {
        juce::PopupMenu sub;
        createMenu(sub, name);
        menu.addSubMenu(name, sub, true);
    }
}

juce::ApplicationCommandTarget* VelnaApplication::getNextCommandTarget() { return m_mainWindow.get(); }

void VelnaApplication::getAllCommands(juce::Array<juce::CommandID>& commands) {
    juce::JUCEApplication::getAllCommands(commands);
    commands.add(kCmdQuit);
}

void VelnaApplication::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    if (id == kCmdQuit) {
        info.setInfo("Quit", "Quit Application", "File", 0);
        info.addDefaultKeypress('q', juce::ModifierKeys::commandModifier);
        return;
    }
    juce::JUCEApplication::getCommandInfo(id, info);
    // The framework's own Quit claims the same key; Ctrl+Q is this application's Quit.
    if (id == juce::StandardApplicationCommandIDs::quit) info.defaultKeypresses.clear();
}

bool VelnaApplication::perform(const InvocationInfo& info) {
    // The main component has no Quit of its own: the command is the quit request of the
    // menu and of Ctrl+Q, under the same rule as the system's.
    if (info.commandID == kCmdQuit) {
        systemRequestedQuit();
        return true;
    }
    return juce::JUCEApplication::perform(info);
}

}  // namespace Velna
