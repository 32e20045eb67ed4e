#pragma once
// The two multi-region buttons painted from image strips: the transport strip (four regions,
// each its own transport action) and the from/to play button (two regions). A map of one byte
// per pixel of a frame tells the regions apart.
#include "gui/TfcComponent.h"

namespace Tonehaven {
// The transport strip's map: 199 × 105 bytes and a terminating zero; −37, −40, −39 and −38
// mark regions 1 to 4 from left to right, 0 no region.
constexpr int kTransportMapWidth = 199;
constexpr int kTransportMapHeight = 105;
extern const signed char* const s_aiTransportButtonMap;
// The from/to button's map: 197 × 47 bytes; 3 marks the left part, 2 the right, 0 neither.
constexpr int kFromToMapWidth = 197;
constexpr int kFromToMapHeight = 47;
extern const signed char* const s_aiFromToButtonMap;
}  // namespace Tonehaven

class CTHCtrlTransportButton : public juce::Component, public CTfcComponent {
public:
    explicit CTHCtrlTransportButton(const juce::String& name);

    // The region at a point: −1 outside the frame, 1 to 4 inside a region, 0 for a pixel of
    // the frame that is no region.
    int RegionAt(juce::Point<int> p) const;
    bool IsPressed() const { return m_pressed; }
    bool IsDraggedOut() const { return m_draggedOut; }
    int GetPressedRegion() const { return m_pressedRegion; }
    // The frame that paint shows now (before any check against the strip).
    int CurrentFrame() const;

    juce::Image m_image;
    int m_frameWidth = 0, m_frameHeight = 0, m_frameCount = 0;
    int m_idleState = 2;
    int m_reportMode = 0;
    int m_pressedRegion = 0;
    int m_dragRegion = 0;
    bool m_draggedOut = false;
    bool m_pressed = false;
    bool m_repaintOnPress = false;
    int m_pressedFrameMode = -1;

    void paint(juce::Graphics& g) override;
    void enablementChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
};

class CTHCtrlFromToPlayButton : public juce::Component, public CTfcComponent {
public:
    explicit CTHCtrlFromToPlayButton(const juce::String& name);

    // −1 outside the frame, 2 on the left part, 1 on the right, 0 elsewhere in the frame.
    int RegionAt(juce::Point<int> p) const;
    bool IsPressed() const { return m_pressed; }

    juce::Image m_image;
    int m_pressedRegion = 0;
    int m_frameWidth = 0, m_frameHeight = 0, m_frameCount = 0;
    int m_idleFrame = 0;
    int m_reportOnPress = 0;
    bool m_pressed = false;
    bool m_repaintOnPress = false;

    void paint(juce::Graphics& g) override;
    void enablementChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
};
