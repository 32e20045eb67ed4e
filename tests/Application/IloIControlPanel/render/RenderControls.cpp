// Shows the control kit with its placeholder art in one window "Ilo I controls" for a
// screenshot: a knob at 0 of −10…10 (frame 50) at (10, 10), a slider at the middle of its
// range with a red thumb at (100, 10, 300, 40), and a combo box at (100, 60, 261, 38). The
// Resources folder comes from TONEHAVEN_RESOURCES.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ImageResourceManager.h"
#include "LCComboBox.h"
#include "LCKnob.h"
#include "LCSlider.h"
#include "tevo_juce/TJEResource.h"

namespace {

class Controls : public juce::Component {
public:
    Controls() : knob("VIVID_knob_80X80_101", LCKnob::kNoFocusDraw, juce::Colours::yellow), slider("slider"),
                 combo("combo") {
        knob.setRange(-10.0, 10.0, 0.01);
        knob.setSkewFactor(0.39);
        knob.setValue(0.0, juce::dontSendNotification);
        addAndMakeVisible(knob);
        knob.setBounds(10, 10, 80, 80);

        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 40, 20);
        slider.setRange(0.0, 100.0, 1.0);
        slider.setValue(50.0, juce::dontSendNotification);
        slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xffff0000));
        addAndMakeVisible(slider);
        slider.setBounds(100, 10, 300, 40);

        combo.addItem("Manual", 1);
        combo.setSelectedId(1, juce::dontSendNotification);
        addAndMakeVisible(combo);
        combo.setBounds(100, 60, 261, 38);
        setSize(420, 110);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

private:
    LCKnob knob;
    LCSlider slider;
    LCComboBox combo;
};

class Window : public juce::DocumentWindow {
public:
    Window() : juce::DocumentWindow("Ilo I controls", juce::Colours::black, 0, true) {
        setUsingNativeTitleBar(true);
        setContentOwned(new Controls, true);
        setTopLeftPosition(50, 50);
        setVisible(true);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

class RenderControlsApplication : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "Ilo I controls"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) override {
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

START_JUCE_APPLICATION(RenderControlsApplication)
