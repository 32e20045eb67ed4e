#pragma once
// The control panel's stereo level meter: two thin bars of 202 coloured segments from
// -32.25 dB to +2.75 dB, the channel letters at their left and a dB scale between them. A bar
// rises at once, falls back in steps that grow as the level drops and shows one peak segment
// for the hold time that the user picks from the meter's popup menu; a left click clears the
// peaks. The hold time lives in the preference "PeakHoldDuration". Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class LCStereoPeakMeter;

class LCPeakMeterBar : public juce::Component {
public:
    static constexpr int kSegmentCount = 202;
    static constexpr double kSilence = -200.0;  // the level and peak of a bar showing nothing

    struct Segment {
        float threshold;  // dB
        juce::uint32 colour;  // ARGB
    };
    // The 202 segments followed by a sentinel whose threshold is the largest float.
    static const std::array<Segment, kSegmentCount + 1> smMeterSegment;

    // The highest segment whose threshold is at most the level, capped at 201; -1 below
    // -32.25 dB (and for a level that is no number).
    static int segmentIndex(double level);

    explicit LCPeakMeterBar(LCStereoPeakMeter& owner);

    // One meter update with the channel's level in dB.
    void setValue(double level);
    // Clears the peak and repaints.
    void resetPeak();
    // 0 when the level lights no segment, else the right edge of its highest segment.
    int value2Width(float level) const;

    void paint(juce::Graphics& g) override;
    void resized() override;

    double displayedLevel() const noexcept { return m_level; }
    float peakValue() const noexcept { return m_peakValue; }
    int peakIndex() const noexcept { return m_peakIndex; }
    int segmentWidth() const noexcept { return m_segmentWidth; }

private:
    LCStereoPeakMeter& m_owner;
    double m_level = kSilence;
    float m_peakValue = float(kSilence);
    int m_peakIndex = -1;
    juce::int64 m_peakTime;
    int m_segmentWidth = 0;
};

class LCStereoPeakMeter : public juce::Component {
public:
    static constexpr int kHoldTimeCount = 8;
    static constexpr int kFirstHoldTimeItem = 1000;  // menu item ids 1000 to 1007
    static constexpr int kInfiniteHoldTime = -1;
    static constexpr int kDefaultHoldTime = 1000;

    static const char* const smChannelName[2];
    static const int smScaleLabelValue[8];
    static const int sHoldTimeMS[kHoldTimeCount];
    static const char* const sHoldTimeString[kHoldTimeCount];
    static constexpr const char* kHoldTimeMenuTitle = "Peak Hold Duration of Level Meter";

    // The clock the bars time their peaks by, in milliseconds.
    using Clock = std::function<juce::int64()>;

    // Reads the hold time from the preference store when one exists (else 1000 ms).
    explicit LCStereoPeakMeter(Clock clock = {});
    // Closes its open popup and, when the preference store exists, saves the hold time.
    ~LCStereoPeakMeter() override;

    // Left and right level in dB, one update of each bar.
    void setValue(const float* levels);
    void repaintBar();

    void mouseDown(const juce::MouseEvent& e) override;
    void resized() override;
    void paint(juce::Graphics&) override {}

    // The hold-time menu at a position relative to the meter; nothing while it is open.
    void showPopup(int x, int y);
    // Fills the menu with the hold-time submenu, the current hold time ticked.
    void createPopupMenu(juce::PopupMenu& menu);

    // The end of the hold-time menu: holds the meter weakly, so a meter gone meanwhile is
    // left alone. Item 1000 + i picks hold time i; a dismissed menu (0) keeps the hold time.
    struct Callback {
        juce::Component::SafePointer<LCStereoPeakMeter> meter;
        void operator()(int result) const;
    };

    int holdTime() const noexcept { return m_holdTimeMS; }
    bool isPopupShowing() const noexcept { return m_popupShowing; }
    juce::int64 now() const { return m_clock(); }
    LCPeakMeterBar& bar(int channel) { return *m_bars[size_t(channel)]; }
    juce::Label& scaleLabel(int k) { return *m_scaleLabels[size_t(k)]; }
    juce::Label& channelLabel(int channel) { return *m_channelLabels[size_t(channel)]; }

protected:
    // Shows the built menu at a screen position and hands its result to the callback.
    virtual void launchMenu(juce::PopupMenu& menu, juce::Point<int> screenPosition, Callback callback);

private:
    Clock m_clock;
    std::array<std::unique_ptr<juce::Label>, 2> m_channelLabels;
    std::array<std::unique_ptr<LCPeakMeterBar>, 2> m_bars;
    std::array<std::unique_ptr<juce::Label>, 8> m_scaleLabels;
    int m_holdTimeMS = kDefaultHoldTime;
    bool m_popupShowing = false;

    JUCE_DECLARE_NON_COPYABLE(LCStereoPeakMeter)
};
