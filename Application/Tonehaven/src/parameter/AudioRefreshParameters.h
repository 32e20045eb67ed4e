#pragma once
// The parameter modules of the preferences window ("Preferences/") and of the device sample-rate
// menu ("DeviceSampleRateMenu/"). The rows and their listeners live with the parameter
// framework; what the window does with the device manager, the host and the export settings
// lives with the export settings' holder, which installs it as the backend (not every program
// that registers parameters links the device or export libraries). Without a backend the
// listeners do nothing and the refreshes go to the installed handlers (none: nothing).
//
// Both are object modules: the parameter registry owns one of each; their parameters are
// registered by the static set-ups. Any thread may install or request.
#include <functional>
#include <string>

#include "ParameterValue.h"

class DeviceSampleRateMenuParameter {
public:
    static inline const std::string kID_SampleRate = "DeviceSampleRateMenu/SampleRate";
    static void setup();
    using Handler = std::function<void()>;
    // The running device's rate ("No Device" when none runs).
    static void refresh();
    static Handler setRefreshHandler(Handler handler);
};

class PreferencesParameter {
public:
    static inline const std::string kID_ShowPreferencesWindow = "Preferences/ShowPreferencesWindow";
    static inline const std::string kID_Ok = "Preferences/Ok";
    static inline const std::string kID_Cancel = "Preferences/Cancel";
    static inline const std::string kID_ShowControlPanel = "Preferences/ShowControlPanel";
    static inline const std::string kID_ShowControlPanelVisible = "Preferences/ShowControlPanel/Visible";
    static inline const std::string kID_DeviceType = "Preferences/DeviceType";
    static inline const std::string kID_OutputDriverName = "Preferences/DriverName";
    static inline const std::string kID_InputDriverName = "Preferences/InputDriverName";
    static inline const std::string kID_SampleRate = "Preferences/SampleRate";
    static inline const std::string kID_BufferSize = "Preferences/BufferSize";
    static inline const std::string kID_OutputChannel = "Preferences/Channel";
    static inline const std::string kID_InputChannel = "Preferences/InputChannel";
    static inline const std::string kID_Latency = "Preferences/Latency";
    static inline const std::string kID_ShowSettingTool = "Preferences/ShowSettingTool";
    static inline const std::string kID_ShowSettingToolVisible = "Preferences/ShowSettingTool/Visible";
    static inline const std::string kID_SelectTempFolder = "Preferences/SelectTempFolder";
    static inline const std::string kID_SelectedTempFolder = "Preferences/SelectedTempFolder";
    static inline const std::string kID_TempFolderList = "Preferences/TempFolderList";
    static inline const std::string kID_AutoRestore = "Preferences/AutoRestore";
    static inline const std::string kID_AutoUpdate = "Preferences/AutoUpdate";
    static inline const std::string kID_ResetWarnings = "Preferences/ResetWarnings";
    static inline const std::string kID_PlayerQuality = "Preferences/PlayerQuality";
    static inline const std::string kID_ReplayGain = "Preferences/ReplayGain";
    static inline const std::string kID_GaplessPlayback = "Preferences/GaplessPlayback";

    // Registers the 24 parameters in table order with their listeners.
    static void setup();
    // The whole window state (the backend's; without one the audio page only).
    static void refresh();
    using Handler = std::function<void()>;
    // The audio page (types, devices, rates, buffer sizes, channel pairs, control panel).
    static void refreshAudioParameters();
    // The sample-rate list and its selection.
    static void refreshSampleRateList();
    // The player-quality setting.
    static void refreshPlayerQuarity();
    static Handler setAudioParametersHandler(Handler handler);
    static Handler setPlayerQuarityHandler(Handler handler);

    // What the window does; installed by the export settings' holder.
    struct Backend {
        // A window parameter changed or was executed (address, new value).
        std::function<void(const std::string& address, const ParameterValue& value)> changed;
        std::function<void()> refresh;
        std::function<void()> refreshSampleRateList;
    };
    static Backend setBackend(Backend backend);
    static Backend currentBackend();
};
