#pragma once
// Simulated MIDI devices that tests build (or programs get with TONEHAVEN_MIDI=sim): each has
// an input and an output port of the same name, records every message sent to it, sends
// what a test asks (malformed frames too) and can be unplugged and plugged in again. What a
// device sends reaches the open inputs on the simulation's own input thread.
//
// The PX-CONV-7 answers the search request with its firmware version and the
// system-information dump request with its input and gain and takes the input select, gain and recording-status messages.
// An Ilo I carries a device channel 0-3: it answers the search (sent to all devices) with the
// tag it was sent and its firmware, the dump request of its channel with its input and gain,
// and takes the gain messages of its channel.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Midi.h"

namespace platform::sim {

using Bytes = std::vector<uint8_t>;

class SimMidiDevice {
public:
    virtual ~SimMidiDevice() = default;
    juce::String name() const { return m_name; }
    juce::String inputIdentifier() const { return m_inputIdentifier; }    // where the program reads
    juce::String outputIdentifier() const { return m_outputIdentifier; }  // where the program sends

    // Every message the program sent to the device, as raw bytes (SysEx with F0 and F7).
    std::vector<Bytes> frames() const;
    void clearFrames();
    // The device sends these bytes as one message, well formed or not.
    void send(Bytes bytes);

    // Unplugging takes both ports off the lists; open ports stay dead until it returns.
    void unplug();
    void replug();
    bool plugged() const;
    // Called on the sender's thread with each message the device takes, before it answers
    // (tests look at the sender's state there).
    void setReceiveHook(std::function<void(const Bytes&)> hook);

protected:
    // Called on the sender's thread with each message the device got, outside its lock.
    virtual void received(const Bytes& frame) {}
    mutable std::mutex m_mutex;

private:
    friend class SimMidi;
    friend class SimOutputPort;
    bool take(const Bytes& frame);  // records; false when unplugged

    juce::String m_name, m_inputIdentifier, m_outputIdentifier;
    std::vector<Bytes> m_frames;
    std::function<void(const Bytes&)> m_receiveHook;
    bool m_plugged = true;
};

class SimPxConv7 : public SimMidiDevice {
public:
    int input() const;
    int gain() const;
    int recordingStatus() const;  // -1 until one was sent
    void setInput(int input);     // as if set on the device's front panel
    void setGain(int gain);       // 0…255
    // A silent device takes messages but answers none.
    void setAnswering(bool answering);
    // The firmware version the search reply carries (1.2.3 "AB" at start).
    void setFirmware(int major, int minor, int sub, char first, char second);
    // Sends a burst of malformed, truncated and foreign frames.
    void sendMalformedBurst();

    // The replies as the device sends them (the search reply of a device at the version it
    // has at start).
    static Bytes SearchReply();
    Bytes searchReply() const;
    Bytes dumpReply() const;

protected:
    void received(const Bytes& frame) override;

private:
    Bytes dumpReplyLocked() const;
    Bytes searchReplyLocked() const;
    int m_version[3] = {1, 2, 3};
    char m_option[2] = {'A', 'B'};
    int m_input = 0, m_gain = 0, m_status = -1;
    bool m_answering = true;
};

class SimIloI : public SimMidiDevice {
public:
    int channel() const;
    void setChannel(int channel);  // 0-3
    int input() const;
    int gain() const;
    void setInput(int input);  // as if set on the device's front panel
    void setGain(int gain);    // 0…255
    // The firmware version the search reply carries (1.2.3 "AB" at start).
    void setFirmware(int major, int minor, int sub, char first, char second);
    // A silent device takes messages but answers none.
    void setAnswering(bool answering);
    // The next count requests (search or dump) are taken but not answered.
    void dropReplies(int count);
    // Sends a burst of malformed, truncated and foreign frames.
    void sendMalformedBurst();

    // The replies as the device sends them.
    Bytes searchReply(uint8_t tag) const;
    Bytes dumpReply() const;

protected:
    void received(const Bytes& frame) override;

private:
    Bytes searchReplyLocked(uint8_t tag) const;
    Bytes dumpReplyLocked() const;
    int m_channel = 0;
    int m_version[3] = {1, 2, 3};
    char m_option[2] = {'A', 'B'};
    int m_input = 0, m_gain = 191;
    bool m_answering = true;
    int m_drops = 0;
};

class SimMidi : public MidiBackend {
public:
    // Makes the simulation the back end of midiBackend().
    static SimMidi& Install();
    static SimMidi& instance();

    // Removes every device (their open ports go dead) and the listing hook; waits until
    // nothing is being delivered.
    void reset();
    std::shared_ptr<SimMidiDevice> addDevice(const juce::String& name);
    std::shared_ptr<SimPxConv7> addPxConv7(const juce::String& name = "PX-CONV-7");
    std::shared_ptr<SimIloI> addIloI(const juce::String& name, int channel);
    void removeDevice(const std::shared_ptr<SimMidiDevice>& device);

    // Waits until every message sent so far has been delivered or dropped.
    void waitIdle();
    // Called after each listing, outside the simulation's lock (input true for inputs), so
    // that a test can pull a device away between listing and opening or sending.
    void setListingHook(std::function<void(bool input)> hook);

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices(bool input) override;
    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) override;
    std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier, Receiver receiver) override;

private:
    friend class SimMidiDevice;
    friend class SimInputPort;
    struct Delivery {
        juce::String identifier;
        Bytes bytes;
    };
    struct OpenInput {
        const void* port;
        juce::String identifier;
        Receiver receiver;
    };

    SimMidi() = default;
    void queue(const juce::String& identifier, Bytes bytes);
    void closeInput(const void* port);
    void run();
    template <class D>
    std::shared_ptr<D> add(const juce::String& name);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<SimMidiDevice>> m_devices;
    std::vector<OpenInput> m_inputs;
    std::deque<Delivery> m_queue;
    const void* m_delivering = nullptr;  // the input port whose receiver runs now
    std::function<void(bool)> m_listingHook;
    int m_nextId = 1;
    std::thread m_thread;
};

}  // namespace platform::sim
