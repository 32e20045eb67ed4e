#include "gui/NativeDocumentWindow.h"

#include <mutex>

#include "gui/ScopedGenericEditMenu.h"

namespace {

std::mutex g_userAreasMutex;
std::function<juce::Array<juce::Rectangle<int>>()> g_userAreasSource;

}  // namespace

// ---- NativeEventObserver ---------------------------------------------------------------------

NativeEventObserver::NativeEventObserver(NativeDocumentWindow* owner) : m_owner(owner)
{
    m_menu = owner != nullptr ? owner->getMainMenuModel() : nullptr;
    if (m_menu != nullptr)
        m_menu->addListener(this);
}

NativeEventObserver::~NativeEventObserver()
{
    if (m_menu != nullptr)
        m_menu->removeListener(this);
}

void NativeEventObserver::applicationDidBecomeActive()
{
    if (m_owner != nullptr && m_owner->isMinimised())
        m_owner->setMinimised(false);
}

void NativeEventObserver::windowDidDeminiaturize()
{
    // The framework's modal component manager is made when missing.
    juce::ModalComponentManager::getInstance()->bringModalComponentsToFront();
}

void NativeEventObserver::menuDidBeginTracking()
{
    if (m_owner != nullptr)
        m_owner->menuAboutToBeOpened();
}

void NativeEventObserver::menuBarActivated(juce::MenuBarModel*, bool isActive)
{
    if (isActive)
        menuDidBeginTracking();
}

// ---- NativeDocumentWindow --------------------------------------------------------------------

NativeDocumentWindow::NativeDocumentWindow(const juce::String& title, juce::Colour backgroundColour, int requiredButtons,
                                           bool addToDesktop)
    : juce::DocumentWindow(title, backgroundColour, requiredButtons, addToDesktop),
      juce::ComponentMovementWatcher(this)
{
    installEventHandler();
}

NativeDocumentWindow::~NativeDocumentWindow()
{
    setMenuBar(nullptr);
    removeEventHandler();
}

void NativeDocumentWindow::setMenuBar(juce::MenuBarModel* model, const juce::PopupMenu* extraAppleMenuItems, int)
{
    // An inline editor swaps the Edit menu of the bar while it edits: the swap is paused while
    // the model changes, so that its backup never names a model that is gone.
    ScopedGenericEditMenu::pause();
    juce::Component* oldBar = getMenuBarComponent();
    if (ScopedGenericEditMenu::getMenuOwner() != nullptr && ScopedGenericEditMenu::getMenuOwner() == oldBar)
        ScopedGenericEditMenu::setMenuOwner(nullptr);
    m_mainMenu = model;
    m_extraAppleMenuItems = extraAppleMenuItems != nullptr ? *extraAppleMenuItems : juce::PopupMenu();
    juce::DocumentWindow::setMenuBar(model);
    // No application menu precedes File on this platform, so Edit is the second menu.
    if (auto* bar = dynamic_cast<juce::MenuBarComponent*>(getMenuBarComponent()))
        ScopedGenericEditMenu::setMenuOwner(bar, 1);
    ScopedGenericEditMenu::resume();
    // The observer watches the main menu of the time it was made.
    if (m_eventHandler != nullptr && m_eventHandler->getObserver().getObservedMenu() != model)
        installEventHandler();
}

int NativeDocumentWindow::getTitleBarHeightForLimits() const
{
    if (!isUsingNativeTitleBar())
        return getTitleBarHeight();
    // The native frame's height minus the content's: the frame's top and bottom edges; a
    // missing peer or frame counts as zero.
    if (juce::ComponentPeer* peer = getPeer())
        if (auto frame = peer->getFrameSizeIfPresent())
            return frame->getTop() + frame->getBottom();
    return 0;
}

void NativeDocumentWindow::setResizeLimits(int minW, int minH, int maxW, int maxH)
{
    const int titleBar = getTitleBarHeightForLimits();
    minH += titleBar;
    // No display (an empty list) or one lower than the window would give a maximum below the
    // minimum, which the framework cannot honour: the window then keeps its fitted height.
    maxW = juce::jmax(maxW, minW);
    maxH = juce::jmax(maxH, minH);
    juce::DocumentWindow::setResizeLimits(minW, minH, maxW, maxH);
}

void NativeDocumentWindow::centreWithSize(int w, int h, int displayIndex)
{
    const auto areas = getUserAreas();
    displayIndex = juce::jmin(displayIndex, areas.size() - 1);
    juce::Rectangle<int> area;
    if (displayIndex >= 0)
        area = areas.getReference(displayIndex);
    const int titleBar = getTitleBarHeightForLimits();
    const int x = area.getX() + (area.getWidth() - w) / 2;
    const int y = (area.getHeight() + titleBar - h) / 2 + area.getY();
    setBoundsConstrained({x, y, w, h});
}

void NativeDocumentWindow::toFrontForcibly()
{
    // A hidden window stays hidden: only a shown one comes to the front with the focus.
    if (isShowing())
        toFront(true);
    if (m_eventHandler != nullptr)
        m_eventHandler->getObserver().applicationDidBecomeActive();
}

void NativeDocumentWindow::installEventHandler()
{
    m_eventHandler.reset();
    m_eventHandler = std::make_unique<NativeEventHandler>(this);
    ++m_numHandlersInstalled;
}

void NativeDocumentWindow::removeEventHandler() { m_eventHandler.reset(); }

void NativeDocumentWindow::componentPeerChanged()
{
    removeEventHandler();
    installEventHandler();
}

void NativeDocumentWindow::minimisationStateChanged(bool isNowMinimised)
{
    juce::DocumentWindow::minimisationStateChanged(isNowMinimised);
    if (!isNowMinimised && m_eventHandler != nullptr)
        m_eventHandler->getObserver().windowDidDeminiaturize();
}

juce::Array<juce::Rectangle<int>> NativeDocumentWindow::getUserAreas()
{
    {
        const std::lock_guard<std::mutex> lock(g_userAreasMutex);
        if (g_userAreasSource)
            return g_userAreasSource();
    }
    juce::Array<juce::Rectangle<int>> areas;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        areas.add(display.userArea);
    return areas;
}

void NativeDocumentWindow::setUserAreasSource(std::function<juce::Array<juce::Rectangle<int>>()> source)
{
    const std::lock_guard<std::mutex> lock(g_userAreasMutex);
    g_userAreasSource = std::move(source);
}
