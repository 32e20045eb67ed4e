#pragma once
// The PX-CONV-7's control over MIDI system-exclusive messages: finds the DAC's ports,
// confirms the device by the search exchange, keeps the DAC's input and gain as it last
// reported them, hands changes to the interface modules each second and sends the input,
// gain and recording status on request.
//
// Frames (between F0 and F7; MFR and MM from MakerIds.h):
//   search request      MFR 30 00 01 MM 50 00 55
//   dump request        MFR 30 00 01 MM 0E 00
//   input select        MFR 30 00 01 MM 41 00 00 n      (0 line, 1 phono)
//   input gain          MFR 30 00 01 MM 41 01 h l       (h = bit 7 of the code, l = bits 0…6)
//   recording status    MFR 30 00 01 MM 41 02 00 s      (0 stopped, 1 standby, 2 recording)
// Replies (positions from F0 = 0): function 50 with byte 9 = 55 confirms the device;
// function 51 carries the input in byte 8 and the gain code in bits of bytes 9 and 10.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

#include "gfc/GfcPreferences.h"
#include "platform/midi/MidiDeviceManager.h"

// The word a DAC port's name holds (any case).
extern const char* const PXCONV7;

// Hands every message of the DAC's input to CONV7Control::process.
class CONV7MidiInputCallback : public juce::MidiMessageCollector, public juce::DeletedAtShutdown {
public:
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
};

class CONV7Control : public juce::Timer {
public:
    CONV7Control();
    // Stores the last reported input, returns the DAC to input 0 and forgets the device
    // manager. Message thread.
    ~CONV7Control() override;

    // Starts the 1000 ms tick, finds the ports and sends the search request; true when
    // connected. Null keeps the device manager given before. The manager must outlive the
    // control, and its default MIDI output is the control's: nobody else changes it.
    bool initialize(platform::MidiDeviceManager* deviceManager);
    void timerCallback() override;
    // False when the DAC's output port is gone (the confirmation is then cleared).
    bool watchConnection();
    void sendSystemInformationDumpRequest();
    // These send only once the DAC has answered the search.
    void sendInputSelect(int inputIndex);
    void sendInputGainVolume(int gainCode);  // clamped to 0…255
    void sendRecordingStatus(int status);

    // Reads one reply; MIDI input thread, under the device manager's callback lock.
    static void process(const juce::MidiMessage& message);

    bool isConnected() const noexcept { return m_isConnected; }
    // Back to the state of a fresh start: no device confirmed, input and gain 0, nothing due.
    static void ResetSharedState();

    static const uint8_t SearchDeviceRequest[8];
    static const uint8_t SystemInformationDumpRequest[7];

    // Shared with the MIDI input thread; the tick reads and clears the update flags under
    // the callback lock.
    static std::atomic<bool> m_isRightDevice;
    static std::atomic<bool> m_needToSendSystemInformationDumpRequest;
    static std::atomic<int32_t> m_currentInput;
    static std::atomic<int32_t> m_currentInputGain;
    static std::atomic<bool> m_isInputSelectUpdated;
    static std::atomic<bool> m_isInputGainUpdated;

private:
    void sendFrame(const uint8_t* bytes, int size);
    void sendParameterChange(uint8_t parameter, uint8_t high, uint8_t low);

    platform::MidiOutputPort* m_midiOutput = nullptr;          // the manager's default output
    CONV7MidiInputCallback* m_midiInputCallback = nullptr;     // deleted at shutdown
    platform::MidiDeviceManager* m_deviceManager = nullptr;    // not owned
    bool m_isConnected = false;
    juce::String m_midiInputIdentifier;                        // the DAC's input, once enabled
    CGfcPreferences m_preferences;
};

// The application's one CONV7Control.
class Conv7ControlSingleton {
public:
    static CONV7Control* GetInstance();
    static void DestroyInstance();
    static CONV7Control* m_pInstance;
};
