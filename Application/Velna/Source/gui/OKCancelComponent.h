#pragma once
// The stock dialog bodies shown through VelnaConfirmingDialogWindow: the message and OK/Cancel
// box, the Yes/No/Cancel question and the about box. Each stores its outcome in `result`;
// Escape leaves the constructor's value.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Velna {

class OKCancelComponent : public juce::Component, public juce::Button::Listener {
public:
    OKCancelComponent();
    ~OKCancelComponent() override;

    // One centred OK button.
    void setupMessageBox(const juce::String& title, const juce::String& message);
    // OK and Cancel with equal gaps before each.
    void setupOkCancelBox(const juce::String& title, const juce::String& message);
    // The button's text width in the look-and-feel's button font, plus 30 pixels.
    static void adjustButtonWidth(juce::TextButton* button);

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

    int result = 0;  // 1 OK, 0 Cancel

private:
    juce::TextButton m_ok;
    juce::Label m_title, m_message;
    juce::TextButton m_cancel;
};

class YesNoCancelComponent : public juce::Component, public juce::Button::Listener {
public:
    YesNoCancelComponent();
    ~YesNoCancelComponent() override;

    // With escapeCancels, closing the box by Escape (or its close button) answers Cancel
    // instead of No.
    void setupYesNoCancelBox(const juce::String& title, const juce::String& message, bool escapeCancels = false);
    static void adjustButtonWidth(juce::TextButton* button) { OKCancelComponent::adjustButtonWidth(button); }

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

    int result = 0;  // 1 Yes, 0 No, -1 Cancel

private:
    juce::TextButton m_yes;
    juce::Label m_title, m_message;
    juce::TextButton m_no, m_cancel;
};

class AboutBoxComponent : public juce::Component, public juce::Button::Listener {
public:
    static constexpr const char* kVersion = "1.0.3";

    AboutBoxComponent();
    ~AboutBoxComponent() override;

    // The build's identifier as shown: the revision this build was made from, read as a
    // hexadecimal number and written in decimal.
    static juce::String buildNumber();

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

private:
    juce::TextButton m_ok;
    juce::Label m_appName, m_version, m_copyright;
};

}  // namespace Velna
