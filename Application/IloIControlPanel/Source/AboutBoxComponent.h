#pragma once
// The about box: the program's name, its version with the build's revision and the maker's
// copyright line on grey, and an OK button that closes the dialog holding the box.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class AboutBoxComponent : public juce::Component, public juce::Button::Listener {
public:
    // The revision text of this build, as the build system gives it (" 3104", or " 3104M" for
    // a build with local changes).
    static const char* const kBuildRevision;

    // "Version <version> (build <revision>)", the revision's trailing "M"s removed and its
    // leading blank kept.
    static juce::String versionText(const juce::String& version, const juce::String& revision);

    AboutBoxComponent();
    ~AboutBoxComponent() override;

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

private:
    std::unique_ptr<juce::TextButton> m_okButton;
    std::unique_ptr<juce::Label> m_appNameLabel;
    std::unique_ptr<juce::Label> m_versionLabel;
    std::unique_ptr<juce::Label> m_copyrightLabel;
};
