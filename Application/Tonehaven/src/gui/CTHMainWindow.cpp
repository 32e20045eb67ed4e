#include "gui/CTHMainWindow.h"

#include <mutex>

#include "application/THPreferences.h"
#include "commands/CommandIDs.h"
#include "commands/CommandManager.h"
#include "commands/MenuBarManager.h"
#include "gui/ActionManager.h"
#include "gui/CTHLookAndFeel.h"
#include "gui/MainComponent.h"

bool CTHMainWindow::wasLeftKeyDown = false;
bool CTHMainWindow::wasRightKeyDown = false;

namespace {

std::mutex g_inputStateMutex;
std::function<bool(int)> g_isKeyDown;
std::function<bool()> g_isMouseButtonDown;

bool IsKeyDown(int keyCode)
{
    {
        const std::lock_guard<std::mutex> lock(g_inputStateMutex);
        if (g_isKeyDown)
            return g_isKeyDown(keyCode);
    }
    return juce::KeyPress::isKeyCurrentlyDown(keyCode);
}

bool IsMouseButtonDown()
{
    {
        const std::lock_guard<std::mutex> lock(g_inputStateMutex);
        if (g_isMouseButtonDown)
            return g_isMouseButtonDown();
    }
    return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

bool IsArrow(const juce::KeyPress& key)
{
    return key.getModifiers().withoutMouseButtons() == juce::ModifierKeys() &&
           (key.getKeyCode() == juce::KeyPress::rightKey || key.getKeyCode() == juce::KeyPress::leftKey);
}

}  // namespace

// Watches the arrow keys ahead of the key mappings (it is the last key listener added, so the
// first asked) and consumes nothing: a second press of an arrow with no release between is the
// key's auto-repeat, that is, the key is held.
class CTHMainWindow::HeldKeyWatcher : public juce::KeyListener {
public:
    explicit HeldKeyWatcher(CTHMainWindow& window) : m_window(window) {}

    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        if (!IsArrow(key)) {
            m_downKey = 0;
            return false;
        }
        if (m_downKey == key.getKeyCode())
            m_window.startWinding(m_downKey);
        m_downKey = key.getKeyCode();
        return false;
    }
    bool keyStateChanged(bool, juce::Component*) override
    {
        if (m_downKey != 0 && !IsKeyDown(m_downKey)) {
            m_downKey = 0;
            m_window.endWinding();
        }
        return false;
    }
    void forget() { m_downKey = 0; }

private:
    CTHMainWindow& m_window;
    int m_downKey = 0;
};

void CTHMainWindow::setInputStateSource(std::function<bool(int)> isKeyDown, std::function<bool()> isMouseButtonDown)
{
    const std::lock_guard<std::mutex> lock(g_inputStateMutex);
    g_isKeyDown = std::move(isKeyDown);
    g_isMouseButtonDown = std::move(isMouseButtonDown);
}

CTHMainWindow::CTHMainWindow(CTHHost* host)
    : NativeDocumentWindow(kTitle, juce::Colour(kBackgroundColour), juce::DocumentWindow::allButtons, true),
      m_host(host)
{
    // The window is on the desktop but never shown. Changing the resizing or the title bar
    // of a window on the desktop makes its native window again and brings it to the front,
    // which maps it: the two changes are made off the desktop, and the window goes back to it
    // as it is, hidden.
    removeFromDesktop();
    setResizable(true, true);
    setUsingNativeTitleBar(true);
    addToDesktop();
    setWantsKeyboardFocus(false);
    // The application's look-and-feel, created at start-up, becomes every component's default.
    if (CTHLookAndFeel* lookAndFeel = CTHLookAndFeel::GetInstance())
        juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel);

    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
    m_actions = std::make_unique<Tonehaven::ActionManager>(this);
    auto* content = new Tonehaven::MainComponent();
    content->setSize(kContentWidth, kContentHeight);
    if (commands != nullptr) {
        commands->registerAllCommandsForTarget(m_actions.get());
        // The application is a command target too: what the action manager does not offer
        // falls to it (the action manager names no next target).
        if (auto* application = juce::JUCEApplication::getInstance())
            commands->registerAllCommandsForTarget(application);
        commands->setFirstCommandTarget(m_actions.get());
        addKeyListener(commands->getKeyMappings());
        m_keyMappingsAdded = true;
    }
    m_heldKeys = std::make_unique<HeldKeyWatcher>(*this);
    addKeyListener(m_heldKeys.get());

    m_menuBar = std::make_unique<Tonehaven::MenuBarManager>(this);
    m_extraItems = Tonehaven::MenuBarManager::getExtraAppleMenuItems();
    setMenuBar(m_menuBar.get(), &m_extraItems);

    setContentOwned(content, true);

    const auto areas = getUserAreas();
    int tallest = 0;
    if (!areas.isEmpty()) {
        tallest = areas.getReference(0).getHeight();
        for (const auto& area : areas)
            tallest = juce::jmax(tallest, area.getHeight());
    }
    setResizeLimits(getWidth(), getHeight(), getWidth(), tallest);
    getWindowSizeFromResource();

    resized();
    juce::Desktop::getInstance().addFocusChangeListener(this);
    if (m_host != nullptr)
        m_host->AddListener(this);
    if (commands != nullptr)
        commands->commandStatusChanged();
}

CTHMainWindow::~CTHMainWindow()
{
    m_renewal.cancelPendingUpdate();
    if (Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance()) {
        commands->clearCommands();
        // The target is deleted below: a posted command or a key arriving later must find no
        // pointer to it.
        if (commands->getFirstCommandTarget(0) == m_actions.get())
            commands->setFirstCommandTarget(nullptr);
        if (m_keyMappingsAdded)
            removeKeyListener(commands->getKeyMappings());
    }
    removeKeyListener(m_heldKeys.get());
    setWindowSizeToResource();
    if (m_host != nullptr)
        m_host->RemoveListener(this);
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    setMenuBar(nullptr);
    clearContentComponent();
    m_actions.reset();
    m_menuBar.reset();
    m_heldKeys.reset();
}

Tonehaven::MainComponent* CTHMainWindow::getMainComponent() const
{
    return dynamic_cast<Tonehaven::MainComponent*>(getContentComponent());
}

void CTHMainWindow::getWindowSizeFromResource()
{
    int height = getHeight();
    if (CTHPreferences* preferences = CTHPreferences::GetInstance()) {
        // The stored width is read but not used: the width is fixed.
        (void)preferences->ReadInteger(kWidthKey, getWidth());
        height = preferences->ReadInteger(kHeightKey, getHeight());
    }
    centreWithSize(getWidth(), height, 0);
}

void CTHMainWindow::setWindowSizeToResource()
{
    if (CTHPreferences* preferences = CTHPreferences::GetInstance()) {
        preferences->WriteInteger(kWidthKey, getWidth());
        preferences->WriteInteger(kHeightKey, getHeight());
    }
}

bool CTHMainWindow::keyPressed(const juce::KeyPress& key)
{
    if (key.getTextCharacter() == kIdeographicSpace && m_host != nullptr && m_host->getExportingMode() == 0) {
        if (Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance())
            commands->invokeDirectly(Tonehaven::kCommandPlayPause, false);
        return true;
    }
    return false;
}

bool CTHMainWindow::keyStateChanged(bool) { return false; }

void CTHMainWindow::closeButtonPressed()
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    if (modal != nullptr && !modal->canModalEventBeSentToComponent(this))
        return;
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void CTHMainWindow::startWinding(int keyCode)
{
    if (m_windingKey != 0 || m_host == nullptr || m_host->getExportingMode() != 0 ||
        m_host->GetPlayerStatus() != CTHHost::kPlaying)
        return;
    m_windingKey = keyCode;
    m_host->SetPlayerSpeedStatus(keyCode == juce::KeyPress::rightKey ? 1 : 2);
    m_actions->setKeyHeld(true);
}

void CTHMainWindow::endWinding()
{
    m_actions->emulateKeyUp();
    m_actions->setKeyHeld(false);
    m_windingKey = 0;
}

void CTHMainWindow::menuAboutToBeOpened()
{
    m_actions->resetKeyStatus();
    m_heldKeys->forget();
    endWinding();
}

void CTHMainWindow::globalFocusChanged(juce::Component*)
{
    if (IsMouseButtonDown() || !isActiveWindow()) {
        if (wasLeftKeyDown || wasRightKeyDown) {
            m_actions->resetKeyStatus();
            m_heldKeys->forget();
        }
        // Held or not, a fast wind a held key started ends with the focus moving away.
        endWinding();
    }
    wasLeftKeyDown = IsKeyDown(juce::KeyPress::leftKey);
    wasRightKeyDown = IsKeyDown(juce::KeyPress::rightKey);
}

void CTHMainWindow::OnTHHostPlayerStatusChanged(CTHHost*, int)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
        juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
        renewSkipAndRewind();
    else
        m_renewal.triggerAsyncUpdate();
}

void CTHMainWindow::renewSkipAndRewind()
{
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
    if (commands == nullptr || m_actions == nullptr)
        return;
    for (int id : {Tonehaven::kCommandSkip, Tonehaven::kCommandRewind}) {
        commands->removeCommand(id);
        juce::ApplicationCommandInfo info(id);
        m_actions->getCommandInfo(id, info);
        commands->registerCommand(info);
    }
    ++m_numReregistrations;
}
