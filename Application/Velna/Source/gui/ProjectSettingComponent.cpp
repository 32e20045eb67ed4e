#include "gui/ProjectSettingComponent.h"

#include "AudioSetting.h"
#include "JuceUtils.h"
#include "VelnaDocument.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/VelnaComponent.h"

namespace Velna {

namespace {

juce::String projectSettingText(const char* key) { return JuceUtils::localizedString(key); }

}  // namespace

ProjectSettingComponent::ProjectSettingComponent() {
    auto& lf = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    panel = std::make_unique<AudioSettingSlaveComponent>(this);
    addAndMakeVisible(*panel);

    // The values lie over the panel's rows that this dialog does not let the user change.
    for (ParamLabelOnComboBox* value : {&nameValue, &folderValue, &rateValue, &trackCountValue}) {
        value->setLookAndFeel(&lf);
        value->setEnabled(false);
        addAndMakeVisible(*value);
    }

    cancelButton.setName("Cancel");
    cancelButton.setButtonText("Cancel");
    okButton.setName("OK");
    okButton.setButtonText("OK");
    for (juce::TextButton* button : {&cancelButton, &okButton}) {
        button->setLookAndFeel(&lf);
        button->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    okButton.setButtonText(projectSettingText("OK"));
    cancelButton.setButtonText(projectSettingText("Cancel"));

    panel->addListener(this);
    // Only the device and its buffer size can change (and the device's own control panel
    // open): the name stays visible under its value, the folder and rate fields go, and the
    // track count is greyed under its value.
    panel->getWorkingDirectorySelector().setVisible(false);
    panel->getSampleRateBox().setVisible(false);
    panel->getNumberOfTracksBox().setEnabled(false);

    setSize(kWidth, kHeight);
}

ProjectSettingComponent::~ProjectSettingComponent() {
    panel->removeListener(this);
    for (ParamLabelOnComboBox* value : {&nameValue, &folderValue, &rateValue, &trackCountValue})
        value->setLookAndFeel(nullptr);
    cancelButton.setLookAndFeel(nullptr);
    okButton.setLookAndFeel(nullptr);
    panel.reset();
}

bool ProjectSettingComponent::setup(AudioSetting* setting, VelnaComponent* owner) {
    result = 0;
    deviceUsable = false;
    if (setting == nullptr || owner == nullptr || panel == nullptr) {
        active = false;
        updateOkButton();
        return false;
    }
    mainComponent = owner;
    active = true;
    bool attached = false;
    if (VelnaDocument* doc = owner->getDocument()) {
        const int trackEntry = doc->getNumberOfTracks() / 2;
        juce::ComboBox& tracks = panel->getNumberOfTracksBox();
        tracks.setSelectedId(trackEntry, juce::sendNotificationAsync);
        nameValue.getLabel().setText(doc->getProjectName(), juce::dontSendNotification);
        folderValue.getLabel().setText(doc->getWorkingDirectory(), juce::dontSendNotification);
        rateValue.getLabel().setText(JuceUtils::sampleRateString(doc->getAudioDeviceFS(), true),
                                     juce::dontSendNotification);
        trackCountValue.getLabel().setText(juce::String(doc->getNumberOfTracks()), juce::dontSendNotification);
        attached = setupAudioSetting(setting, doc->getAudioDeviceFS());
        // The refill shows the panel's own remembered position; the project's count is what
        // the greyed box shows, now and at later refills.
        if (tracks.getSelectedId() != trackEntry && tracks.indexOfItemId(trackEntry) >= 0) {
            tracks.setSelectedId(trackEntry, juce::dontSendNotification);
            panel->numberOfTracks.setSelectedId(trackEntry, false);
        }
    }
    updateOkButton();
    return attached;
}

bool ProjectSettingComponent::setupAudioSetting(AudioSetting* setting, int fixedRate) {
    return panel != nullptr && panel->setupAudioSetting(setting, fixedRate);
}

void ProjectSettingComponent::audioSettingUIChanged(AudioSettingSlaveComponent*) {
    // The panel stays attached to the setting after the dialog closed: only an open dialog
    // judges the device.
    if (!active) return;
    AudioSetting* s = setting();
    VelnaDocument* doc = mainComponent != nullptr ? mainComponent->getDocument() : nullptr;
    if (s == nullptr || doc == nullptr || !s->isDeviceAvailable()) {
        // Also a device that went away while the dialog is open: nothing to apply.
        deviceUsable = false;
    } else {
        const juce::Array<int> rates = s->getAudioDeviceAvailableFS();
        const int projectRate = doc->getAudioDeviceFS();
        if (rates.isEmpty() || !rates.contains(projectRate)) {
            deviceUsable = false;
            panel->deselectAudioDevice();
        } else {
            deviceUsable = s->getAudioDeviceFS() == projectRate;
        }
    }
    updateOkButton();
}

void ProjectSettingComponent::updateOkButton() {
    AudioSetting* s = setting();
    okButton.setEnabled(active && s != nullptr && s->isDeviceAvailable() && deviceUsable);
}

void ProjectSettingComponent::audioDeviceIsMissed() {
    if (active && mainComponent != nullptr) mainComponent->performStop();
}

void ProjectSettingComponent::restoreFromDocument() {
    VelnaDocument* doc = mainComponent != nullptr ? mainComponent->getDocument() : nullptr;
    if (doc == nullptr || panel == nullptr) return;
    AudioSetting* s = setting();
    const juce::String name = s != nullptr ? s->getAudioDeviceName() : juce::String();
    const int bufferSize = s != nullptr ? s->getAudioDeviceBufferSize() : 0;
    const int rate = s != nullptr ? s->getAudioDeviceFS() : 2822400;
    if (name == doc->getAudioDeviceName() && bufferSize == doc->getAudioDeviceBufferSize() &&
        rate == doc->getAudioDeviceFS())
        return;
    if (s != nullptr) s->setDevice(doc->getAudioDeviceName(), doc->getAudioDeviceBufferSize(), doc->getAudioDeviceFS());
}

void ProjectSettingComponent::applyToDocument() {
    VelnaDocument* doc = mainComponent != nullptr ? mainComponent->getDocument() : nullptr;
    if (doc == nullptr || panel == nullptr) return;
    AudioSetting* s = setting();
    doc->setAudioDeviceType(s != nullptr ? s->getAudioDeviceType() : juce::String());
    doc->setAudioDeviceName(s != nullptr ? s->getAudioDeviceName() : juce::String());
    doc->setAudioDeviceBufferSize(s != nullptr ? s->getAudioDeviceBufferSize() : 0);
}

void ProjectSettingComponent::cancel() {
    restoreFromDocument();
    panel->clearFixedFS();
    result = 0;
    active = false;
}

void ProjectSettingComponent::buttonClicked(juce::Button* button) {
    if (button == &cancelButton) {
        cancel();
    } else if (button == &okButton) {
        if (!okButton.isEnabled()) return;
        applyToDocument();
        if (AudioSetting* s = setting()) s->applySetting();
        panel->clearFixedFS();
        result = 1;
        active = false;
    } else {
        return;
    }
    if (parentWindow != nullptr) parentWindow->setVisible(false);
}

bool ProjectSettingComponent::shouldBeClosed() {
    // Closing the window must not leave the project's rate fixed on the shared set-up (every
    // later device choice would be forced to it) nor a device the user did not confirm.
    if (active) cancel();
    return true;
}

void ProjectSettingComponent::parentHierarchyChanged() {
    parentWindow = dynamic_cast<juce::DocumentWindow*>(getParentComponent());
}

void ProjectSettingComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void ProjectSettingComponent::resized() {
    panel->setBounds(16, 8, 632, 240);
    nameValue.setBounds(160, 16, 480, 24);
    folderValue.setBounds(160, 56, 480, 24);
    rateValue.setBounds(160, 176, 480, 24);
    trackCountValue.setBounds(160, 216, 480, 24);
    cancelButton.setBounds(324, 262, 140, 24);
    okButton.setBounds(500, 262, 140, 24);
}

}  // namespace Velna
