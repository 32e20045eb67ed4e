#pragma once
#include <functional>
#include <string>

// The master-volume module as far as the DAC's control reaches it: the DAC reports its
// input gain here. Until the player-control modules exist the report goes to a handler
// that whoever shows the gain installs.
class MasterVolumeParameter {
public:
    static inline const std::string kID_Volume = "MasterVolume/Volume";
    static inline const std::string kID_VolumeText = "MasterVolume/VolumeText";
    // The playback and input volumes (0 to 1), read and written with the preferences.
    static float playbackVolume;
    static float inputVolume;
    // Registers the volume parameters with THParameterManager.
    static void setup();

    using InputGainHandler = std::function<void(int gainCode)>;

    // The DAC reported a new input gain code (0…255). Message thread.
    static void updateInputGainValue(int gainCode);

    // Installs who hears the reports (none: they are dropped); returns the previous one.
    static InputGainHandler setInputGainHandler(InputGainHandler handler);
};
