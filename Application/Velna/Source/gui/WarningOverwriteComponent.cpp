/*
 * Shows a sentence about the export folder, a read-only list of file names and two buttons, and
 * keeps the user's choice in a public flag. The constructor styles the children, fills in the
 * texts through setup and finally sets the size, which triggers the layout. A button click stores
 * the answer and then hides the enclosing window, so the flag is already final when code waiting
 * for that window continues.
 */
#include "WarningOverwriteComponent.h"

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"

namespace Velna {

WarningOverwriteComponent::WarningOverwriteComponent(const juce::String& folder, const juce::StringArray& names) {
    juce::LookAndFeel* look = &LookAndFeels::getInstance()->getApplicationLookAndFeel();

    m_messageLabel.setName("messageLabel");
    m_messageLabel.setLookAndFeel(look);
    m_messageLabel.setFont(juce::Font(15.0f, juce::Font::plain));
    m_messageLabel.setJustificationType(juce::Justification::centredLeft);
    m_messageLabel.setEditable(false, false, false);
    m_messageLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    // A minimum scale of 1 keeps the label from squeezing its text horizontally to make it fit.
    m_messageLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(m_messageLabel);

    m_fileList.setName("fileList");
    m_fileList.setLookAndFeel(look);
    m_fileList.setMultiLine(true, true);
    m_fileList.setReturnKeyStartsNewLine(true);
    m_fileList.setReadOnly(true);
    m_fileList.setScrollbarsShown(true);
    m_fileList.setCaretVisible(false);
    m_fileList.setPopupMenuEnabled(false);
    m_fileList.setFont(juce::Font(16.0f, juce::Font::plain));
    addAndMakeVisible(m_fileList);

    // Each entry pairs a button with its component name and the resource key of its caption, so
    // both get the same setup and the same listener.
    for (auto [button, name, key] : {std::tuple{&m_cancelButton, "cancelButton", "CancelOverwrite"},
                                     std::tuple{&m_overwriteButton, "overwriteButton", "Overwrite"}}) {
        button->setName(name);
        button->setButtonText(JuceUtils::localizedString(key));
        button->setLookAndFeel(look);
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    setup(folder, names);
    setSize(600, 380);
}

WarningOverwriteComponent::~WarningOverwriteComponent() {
    // The children only point to the shared application look and feel, so each lets go of it
    // before being destroyed.
    for (juce::Component* c : {static_cast<juce::Component*>(&m_messageLabel), static_cast<juce::Component*>(&m_fileList),
                                static_cast<juce::Component*>(&m_cancelButton),
                                static_cast<juce::Component*>(&m_overwriteButton)})
        c->setLookAndFeel(nullptr);
}

void WarningOverwriteComponent::setup(const juce::String& folder, const juce::StringArray& names) {
    // The Japanese sentence reads well without the folder; the others name it in the middle.
    juce::String text = JuceUtils::localizedString("Warning_ExportOverwrite");
    if (JuceUtils::localizedString("Common_Language") != "ja")
        text << folder << JuceUtils::localizedString("Warning_ExportOverwrite2");
    m_messageLabel.setText(text, juce::dontSendNotification);
    // One name per line; passing false sets the text without a change notification.
    m_fileList.setText(names.joinIntoString("\n"), false);
}

void WarningOverwriteComponent::buttonClicked(juce::Button* button) {
    if (button == &m_cancelButton)
        overwrite = false;
    else if (button == &m_overwriteButton)
        overwrite = true;
    else
        return;
    // Only a document window that is the direct parent gets hidden; under any other parent the
    // answer is stored and nothing closes.
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent())) window->setVisible(false);
}

void WarningOverwriteComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void WarningOverwriteComponent::resized() {
    // Positions are fixed for the 600x380 size set in the constructor: 40 + 520 leaves a margin of
    // 40 on the right, and the list ends at 304, above the buttons at 335.
    m_messageLabel.setBounds(40, 24, 520, 55);
    m_fileList.setBounds(40, 104, 520, 200);
    m_cancelButton.setBounds(149, 335, 190, 24);
    m_overwriteButton.setBounds(373, 335, 190, 24);
}

}  // namespace Velna
