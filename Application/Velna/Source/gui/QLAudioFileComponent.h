#pragma once
// The launcher's page that makes a project from an existing DSD audio file (DSDIFF, DSF or WSD)
// for editing and playback. The user picks the file; the page shows its rate and channel count
// in place of the settings panel's rate and track boxes, since the project takes both from the
// file, and names the project after the file unless a name is already there. OK checks the
// free space and the file-system limit of the working directory's volume, then converts the
// file into a recorded, saved project (one mono DSDIFF track and one waveform cache per
// channel) behind a progress dialog.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/AudioSettingSlaveComponent.h"
#include "gui/IAudioSettingSlaveHolder.h"
#include "gui/IQLContents.h"
#include "gui/controls/FileSelectorText.h"

class CAudioFileReadBase;

namespace Velna {

class QuickLauncherComponent;

class QLAudioFileComponent : public juce::Component,
                             public juce::TextEditor::Listener,
                             public IQLContents,
                             public IAudioSettingSlaveHolder {
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 340;
    // A project has at most this many tracks (the meters, lanes and track colours).
    static constexpr int kMaxTracks = 8;

    explicit QLAudioFileComponent(QuickLauncherComponent* launcher);
    ~QLAudioFileComponent() override;

    // IQLContents
    void tabSelected() override;
    VelnaDocument* newDocument() override;
    // IAudioSettingSlaveHolder
    bool setupAudioSetting(AudioSetting* setting, int fixedRate) override;
    void audioSettingUIChanged(AudioSettingSlaveComponent* panel) override;
    void workingDirectoryChanged(AudioSettingSlaveComponent* panel) override;
    // juce::TextEditor::Listener: the project name, or a newly chosen file.
    void textEditorTextChanged(juce::TextEditor& editor) override;

    // Enables OK exactly when a project can be made from the chosen file.
    void checkOKEnable();
    void reloadParamFromAudioFile(CAudioFileReadBase* reader);
    void reloadParamFromAudioSetting(AudioSettingSlaveComponent* panel);
    // The project name a file suggests: its file name without the extension, trimmed.
    static juce::String nameFromPath(const juce::String& path);

    bool hasSourceReader() const { return m_reader != nullptr; }
    // How many chosen files the page has taken in (each new path in the file field).
    int getSourceChoices() const { return m_sourceChoices; }
    AudioSettingSlaveComponent& getSettingPanel() { return m_panel; }
    FileSelectorText& getFileField() { return m_fileField; }
    ParamLabelOnComboBox& getRateValue() { return m_rateValue; }
    ParamLabelOnComboBox& getTracksValue() { return m_tracksValue; }
    juce::Label& getTitleLabel() { return m_title; }
    juce::Label& getFileLabel() { return m_fileLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Opens the chosen file; a file that is no usable DSD source is refused with a message.
    void openSource(const juce::String& path);

    QuickLauncherComponent* m_launcher;
    std::unique_ptr<CAudioFileReadBase> m_reader;
    AudioSettingSlaveComponent m_panel;
    juce::Label m_title, m_fileLabel;
    FileSelectorText m_fileField{false};
    ParamLabelOnComboBox m_rateValue, m_tracksValue;
    int m_sourceChoices = 0;

    JUCE_DECLARE_NON_COPYABLE(QLAudioFileComponent)
};

}  // namespace Velna
