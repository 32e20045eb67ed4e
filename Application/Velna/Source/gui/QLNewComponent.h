#pragma once
// The launcher's first page: an empty project for recording. The user names it and chooses
// the working directory, the device, buffer size, rate and number of tracks on the hosted
// settings panel; OK makes the project document (its folder under the working directory).
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/AudioSettingSlaveComponent.h"
#include "gui/IAudioSettingSlaveHolder.h"
#include "gui/IQLContents.h"

namespace Velna {

class QuickLauncherComponent;

class QLNewComponent : public juce::Component,
                       public juce::TextEditor::Listener,
                       public IQLContents,
                       public IAudioSettingSlaveHolder {
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 340;

    explicit QLNewComponent(QuickLauncherComponent* launcher);
    ~QLNewComponent() override;

    // IQLContents
    void tabSelected() override;
    VelnaDocument* newDocument() override;
    // IAudioSettingSlaveHolder
    bool setupAudioSetting(AudioSetting* setting, int fixedRate) override;
    void audioSettingUIChanged(AudioSettingSlaveComponent* panel) override;
    void workingDirectoryChanged(AudioSettingSlaveComponent* panel) override;
    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor& editor) override;

    // Enables OK exactly when a project can be made: a name that gives a folder of its own, an
    // open device and a writable working directory.
    void checkOKEnable();
    // Whether a typed name gives a project folder of its own under the working directory (not
    // the working directory itself or one above it).
    static bool isUsableProjectName(const juce::String& name);

    AudioSettingSlaveComponent& getSettingPanel() { return m_panel; }
    juce::Label& getTitleLabel() { return m_title; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    QuickLauncherComponent* m_launcher;
    AudioSettingSlaveComponent m_panel;
    juce::Label m_title;
};

}  // namespace Velna
