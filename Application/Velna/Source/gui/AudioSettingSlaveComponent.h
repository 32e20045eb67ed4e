#pragma once
// The device settings panel: project name, working directory, device, buffer size, rate and
// number of tracks. It has no device logic of its own: each choice goes at once to the
// application's AudioSetting, which opens or closes the device and refills the lists (the
// choice model this panel derives from); the panel then shows the model in its widgets. It
// reports to its host (IAudioSettingSlaveHolder) and to its listeners. The only setting it
// stores itself is the working directory preference.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "AudioSetting.h"
#include "gui/IAudioSettingSlaveHolder.h"
#include "gui/controls/FileSelectorText.h"

namespace Velna {

// Keeps the characters that cannot stand in a file name out of the project name: the double
// quote, the backslash, the slash and the asterisk, whether typed or pasted.
class FilenameTextFilter : public juce::TextEditor::InputFilter {
public:
    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override;
    static juce::String filter(const juce::String& text);
};

class AudioSettingSlaveComponent : public ::AudioSettingSlaveComponent,
                                   public juce::Component,
                                   public juce::TextEditor::Listener,
                                   public AudioSetting::Listener,
                                   public juce::ComboBox::Listener,
                                   public juce::Button::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void numberOfTracksChanged(int numberOfTracks) = 0;
        virtual void audioDeviceIsMissed() = 0;
    };

    // The device list: with a setting attached, a press first rescans the system's devices
    // and opens the list only when the fresh entries are in.
    class AudioDeviceComboBox : public juce::ComboBox {
    public:
        explicit AudioDeviceComboBox(const juce::String& name) : juce::ComboBox(name) {}
        void mouseDown(const juce::MouseEvent& event) override;
        bool hasPendingMouseDown() const { return m_pendingMouseDown != nullptr; }
        // Hands a kept press to the normal handling (the list opens) and forgets it.
        void handlePendingMouseDown();

    private:
        std::unique_ptr<juce::MouseEvent> m_pendingMouseDown;
    };

    static constexpr int kWidth = 632;
    static constexpr int kHeight = 240;
    static constexpr const char* kWorkingDirectoryKey = "WorkingDirectory";

    explicit AudioSettingSlaveComponent(IAudioSettingSlaveHolder* holder);
    ~AudioSettingSlaveComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Attaches the device setup (false for null), fixes its rate (0 = any allowed rate; another
    // rate reopens a device running at a different one), fills the lists and tells the host.
    bool setupAudioSetting(AudioSetting* setting, int fixedRate);
    void clearFixedFS();
    // Reopens the current device at the rate; false without a setting or when it fails.
    bool changeSampleRate(int rate);
    // Chooses "---" (asynchronously): the device closes.
    void deselectAudioDevice();
    // The working directory field when it names an existing folder, else the documents folder.
    juce::String getWorkingDirectory() const;
    void readWorkingDirectory();
    void writeWorkingDirectory();
    AudioSetting* getAudioSetting() const { return m_setting; }

    // AudioSetting::Listener
    void audioDevicesChanged(AudioSetting* setting) override;
    void audioDeviceIsMissed() override;
    void refreshAudioDevices(AudioSetting* setting) override;
    // Framework callbacks
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The children, for the hosts and the tests.
    juce::ComboBox& getDeviceTypeBox() { return m_deviceTypeBox; }
    AudioDeviceComboBox& getDeviceNameBox() { return m_deviceNameBox; }
    juce::ComboBox& getBufferSizeBox() { return m_bufferSizeBox; }
    juce::ComboBox& getSampleRateBox() { return m_sampleRateBox; }
    juce::ComboBox& getNumberOfTracksBox() { return m_numberOfTracksBox; }
    FileSelectorText& getWorkingDirectorySelector() { return m_workingDirectory; }
    juce::TextButton& getControlPanelButton() { return m_controlPanelButton; }

private:
    void refillFromDevice();
    // Shows the choice model in the widgets, without notifications apart from the track count's
    // asynchronous one when the model asked for it.
    void showChoices();
    void showChoice(juce::ComboBox& box, const Choice& choice);
    // Copies what a box shows into its choice.
    void takeChoice(const juce::ComboBox& box, Choice& choice);

    AudioSetting* m_setting = nullptr;
    IAudioSettingSlaveHolder* m_holder;
    juce::Array<Listener*> m_listeners;
    int m_shownTrackNotifications = 0;
    bool m_showing = false;

    juce::ComboBox m_deviceTypeBox;
    juce::Label m_projectNameLabel;

public:
    // The hosts listen to it, select its text and read it.
    juce::TextEditor projectNameEditor;

private:
    juce::Label m_workingDirectoryLabel, m_deviceNameLabel;
    AudioDeviceComboBox m_deviceNameBox;
    juce::Label m_bufferSizeLabel;
    juce::ComboBox m_bufferSizeBox;
    juce::Label m_sampleRateLabel;
    juce::ComboBox m_sampleRateBox;
    juce::Label m_numberOfTracksLabel;
    juce::ComboBox m_numberOfTracksBox;
    FileSelectorText m_workingDirectory{true};
    juce::TextButton m_controlPanelButton;

    JUCE_DECLARE_NON_COPYABLE(AudioSettingSlaveComponent)
};

}  // namespace Velna
