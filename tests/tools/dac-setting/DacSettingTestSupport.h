#pragma once
// The setting tool's window content against the simulated PX-CONV-7: the frames the DAC got,
// its replies handed over the way the MIDI thread hands them, and the window's ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Application/Device/PX-CONV-7/Conv7Frames.h"
#include "MainComponent.h"
#include "platform/midi/SimMidi.h"
#include "support/JuceTestSupport.h"

namespace dacsettingtest {

// The DAC's frames as the main application's DAC control tests compare them.
using conv7test::Bytes;
using conv7test::DumpRequest;
using conv7test::Frame;
using conv7test::Gain;
using conv7test::Search;
using platform::sim::SimMidi;
using platform::sim::SimPxConv7;

template <class T>
T* child(juce::Component& parent, const juce::String& name) {
    for (juce::Component* c : parent.getChildren())
        if (c->getName() == name)
            return dynamic_cast<T*>(c);
    return nullptr;
}

class ToolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        sim.reset();
        dac = sim.addPxConv7();
    }
    void TearDown() override {
        component.reset();
        sim.reset();
    }
    void start() { component = std::make_unique<PxConv7::MainComponent>(); }

    // Lets the simulation deliver everything and the host parse it, until the exchange of
    // requests and replies comes to rest.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            sim.waitIdle();
            component->host().handleMessages();
        }
    }
    void tick() { component->timerCallback(); }
    // The window's state after the exchange and a tick.
    void settleAndTick() {
        settle();
        tick();
    }

    juce::String versionText() { return child<juce::Label>(*component, "labelVersionNumver")->getText(); }
    juce::String inputText() { return child<juce::Label>(*component, "labelCurrentInputValue")->getText(); }
    juce::Slider& slider() { return *child<juce::Slider>(*component, "sliderInputGain"); }
    // Frames other than the search and the dump request.
    std::vector<Bytes> otherFrames() const {
        std::vector<Bytes> other;
        for (const Bytes& f : dac->frames())
            if (f != Search() && f != DumpRequest())
                other.push_back(f);
        return other;
    }

    SimMidi& sim = SimMidi::Install();
    std::shared_ptr<SimPxConv7> dac;
    std::unique_ptr<PxConv7::MainComponent> component;
};

}  // namespace dacsettingtest
