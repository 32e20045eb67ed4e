#pragma once
// The setting tool's MIDI link to the PX-CONV-7: finds the DAC's ports by name, sends the
// search, the system-information dump request and the input gain, and reads the DAC's
// replies on the message thread, handing what they report to the window's setters.
//
// Frames (between F0 and F7; MFR and MM from MakerIds.h):
//   search request      MFR 30 00 01 MM 50 00 55
//   dump request        MFR 30 00 01 MM 0E 00
//   input gain          MFR 30 00 01 MM 41 01 h l   (the gain code as a byte pair)
// Replies (positions from F0 = 0): function 50 with 55 at 9, the firmware version as pairs at
// 10-11, 12-13, 14-15 and two characters at 16-17; function 51 with the input at 8 and the
// gain code as a pair at 9-10.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/midi/MidiDeviceManager.h"

// The word a DAC port's name holds as a whole word (any case).
extern const char* const PXCONV7;

// Receives the DAC's messages on the MIDI thread. Every message is kept, in order, until the
// message thread takes them; the device manager's callback lock, held around every delivery,
// guards the queue, so whoever takes it holds that lock.
class PxConv7MidiInputCallback : public juce::MidiMessageCollector, public juce::ChangeBroadcaster {
public:
    // The longest message kept; longer ones (no reply of the DAC is) are dropped.
    static constexpr int kBufferSize = 64;
    // Messages waiting beyond this many are dropped until the message thread catches up.
    static constexpr size_t kMaxQueued = 256;

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    // Moves the waiting messages out (call it under the callback lock).
    std::vector<std::vector<uint8_t>> takeMessages();

private:
    std::vector<std::vector<uint8_t>> m_queue;
};

class PxConv7Host : public juce::ChangeListener {
public:
    // Nothing is opened until initialize. Null backend: the platform's MIDI back end.
    explicit PxConv7Host(platform::MidiBackend* backend = nullptr);
    // Closes the ports (and with them the callbacks) before the callback object goes.
    ~PxConv7Host() override;

    // Opens the DAC's ports and sends the search; true when the DAC's input is enabled.
    bool initialize();
    // While the link is open: true as long as the DAC's output port is still listed;
    // otherwise closes the link and answers false.
    bool watchConnection();
    // While open but not connected: counts the timer's ticks and repeats the search every
    // kSearchRepeatTicks of them, so a DAC that missed the first one is still found.
    void searchTick();
    static constexpr int kSearchRepeatTicks = 20;  // 1 s of the window's 50 ms ticks

    void sendSysExMessage(const uint8_t* bytes, int length);
    // Sends the gain code (0…255) while connected and holds off the next reported gains.
    void sendInputGainVolume(int gainCode);

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // Parses the waiting messages in the order they came (message thread).
    void handleMessages();

    bool analyzeSearchDeviceMessage(const uint8_t* message, int length);
    bool analyzeSystemInfomationDumpMessage(const uint8_t* message, int length);

    int updateDisable() const noexcept { return m_updateDisable; }
    platform::MidiDeviceManager* deviceManager() const noexcept { return m_deviceManager.get(); }

    // The DAC answered the search with an accepted reply.
    bool isConnected = false;

    static const uint8_t SearchDeviceRequest[8];
    static const uint8_t SystemInformationDumpRequest[7];
    static const uint8_t sysExHeader[6];

private:
    void handleMessage(const uint8_t* message, int length);
    void release();

    platform::MidiBackend* m_backend;
    platform::MidiOutputPort* m_midiOutput = nullptr;  // the manager's default output
    std::unique_ptr<PxConv7MidiInputCallback> m_callback;
    std::unique_ptr<platform::MidiDeviceManager> m_deviceManager;
    juce::String m_inputIdentifier;  // the DAC's enabled input
    int m_updateDisable = 0;         // reported gains still to ignore after a gain was sent
    int m_ticksSinceSearch = 0;
};
