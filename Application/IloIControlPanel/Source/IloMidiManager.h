#pragma once
// The control panel's MIDI ports: the open inputs (each known by its key, the port name
// followed by its position in the input list), the output table that binds each open output
// to the device channel that answered through it, and the callback table with the lock that
// guards it. Ports are opened through the platform's MIDI back end by the identifier that
// stands at the given position of its list.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/midi/Midi.h"

namespace Ilo {

// Receives what an input delivers, on the input's thread with the manager's lock held.
// source is the key of the input it came from.
class MidiInputCallback {
public:
    virtual ~MidiInputCallback() = default;
    virtual void handleIncomingMidiMessage(const juce::String& source, const juce::MidiMessage& message) = 0;
};

struct MidiOutputInfo {
    static constexpr uint8_t kNoChannel = 127;  // no device has answered through this port yet

    std::unique_ptr<platform::MidiOutputPort> device;  // null when the port failed to open
    juce::String name;
    uint8_t channel = kNoChannel;
};

class MidiManager : public juce::ChangeBroadcaster {
public:
    // The back end's ports reach this handler, which forwards to handleIncomingMidiMessageInt.
    class CallbackHandler {
    public:
        explicit CallbackHandler(MidiManager& owner) : m_owner(owner) {}
        void handleIncomingMidiMessage(const juce::String& source, const juce::MidiMessage& message) {
            m_owner.handleIncomingMidiMessageInt(source, message);
        }

    private:
        MidiManager& m_owner;
    };

    struct MidiCallbackInfo {
        juce::String key;  // empty: every input
        MidiInputCallback* callback;
    };

    // Null: the platform's MIDI back end.
    explicit MidiManager(platform::MidiBackend* backend = nullptr);
    // Closes every input (waiting for a delivery in progress), then the outputs. Call it
    // outside the lock.
    ~MidiManager() override;
    MidiManager(const MidiManager&) = delete;
    MidiManager& operator=(const MidiManager&) = delete;

    static juce::String keyOf(const juce::String& name, int index) { return name + juce::String(index); }

    // Opens input port index (enabled) or closes every input of that key (not enabled);
    // nothing for a negative index or an input already in the wished state. Call it outside
    // the lock.
    void setMidiInputEnabled(const juce::String& name, int index, bool enabled);
    bool isMidiInputEnabled(const juce::String& name, int index) const;
    void disableAllMidiInputs();

    // Registers the callback for the input of name+index (an empty name: every input) when
    // such an input is open; the same pair is kept once.
    void addMidiInputCallback(const juce::String& name, int index, MidiInputCallback* callback);
    void removeMidiInputCallback(const juce::String& key, MidiInputCallback* callback);
    // Removes the registrations of the open inputs.
    void removeAllMidiInputCallbacks();
    // Active sense is dropped; anything else goes, under the lock, to every callback whose
    // key is empty or the source's.
    void handleIncomingMidiMessageInt(const juce::String& source, const juce::MidiMessage& message);

    // Opens output port index and appends it to the table, unbound (also when it failed).
    void setMidiOutput(int index, const juce::String& name);
    void clearMidiOutputs();
    int getNumMidiOutputs() const noexcept { return int(m_outputs.size()); }
    // The device of the first record bound to that channel; null when none.
    platform::MidiOutputPort* getMidiOutputDevice(uint8_t channel) const;
    // The device at that table position; null outside the table.
    platform::MidiOutputPort* getMidiOutputDeviceOfIndex(int position) const;
    // The record at that position (position inside the table).
    MidiOutputInfo& getMidiOutputInfo(int position) { return m_outputs[size_t(position)]; }
    const MidiOutputInfo& getMidiOutputInfo(int position) const { return m_outputs[size_t(position)]; }

    juce::CriticalSection& getLock() noexcept { return m_lock; }
    platform::MidiBackend& backend() const;

private:
    struct OpenInput {
        juce::String key;
        std::unique_ptr<platform::MidiInputPort> port;
    };

    platform::MidiBackend* m_backend;
    std::vector<OpenInput> m_inputs;
    std::vector<MidiOutputInfo> m_outputs;
    std::vector<MidiCallbackInfo> m_callbacks;  // under m_lock
    juce::CriticalSection m_lock;
    std::unique_ptr<CallbackHandler> m_handler;
};

}  // namespace Ilo
