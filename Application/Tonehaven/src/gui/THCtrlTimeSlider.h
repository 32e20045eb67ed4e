#pragma once
// The playing position's slider: a bar and a knob image. The mouse reports positions to the
// owner; only the owner moves the knob (SetCurPosition).
#include "gui/TfcComponent.h"

class CTHCtrlTimeSlider : public juce::Component, public CTfcComponent {
public:
    explicit CTHCtrlTimeSlider(const juce::String& name);

    // Any thread: stores the position (0 to 1) and repaints when the knob's pixel changed.
    void SetCurPosition(float position);
    float GetCurPosition() const { return m_position; }
    int GetKnobX() const { return m_knobX; }
    // The position of a point x pixels from the left, 0 to 1.
    float PositionFromX(int x) const;

    juce::Image m_barImage;
    juce::Image m_knobImage;
    int m_barWidth = 0, m_barHeight = 0;
    int m_mouseLeft = 0, m_mouseTop = 0, m_mouseRight = 0, m_mouseBottom = 0;
    bool m_mouseAreaSet = false;
    bool m_dragging = false;
    float m_position = 0.0f;
    int m_knobWidth = 0;
    int m_knobImageHeight = 0;
    int m_knobX = 0;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
};
