#pragma once
// The MIDI half of a device manager: one default output, the inputs that are enabled, the
// callbacks registered per input and the lock held while they are called. Ports are named
// by identifier, as the framework's device manager names them.
#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>
#include <vector>

#include "Midi.h"

namespace platform {

class MidiDeviceManager {
public:
    // Null uses midiBackend() (chosen at first use).
    explicit MidiDeviceManager(MidiBackend* backend = nullptr);
    // Closes every port; call it outside the callback lock.
    ~MidiDeviceManager();
    MidiDeviceManager(const MidiDeviceManager&) = delete;
    MidiDeviceManager& operator=(const MidiDeviceManager&) = delete;

    juce::Array<juce::MidiDeviceInfo> getMidiInputDevices();
    juce::Array<juce::MidiDeviceInfo> getMidiOutputDevices();

    // Opens the output as the default one and closes the previous. Naming the current
    // default again keeps it unless its port went away, then it is opened anew; a port that
    // cannot be opened leaves no default output. An empty identifier closes it.
    void setDefaultMidiOutputDevice(const juce::String& identifier);
    // The default output (owned by the manager; valid until the default changes), or null.
    MidiOutputPort* getDefaultMidiOutput() const noexcept { return m_defaultOutput.get(); }
    juce::String getDefaultMidiOutputIdentifier() const noexcept { return m_defaultOutputIdentifier; }

    // Opens and starts the input, or stops and closes it. An input that cannot be opened
    // stays disabled. Call it outside the callback lock: closing waits for a delivery in
    // progress.
    void setMidiInputDeviceEnabled(const juce::String& identifier, bool enabled);
    bool isMidiInputDeviceEnabled(const juce::String& identifier) const;

    // The callback receives what arrives on that input (an empty identifier: on every
    // enabled input) on the input's thread, under the callback lock, with a null source.
    // A pair registered twice is kept once; registering for an input that is not enabled
    // does nothing.
    void addMidiInputDeviceCallback(const juce::String& identifier, juce::MidiInputCallback* callback);
    void removeMidiInputDeviceCallback(const juce::String& identifier, juce::MidiInputCallback* callback);

    // Held while input callbacks run; whoever shares data with them takes it too.
    juce::CriticalSection& getMidiCallbackLock() noexcept { return m_midiCallbackLock; }

private:
    struct Registration {
        juce::String identifier;
        juce::MidiInputCallback* callback;
    };

    MidiBackend& backend();
    void deliver(const juce::String& identifier, const juce::MidiMessage& message);

    MidiBackend* m_backend;
    std::unique_ptr<MidiOutputPort> m_defaultOutput;
    juce::String m_defaultOutputIdentifier;
    std::map<juce::String, std::unique_ptr<MidiInputPort>> m_inputs;  // the enabled ones
    std::vector<Registration> m_callbacks;                            // under the callback lock
    juce::CriticalSection m_midiCallbackLock;
};

}  // namespace platform
