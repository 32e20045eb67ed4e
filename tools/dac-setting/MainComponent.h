#pragma once
// The setting tool's window content: the DAC's firmware version, its current input and the
// input-level slider, with the 50 ms timer that opens, watches and reads the MIDI link.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "PxConv7Host.h"

namespace PxConv7 {

class MainComponent : public juce::Component, public juce::Timer, public juce::Slider::Listener {
public:
    enum InputSelectID : int { Line = 0, Phono = 1 };

    // Null backend: the platform's MIDI back end.
    explicit MainComponent(platform::MidiBackend* backend = nullptr);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;
    void sliderValueChanged(juce::Slider* slider) override;

    // What the link's parsers report; each stores its value for the next tick.
    static void setFirmwareVersion(int major, int minor, int sub, const char* option);
    static void setInputGain(int gainCode);
    static void setInputSelect(InputSelectID input);

    // The level a text typed into the slider's box asks for: a decimal number, optionally
    // signed and followed by "dB". Any other text (letters, an empty box) keeps the current
    // level, so that a slip of the keyboard sends nothing to the DAC.
    static double levelFromText(const juce::String& text, double current);

    void updateInputSelect();
    void updateFirmwareVersion();

    PxConv7Host& host() noexcept { return *m_host; }

    static constexpr int kWidth = 350;
    static constexpr int kHeight = 344;

    static bool isOpened;
    static int inputSelectValue;
    static int majorVersion, minorVersion, subVersion;
    static char optionVersion[3];
    static int inputGaintoSend;
    static bool isInputSelectUpdated, isInputGainUpdated, isFirmwareVersionUpdated;

private:
    std::unique_ptr<juce::Label> labelTitle;
    std::unique_ptr<juce::GroupComponent> groupInputSelect;
    std::unique_ptr<juce::Label> labelCurrentInput;
    std::unique_ptr<juce::Label> labelCurrentInputValue;
    std::unique_ptr<juce::Label> labelInputGain;
    std::unique_ptr<juce::Slider> sliderInputGain;
    std::unique_ptr<juce::Label> labelDb;
    std::unique_ptr<juce::Label> labelVersion;
    std::unique_ptr<juce::Label> labelVersionNumver;
    std::unique_ptr<PxConv7Host> m_host;

    JUCE_DECLARE_NON_COPYABLE(MainComponent)
};

}  // namespace PxConv7
