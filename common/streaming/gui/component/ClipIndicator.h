#pragma once
// The small light above a level bar: red for a clip, held for the hold time; during playback
// it can show the DSD signal type instead (1 blue, 2 blinking grey on one timer shared by every
// light, so that all blinking lights keep the same phase).
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <set>

class ClipIndicator : public juce::Component {
public:
    enum State { kOff = 0, kSignalType1 = 1, kSignalType2 = 2, kClip = 4 };
    // 0 off, 1 signal type 1, 2 signal type 2, 3 unused, 4 clip.
    static const std::array<juce::Colour, 5> sColour;

    // The shared 125 ms timer of every light in state 2 (a 250 ms blink).
    class BlinkTimer : public juce::Timer, public juce::DeletedAtShutdown {
    public:
        static BlinkTimer* getInstance();
        // Null while no light has blinked yet (or after shutdown).
        static BlinkTimer* getInstanceWithoutCreating() { return s_instance; }
        ~BlinkTimer() override;
        void addClipIndicator(ClipIndicator* indicator);
        void removeClipIndicator(ClipIndicator* indicator);
        bool contains(ClipIndicator* indicator) const { return m_members.count(indicator) != 0; }
        void timerCallback() override;

    private:
        BlinkTimer() = default;
        static BlinkTimer* s_instance;
        std::set<ClipIndicator*> m_members;
        bool m_phase = false;
    };

    ClipIndicator();
    ~ClipIndicator() override;

    void setValue(int state);
    void setValue(bool clipped, int signalType);
    void clearHold();
    void setHoldMs(int ms) { m_holdMs = ms; }
    int getHoldMs() const { return m_holdMs; }
    void setIndicatorEnabled(bool on);
    bool isIndicatorEnabled() const { return m_enabled; }
    int getState() const { return m_state; }
    // The colour it shows now.
    juce::Colour currentColour() const;

    void paint(juce::Graphics& g) override;

private:
    int m_state = kOff;
    int64_t m_lastClipTime;
    int m_holdMs = 0;
    bool m_enabled = true;
    bool m_blinkPhase = false;
};
