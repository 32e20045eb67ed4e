#pragma once
// The recording window's meter panel: one strip per track (up to eight) with the track number
// in its colour, the peak value, a clip / signal-type light, a segmented bar with peak hold and
// a colour strip; dB scale labels at the left and right edges with grid lines across. A click
// resets every peak hold and clip light.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include "streaming/gui/component/ClipIndicator.h"
#include "streaming/gui/component/PeakMeterBar.h"

namespace Velna {

class IPeakMeterContainer {
public:
    virtual ~IPeakMeterContainer() = default;
    // Not playing: levels and peaks in dB; a peak above 0 dB is a clip.
    virtual void setValue(const float* levels, const float* peaks, int count) = 0;
    // Playing: levels, the player's clip flags and DSD signal types.
    virtual void setValue(const float* levels, const bool* clipped, const int* signalTypes, int count) = 0;
    virtual void pcmModeChanged() = 0;
};

class LevelMeterPanel : public juce::Component, public IPeakMeterContainer {
public:
    static constexpr int kMaxStrips = 8;
    static constexpr int kNumScaleLabels = 10;
    static const int smScaleLabelValue[kNumScaleLabels];
    // Colour ids of _setColour.
    enum ColourIds {
        kBackgroundColourId = 0x2001000,
        kMeterAreaColourId = 0x2001001,
        kScaleTextColourId = 0x2001002,
        kPeakTextColourId = 0x2001005,
    };

    class ScaleLabel : public juce::Label {
    public:
        using juce::Label::Label;
    };

    struct Strip {
        std::unique_ptr<juce::Label> channelLabel;
        std::unique_ptr<juce::Label> peakLabel;
        std::array<std::unique_ptr<ScaleLabel>, kNumScaleLabels> scaleLabels;
        std::unique_ptr<ClipIndicator> indicator;
        std::unique_ptr<PeakMeterBar> bar;
        std::unique_ptr<juce::Label> colourStrip;
    };

    explicit LevelMeterPanel(int numOfTrack = kMaxStrips);
    ~LevelMeterPanel() override;

    void _setColour(int colourId, juce::Colour colour);
    void setMeterBarColour(juce::Colour normal, juce::Colour warning, juce::Colour over);
    // Strips shown from the next layout on; counts above 8 show 8.
    void setNumOfTrack(int n) { m_numOfTrack = n; }
    int getNumOfTrack() const { return m_numOfTrack; }
    void setNumOfAudioOutputChannel(int n);
    void setHoldDurationMS(int peakHold, int clipHold);
    void setSignalTypeMode(bool on) { m_signalTypeMode = on; }
    bool getSignalTypeMode() const { return m_signalTypeMode; }
    void setBarWidth(int width) { m_barWidth = width; }

    void setValue(const float* levels, const float* peaks, int count) override;
    void setValue(const float* levels, const bool* clipped, const int* signalTypes, int count) override;
    // The panel always meters DSD.
    void pcmModeChanged() override {}

    const Strip& strip(int i) const { return m_strips[size_t(i)]; }
    juce::Rectangle<int> getMeterArea() const { return m_meterArea; }

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void createComponents();

    bool m_pcmMode = false;
    juce::Rectangle<int> m_meterArea;
    int m_barWidth = -1;
    int m_numOfTrack;
    int m_numOfOutputChannel = kMaxStrips;
    bool m_signalTypeMode = false;
    std::vector<Strip> m_strips;
    juce::Colour m_backgroundColour{0xff000000};
    juce::Colour m_meterAreaColour{juce::Colours::transparentBlack};
    juce::Colour m_gridLineColour{0xef505050};
};

}  // namespace Velna
