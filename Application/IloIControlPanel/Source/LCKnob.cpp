/*
 * Shows a rotary slider by copying one frame out of a vertical strip of knob pictures. The value
 * becomes a proportion of the range, the proportion a frame number, and the frame number an offset
 * into the strip. Handled keys pass through applyKey to setValue, which clamps to the range.
 */
#include "LCKnob.h"

#include <algorithm>
#include <cmath>

#include "ImageResourceManager.h"

const KnobImageInfo KnobCollection::kKnobs[2] = {
    {"VIVID_knob_80X80_101", 101, 80, 80, 80, 80},
    {"VIVID_knob_124X124_101", 101, 124, 124, 124, 124},
};

namespace {

// The name an empty image name stands for: no record carries it.
constexpr const char* kNoKnobImage = "LCKnobNoImage";

}  // namespace

const KnobImageInfo* getKnobImageInfo(const juce::String& imageName) {
    for (const KnobImageInfo& info : KnobCollection::kKnobs)
        if (imageName == info.imageName)
            return &info;
    return nullptr;
}

LCKnob::LCKnob(const juce::String& imageName, KbdFocusDraw focusDraw, juce::Colour focusColour)
    : juce::Slider("LCKnob"), m_focusDraw(focusDraw), m_focusColour(focusColour) {
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    setRange(0.0, 100.0, 1.0);
    setSliderStyle(juce::Slider::Rotary);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 60, 24);
    // An empty or unknown name leaves m_info null; the knob still works but paints only its focus
    // mark.
    m_info = getKnobImageInfo(imageName.isEmpty() ? juce::String(kNoKnobImage) : imageName);
    setSize(64, 64);
    juce::Slider::setValue(0.0, juce::sendNotificationAsync);
    setComponentEffect(nullptr);
}

LCKnob::~LCKnob() = default;

void LCKnob::setValue(double newValue, juce::NotificationType notification) {
    juce::Slider::setValue(std::clamp(newValue, getMinimum(), getMaximum()), notification);
}

// The skew bends the scale equally on both sides of the middle. With range 0 to 100 and skew 2,
// value 75 gives a = 0.5 and a magnitude of 0.125, so the result is 0.625.
double LCKnob::valueToProportionOfLength(double value) {
    const double range = getMaximum() - getMinimum();
    if (range <= 0.0)
        return 0.0;
    const double x = (value - getMinimum()) / range;
    const double a = 2.0 * x - 1.0;
    const double magnitude = std::pow(std::abs(a), getSkewFactor()) / 2.0;
    return a >= 0.0 ? 0.5 + magnitude : 0.5 - magnitude;
}

double LCKnob::proportionOfLengthToValue(double proportion) {
    double a = 2.0 * proportion - 1.0;
    const double skew = getSkewFactor();
    // The inverse of the curve above: with skew 2, proportion 0.625 gives a = 0.25, whose root 0.5
    // leads back to 75. The sign is handled apart because a fractional power of a negative number
    // is not real.
    if (a != 0.0 && skew != 1.0 && skew > 0.0)
        a = (a < 0.0 ? -1.0 : 1.0) * std::pow(std::abs(a), 1.0 / skew);
    return getMinimum() + (getMaximum() - getMinimum()) * (a + 1.0) / 2.0;
}

int LCKnob::frameIndex() {
    if (m_info == nullptr)
        return -1;
    const double proportion = std::clamp(valueToProportionOfLength(getValue()), 0.0, 1.0);
    // With 101 frames, proportion 0.5 gives 50.5 and so frame 50. Proportion 1.0 would give 101,
    // one past the end, hence the limit to the last frame.
    return std::min(int(proportion * m_info->frameCount), m_info->frameCount - 1);
}

void LCKnob::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    // The focus mark is painted first, so the knob picture lies over it. The inner form leaves a
    // seventh free on each side: a width of 70 gives a 50-pixel square part starting at 10.
    if (hasKeyboardFocus(true)) {
        g.setColour(m_focusColour.withAlpha(0.2f));
        if (m_focusDraw == kFocusDrawInner)
            g.fillRect(w / 7, h / 7, 5 * w / 7, 5 * h / 7);
        else if (m_focusDraw == kFocusDrawWhole)
            g.fillAll();
    }
    if (m_info == nullptr)
        return;
    const int frame = frameIndex();
    const juce::Image strip = ImageResourceManager::getInstance()->getImage(m_info->imageName);
    // Frame 50 of an 80-pixel strip starts at row 4000. The drawn size comes from the record, not
    // the component, so a knob left at 64 by 64 clips an 80 by 80 frame.
    if (strip.isValid())
        g.drawImage(strip, 0, 0, m_info->drawnWidth, m_info->drawnHeight, 0, frame * m_info->frameHeight,
                    m_info->frameWidth, m_info->frameHeight);
}

bool LCKnob::keyPressed(const juce::KeyPress& key) { return hasKeyboardFocus(true) && applyKey(key); }

// Left and right are consumed without changing the value, while an unhandled key returns false so
// that JUCE can offer it to the parent. Page keys move ten steps, stopping at the limits: from 95
// with step 1, page up gives 100.
bool LCKnob::applyKey(const juce::KeyPress& key) {
    const double value = getValue(), step = getInterval();
    const int code = key.getKeyCode();
    double next = value;
    if (code == juce::KeyPress::upKey)
        next = std::min(value + step, getMaximum());
    else if (code == juce::KeyPress::downKey)
        next = std::max(value - step, getMinimum());
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
        return true;
    else if (code == juce::KeyPress::homeKey)
        next = getMinimum();
    else if (code == juce::KeyPress::endKey)
        next = getMaximum();
    else if (code == juce::KeyPress::pageUpKey)
        next = std::min(value + 10.0 * step, getMaximum());
    else if (code == juce::KeyPress::pageDownKey)
        next = std::max(value - 10.0 * step, getMinimum());
    else
        return false;
    setValue(next, juce::sendNotificationAsync);
    return true;
}

void LCKnob::mouseDown(const juce::MouseEvent& e) {
    if (getWidth() <= 0 || getHeight() <= 0)
        return;  // nothing shown, nothing to press
    juce::Slider::mouseDown(e);
    grabKeyboardFocus();
}
