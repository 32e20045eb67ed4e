#pragma once
// One vertical segmented level bar with a peak-hold segment, in dB. The segments get finer
// towards the top (0.75 dB at the bottom, 0.125 dB below 0 dB) and are all the same height, so
// the scale is stretched where it matters. The bar rises at once and falls by 3 dB per value
// below -6 dB, else 1.5 dB; the hold segment and the peak label keep the highest value for the
// hold time (0: no hold; negative: until resetPeak).
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class PeakMeterBar : public juce::Component {
public:
    struct Segment {
        float threshold;  // dB
        int colourIndex;  // 1 normal, 2 warning, 3 over
    };
    static constexpr int kSegmentCount = 248;
    static const std::array<Segment, kSegmentCount + 1> smDSDMeterSegment;

    // The peak value label is the strip's (not owned; may be null).
    explicit PeakMeterBar(juce::Label* peakLabel);

    void setBarColour(juce::Colour normal, juce::Colour warning, juce::Colour over);
    // A level in dB: NaN reads as silence, and levels are kept within -100 ... +100 dB.
    void setValue(double dB);
    void resetPeak();
    float value2Height(float dB) const;
    void resetPeakLabel();
    void setHoldMs(int ms) { m_holdMs = ms; }
    int getHoldMs() const { return m_holdMs; }
    // A disabled bar draws every colour dimmed.
    void setBarEnabled(bool on);
    bool isBarEnabled() const { return m_enabled; }

    // The segment a level lights up to: the thresholds below it, less one (-1: none).
    static int segmentIndex(float dB);
    juce::Colour segmentColour(int k) const;
    double getDisplayLevel() const { return m_displayLevel; }
    float getHeldPeak() const { return m_heldPeak; }
    float getLabelPeak() const { return m_labelPeak; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::array<juce::Colour, 4> m_colours;
    juce::Label* m_peakLabel;
    double m_displayLevel = -100.0;
    float m_heldPeak = -100.0f;
    float m_labelPeak = -100.0f;
    int64_t m_lastPeakTime = 0;
    int m_holdMs = 0;
    float m_widthRatio = 1.0f;
    float m_width = 0.0f, m_barWidth = 0.0f, m_segmentHeight = 0.0f;
    bool m_enabled = true;
};
