// Shows the device page in one window "Ilo I device page" against two simulated interfaces
// ("Ilo I MIDI 1" on channel 0 with input 1, "Ilo I MIDI 2" on channel 2 with firmware
// 2.0.11 "0D" and input 3), and once both rows show their interface prints every row's
// labels and slider, as the framework reads them back, one line a row:
//   row <channel>|<device number>|<input source>|<firmware>|<slider>
// then "shown". The Resources folder comes from TONEHAVEN_RESOURCES.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

#include "IloIViewComponent.h"
#include "platform/midi/SimMidi.h"
#include "tevo_juce/TJEResource.h"

namespace {

class Window : public juce::DocumentWindow, private juce::Timer {
public:
    Window() : juce::DocumentWindow("Ilo I device page", juce::Colours::black, 0, true) {
        setUsingNativeTitleBar(true);
        page = new IloIViewComponent;
        setContentOwned(page, true);
        setTopLeftPosition(50, 50);
        setVisible(true);
        startTimer(50);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }

private:
    void timerCallback() override {
        if (page->row(0).firmwareLabel().getText() != "1.2.3-AB" ||
            page->row(2).inputSourceLabel().getText() != "PHONO [FLAT]")
            return;
        stopTimer();
        for (int channel = 0; channel < IloHost::kNumChannels; ++channel) {
            DeviceViewComponent& row = page->row(channel);
            std::printf("row %d|%s|%s|%s|%.1f\n", channel, row.deviceIdLabel().getText().toRawUTF8(),
                        row.inputSourceLabel().getText().toRawUTF8(), row.firmwareLabel().getText().toRawUTF8(),
                        row.slider().getValue());
        }
        std::printf("shown\n");
        std::fflush(stdout);
    }

    IloIViewComponent* page;
};

class RenderDevicePageApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "Ilo I device page"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) override {
        auto& sim = platform::sim::SimMidi::Install();
        sim.addIloI("Ilo I MIDI 1", 0)->setInput(1);
        auto second = sim.addIloI("Ilo I MIDI 2", 2);
        second->setFirmware(2, 0, 11, '0', 'D');
        second->setInput(3);
        second->setGain(150);
        CTJEResource::CreateInstance();
        window = std::make_unique<Window>();
    }
    void shutdown() override {
        window.reset();
        CTJEResource::ReleaseInstance();
    }

private:
    std::unique_ptr<Window> window;
};

}  // namespace

START_JUCE_APPLICATION(RenderDevicePageApplication)
