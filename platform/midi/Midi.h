#pragma once
// MIDI ports as the device code sees them: ports listed by name and identifier, an output
// opened and sent to, an input opened with a function that receives what arrives on the
// port's own thread. The back end is chosen at first use: TONEHAVEN_MIDI=sim (or a test's
// SimMidi::Install) gives the simulation of SimMidi.h, anything else the framework's MIDI
// devices (the ALSA sequencer; no ports where the machine has none).
//
// MidiDeviceManager (MidiDeviceManager.h) sits on top: the default output, the enabled
// inputs, their callbacks and the callback lock, as the framework's device manager keeps them.
#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace platform {

class MidiOutputPort {
public:
    virtual ~MidiOutputPort() = default;
    virtual juce::MidiDeviceInfo getDeviceInfo() const = 0;
    juce::String getName() const { return getDeviceInfo().name; }
    juce::String getIdentifier() const { return getDeviceInfo().identifier; }
    // Sends at once. False when the message did not leave (the port went away, for example).
    virtual bool sendMessageNow(const juce::MidiMessage& message) = 0;
    // Whether the port still reaches its device.
    virtual bool isAlive() const = 0;
};

class MidiInputPort {
public:
    // Destruction stops the port: when it returns, the receiver is no longer called and no
    // call is in progress. It must therefore not run under a lock that the receiver takes.
    virtual ~MidiInputPort() = default;
    virtual juce::MidiDeviceInfo getDeviceInfo() const = 0;
};

class MidiBackend {
public:
    // Called on the port's input thread with each complete message.
    using Receiver = std::function<void(const juce::MidiMessage&)>;

    virtual ~MidiBackend() = default;
    // Ports that can be read from (input true) or sent to, as they are now.
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices(bool input) = 0;
    // Null when no port of this identifier can be opened now.
    virtual std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) = 0;
    // Opens and starts the input; null when no port of this identifier can be opened now.
    virtual std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier, Receiver receiver) = 0;
};

// The back end the MIDI code uses.
MidiBackend& midiBackend();

// The framework's MIDI devices (ALSA sequencer); what midiBackend() answers unless
// TONEHAVEN_MIDI=sim.
MidiBackend& juceMidiBackend();
// Whether this machine has an ALSA sequencer (/dev/snd/seq).
bool haveAlsaSequencer();

namespace detail {
void setMidiBackend(MidiBackend* backend);
}

}  // namespace platform
