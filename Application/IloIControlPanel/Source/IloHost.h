#pragma once
// The control panel's MIDI link to up to four Ilo I interfaces, told apart by their device
// channel 0-3. The host finds the interfaces' ports by name, sends the search through every
// output (its tag names the output's table position, so the reply binds that port to the
// channel that answered), the system-information dump request and the input gain, and keeps
// what the replies report in one DeviceState per channel for the device page to poll.
//
// Frames (positions from F0 = 0; MFR, MM from MakerIds.h; n the device channel):
//   search              F0 MFR 7F 00 01 MM 50 00 tag F7      tag = 0x30 + table position
//   dump request        F0 MFR 3n 00 01 MM 01 00 F7
//   input gain          F0 MFR 3n 00 01 MM 41 01 hi lo F7    the gain code as a byte pair
//   search reply        function 50: tag at 9, version pairs at 10-11, 12-13, 14-15,
//                       option characters at 16-17
//   dump                function 51: input id at 8, gain code pair at 9-10
//
// Threads: the MIDI thread only appends to the callback object's buffer under the manager's
// lock; the message thread swaps the buffer out under that lock and parses and sends
// without it.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>

#include "IloMidiManager.h"

struct FirmwareVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t sub = 0;
    char option[2] = {0, 0};
};

struct DeviceState {
    bool isRightDevice = false;  // answered a search once; never cleared
    bool isInputSelectUpdated = false;
    int32_t currentInput = 0;
    bool isInputGainUpdated = false;
    int32_t currentInputGain = 0;  // gain code 0-255
    FirmwareVersion firmwareVersion;
    bool isFirmwareVersionUpdated = false;
};

// Collects the interfaces' messages on the MIDI thread (called under the manager's lock)
// and tells the host on the message thread.
class IloMidiInputCallback : public Ilo::MidiInputCallback, public juce::ChangeBroadcaster {
public:
    void handleIncomingMidiMessage(const juce::String& source, const juce::MidiMessage& message) override;
    // Exchanges the collected messages with other's (under the manager's lock, or when no
    // input is open).
    void swapBuffer(juce::MidiBuffer& other) { buffer.swapWith(other); }

    juce::MidiBuffer buffer;
};

class IloHost : public juce::ChangeListener {
public:
    // The prefix of the interface's MIDI port names (case-sensitive when ports are chosen).
    static constexpr const char* OFFCIAL_DEVICE_NAME = "Ilo I";
    static constexpr int kNumChannels = 4;
    // Each event is copied into a buffer of this size before parsing; longer ones are cut.
    static constexpr int kParseBufferSize = 112;
    // The shortest replies that hold every byte their parsers read.
    static constexpr int kSearchReplyLength = 18;
    static constexpr int kDumpLength = 11;

    // Nothing is opened until initialize. Null backend: the platform's MIDI back end.
    explicit IloHost(platform::MidiBackend* backend = nullptr);
    // Releases the manager (closing every port), then the callback object.
    ~IloHost() override;

    // Opens the interfaces' ports and sends the searches: 0 when matching inputs were found
    // and each was enabled, -1 otherwise.
    int initialize();
    // 0 while the held output ports are listed as before; -1 when the table is empty or
    // after the link was closed because the ports changed.
    int watchConnection();

    void sendSystemInformationDumpRequest(uint8_t channel);
    // Sends the low 8 bits of the code to a channel that has answered a search.
    void sendInputGainVolume(int gainCode, uint8_t channel);

    int getCurrentInputId(uint8_t channel);
    int getCurrentInputGain(uint8_t channel);
    void getFirmwareVersion(uint8_t channel, FirmwareVersion& version);

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Whether a port of that name belongs to an interface (case-sensitive prefix).
    static bool isDeviceName(const juce::String& name) { return name.startsWith(OFFCIAL_DEVICE_NAME); }
    // The gain code of a level in dB: truncation toward zero of (level as float) × 2 + 191.
    static int gainCodeOf(double level);

    // Indexed by device channel; the page reads the flags directly.
    DeviceState deviceState[kNumChannels];

    Ilo::MidiManager* midiManager() const noexcept { return m_manager.get(); }
    IloMidiInputCallback* midiInputCallback() const noexcept { return m_callback.get(); }

private:
    platform::MidiBackend& backend() const;
    void releaseManager();
    void sendSysEx(platform::MidiOutputPort* device, const uint8_t* body, int length);
    void parse(const uint8_t* event, int size);
    void analyzeSearchReply(const uint8_t* message);
    void analyzeSystemInformationDump(const uint8_t* message);

    platform::MidiBackend* m_backend;
    std::unique_ptr<IloMidiInputCallback> m_callback;
    std::unique_ptr<Ilo::MidiManager> m_manager;
};
