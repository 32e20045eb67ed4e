/*
 * Builds a fixed-size dialog page from three labels and a button, each using the application's
 * shared look. The constructor creates the children, places them at fixed coordinates and sizes
 * the page last. A click on the button ends the modal state of the enclosing dialog window. The
 * destructor detaches the shared look before the children are destroyed.
 */
#include "AboutBoxComponent.h"

#include "IloIControlPanelApplication.h"
#include "LookAndFeels.h"

#ifndef ILOI_BUILD_REVISION
// The fallback keeps the leading blank that the build system's revision text has, so both forms go
// through versionText alike.
#define ILOI_BUILD_REVISION " 0"
#endif

const char* const AboutBoxComponent::kBuildRevision = ILOI_BUILD_REVISION;

namespace {
constexpr const char* kApplicationVersion = IloIControlPanelApplication::kApplicationVersion;
constexpr const char* kCopyright = "Copyright (C) TEVO Corporation. All rights reserved.";

std::unique_ptr<juce::Label> MakeLabel(const char* name, const juce::String& text, juce::LookAndFeel& look) {
    auto label = std::make_unique<juce::Label>(name, text);
    label->setFont(juce::Font(15.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label->setLookAndFeel(&look);
    return label;
}
}  // namespace

// For "1.0.2" and " 3104M" the loop drops the one "M" and the result is "Version 1.0.2 (build
// 3104)", with two blanks before the number. An empty revision ends the loop at once.
juce::String AboutBoxComponent::versionText(const juce::String& version, const juce::String& revision) {
    juce::String build = revision;
    while (build.endsWithChar('M'))
        build = build.dropLastCharacters(1);
    return "Version " + version + " (build " + build + ")";
}

AboutBoxComponent::AboutBoxComponent() {
    juce::LookAndFeel& look = LookAndFeels::getInstance()->getDefaultLookAndFeel();
    m_okButton = std::make_unique<juce::TextButton>("okButton");
    m_okButton->setButtonText(TRANS("OK"));
    m_okButton->addListener(this);
    m_okButton->setLookAndFeel(&look);
    addAndMakeVisible(*m_okButton);
    m_okButton->setBounds(128, 96, 80, 24);

    const juce::String version = kApplicationVersion;
    m_appNameLabel = MakeLabel("appNameLabel", TRANS("Ilo I Control Panel"), look);
    m_versionLabel = MakeLabel("versionLabel", versionText(version, kBuildRevision), look);
    m_copyrightLabel = MakeLabel("copyrightLabel", TRANS(kCopyright), look);
    addAndMakeVisible(*m_appNameLabel);
    addAndMakeVisible(*m_versionLabel);
    addAndMakeVisible(*m_copyrightLabel);
    m_appNameLabel->setBounds(8, 8, 150, 24);
    m_versionLabel->setBounds(8, 32, 304, 24);
    m_copyrightLabel->setBounds(8, 56, 304, 24);
    setSize(330, 128);
}

AboutBoxComponent::~AboutBoxComponent() {
    // JUCE expects that no component still refers to a look when that look is destroyed.
    for (juce::Component* c : getChildren())
        c->setLookAndFeel(nullptr);
}

void AboutBoxComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff8c8c8c)); }

void AboutBoxComponent::buttonClicked(juce::Button* button) {
    if (button != m_okButton.get())
        return;
    // Outside a DialogWindow the search gives null and the click does nothing.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(0);
}
