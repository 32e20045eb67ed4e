/*
 * Builds the three tabs around one shared plug-in link and turns menu and key commands into calls
 * on the pages and dialogs. The view holds the link's shared pointer, and the first two pages
 * receive it as a weak one. Commands arrive through perform, while getCommandInfo works out their
 * text and enabled state on request, so commandStatesChanged has to be called whenever something
 * that state depends on changes. Preferences are created before the pages and released after them,
 * and the destructor's order is part of the design.
 */
#include "MainViewComponent.h"

#include "AboutBoxComponent.h"
#include "IloIViewComponent.h"
#include "LCPreference.h"
#include "LCSettingComponent.h"
#include "LCSubTabs.h"
#include "LatencyAdjustViewComponent.h"
#include "LookAndFeels.h"
#include "TJEResource.h"
#include "VividViewComponent.h"

namespace {
constexpr const char* kDefaultSetlistName = "Setlist";
}  // namespace

// The tabbed component; a change of the shown tab changes which commands are enabled.
class MainViewComponent::Tabs : public juce::TabbedComponent {
public:
    explicit Tabs(MainViewComponent& owner) : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), m_owner(owner) {}
    // The base class already calls this while the constructor adds the first tab, which works
    // because m_commands is set before anything else.
    void currentTabChanged(int, const juce::String&) override { m_owner.commandStatesChanged(); }

private:
    MainViewComponent& m_owner;
};

// Gives an empty string when there is no resource object, so callers need no check of their own.
juce::String MainViewComponent::localized(const char* key) {
    if (CTJEResource* resource = CTJEResource::GetInstance())
        return resource->GetLocalizedString(key);
    return {};
}

MainViewComponent::MainViewComponent(juce::ApplicationCommandManager* commands) : m_commands(commands) {
    m_preference = LCPreference::CreateInstance();
    m_control = std::make_shared<VividControl>();  // searches the plug-in

    m_tabs = std::make_unique<Tabs>(*this);
    addAndMakeVisible(*m_tabs);
    m_tabs->setTabBarDepth(kTabBarDepth);

    // Created with plain new because addTab below, with true as its last argument, hands the
    // wrapper over to the tabbed component, which deletes it.
    auto* vivid = new LCVividViewSubTab(m_control);
    vivid->initialise();
    // Capturing this is sound because the page is destroyed with m_tabs in the destructor, while
    // the view still exists.
    vivid->page().onCommandStatesChanged = [this] { commandStatesChanged(); };
    auto* latency = new LCLatencyAdjustViewComponentSubTab(m_control);
    latency->initialise();
    auto* device = new LCIloIViewSubTab(std::make_unique<IloIViewComponent>());
    device->initialise();

    const juce::Colour tabColour = juce::Colours::lightgrey;
    m_tabs->addTab(TRANS("V.I.V.I.D."), tabColour, vivid, true);
    m_tabs->addTab(TRANS("BUFFER SIZE"), tabColour, latency, true);
    m_tabs->addTab(TRANS("Ilo I"), tabColour, device, true);
    m_tabs->setCurrentTabIndex(0, true);

    setSize(kWidth, kHeight);
    m_tabs->setBounds(0, 0, 604, 447);
    // The view only borrows this object, so the destructor takes it off the tabs again. It is what
    // gives the tabs equal shares of the bar.
    m_tabs->setLookAndFeel(&LookAndFeels::getInstance()->getDefaultLookAndFeel());

    // Comes last because registering calls getAllCommands and getCommandInfo straight away, and
    // the latter dereferences m_tabs and asks m_control for the plug-in.
    if (m_commands != nullptr)
        m_commands->registerAllCommandsForTarget(this);
}

MainViewComponent::~MainViewComponent() {
    // The pages first (the remastering page writes its set lists), then the link they used,
    // then the dialogs' contents, and the preferences last: the last release writes them.
    m_tabs->setLookAndFeel(nullptr);
    m_tabs.reset();
    // Gives up this view's share only; a caller still holding a copy from vividControl() keeps the
    // link alive.
    m_control.reset();
    m_settingComponent.reset();
    m_aboutBox.reset();
    if (m_preference != nullptr)
        LCPreference::ReleaseInstance();
}

void MainViewComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }

void MainViewComponent::commandStatesChanged() {
    if (m_commands != nullptr)
        m_commands->commandStatusChanged();
}

// Looks for the wrapper's type instead of a fixed index, so the order of the tabs can change
// freely.
VividViewComponent* MainViewComponent::vividPage() const {
    for (int i = 0; i < m_tabs->getNumTabs(); ++i)
        if (auto* tab = dynamic_cast<LCVividViewSubTab*>(m_tabs->getTabContentComponent(i)))
            return &tab->page();
    return nullptr;
}

void MainViewComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    if (auto* app = juce::JUCEApplication::getInstance())
        app->getAllCommands(commands);  // the platform's quit
    // The application's own list may already hold quit, hence the check for duplicates; without an
    // application object, quit is still added here.
    for (juce::CommandID id : std::initializer_list<juce::CommandID>{kCreateNewSetlist, kDeleteSetlist, kDeleteAllSetlist, kShowSettings, kShowAbout,
                               kQuitMenuItem, int(juce::StandardApplicationCommandIDs::quit)})
        commands.addIfNotAlreadyThere(id);
}

void MainViewComponent::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) {
    // One localized text serves as both the short name and the description.
    auto describe = [&result](const char* key, const char* category) {
        const juce::String text = localized(key);
        result.setInfo(text, text, localized(category), 0);
    };
    switch (commandID) {
        case kCreateNewSetlist:
        case kDeleteSetlist:
        case kDeleteAllSetlist: {
            describe(commandID == kCreateNewSetlist ? "CreateNewSetlist"
                     : commandID == kDeleteSetlist  ? "DeleteSetlist"
                                                    : "DeleteAllSetlist",
                     "Menu_File");
            // The tab's content is the wrapper and not the page, so the wrapper's type is tested.
            // These commands are enabled only while that tab is in front and the plug-in is found.
            const bool vividShown = dynamic_cast<LCVividViewSubTab*>(m_tabs->getCurrentContentComponent()) != nullptr;
            result.setActive(vividShown && m_control != nullptr && m_control->foundDriver());
            break;
        }
        case kShowSettings: describe("Settings", "Menu_Edit"); break;
        case kShowAbout: describe("MenuItem_About", "Menu_Help"); break;
        case kQuitMenuItem: describe("MenuItem_Quit", "Menu_File"); break;
        case juce::StandardApplicationCommandIDs::quit:
            describe("MenuItem_Quit", "Menu_File");
            // The one command the quit key stands for here: the platform quit.
            result.addDefaultKeypress('q', juce::ModifierKeys::commandModifier);
            break;
        default: break;
    }
}

bool MainViewComponent::perform(const InvocationInfo& info) {
    switch (info.commandID) {
        case kCreateNewSetlist: processVividCreateNewSetlist(); return true;
        case kDeleteSetlist: processVividDeleteSetlist(); return true;
        case kDeleteAllSetlist: processVividDeleteAllSetlist(); return true;
        case kShowSettings: processShowSettings(); return true;
        case kShowAbout: processShowAbout(); return true;
        // Returning true reports the command as handled although nothing happens.
        case kQuitMenuItem: return true;
        // Goes through the application's quit request instead of ending the program here, which
        // leaves the application the chance to refuse.
        case juce::StandardApplicationCommandIDs::quit:
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
            return true;
        default: return false;
    }
}

// Works on the page even when another tab is in front; only the enabled state in getCommandInfo
// ties the set list commands to the shown tab.
void MainViewComponent::processVividCreateNewSetlist() {
    if (VividViewComponent* page = vividPage())
        page->processCreateNewSetlist(kDefaultSetlistName);
}

void MainViewComponent::processVividDeleteSetlist() {
    if (VividViewComponent* page = vividPage())
        page->processDeleteSetlist();
}

void MainViewComponent::processVividDeleteAllSetlist() {
    if (VividViewComponent* page = vividPage())
        page->processDeleteAllSetlist();
}

// Without a link, or when the search finds no plug-in, the answer is yes. With the plug-in there,
// any state other than off shows the warning and answers no, so the user has to switch off and
// quit again.
bool MainViewComponent::confirmToQuit() {
    if (!m_control)
        return true;
    if (!m_control->searchDriver()) {
        // The outcome is not checked, because quitting is allowed either way.
        m_control->setRemasteringState(VividControl::RemasteringStateOff);  // as far as it goes
        return true;
    }
    if (m_control->getRemasteringState() != VividControl::RemasteringStateOff) {
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, localized("TurnOffVivid"),
                                          localized("Message_TurnOffVividBeforeQuit"));
        return false;
    }
    return true;
}

// The window does not own the content, and runModal returns only after the dialog has closed. The
// caller therefore has to keep the content alive during the call and can delete it right after.
void MainViewComponent::runDialog(juce::Component& content, const juce::String& title) {
    juce::DialogWindow::LaunchOptions options;
    options.content.setNonOwned(&content);
    options.dialogTitle = title;
    options.dialogBackgroundColour = juce::Colour(0xffeeeeee);
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.runModal();
}

void MainViewComponent::processShowSettings() {
    if (m_settingComponent || m_aboutBox)
        return;  // a dialog is open already: its content stays until it closes
    // While the modal dialog runs, messages are still handled, so this command can come in again.
    // Without the check above, this assignment would delete the content of the open dialog.
    m_settingComponent = std::make_unique<LCSettingComponent>(m_control);
    runDialog(*m_settingComponent, localized("Settings"));
    m_settingComponent.reset();
}

void MainViewComponent::processShowAbout() {
    // Both dialogs test both pointers, so at most one of them is open at a time.
    if (m_settingComponent || m_aboutBox)
        return;
    m_aboutBox = std::make_unique<AboutBoxComponent>();
    runDialog(*m_aboutBox, localized("MenuItem_About"));
    // Besides freeing the content, this clears the pointer that would keep either dialog from
    // opening again.
    m_aboutBox.reset();
}
