#pragma once
// The application's look-and-feel: one reference-counted instance, created at start-up and
// released at shutdown, made the default of every component while it lives.
#include <juce_gui_basics/juce_gui_basics.h>

#include "tevo_juce/TJESingleton.h"

class CTHLookAndFeel : public juce::LookAndFeel_V4, public CTJESingleton<CTHLookAndFeel> {
public:
    ~CTHLookAndFeel() override;

private:
    friend class CTJESingleton<CTHLookAndFeel>;
    CTHLookAndFeel();
};
