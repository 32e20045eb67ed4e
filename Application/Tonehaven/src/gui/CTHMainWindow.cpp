#include "gui/CTHMainWindow.h"

#include "commands/CommandIDs.h"
#include "commands/CommandManager.h"
#include "commands/MenuBarManager.h"
#include "gui/ActionManager.h"
#include "gui/CTHLookAndFeel.h"
#include "gui/ScopedGenericEditMenu.h"

CTHMainWindow::CTHMainWindow(CTHHost* host) : m_host(host)
{
    setName("Tonehaven");
    // The application's look-and-feel, created at start-up, becomes every component's default.
    if (CTHLookAndFeel* lookAndFeel = CTHLookAndFeel::GetInstance())
        juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel);
    m_actions = std::make_unique<Tonehaven::ActionManager>(this);
    if (Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance()) {
        commands->registerAllCommandsForTarget(m_actions.get());
        commands->setFirstCommandTarget(m_actions.get());
        addKeyListener(commands->getKeyMappings());
    }
    m_menuBar = std::make_unique<Tonehaven::MenuBarManager>(this);
    // The window's own menu bar carries the model (hidden, as the window is); an editing text
    // field swaps its Edit menu, so the model is installed with that swap paused.
    ScopedGenericEditMenu::pause();
    m_menuBarComponent.setModel(m_menuBar.get());
    ScopedGenericEditMenu::resume();
    addChildComponent(m_menuBarComponent);
    // No application menu precedes File here, so Edit is the second menu.
    ScopedGenericEditMenu::setMenuOwner(&m_menuBarComponent, 1);
    // The application menu exists on macOS only; the model and its extra items are kept for
    // a menu bar that shows them.
    m_extraAppleMenuItems = Tonehaven::MenuBarManager::getExtraAppleMenuItems();
    if (m_host != nullptr)
        m_host->AddListener(this);
}

CTHMainWindow::~CTHMainWindow()
{
    cancelPendingUpdate();
    if (m_host != nullptr)
        m_host->RemoveListener(this);
    if (Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance()) {
        removeKeyListener(commands->getKeyMappings());
        if (commands->getFirstCommandTarget(0) == m_actions.get())
            commands->setFirstCommandTarget(nullptr);
    }
    if (ScopedGenericEditMenu::getMenuOwner() == &m_menuBarComponent) ScopedGenericEditMenu::setMenuOwner(nullptr);
    m_menuBarComponent.setModel(nullptr);
    m_menuBar.reset();
    m_actions.reset();
}

void CTHMainWindow::OnTHHostPlayerStatusChanged(CTHHost*, int) { triggerAsyncUpdate(); }

void CTHMainWindow::handleAsyncUpdate()
{
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
    if (commands == nullptr)
        return;
    for (int id : {Tonehaven::kCommandSkip, Tonehaven::kCommandRewind}) {
        commands->removeCommand(id);
        juce::ApplicationCommandInfo info(id);
        m_actions->getCommandInfo(id, info);
        commands->registerCommand(info);
    }
    ++m_numReregistrations;
}
