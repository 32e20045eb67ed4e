#pragma once
// The device page of the "Ilo I" tab: one row per device channel 0-3 with the device number,
// the input source, the firmware version and an input-level slider (-95 dB to +30 dB). A
// 50 ms timer opens and watches the MIDI link, asks for each device's state and copies what
// the host received into the rows; moving a slider sends the level and holds the row for
// 200 ms before the device's own report may move it again.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "IloHost.h"
#include "LCSlider.h"
#include "TimerProc.h"

class IloIViewComponent;

class DeviceViewComponent : public juce::Component, public juce::Slider::Listener {
public:
    static constexpr const char* Disconnected = "disconnected";
    static constexpr const char* NoFirmware = "-. - .--";
    static constexpr int kWidth = 510;
    static constexpr int kHeight = 56;

    DeviceViewComponent(int channel, IloIViewComponent& owner);
    ~DeviceViewComponent() override;

    // Shows the row as absent: "-", "disconnected", "-. - .--" and the slider at 0 dB.
    void initDisplay();
    void sliderValueChanged(juce::Slider* slider) override;
    // Sets the slider-update flag and asks the page for a dump request of this channel.
    void setEnableSliderUpdate(bool enable);
    void setCurrentInputText(const juce::String& text);
    void setFirmwareVersion(const juce::String& text);
    // Moves the slider without notification while it follows the device.
    void setSliderValue(double level);
    void drawDeviceId();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override {}
    void enablementChanged() override {}

    int channel() const noexcept { return m_channel; }
    double userLevel() const noexcept { return m_userLevel; }
    bool sliderUpdateEnabled() const noexcept { return m_sliderUpdate; }
    LCSlider& slider() noexcept { return *m_slider; }
    juce::Label& deviceIdLabel() noexcept { return *m_deviceId; }
    juce::Label& firmwareLabel() noexcept { return *m_firmware; }
    juce::Label& inputSourceLabel() noexcept { return *m_inputSource; }

private:
    int m_channel;
    IloIViewComponent& m_owner;
    double m_userLevel = 0.0;
    bool m_sliderUpdate = true;
    std::unique_ptr<LCSlider> m_slider;
    std::unique_ptr<juce::Label> m_deviceId;
    std::unique_ptr<juce::Label> m_firmware;
    std::unique_ptr<juce::Label> m_inputSource;

    JUCE_DECLARE_NON_COPYABLE(DeviceViewComponent)
};

class IloIViewComponent : public juce::Component, public juce::Timer {
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 360;
    static constexpr int kTickMs = 50;
    static constexpr int kHoldMs = 200;

    // The process's one MIDI host: made when the program starts, released by the page's
    // destructor (or at exit).
    static IloHost* host;
    // The link: 0 open, -1 closed.
    static int deviceStatus;
    // The rows by channel while a page exists.
    static DeviceViewComponent* devices[IloHost::kNumChannels];

    IloIViewComponent();
    ~IloIViewComponent() override;

    void timerCallback() override;
    // A row's request to send its level (the number is the row's channel).
    void handleCommandMessage(int channel) override;
    void setInputGainIfUpdated();
    void setInputSorceIfUpdated();
    void setFirmwareVersionIfUpdated();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void broughtToFront() override {}

    void requestDump(int channel);
    DeviceViewComponent& row(int channel) { return *m_rows[channel]; }

    // The text of an input source id; empty for an unknown one.
    static juce::String inputSourceText(int id);
    // "major.minor.sub-" and the two option characters.
    static juce::String firmwareText(const FirmwareVersion& version);

private:
    std::unique_ptr<DeviceViewComponent> m_rows[IloHost::kNumChannels];
    std::unique_ptr<timerobj> m_timers[IloHost::kNumChannels];
    TimerProc m_timerProc;
    bool m_dumpRequest[IloHost::kNumChannels] = {};

    JUCE_DECLARE_NON_COPYABLE(IloIViewComponent)
};
