#pragma once
// The parameter modules of the preferences window and of the device sample-rate menu, as far
// as the audio device manager reaches them: it asks them to refresh after a device change.
// Until the window modules exist the requests go to handlers that whoever shows those views
// installs (none installed: a request does nothing). Any thread may install or request.
//
// Both are object modules: the parameter registry owns one of each; their parameters are
// registered by the static set-ups.
#include <functional>
#include <string>

class DeviceSampleRateMenuParameter {
public:
    static inline const std::string kID_SampleRate = "DeviceSampleRateMenu/SampleRate";
    static void setup();
    using Handler = std::function<void()>;
    // The device's rate label and menu are out of date.
    static void refresh();
    static Handler setRefreshHandler(Handler handler);
};

class PreferencesParameter {
public:
    static inline const std::string kID_ShowPreferencesWindow = "Preferences/ShowPreferencesWindow";
    static inline const std::string kID_ReplayGain = "Preferences/ReplayGain";
    static inline const std::string kID_PlayerQuality = "Preferences/PlayerQuality";
    static inline const std::string kID_SelectedTempFolder = "Preferences/SelectedTempFolder";
    static void setup();
    // The device, rate and quality choices from the current device and preferences: handed to
    // the same handler as refreshAudioParameters.
    static void refresh();
    using Handler = std::function<void()>;
    // The audio page (types, devices, rates, buffer sizes, channel pairs, control panel).
    static void refreshAudioParameters();
    // The player-quality setting.
    static void refreshPlayerQuarity();
    static Handler setAudioParametersHandler(Handler handler);
    static Handler setPlayerQuarityHandler(Handler handler);
};
