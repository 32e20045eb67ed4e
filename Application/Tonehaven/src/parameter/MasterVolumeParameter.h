#pragma once
#include <functional>

// The master-volume module as far as the DAC's control reaches it: the DAC reports its
// input gain here. Until the player-control modules exist the report goes to a handler
// that whoever shows the gain installs.
class MasterVolumeParameter {
public:
    using InputGainHandler = std::function<void(int gainCode)>;

    // The DAC reported a new input gain code (0…255). Message thread.
    static void updateInputGainValue(int gainCode);

    // Installs who hears the reports (none: they are dropped); returns the previous one.
    static InputGainHandler setInputGainHandler(InputGainHandler handler);
};
