#pragma once
// A button painted from an image strip: one frame per state (or two, pressed and not), an
// action on press or on release inside its area, and the owner told through its listener.
#include "gui/TfcComponent.h"

class CTfcCtrlButton : public juce::Component, public CTfcComponent {
public:
    explicit CTfcCtrlButton(const juce::String& name);

    // Clamps the state to 0 … state count − 1; a change repaints. The flags have no effect.
    void SetState(int state, bool = false, bool = false);
    int GetState() const { return m_state; }
    // A fixed active area; without it the area follows the bounds.
    void SetMouseArea(int x, int y, int width, int height);
    bool IsPressed() const { return m_pressed; }
    bool IsHover() const { return m_hover; }

    juce::Image m_image;
    int m_frameWidth = 0, m_frameHeight = 0, m_frameCount = 0;
    int m_state = 0;
    int m_stateCount = 1;
    int m_actionMode = 0;  // 1 acts on press, 0 on release inside, others never
    int m_mouseLeft = 0, m_mouseTop = 0, m_mouseRight = 0, m_mouseBottom = 0;
    bool m_mouseAreaSet = false;
    bool m_pressed = false;
    bool m_twoFramesPerState = false;
    bool m_hover = false;
    bool m_painted = false;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    bool inside(juce::Point<int> p) const;
};
