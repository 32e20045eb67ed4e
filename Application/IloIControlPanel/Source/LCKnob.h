#pragma once
// The control panel's rotary knob: shows one frame of a vertical strip of knob pictures,
// maps its value to the travel with a skew symmetric about the middle of the range, steps
// with the arrow and page keys and can show a keyboard-focus highlight.
#include <juce_gui_basics/juce_gui_basics.h>

// One knob strip: the frames lie one under the other, frame i from row i × frameHeight.
struct KnobImageInfo {
    const char* imageName;
    int frameCount;
    int frameWidth;
    int frameHeight;
    int drawnWidth;
    int drawnHeight;
};

// The knob strips the control panel has.
struct KnobCollection {
    static const KnobImageInfo kKnobs[2];
};

// The record of that image name exactly, or null.
const KnobImageInfo* getKnobImageInfo(const juce::String& imageName);

class LCKnob : public juce::Slider, public juce::ChangeListener, public juce::Slider::Listener {
public:
    enum KbdFocusDraw { kNoFocusDraw = 0, kFocusDrawInner = 1, kFocusDrawWhole = 2 };

    // An empty image name draws no picture.
    LCKnob(const juce::String& imageName, KbdFocusDraw focusDraw, juce::Colour focusColour);
    ~LCKnob() override;

    // Clamps to the range, then sets the value with that notification.
    virtual void setValue(double newValue, juce::NotificationType notification);
    using juce::Slider::setValue;

    double valueToProportionOfLength(double value) override;
    double proportionOfLengthToValue(double proportion) override;

    void paint(juce::Graphics& g) override;
    // Handled only while the knob or a child has the keyboard focus.
    bool keyPressed(const juce::KeyPress& key) override;
    // The key table itself: true when the key is the knob's (its value then changed or not).
    bool applyKey(const juce::KeyPress& key);
    void mouseDown(const juce::MouseEvent& e) override;

    void changeListenerCallback(juce::ChangeBroadcaster*) override {}
    void sliderValueChanged(juce::Slider*) override {}

    // The frame of the strip that the current value shows.
    int frameIndex();
    const KnobImageInfo* imageInfo() const noexcept { return m_info; }

private:
    const KnobImageInfo* m_info;
    KbdFocusDraw m_focusDraw;
    juce::Colour m_focusColour;
};
