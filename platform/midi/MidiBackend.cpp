#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <juce_audio_devices/juce_audio_devices.h>

#include "Midi.h"
#include "SimMidi.h"

namespace platform {

namespace {

// ---- the framework's MIDI devices -----------------------------------------------------
class JuceOutputPort : public MidiOutputPort {
public:
    explicit JuceOutputPort(std::unique_ptr<juce::MidiOutput> output) : m_output(std::move(output)) {}
    juce::MidiDeviceInfo getDeviceInfo() const override { return m_output->getDeviceInfo(); }
    bool sendMessageNow(const juce::MidiMessage& message) override {
        if (!isAlive())
            return false;
        m_output->sendMessageNow(message);
        return true;
    }
    bool isAlive() const override {
        const juce::String identifier = m_output->getIdentifier();
        for (const juce::MidiDeviceInfo& info : juce::MidiOutput::getAvailableDevices())
            if (info.identifier == identifier)
                return true;
        return false;
    }

private:
    std::unique_ptr<juce::MidiOutput> m_output;
};

class JuceInputPort : public MidiInputPort, private juce::MidiInputCallback {
public:
    JuceInputPort(const juce::String& identifier, MidiBackend::Receiver receiver) : m_receiver(std::move(receiver)) {
        m_input = juce::MidiInput::openDevice(identifier, this);
        if (m_input)
            m_input->start();
    }
    ~JuceInputPort() override {
        if (m_input)
            m_input->stop();
        m_input.reset();
    }
    bool isOpen() const { return m_input != nullptr; }
    juce::MidiDeviceInfo getDeviceInfo() const override { return m_input->getDeviceInfo(); }

private:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override { m_receiver(message); }

    MidiBackend::Receiver m_receiver;
    std::unique_ptr<juce::MidiInput> m_input;
};

class JuceMidi : public MidiBackend {
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices(bool input) override {
        if (!haveAlsaSequencer())
            return {};
        return input ? juce::MidiInput::getAvailableDevices() : juce::MidiOutput::getAvailableDevices();
    }
    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) override {
        if (!haveAlsaSequencer())
            return nullptr;
        auto output = juce::MidiOutput::openDevice(identifier);
        if (!output)
            return nullptr;
        return std::make_unique<JuceOutputPort>(std::move(output));
    }
    std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier, Receiver receiver) override {
        if (!haveAlsaSequencer())
            return nullptr;
        auto port = std::make_unique<JuceInputPort>(identifier, std::move(receiver));
        if (!port->isOpen())
            return nullptr;
        return port;
    }
};

std::atomic<MidiBackend*> g_backend{nullptr};

}  // namespace

bool haveAlsaSequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

MidiBackend& juceMidiBackend() {
    static JuceMidi* backend = new JuceMidi;
    return *backend;
}

namespace {

// How many simulated interfaces TONEHAVEN_SIM_ILOI asks for: 0 to 4; unset is 1. Anything else
// is told on the standard error stream and counts as 1.
int simulatedIloICount(const char* text) {
    if (text == nullptr || *text == 0)
        return 1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == 0 && n >= 0 && n <= 4)
        return int(n);
    std::fprintf(stderr, "TONEHAVEN_SIM_ILOI=%s: not a number of interfaces from 0 to 4; simulating one\n", text);
    return 1;
}

// Every message a simulated device takes, as one line of hex bytes after the device's name,
// appended to the file (a run of a program checked from outside). A failed write is told once.
void recordFramesTo(sim::SimMidiDevice& device, const std::string& path) {
    device.setReceiveHook([path, name = device.name().toStdString()](const sim::Bytes& frame) {
        std::string line = name + ":";
        char hex[4];
        for (uint8_t b : frame) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            line += hex;
        }
        line += '\n';
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0)
            ::close(fd);
        static std::atomic<bool> told{false};
        if (!written && !told.exchange(true))
            std::fprintf(stderr, "TONEHAVEN_SIM_MIDI_RECORD=%s: cannot be written (%s)\n", path.c_str(),
                         std::strerror(errno));
    });
}

}  // namespace

MidiBackend& midiBackend() {
    if (MidiBackend* backend = g_backend.load(std::memory_order_acquire))
        return *backend;
    static std::once_flag once;
    std::call_once(once, [] {
        if (g_backend.load())
            return;
        const char* choice = std::getenv("TONEHAVEN_MIDI");
        if (choice && std::strcmp(choice, "sim") == 0) {
            sim::SimMidi& midi = sim::SimMidi::Install();
            // Programs run against the simulation meet the DAC on its own port, and the
            // interface on device channel 0 (up to four channels as asked).
            std::vector<std::shared_ptr<sim::SimMidiDevice>> devices{midi.addPxConv7()};
            const int interfaces = simulatedIloICount(std::getenv("TONEHAVEN_SIM_ILOI"));
            for (int channel = 0; channel < interfaces; ++channel)
                devices.push_back(midi.addIloI("Ilo I MIDI " + juce::String(channel + 1), channel));
            if (const char* record = std::getenv("TONEHAVEN_SIM_MIDI_RECORD"); record && *record)
                for (const auto& device : devices)
                    recordFramesTo(*device, record);
        } else {
            g_backend.store(&juceMidiBackend(), std::memory_order_release);
        }
    });
    return *g_backend.load(std::memory_order_acquire);
}

namespace detail {
void setMidiBackend(MidiBackend* backend) { g_backend.store(backend, std::memory_order_release); }
}  // namespace detail

}  // namespace platform
