#pragma once
// An icon painted from an image strip: an idle frame, or the strip played frame by frame on a
// 160 ms timer while animating.
#include "gui/TfcComponent.h"

class CTHCtrlIcon : public juce::Component, public CTfcComponent, private juce::Timer {
public:
    static constexpr int kAnimationIntervalMs = 160;

    explicit CTHCtrlIcon(const juce::String& name);
    ~CTHCtrlIcon() override;

    void StartAnimation();
    // Any thread: stops the animation and shows the idle frame 1.
    void StopAnimation();
    bool IsAnimating() const { return m_animating != 0; }
    // One step of the animation (what the timer does).
    void Step() { timerCallback(); }

    juce::Image m_image;
    int m_animationFrame = 0;
    int m_frameCount = 0, m_frameWidth = 0, m_frameHeight = 0;
    int m_animating = 0;
    juce::uint8 m_idleFrame = 0;

    void paint(juce::Graphics& g) override;
    void enablementChanged() override;

private:
    void timerCallback() override;
};
