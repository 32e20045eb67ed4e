#pragma once
// The "BUFFER SIZE" page: the plug-in's sample offset (1 to 127, shown with the unit "mSec"),
// read when the plug-in is found and written as the slider moves. Enabled only while the link
// has found the plug-in. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "LCSlider.h"
#include "VividControl.h"

class LatencyAdjustViewComponent : public juce::Component, public juce::Timer, public juce::Slider::Listener {
public:
    static constexpr int kPeriodMs = 50;

    explicit LatencyAdjustViewComponent(std::weak_ptr<VividControl> control);
    ~LatencyAdjustViewComponent() override;

    // Follows the plug-in coming and going; retries a read that failed.
    void refreshDisplayIfNeeded();
    void setLatency(int8_t value);

    void sliderValueChanged(juce::Slider* slider) override;
    void timerCallback() override { refreshDisplayIfNeeded(); }
    void broughtToFront() override { refreshDisplayIfNeeded(); }
    void paint(juce::Graphics& g) override;
    void resized() override;

    LCSlider& slider() { return *m_slider; }
    juce::Label& latencyLabel() { return *m_latencyLabel; }
    juce::Label& unitLabel() { return *m_unitLabel; }

private:
    // Reads the offset into the controls; false when the read failed ("-" is shown then).
    bool readOffset(VividControl& control);
    void show(int value, juce::NotificationType notification);

    std::weak_ptr<VividControl> m_control;
    std::recursive_mutex m_mutex;
    bool m_pluginFound = false;
    bool m_readPending = false;  // found, but the offset could not be read yet
    std::unique_ptr<LCSlider> m_slider;
    std::unique_ptr<juce::Label> m_latencyLabel;
    std::unique_ptr<juce::Label> m_unitLabel;
};
