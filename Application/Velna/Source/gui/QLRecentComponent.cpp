/*
 * Lets the user reopen a project from a table of recent ones. Selecting a row only updates the
 * launcher's OK button, while executing a row takes the same route as pressing OK. newDocument
 * then loads the selected path and hands the document to the caller if it proves to be a project.
 * The button for other projects bypasses the table and leaves the choice to the launcher.
 */
#include "gui/QLRecentComponent.h"

#include <memory>

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"
#include "VelnaDocument.h"
#include "gui/QuickLauncherComponent.h"
#include "gui/VelnaComponent.h"
#include "gui/VelnaDialog.h"

namespace Velna {

namespace {

juce::String qlRecentText(const char* key) { return JuceUtils::localizedString(key); }

void setupQlRecentLabel(juce::Label& label, float height, juce::Colour colour) {
    label.setFont(juce::Font(height));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, colour);
}

}  // namespace

QLRecentComponent::QLRecentComponent(QuickLauncherComponent* launcher)
    : m_launcher(launcher), m_title("title"), m_listLabel("list") {
    m_title.setText("Open an existing project for editing/playback.", juce::dontSendNotification);
    setupQlRecentLabel(m_title, 12.0f, juce::Colour(0xff999999));
    addAndMakeVisible(m_title);
    m_listLabel.setText("Recent Recording", juce::dontSendNotification);
    setupQlRecentLabel(m_listLabel, 15.0f, juce::Colours::white);
    addAndMakeVisible(m_listLabel);

    m_table = std::make_unique<RecentProjectTable>(this);
    // Both callbacks capture this page, which owns the table they are stored in.
    m_table->onSelectionChanged = [this] { itemSelected(); };
    m_table->onExecute = [this] { execute(); };
    addAndMakeVisible(*m_table);
    m_otherButton.setButtonText("Other Project");
    m_otherButton.addListener(this);
    addAndMakeVisible(m_otherButton);

    // The main window's project is still loaded while the launcher is built: it is not listed.
    juce::String open;
    if (m_launcher != nullptr && m_launcher->getMainComponent() != nullptr)
        if (VelnaDocument* current = m_launcher->getMainComponent()->getDocument()) open = current->getFullPath();
    // The path stays empty when there is no launcher, main component or open document, and then no
    // project is named for leaving out.
    m_table->load(open);

    m_otherButton.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    m_otherButton.setButtonText(qlRecentText("OtherProject"));
    setSize(kWidth, kHeight);
    m_title.setText(qlRecentText("QL_Tab2_Title"), juce::dontSendNotification);
    m_listLabel.setText(qlRecentText("QL_Tab2_RecentRecording"), juce::dontSendNotification);
}

QLRecentComponent::~QLRecentComponent() {
    m_otherButton.removeListener(this);
    // The look-and-feel is shared by the application and not owned here, so the button lets go of
    // it before it is destroyed.
    m_otherButton.setLookAndFeel(nullptr);
}

// OK may still be in the state another page left it in, so it is set again from this table's
// selection.
void QLRecentComponent::tabSelected() { itemSelected(); }

// A negative row means nothing is selected, and OK goes off.
void QLRecentComponent::itemSelected() {
    if (m_launcher != nullptr) m_launcher->enableOKButton(m_table->selectedRow() >= 0);
}

// Goes through the launcher instead of calling newDocument here, so that a row executed in the
// table and a press of OK are handled alike.
void QLRecentComponent::execute() {
    if (m_launcher != nullptr) m_launcher->okButtonClicked();
}

void QLRecentComponent::buttonClicked(juce::Button* button) {
    if (button == &m_otherButton && m_launcher != nullptr) m_launcher->openDocument();
}

// Returns null without a message when no row gives a path, and with one when the file is refused.
// Otherwise the caller owns the document.
VelnaDocument* QLRecentComponent::newDocument() {
    const juce::String path = m_table->getSelectedPath();
    if (path.isEmpty()) return nullptr;
    // The document is built from the file before it can be judged; the unique_ptr frees it if a
    // test below fails.
    auto document = std::make_unique<VelnaDocument>(path);
    // A file that is no project (not XML, or without its settings) would otherwise open as a
    // project of made-up settings.
    if (!document->hasRoot() || !document->isProjectFile() || !document->isValid()) {
        VelnaDialog::Message(qlRecentText("ErrMsg_OpenFile"), {});
        return nullptr;
    }
    return document.release();
}

void QLRecentComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void QLRecentComponent::resized() {
    m_title.setBounds(24, 16, 656, 24);
    m_listLabel.setBounds(24, 46, 656, 24);
    m_table->setBounds(0, 80, 700, 216);
    m_otherButton.setBounds(465, 306, 208, 24);
}

}  // namespace Velna
