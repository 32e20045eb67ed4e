#pragma once
// A jog wheel painted from an image strip: vertical drags and the mouse wheel turn it, and
// the owner hears each movement as a relative value.
#include "gui/TfcComponent.h"

class CTHCtrlJogWheel : public juce::Component, public CTfcComponent {
public:
    // Turning the wheel by one unit of the framework's wheel delta moves this many frames.
    static constexpr double kWheelFactor = -1.0 / 0.039062;

    explicit CTHCtrlJogWheel(const juce::String& name);

    int GetCurrentFrame() const { return m_currentFrame; }
    bool IsDragging() const { return m_dragging; }

    juce::Image m_image;
    juce::Image m_disabledImage;
    int m_frameWidth = 0, m_frameHeight = 0, m_frameCount = 0;
    int m_currentFrame = 0;
    int m_mouseLeft = 0, m_mouseTop = 0, m_mouseRight = 0, m_mouseBottom = 0;
    int m_lastX = 0, m_lastY = 0;
    bool m_mouseAreaSet = false;
    bool m_dragging = false;
    double m_direction = 1.0;  // −1 when the system's scroll direction is inverted

    void paint(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    void turn(double frames);
};
