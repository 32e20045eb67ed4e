#pragma once
#include <functional>
#include <string>

// The recording-settings module as far as the DAC's control reaches it: the DAC reports its
// selected input here. Until the window modules exist the report goes to a handler that
// whoever shows the input type installs.
class RecSettingParameter {
public:
    static inline const std::string kID_TotalRecTime = "RecSetting/TotalRecTime";
    static inline const std::string kID_InputType = "RecSetting/InputType";
    // Registers the recording settings with THParameterManager; refresh republishes them.
    static void setup();
    static void refresh();
    // Rebuilds the interface parameter of the address from the recording settings when this
    // window shows it; false when it does not (the settings' holder then publishes the value).
    static bool refreshFor(const std::string& address);

    using InputTypeHandler = std::function<void(int inputIndex)>;

    // The DAC reported a new input (0 line, 1 phono). Message thread.
    static void updateInputType(int inputIndex);

    // Installs who hears the reports (none: they are dropped); returns the previous one.
    static InputTypeHandler setInputTypeHandler(InputTypeHandler handler);
};
