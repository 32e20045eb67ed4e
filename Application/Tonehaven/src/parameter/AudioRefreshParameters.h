#pragma once
// The parameter modules of the preferences window and of the device sample-rate menu, as far
// as the audio device manager reaches them: it asks them to refresh after a device change.
// Until the window modules exist the requests go to handlers that whoever shows those views
// installs (none installed: a request does nothing). Any thread may install or request.
#include <functional>

class DeviceSampleRateMenuParameter {
public:
    using Handler = std::function<void()>;
    // The device's rate label and menu are out of date.
    static void refresh();
    static Handler setRefreshHandler(Handler handler);
};

class PreferencesParameter {
public:
    using Handler = std::function<void()>;
    // The audio page (types, devices, rates, buffer sizes, channel pairs, control panel).
    static void refreshAudioParameters();
    // The player-quality setting.
    static void refreshPlayerQuarity();
    static Handler setAudioParametersHandler(Handler handler);
    static Handler setPlayerQuarityHandler(Handler handler);
};
