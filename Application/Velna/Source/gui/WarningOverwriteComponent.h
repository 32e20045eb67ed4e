#pragma once
// The body of the dialog that lists the files an export would overwrite in its destination
// folder and asks whether to overwrite them. `overwrite` is the answer: true only after the
// Overwrite button, so Escape or Cancel leave every file as it is.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Velna {

class WarningOverwriteComponent : public juce::Component, public juce::Button::Listener {
public:
    WarningOverwriteComponent(const juce::String& folder, const juce::StringArray& names);
    ~WarningOverwriteComponent() override;

    void setup(const juce::String& folder, const juce::StringArray& names);

    juce::String getMessageText() const { return m_messageLabel.getText(); }
    juce::String getFileListText() const { return m_fileList.getText(); }

    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    bool overwrite = false;

private:
    juce::Label m_messageLabel;
    juce::TextEditor m_fileList;
    juce::TextButton m_cancelButton, m_overwriteButton;
};

}  // namespace Velna
