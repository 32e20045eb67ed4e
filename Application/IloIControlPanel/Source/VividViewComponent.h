#pragma once
// The remastering page ("V.I.V.I.D."): the remastering switch, bypass, the 102 presets, the
// input level, the three user EQ knobs, the set lists and the stereo peak meter of the
// remastered signal. Every change goes at once to the plug-in through the shared VividControl;
// the plug-in's state is read back whenever the plug-in comes back. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>

#include "LCComboBox.h"
#include "LCKnob.h"
#include "LCSlider.h"
#include "LCStereoPeakMeter.h"
#include "VIVID/VividSetlist.h"
#include "VividControl.h"

// A switch that paints one of two pictures by its state, fully opaque when enabled and at 0.4
// when disabled; only its page sets the state.
class LCImageSwitch : public juce::TextButton {
public:
    static constexpr juce::uint32 kColour = 0xff44b0d3;
    LCImageSwitch(const juce::String& name, const char* onImage, const char* offImage);
    void paint(juce::Graphics& g) override;
    bool m_isOn = false;

protected:
    juce::Image stateImage() const;

private:
    const char* m_onImage;
    const char* m_offImage;
};

class LCVIVIDSwitch : public LCImageSwitch {
public:
    LCVIVIDSwitch();
    juce::Image getVIVIDStateImage() const { return stateImage(); }
};

class LCBYPASSSwitch : public LCImageSwitch {
public:
    LCBYPASSSwitch();
    juce::Image getBYPASSImage() const { return stateImage(); }
};

class VividViewComponent : public juce::Component,
                           public juce::MultiTimer,
                           public juce::Button::Listener,
                           public juce::ComboBox::Listener,
                           public juce::Slider::Listener {
public:
    enum TimerID { TimerID_RefreshDriverState = 0, TimerID_LevelMeter = 1, TimerID_RestoreVividUI = 2 };
    static constexpr int kRefreshPeriodMs = 500;
    static constexpr int kLevelMeterPeriodMs = 100;
    static constexpr int kRestoreDelayMs = 3000;
    static constexpr double kMinInputLeveldB = -60.0;
    static constexpr float kMutedInputLeveldB = -100.0f;
    // What knob 0 stands for: the library's EQ gains after a preset is loaded.
    static constexpr float kEqLowOffset = 2.35f, kEqTone1Offset = -4.93f, kEqHighOffset = 2.27f;

    // The boxes the page asks the user with; tests script them.
    class Dialogs {
    public:
        virtual ~Dialogs() = default;
        // The name dialog: true with the text on OK.
        virtual bool askName(const juce::String& title, const juce::String& label, juce::String& name);
        virtual void warn(const juce::String& title, const juce::String& message);
        // OK/Cancel with a question icon: true on OK.
        virtual bool confirm(const juce::String& title, const juce::String& message);
    };

    explicit VividViewComponent(std::weak_ptr<VividControl> control, std::unique_ptr<Dialogs> dialogs = nullptr);
    ~VividViewComponent() override;

    void processCreateNewSetlist(const juce::String& defaultName);
    void processDeleteSetlist();
    void processDeleteAllSetlist();

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void timerCallback(int timerID) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override { repaint(); }

    // Told when the plug-in goes or comes (the menu's set-list commands follow it).
    std::function<void()> onCommandStatesChanged;

    // The children, for the program's tests.
    LCVIVIDSwitch& enableSwitch() { return *m_enableSwitch; }
    LCBYPASSSwitch& bypassSwitch() { return *m_bypassSwitch; }
    LCComboBox& setlistBox() { return *m_setlistBox; }
    LCComboBox& presetBox() { return *m_presetBox; }
    LCSlider& inputSlider() { return *m_inputSlider; }
    LCKnob& knob(int index) { return *m_knobs[size_t(index)]; }
    LCStereoPeakMeter& meter() { return *m_meter; }
    VividSetlist& setlist() { return *m_setlist; }
    bool remasteringOn() const;
    float heldPeak(int channel) const { return m_heldPeak[channel]; }

private:
    struct PresetTypeError {};

    std::shared_ptr<VividControl> control() const { return m_control.lock(); }
    bool foundDriver() const;
    static juce::String localized(const char* key);
    static float sentInputLevel(double slider);
    void initialiseAllParameters(juce::NotificationType notification);
    void initialiseComboBoxes();
    void restoreVividUIFromDriver();  // throws PresetTypeError
    void restoreSetlistUIFromSetlistParameter();
    void applyAllParametersToDriver();
    void restoreLevelMeterFromDriver();
    void refreshUIWithDriverState();
    void releaseBypass();
    void showBypass(bool on);
    void clearSetlistSelection();
    void commandStatesChanged();

    std::weak_ptr<VividControl> m_control;
    std::unique_ptr<Dialogs> m_dialogs;
    std::unique_ptr<VividSetlist> m_setlist;
    mutable std::recursive_mutex m_lock;
    bool m_remasteringOn = false;
    float m_heldPeak[2] = {-200.0f, -200.0f};

    std::unique_ptr<LCStereoPeakMeter> m_meter;
    std::unique_ptr<LCVIVIDSwitch> m_enableSwitch;
    std::unique_ptr<LCComboBox> m_setlistBox;
    std::unique_ptr<LCSlider> m_inputSlider;
    std::unique_ptr<LCComboBox> m_presetBox;
    std::unique_ptr<LCBYPASSSwitch> m_bypassSwitch;
    std::unique_ptr<LCKnob> m_knobs[3];
    std::unique_ptr<juce::GroupComponent> m_levelMeterGroup;
};
