#include "SimMidi.h"

#include <algorithm>

#include "util/MakerIds.h"
#include "util/SysExBytePair.h"

namespace platform::sim {

namespace {

juce::MidiMessage toMessage(const Bytes& bytes) {
    return juce::MidiMessage(bytes.data(), int(bytes.size()));
}

// The header of the DAC's frames: F0, maker, format, model identifier, model byte.
Bytes header() {
    return {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01, MakerIds::kMidiModelPxConv7};
}

// The Ilo I's header: F0, maker, channel byte, format, model identifier, model byte.
Bytes iloHeader(uint8_t channelByte) {
    return {0xF0, MakerIds::kMidiManufacturerId, channelByte, 0x00, 0x01, MakerIds::kMidiModelIloI};
}

}  // namespace

// ---- ports --------------------------------------------------------------------------
class SimOutputPort : public MidiOutputPort {
public:
    explicit SimOutputPort(std::shared_ptr<SimMidiDevice> device)
        : m_device(device), m_info(device->name(), device->outputIdentifier()) {}
    juce::MidiDeviceInfo getDeviceInfo() const override { return m_info; }
    bool sendMessageNow(const juce::MidiMessage& message) override {
        auto device = m_device.lock();
        if (!device)
            return false;
        const uint8_t* data = message.getRawData();
        const Bytes frame(data, data + message.getRawDataSize());
        if (!device->take(frame))
            return false;
        std::function<void(const Bytes&)> hook;
        {
            std::lock_guard<std::mutex> lock(device->m_mutex);
            hook = device->m_receiveHook;
        }
        if (hook)
            hook(frame);
        device->received(frame);
        return true;
    }
    bool isAlive() const override {
        auto device = m_device.lock();
        return device && device->plugged();
    }

private:
    std::weak_ptr<SimMidiDevice> m_device;
    juce::MidiDeviceInfo m_info;
};

class SimInputPort : public MidiInputPort {
public:
    explicit SimInputPort(juce::MidiDeviceInfo info) : m_info(std::move(info)) {}
    ~SimInputPort() override { SimMidi::instance().closeInput(this); }
    juce::MidiDeviceInfo getDeviceInfo() const override { return m_info; }

private:
    juce::MidiDeviceInfo m_info;
};

// ---- devices ------------------------------------------------------------------------
std::vector<Bytes> SimMidiDevice::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void SimMidiDevice::clearFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
}

void SimMidiDevice::send(Bytes bytes) {
    if (plugged())
        SimMidi::instance().queue(m_inputIdentifier, std::move(bytes));
}

void SimMidiDevice::unplug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = false;
}

void SimMidiDevice::replug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = true;
}

void SimMidiDevice::setReceiveHook(std::function<void(const Bytes&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiveHook = std::move(hook);
}

bool SimMidiDevice::plugged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

bool SimMidiDevice::take(const Bytes& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return false;
    m_frames.push_back(frame);
    return true;
}

int SimPxConv7::input() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_input;
}

int SimPxConv7::gain() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gain;
}

int SimPxConv7::recordingStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void SimPxConv7::setInput(int input) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input = input & 0x7F;
}

void SimPxConv7::setGain(int gain) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gain = std::clamp(gain, 0, 255);
}

void SimPxConv7::setAnswering(bool answering) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answering = answering;
}

void SimPxConv7::setFirmware(int major, int minor, int sub, char first, char second) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version[0] = major & 0xFF;
    m_version[1] = minor & 0xFF;
    m_version[2] = sub & 0xFF;
    m_option[0] = first;
    m_option[1] = second;
}

Bytes SimPxConv7::SearchReply() { return SimPxConv7().searchReplyLocked(); }

Bytes SimPxConv7::searchReply() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return searchReplyLocked();
}

Bytes SimPxConv7::searchReplyLocked() const {
    // 55 again at 9, then the version as three byte pairs and the two suffix characters.
    Bytes reply = header();
    reply.insert(reply.end(), {0x50, 0x00, 0x00, 0x55});
    for (int v : m_version)
        reply.insert(reply.end(), {SysExBytePair::High(v), SysExBytePair::Low(v)});
    reply.insert(reply.end(), {uint8_t(m_option[0] & 0x7F), uint8_t(m_option[1] & 0x7F), 0xF7});
    return reply;
}

Bytes SimPxConv7::dumpReply() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return dumpReplyLocked();
}

Bytes SimPxConv7::dumpReplyLocked() const {
    Bytes reply = header();
    reply.insert(reply.end(), {0x51, 0x00, uint8_t(m_input), SysExBytePair::High(m_gain), SysExBytePair::Low(m_gain), 0xF7});
    return reply;
}

void SimPxConv7::sendMalformedBurst() {
    const Bytes full = dumpReply();
    const Bytes burst[] = {
        {0xF0, 0xF7},                                                  // empty SysEx
        {0xF0, MakerIds::kMidiManufacturerId},                         // cut after the maker
        {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01},       // cut before the model
        {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01, 0x51, 0xF7},           // no function
        {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01, 0x51, 0x51, 0x00, 0xF7},  // dump cut short
        Bytes(full.begin(), full.begin() + 10),                        // dump without its last byte
        {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01, 0x51, 0x50, 0x00, 0xF7},  // search reply cut short
        {0xF0, 0x43, 0x30, 0x00, 0x01, 0x51, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7},  // another maker
        {0xF0, MakerIds::kMidiManufacturerId, 0x31, 0x00, 0x01, 0x51, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7},
        {0x90, 0x40, 0x7F},                                            // a note
        {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01, 0x52, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7},  // Ilo I
    };
    for (const Bytes& frame : burst)
        send(frame);
}

void SimPxConv7::received(const Bytes& frame) {
    Bytes reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Bytes h = header();
        if (frame.size() < h.size() + 2 || !std::equal(h.begin(), h.end(), frame.begin()) || frame.back() != 0xF7)
            return;
        const Bytes body(frame.begin() + long(h.size()), frame.end() - 1);  // function and data
        if (body == Bytes{0x50, 0x00, 0x55}) {
            if (m_answering)
                reply = searchReplyLocked();
        } else if (body == Bytes{0x0E, 0x00}) {
            if (m_answering)
                reply = dumpReplyLocked();
        } else if (body.size() == 4 && body[0] == 0x41) {
            if (body[1] == 0x00)
                m_input = body[3];
            else if (body[1] == 0x01)
                m_gain = ((body[2] & 1) << 7) | (body[3] & 0x7F);
            else if (body[1] == 0x02)
                m_status = body[3];
        }
    }
    if (!reply.empty())
        send(std::move(reply));
}

// ---- Ilo I ------------------------------------------------------------------------------
int SimIloI::channel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channel;
}

void SimIloI::setChannel(int channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channel = std::clamp(channel, 0, 3);
}

int SimIloI::input() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_input;
}

int SimIloI::gain() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gain;
}

void SimIloI::setInput(int input) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input = input & 0x7F;
}

void SimIloI::setGain(int gain) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gain = std::clamp(gain, 0, 255);
}

void SimIloI::setFirmware(int major, int minor, int sub, char first, char second) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version[0] = major & 0xFF;
    m_version[1] = minor & 0xFF;
    m_version[2] = sub & 0xFF;
    m_option[0] = first;
    m_option[1] = second;
}

void SimIloI::setAnswering(bool answering) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answering = answering;
}

void SimIloI::dropReplies(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drops = std::max(0, count);
}

Bytes SimIloI::searchReply(uint8_t tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return searchReplyLocked(tag);
}

Bytes SimIloI::searchReplyLocked(uint8_t tag) const {
    // Two unread bytes at 7 and 8, the tag at 9, the version as three byte pairs and the two
    // option characters.
    Bytes reply = iloHeader(uint8_t(0x30 + m_channel));
    reply.insert(reply.end(), {0x50, 0x00, 0x00, tag});
    for (int v : m_version)
        reply.insert(reply.end(), {SysExBytePair::High(v), SysExBytePair::Low(v)});
    reply.insert(reply.end(), {uint8_t(m_option[0] & 0x7F), uint8_t(m_option[1] & 0x7F), 0xF7});
    return reply;
}

Bytes SimIloI::dumpReply() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return dumpReplyLocked();
}

Bytes SimIloI::dumpReplyLocked() const {
    Bytes reply = iloHeader(uint8_t(0x30 + m_channel));
    reply.insert(reply.end(), {0x51, 0x00, uint8_t(m_input), SysExBytePair::High(m_gain), SysExBytePair::Low(m_gain), 0xF7});
    return reply;
}

void SimIloI::sendMalformedBurst() {
    const Bytes dump = dumpReply();
    const Bytes search = searchReply(0x30);
    const uint8_t c = uint8_t(0x30 + channel());
    const uint8_t m = MakerIds::kMidiManufacturerId, mm = MakerIds::kMidiModelIloI;
    const Bytes burst[] = {
        {0xF0},                                            // a lone F0
        {0xF0, 0xF7},                                      // empty SysEx
        {0xF0, m, c, 0x00, 0x01},                          // cut before the model
        {0xF0, m, c, 0x00, 0x01, mm, 0xF7},                // no function
        {0xF0, m, c, 0x00, 0x01, mm, 0x51, 0x00, 0xF7},    // dump cut short
        Bytes(dump.begin(), dump.begin() + 10),            // dump without its last bytes
        Bytes(search.begin(), search.begin() + 12),        // search reply cut short
        Bytes(search.begin(), search.begin() + 17),        // search reply one byte short
        {0xF0, 0x43, c, 0x00, 0x01, mm, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7},                  // another maker
        {0xF0, m, 0x34, 0x00, 0x01, mm, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7},                  // channel 4
        {0xF0, m, c, 0x00, 0x01, MakerIds::kMidiModelPxConv7, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7},  // the DAC
        {0x90, 0x40, 0x7F},                                // a note
    };
    for (const Bytes& frame : burst)
        send(frame);
}

void SimIloI::received(const Bytes& frame) {
    Bytes reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame.size() < 9 || frame.front() != 0xF0 || frame.back() != 0xF7 || frame[1] != MakerIds::kMidiManufacturerId ||
            frame[3] != 0x00 || frame[4] != 0x01 || frame[5] != MakerIds::kMidiModelIloI)
            return;
        const uint8_t channelByte = frame[2];
        const Bytes body(frame.begin() + 6, frame.end() - 1);  // function and data
        const bool mine = channelByte == 0x30 + m_channel;
        bool answer = false;
        if (channelByte == 0x7F && body.size() == 3 && body[0] == 0x50 && body[1] == 0x00) {
            answer = true;
            reply = searchReplyLocked(body[2]);
        } else if (mine && body == Bytes{0x01, 0x00}) {
            answer = true;
            reply = dumpReplyLocked();
        } else if (mine && body.size() == 4 && body[0] == 0x41 && body[1] == 0x01) {
            m_gain = SysExBytePair::Decode(body[2], body[3]);
        }
        if (answer && (!m_answering || m_drops > 0)) {
            if (m_drops > 0)
                --m_drops;
            reply.clear();
        }
    }
    if (!reply.empty())
        send(std::move(reply));
}

// ---- the simulation -----------------------------------------------------------------
SimMidi& SimMidi::instance() {
    static SimMidi* midi = new SimMidi;  // lives until the process ends: its thread may still wait
    return *midi;
}

SimMidi& SimMidi::Install() {
    SimMidi& midi = instance();
    detail::setMidiBackend(&midi);
    return midi;
}

void SimMidi::reset() {
    std::vector<std::shared_ptr<SimMidiDevice>> devices;
    std::unique_lock<std::mutex> lock(m_mutex);
    devices.swap(m_devices);
    m_queue.clear();
    m_listingHook = nullptr;
    m_changed.wait(lock, [&] { return m_delivering == nullptr; });
}

template <class D>
std::shared_ptr<D> SimMidi::add(const juce::String& name) {
    auto device = std::make_shared<D>();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int id = m_nextId++;
    device->m_name = name;
    device->m_inputIdentifier = "sim-" + juce::String(id) + "-in";
    device->m_outputIdentifier = "sim-" + juce::String(id) + "-out";
    m_devices.push_back(device);
    return device;
}

std::shared_ptr<SimMidiDevice> SimMidi::addDevice(const juce::String& name) { return add<SimMidiDevice>(name); }

std::shared_ptr<SimPxConv7> SimMidi::addPxConv7(const juce::String& name) { return add<SimPxConv7>(name); }

std::shared_ptr<SimIloI> SimMidi::addIloI(const juce::String& name, int channel) {
    auto device = add<SimIloI>(name);
    device->setChannel(channel);
    return device;
}

void SimMidi::removeDevice(const std::shared_ptr<SimMidiDevice>& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

void SimMidi::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_queue.empty() && m_delivering == nullptr; });
}

void SimMidi::setListingHook(std::function<void(bool input)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listingHook = std::move(hook);
}

juce::Array<juce::MidiDeviceInfo> SimMidi::getAvailableDevices(bool input) {
    juce::Array<juce::MidiDeviceInfo> list;
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& d : m_devices)
            if (d->plugged())
                list.add({d->name(), input ? d->inputIdentifier() : d->outputIdentifier()});
        hook = m_listingHook;
    }
    if (hook)
        hook(input);
    return list;
}

std::unique_ptr<MidiOutputPort> SimMidi::openOutput(const juce::String& identifier) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& d : m_devices)
        if (d->outputIdentifier() == identifier && d->plugged())
            return std::make_unique<SimOutputPort>(d);
    return nullptr;
}

std::unique_ptr<MidiInputPort> SimMidi::openInput(const juce::String& identifier, Receiver receiver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& d : m_devices) {
        if (d->inputIdentifier() != identifier || !d->plugged())
            continue;
        auto port = std::make_unique<SimInputPort>(juce::MidiDeviceInfo(d->name(), identifier));
        m_inputs.push_back({port.get(), identifier, std::move(receiver)});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        return port;
    }
    return nullptr;
}

void SimMidi::queue(const juce::String& identifier, Bytes bytes) {
    if (bytes.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back({identifier, std::move(bytes)});
    m_changed.notify_all();
}

void SimMidi::closeInput(const void* port) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inputs.erase(std::remove_if(m_inputs.begin(), m_inputs.end(), [&](const OpenInput& i) { return i.port == port; }),
                   m_inputs.end());
    m_changed.wait(lock, [&] { return m_delivering != port; });
}

void SimMidi::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return !m_queue.empty(); });
        Delivery delivery = std::move(m_queue.front());
        m_queue.pop_front();
        // Every input open on the device's port gets the message, one after the other.
        std::vector<const void*> ports;
        for (const OpenInput& i : m_inputs)
            if (i.identifier == delivery.identifier)
                ports.push_back(i.port);
        const juce::MidiMessage message = toMessage(delivery.bytes);
        for (const void* port : ports) {
            auto it = std::find_if(m_inputs.begin(), m_inputs.end(), [&](const OpenInput& i) { return i.port == port; });
            if (it == m_inputs.end())
                continue;  // closed meanwhile
            Receiver receiver = it->receiver;
            m_delivering = port;
            lock.unlock();
            receiver(message);
            lock.lock();
            m_delivering = nullptr;
            m_changed.notify_all();
        }
        m_changed.notify_all();
    }
}

}  // namespace platform::sim
