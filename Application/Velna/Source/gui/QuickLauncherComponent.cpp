#include "gui/QuickLauncherComponent.h"
#include "HalBackend.h"

#include "JuceUtils.h"
#include "VelnaDocument.h"
#include "gui/IQLContents.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/QLAudioFileComponent.h"
#include "gui/QLNewComponent.h"
#include "gui/QLRecentComponent.h"
#include "gui/VelnaComponent.h"

namespace Velna {

namespace {

juce::String quickLauncherText(const char* key) { return JuceUtils::localizedString(key); }

const juce::Colour kBackground(0xff3c3c3c);
const juce::Colour kLoadingDialogBackground(0xffeeeeee);

}  // namespace

// ---- the tabs ----

void QuickLauncherComponent::QLTabbedComponent::currentTabChanged(int newCurrentTabIndex, const juce::String&) {
    // Pages added while the launcher is being built hear nothing.
    if (owner == nullptr) return;
    if (auto* page = dynamic_cast<IQLContents*>(getTabContentComponent(newCurrentTabIndex))) page->tabSelected();
}

// ---- the launcher ----

QuickLauncherComponent::QuickLauncherComponent(VelnaComponent* mainComponent)
    : m_mainComponent(mainComponent), m_okButton("OK"), m_cancelButton("Cancel") {
    m_tabs.setTabBarDepth(24);
    addAndMakeVisible(m_tabs);
    m_tabs.addTab("new recording", kBackground, new QLNewComponent(this), true);
    m_tabs.addTab("audio file", kBackground, new QLAudioFileComponent(this), true);
    m_tabs.addTab("existing project", kBackground, new QLRecentComponent(this), true);
    m_tabs.setCurrentTabIndex(kNewProjectPage);

    addAndMakeVisible(m_okButton);
    addAndMakeVisible(m_cancelButton);
    m_okButton.addListener(this);
    m_cancelButton.addListener(this);

    m_tabs.owner = this;
    m_tabs.setTabName(kNewProjectPage, quickLauncherText("QLTab_NewProject"));
    m_tabs.setTabName(kAudioFilePage, quickLauncherText("QLTab_AudioFile"));
    m_tabs.setTabName(kExistingProjectPage, quickLauncherText("QLTab_ExistingProject"));

    auto& lookAndFeel = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    m_tabs.setLookAndFeel(&lookAndFeel);
    m_okButton.setLookAndFeel(&lookAndFeel);
    m_cancelButton.setLookAndFeel(&lookAndFeel);

    m_audioServerNote.setName("audioServerNote");
    m_audioServerNote.setText(quickLauncherText("Message_AudioServerNotRunning"), juce::dontSendNotification);
    m_audioServerNote.setFont(juce::Font(13.0f));
    m_audioServerNote.setJustificationType(juce::Justification::centredLeft);
    m_audioServerNote.setColour(juce::Label::textColourId, juce::Colour(0xffffd27f));
    m_audioServerNote.setMinimumHorizontalScale(1.0f);
    addChildComponent(m_audioServerNote);
    // The device layer looks for the plug-in when it lists and opens devices, which the pages
    // do after the launcher is made: the note follows.
    updateAudioServerNote();
    startTimer(250);
    m_okButton.setButtonText(quickLauncherText("SelectOK"));
    m_cancelButton.setButtonText(quickLauncherText("Cancel"));
    setSize(kWidth, kHeight);
}

QuickLauncherComponent::~QuickLauncherComponent() {
    stopTimer();
    // The pages go first (they are listened to by nothing else), then the look-and-feel links.
    m_tabs.owner = nullptr;
    m_tabs.clearTabs();
    m_tabs.setLookAndFeel(nullptr);
    m_okButton.setLookAndFeel(nullptr);
    m_cancelButton.setLookAndFeel(nullptr);
}

juce::Component* QuickLauncherComponent::getPage(int page) const { return m_tabs.getTabContentComponent(page); }

void QuickLauncherComponent::updateAudioServerNote() {
    const bool unreachable = platform::audioServerUnreachable();
    if (m_audioServerNote.isVisible() != unreachable) m_audioServerNote.setVisible(unreachable);
}

int QuickLauncherComponent::getCurrentPageIndex() const { return m_tabs.getCurrentTabIndex(); }

void QuickLauncherComponent::selectPage(int page) {
    if (juce::isPositiveAndBelow(page, m_tabs.getNumTabs())) m_tabs.setCurrentTabIndex(page);
}

bool QuickLauncherComponent::setupAudioSetting(AudioSetting* setting) {
    if (setting == nullptr) return false;
    bool ok = true;
    for (int page = 0; page < m_tabs.getNumTabs() && ok; ++page)
        if (auto* holder = dynamic_cast<IAudioSettingSlaveHolder*>(getPage(page)))
            ok = holder->setupAudioSetting(setting, 0);
    m_setting = setting;
    return ok;
}

void QuickLauncherComponent::enableOKButton(bool enable) { m_okButton.setEnabled(enable); }

void QuickLauncherComponent::okButtonClicked() {
    auto* page = dynamic_cast<IQLContents*>(m_tabs.getCurrentContentComponent());
    if (page == nullptr || m_mainComponent == nullptr) return;
    // The page's questions and the loading dialog run nested message loops, in which the
    // launcher (and with it its members) or even the main component may be deleted. After
    // each loop only these locals are used, and only once they are known to be alive.
    juce::Component::SafePointer<QuickLauncherComponent> self(this);
    juce::Component::SafePointer<VelnaComponent> main(m_mainComponent);
    AudioSetting* const setting = m_setting;
    main->setEnableIOCallback(false);
    main->cleanupDocument();
    std::unique_ptr<VelnaDocument> document;
    if (self != nullptr && main != nullptr) document.reset(page->newDocument());
    if (document != nullptr && main != nullptr) {
        {
            // The user asked for this project: it is handed over even when the launcher went
            // away while the page made it.
            SetDocumentComponent loading(main.getComponent(), document.release());
            VelnaConfirmingDialogWindow::showModalDialog({}, &loading, nullptr, nullptr, kLoadingDialogBackground,
                                                         true, false, false, true);
            // Ended before its first paint (Escape): the document is handed over all the same.
            loading.handleAsyncUpdate();
        }
        if (self != nullptr && main != nullptr) {
            if (setting != nullptr) setting->applySetting();
            hideParentWindow();
        }
    }
    if (main != nullptr) main->setEnableIOCallback(true);
}

void QuickLauncherComponent::openDocument() {
    if (m_mainComponent == nullptr) return;
    // The main component's save question and file chooser are nested loops.
    juce::Component::SafePointer<QuickLauncherComponent> self(this);
    if (m_mainComponent->openDocumentByFileBrowser() && self != nullptr) hideParentWindow();
}

void QuickLauncherComponent::cancel() {
    if (m_setting != nullptr) m_setting->undo();
    hideParentWindow();
}

void QuickLauncherComponent::hideParentWindow() {
    if (m_parentWindow != nullptr) m_parentWindow->setVisible(false);
}

void QuickLauncherComponent::buttonClicked(juce::Button* button) {
    if (button == &m_okButton)
        okButtonClicked();
    else if (button == &m_cancelButton)
        cancel();
}

void QuickLauncherComponent::numberOfTracksChanged(int numberOfTracks) {
    if (m_mainComponent != nullptr) m_mainComponent->setAudioSettingLevelmeterTrack(numberOfTracks);
}

void QuickLauncherComponent::audioDeviceIsMissed() {
    if (m_mainComponent != nullptr) m_mainComponent->performStop();
}

void QuickLauncherComponent::parentHierarchyChanged() {
    m_parentWindow = dynamic_cast<juce::DocumentWindow*>(getParentComponent());
}

void QuickLauncherComponent::paint(juce::Graphics& g) { g.fillAll(kBackground); }

void QuickLauncherComponent::resized() {
    m_tabs.setBounds(0, 0, 700, 370);
    m_okButton.setBounds(534, 390, 140, 24);
    m_cancelButton.setBounds(358, 390, 140, 24);
    m_audioServerNote.setBounds(12, 374, 334, 52);
}

// ---- the loading step ----

SetDocumentComponent::SetDocumentComponent(VelnaComponent* mainComponent, VelnaDocument* document)
    : m_message("message"), m_mainComponent(mainComponent), m_document(document) {
    setSize(400, 100);
    m_message.setText(quickLauncherText("Message_Loading"), juce::dontSendNotification);
    m_message.setFont(juce::Font(17.4f));
    m_message.setJustificationType(juce::Justification::centred);
    m_message.setEditable(false, false, false);
    m_message.setColour(juce::Label::textColourId, juce::Colours::white);
    m_message.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    m_message.setBounds(24, 38, 352, 24);
    addAndMakeVisible(m_message);
}

SetDocumentComponent::~SetDocumentComponent() {
    cancelPendingUpdate();
    m_message.setLookAndFeel(nullptr);
    // A document never handed over (the dialog ended first) is not lost to a leak.
    delete m_document;
}

void SetDocumentComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff303030));
    if (m_document != nullptr) triggerAsyncUpdate();
}

void SetDocumentComponent::handleAsyncUpdate() {
    VelnaDocument* document = m_document;
    if (document == nullptr) return;
    m_document = nullptr;
    juce::Component::SafePointer<SetDocumentComponent> self(this);
    if (VelnaComponent* main = m_mainComponent.getComponent())
        main->setDocument(document);
    else
        delete document;
    if (self == nullptr) return;
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>()) window->setVisible(false);
}

}  // namespace Velna
