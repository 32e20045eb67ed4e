#pragma once
// The project settings dialog's body: moves the open project to another device or buffer size.
// It shows the project's name, folder, rate and number of tracks read-only over the device
// settings panel, which it hosts with the device's rate fixed to the project's. OK writes the
// device type, name and buffer size into the project (saved with the project later) and stores
// the device set-up as the preferences; Cancel and the window's close button re-open the
// project's own device where it was changed. Either way the fixed rate is removed, so that
// later device choices are free again. A device that cannot run at the project's rate is
// deselected and OK stays disabled while no usable device is open. The main component owns one
// body for every showing. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/AudioSettingSlaveComponent.h"
#include "gui/IAudioSettingSlaveHolder.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/controls/FileSelectorText.h"

class AudioSetting;

namespace Velna {

class VelnaComponent;

class ProjectSettingComponent : public juce::Component,
                                public CCloseConfirmer,
                                public IAudioSettingSlaveHolder,
                                public AudioSettingSlaveComponent::Listener,
                                public juce::Button::Listener {
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 300;

    ProjectSettingComponent();
    ~ProjectSettingComponent() override;

    // Prepares one showing for the main component's project; false without one, without a
    // setting, or when the panel could not attach to the setting.
    bool setup(AudioSetting* setting, VelnaComponent* owner);
    // 1 after OK, else 0.
    int getResult() const { return result; }
    // Re-opens the project's device, buffer size and rate when the open device differs.
    void restoreFromDocument();
    // Writes the open device's type, name and buffer size into the project.
    void applyToDocument();

    // IAudioSettingSlaveHolder
    bool setupAudioSetting(AudioSetting* setting, int fixedRate) override;
    void audioSettingUIChanged(AudioSettingSlaveComponent* panel) override;
    void workingDirectoryChanged(AudioSettingSlaveComponent*) override {}
    // AudioSettingSlaveComponent::Listener
    void numberOfTracksChanged(int) override {}
    void audioDeviceIsMissed() override;

    void buttonClicked(juce::Button* button) override;
    // The window's close button is a Cancel.
    bool shouldBeClosed() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The children, for the tests.
    AudioSettingSlaveComponent& getPanel() { return *panel; }
    ParamLabelOnComboBox& getNameValue() { return nameValue; }
    ParamLabelOnComboBox& getFolderValue() { return folderValue; }
    ParamLabelOnComboBox& getRateValue() { return rateValue; }
    ParamLabelOnComboBox& getTrackCountValue() { return trackCountValue; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    void cancel();
    void updateOkButton();
    AudioSetting* setting() const { return panel != nullptr ? panel->getAudioSetting() : nullptr; }

    juce::DocumentWindow* parentWindow = nullptr;
    VelnaComponent* mainComponent = nullptr;
    std::unique_ptr<AudioSettingSlaveComponent> panel;
    ParamLabelOnComboBox nameValue{"nameValue", "[ProjectName]"};
    ParamLabelOnComboBox folderValue{"folderValue", "[Directory]"};
    ParamLabelOnComboBox rateValue{"rateValue", "[FS]"};
    ParamLabelOnComboBox trackCountValue{"trackCountValue", "[NoT]"};
    juce::TextButton cancelButton, okButton;
    int result = 0;
    // Whether the open device can carry the project (checked at every refill of the panel).
    bool deviceUsable = false;
    // From setup until OK, Cancel or the close button ends the showing.
    bool active = false;
};

}  // namespace Velna
