#pragma once
// A level meter painted from an unlit and a lit image: the lit image shows below the level
// and in the peak band. The owner passes the segment tables; the mouse only reaches the owner.
#include "gui/TfcComponent.h"

class CTHCtrlLevelMeter : public juce::Component, public CTfcComponent {
public:
    explicit CTHCtrlLevelMeter(const juce::String& name);

    // Keeps the tables (not copied): positions in pixels from the bottom, gains in dB.
    void SetSegments(const int* positions, const float* gains, int count);
    void ResetPeak();
    int GetPeakSegment() const { return m_peakSegment; }

    juce::Image m_unlitImage;
    juce::Image m_litImage;
    int m_imageWidth = 0, m_imageHeight = 0;
    int m_segmentCount = 0;
    const int* m_segmentPositions = nullptr;
    const float* m_segmentGains = nullptr;
    double m_level = -200.0;
    int m_peakSegment = 0;
    juce::int64 m_peakTime = 0;
    int m_peakTop = 0, m_peakBottom = 0, m_levelHeight = 0;

    void paint(juce::Graphics& g) override;
    void enablementChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    // Passes straight to the owner; the framework calls the other overload.
    void mouseWheelMove(const juce::MouseEvent& e, float amount);
};

namespace Tonehaven {
// The right panel's meter segments: 21 positions in pixels and their gains in dB.
extern const int s_aiMeterPos[21];
extern const float s_afMeterGain[21];
}  // namespace Tonehaven
