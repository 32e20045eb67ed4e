#pragma once
// The host of a device settings panel: a launcher page or the project settings dialog.

class AudioSetting;

namespace Velna {

class AudioSettingSlaveComponent;

class IAudioSettingSlaveHolder {
public:
    virtual ~IAudioSettingSlaveHolder() = default;
    // Attaches the device setup; the host hands it on to its panel's setupAudioSetting
    // (fixedRate 0: any allowed rate).
    virtual bool setupAudioSetting(AudioSetting* setting, int fixedRate) = 0;
    // The panel's lists were refilled from the device.
    virtual void audioSettingUIChanged(AudioSettingSlaveComponent* panel) = 0;
    // The working directory text changed (already stored as the preference).
    virtual void workingDirectoryChanged(AudioSettingSlaveComponent* panel) = 0;
};

}  // namespace Velna
