// Shows the remastering page in one window "Ilo I remastering page", with the simulated
// interface and its plug-in registered ("enabled") or without them ("disabled"), and prints
// "shown enabled" or "shown disabled" once the page has been painted. The Resources folder
// comes from TONEHAVEN_RESOURCES; the hardware layer is the simulation.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

#include "SimHal.h"
#include "VividViewComponent.h"
#include "tevo_juce/TJEResource.h"

namespace {

class Window : public juce::DocumentWindow, private juce::Timer {
public:
    explicit Window(std::shared_ptr<VividControl> control)
        : juce::DocumentWindow("Ilo I remastering page", juce::Colours::black, 0, true), m_control(control) {
        setUsingNativeTitleBar(true);
        page = new VividViewComponent(control);
        setContentOwned(page, true);
        setTopLeftPosition(50, 50);
        setVisible(true);
        startTimer(200);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }

private:
    void timerCallback() override {
        stopTimer();
        page->repaint();
        std::printf("shown %s\n", page->isEnabled() ? "enabled" : "disabled");
        std::fflush(stdout);
    }

    std::shared_ptr<VividControl> m_control;
    VividViewComponent* page;
};

class RenderVividPageApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "Ilo I remastering page"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override {
        auto& hal = platform::sim::SimHal::Install();
        if (commandLine.trim() == "enabled")
            hal.addDevice(platform::sim::DeviceSpec::Interface(true));
        CTJEResource::CreateInstance();
        window = std::make_unique<Window>(std::make_shared<VividControl>());
    }
    void shutdown() override {
        window.reset();
        CTJEResource::ReleaseInstance();
    }

private:
    std::unique_ptr<Window> window;
};

}  // namespace

START_JUCE_APPLICATION(RenderVividPageApplication)
