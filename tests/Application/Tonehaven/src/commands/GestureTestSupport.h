#pragma once
// Two-finger gestures on real components of the desktop: a recorder of what targets receive
// and touch frames made by hand.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "tevo_juce/DualTouch.h"

namespace gesturetest {

using Tonehaven::Touch;
using Tonehaven::TouchFrame;
using Tonehaven::TouchPhase;

struct Received {
    std::string kind;  // "began", "moved", "ended" or "magnify"
    std::string receiver;
    juce::Point<float> position;
    juce::Point<float> originDelta, sizeDelta;
    double scale = 0.0;
};

// A component that records every gesture it receives (and passes nothing on).
class Recorder : public juce::Component, public Tonehaven::DualTouchTarget {
public:
    Recorder(const juce::String& name, std::vector<Received>& log) : juce::Component(name), m_log(log) {}
    void dualTouchBegan(const juce::MouseEvent& e, juce::Point<float>) override {
        m_log.push_back({"began", getName().toStdString(), e.position, {}, {}, 0.0});
    }
    void dualTouchMoved(const juce::MouseEvent& e, juce::Point<float> o, juce::Point<float> s, double scale) override {
        m_log.push_back({"moved", getName().toStdString(), e.position, o, s, scale});
    }
    void dualTouchEnded(const juce::MouseEvent& e) override {
        m_log.push_back({"ended", getName().toStdString(), e.position, {}, {}, 0.0});
    }
    void mouseMagnify(const juce::MouseEvent& e, float scale) override {
        m_log.push_back({"magnify", getName().toStdString(), e.position, {}, {}, scale});
    }

private:
    std::vector<Received>& m_log;
};

// A gesture target that overrides nothing: everything goes on to its ancestors.
class PassingTarget : public juce::Component, public Tonehaven::DualTouchTarget {
public:
    using juce::Component::Component;
};

inline Touch touch(int64_t id, double x, double y, TouchPhase phase = TouchPhase::moved) {
    return Touch{id, phase, {x, y}};
}

inline TouchFrame frame(std::vector<Touch> touches, juce::Point<float> position = {50.0f, 40.0f}) {
    TouchFrame f;
    f.touches = std::move(touches);
    f.position = position;
    f.timestamp = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    return f;
}

// Two fingers at (x0, y) and (x1, y).
inline TouchFrame pair(double x0, double x1, double y = 0.5, TouchPhase phase = TouchPhase::moved,
                       juce::Point<float> position = {50.0f, 40.0f}) {
    return frame({touch(1, x0, y, phase), touch(2, x1, y, phase)}, position);
}

}  // namespace gesturetest
