/*
 * Finds the interfaces' MIDI ports, asks which device channel sits behind each output and keeps
 * the state they report. initialize opens the ports and sends a search through each held output;
 * incoming messages collect in the callback object's buffer until changeListenerCallback takes
 * them on the message thread and hands each to parse. A search reply binds an output to a channel
 * and triggers a dump request, whose answer fills in the input and gain. watchConnection closes
 * the whole link when the port list no longer matches, after which initialize has to be called
 * again.
 */
#include "IloHost.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/MakerIds.h"
#include "util/SysExBytePair.h"

namespace {

constexpr uint8_t kMfr = MakerIds::kMidiManufacturerId;
constexpr uint8_t kModel = MakerIds::kMidiModelIloI;
constexpr uint8_t kAllDevices = 0x7F;
constexpr uint8_t kFunctionSearch = 0x50;
constexpr uint8_t kFunctionSearchReply = 0x50;
constexpr uint8_t kFunctionDump = 0x51;
constexpr uint8_t kFunctionDumpRequest = 0x01;
constexpr uint8_t kFunctionParameterChange = 0x41;
constexpr uint8_t kParameterInputGain = 0x01;

// Channel 2 gives 0x32. Callers check the channel against kNumChannels first, which keeps the
// result a valid 7-bit data byte.
uint8_t channelByte(uint8_t channel) { return uint8_t(0x30 + channel); }

}  // namespace

// ---- the input callback ---------------------------------------------------------------
void IloMidiInputCallback::handleIncomingMidiMessage(const juce::String& source, const juce::MidiMessage& message) {
    // This test ignores case, unlike isDeviceName, which chooses the ports to open.
    if (!source.startsWithIgnoreCase(IloHost::OFFCIAL_DEVICE_NAME))
        return;
    // MidiBuffer stores positions as int, so the stamp is limited to the int range before the
    // cast; a cast from a double outside it would be undefined.
    const double stamp = juce::jlimit(0.0, double(std::numeric_limits<int>::max()), message.getTimeStamp());
    buffer.addEvent(message, int(stamp));
    // Change messages are asynchronous and coalesced: several MIDI messages may lead to one
    // callback, which is why the host loops over the whole buffer.
    sendChangeMessage();
}

// ---- the host -----------------------------------------------------------------------------
IloHost::IloHost(platform::MidiBackend* backend) : m_backend(backend) {}

// The manager goes first because its open inputs hold a pointer to the callback object; only once
// they are closed can that object be destroyed.
IloHost::~IloHost() {
    releaseManager();
    if (m_callback)
        m_callback->removeChangeListener(this);
    m_callback.reset();
}

platform::MidiBackend& IloHost::backend() const { return m_backend ? *m_backend : platform::midiBackend(); }

// 0.0 dB gives 191, -95.0 gives 1 and 30.0 gives 251. The page turns a code back into a level with
// code × 0.5 - 95.5, so half-dB steps survive the round trip.
int IloHost::gainCodeOf(double level) { return int(float(level) * 2.0f + 191.0f); }

void IloHost::releaseManager() {
    // Closing the inputs waits for a delivery in progress, so afterwards nothing writes the
    // buffer; what it still holds came through ports that are gone and is dropped, so a
    // change message handled later finds nothing to route through a released table.
    m_manager.reset();
    if (m_callback)
        m_callback->buffer.clear();
}

int IloHost::initialize() {
    const juce::Array<juce::MidiDeviceInfo> outputs = backend().getAvailableDevices(false);
    if (!m_manager)
        m_manager = std::make_unique<Ilo::MidiManager>(m_backend);
    else
        m_manager->clearMidiOutputs();  // a repeated call must not hold each port twice

    for (int i = 0; i < outputs.size(); ++i) {
        if (!isDeviceName(outputs[i].name))
            continue;
        juce::Logger::writeToLog("Output Device Name is " + outputs[i].name);
        // The index handed over is the place in the full device list, not among the matching
        // ports, so it can differ from the table position the search uses below.
        m_manager->setMidiOutput(i, outputs[i].name);
    }

    const juce::Array<juce::MidiDeviceInfo> inputs = backend().getAvailableDevices(true);
    int result = -1;
    for (int j = 0; j < inputs.size(); ++j) {
        const juce::String& name = inputs[j].name;
        if (!isDeviceName(name))
            continue;
        if (!m_callback)
            m_callback = std::make_unique<IloMidiInputCallback>();
        // JUCE adds a listener only once, so repeating this for each input and on later calls
        // doesn't multiply the callbacks.
        m_callback->addChangeListener(this);
        m_manager->setMidiInputEnabled(name, j, true);
        const bool enabled = m_manager->isMidiInputEnabled(name, j);
        juce::Logger::writeToLog("Index" + juce::String(j) + "Input Device Name is " + name);
        // One input that can't be enabled makes the whole call fail, even after earlier ones
        // succeeded. The searches below are still sent.
        if (!enabled) {
            result = -1;
            break;
        }
        m_manager->addMidiInputCallback(name, j, m_callback.get());
        result = 0;
    }

    for (int p = 0; p < m_manager->getNumMidiOutputs(); ++p) {
        // The tag carries the table position in its low four bits: position 2 is sent as 0x32.
        // createSysExMessage adds the framing F0 and F7, so the body leaves them out.
        const uint8_t search[] = {kMfr, kAllDevices, 0x00, 0x01, kModel, kFunctionSearch, 0x00, uint8_t(0x30 + (p & 0x0F))};
        sendSysEx(m_manager->getMidiOutputDeviceOfIndex(p), search, int(sizeof search));
    }
    return result;
}

int IloHost::watchConnection() {
    if (!m_manager)
        return -1;
    const int count = m_manager->getNumMidiOutputs();
    if (count == 0)
        return -1;
    // The held ports must be found again in the list, in table order, and no further port
    // may follow whose name starts with the last one's.
    int cursor = 0, matches = 0;
    for (const juce::MidiDeviceInfo& info : backend().getAvailableDevices(false)) {
        // With "Ilo I" held alone, a newly listed "Ilo I 2" also starts with that name, so matches
        // becomes 2 against a count of 1 and the link is closed. The cursor stops at the last
        // entry, which keeps the table lookup in range.
        if (info.name.startsWith(m_manager->getMidiOutputInfo(cursor).name)) {
            ++matches;
            if (matches < count)
                ++cursor;
        }
    }
    if (matches == count)
        return 0;
    // Deliveries are cut off and the inputs disabled before the manager is destroyed.
    m_manager->removeAllMidiInputCallbacks();
    m_manager->disableAllMidiInputs();
    releaseManager();
    return -1;
}

void IloHost::sendSysEx(platform::MidiOutputPort* device, const uint8_t* body, int length) {
    // Callers pass the result of a port lookup straight in, so a null port simply means nothing is
    // sent.
    if (device == nullptr)
        return;
    device->sendMessageNow(juce::MidiMessage::createSysExMessage(body, length));
}

void IloHost::sendSystemInformationDumpRequest(uint8_t channel) {
    // Only a device channel has a channel byte; the unbound mark must never match.
    if (!m_manager || channel >= kNumChannels)
        return;
    const uint8_t request[] = {kMfr, channelByte(channel), 0x00, 0x01, kModel, kFunctionDumpRequest, 0x00};
    sendSysEx(m_manager->getMidiOutputDevice(channel), request, int(sizeof request));
}

void IloHost::sendInputGainVolume(int gainCode, uint8_t channel) {
    if (!m_manager || channel >= kNumChannels || !deviceState[channel].isRightDevice)
        return;
    const int code = gainCode & 0xFF;
    // A SysEx data byte holds only seven bits, so a code up to 255 travels as two bytes, the high
    // part first.
    const uint8_t message[] = {kMfr, channelByte(channel), 0x00, 0x01, kModel, kFunctionParameterChange,
                               kParameterInputGain, SysExBytePair::High(code), SysExBytePair::Low(code)};
    sendSysEx(m_manager->getMidiOutputDevice(channel), message, int(sizeof message));
}

// Reading also marks the value as seen, so the page applies each report once. A channel out of
// range gives 0, which is also a valid input id.
int IloHost::getCurrentInputId(uint8_t channel) {
    if (channel >= kNumChannels)
        return 0;
    deviceState[channel].isInputSelectUpdated = false;
    return deviceState[channel].currentInput;
}

int IloHost::getCurrentInputGain(uint8_t channel) {
    if (channel >= kNumChannels)
        return 0;
    deviceState[channel].isInputGainUpdated = false;
    return deviceState[channel].currentInputGain;
}

// For a channel out of range the caller's version is left untouched.
void IloHost::getFirmwareVersion(uint8_t channel, FirmwareVersion& version) {
    if (channel >= kNumChannels)
        return;
    deviceState[channel].isFirmwareVersionUpdated = false;
    version = deviceState[channel].firmwareVersion;
}

void IloHost::changeListenerCallback(juce::ChangeBroadcaster*) {
    if (!m_callback)
        return;
    juce::MidiBuffer events;
    if (!m_manager) {
        // No input is open, so nothing writes the buffer; what came before the release is
        // dropped with it.
        m_callback->buffer.clear();
        return;
    }
    {
        // Only the hand-over runs under the lock; the MIDI thread never waits for parsing.
        const juce::ScopedLock lock(m_manager->getLock());
        m_callback->swapBuffer(events);
    }
    for (const juce::MidiMessageMetadata event : events)
        parse(event.data, event.numBytes);
    events.clear();
}

// Copies at most kParseBufferSize bytes and checks the header before any field is used. The first
// length test covers indexes 0 to 5 and the second covers the function byte at 6; the device byte
// at 2 is left to the analysers.
void IloHost::parse(const uint8_t* event, int size) {
    uint8_t message[kParseBufferSize];
    const int length = std::min(size, kParseBufferSize);
    if (event == nullptr || length <= 5)
        return;
    std::memcpy(message, event, size_t(length));
    if (message[0] != 0xF0)
        return;
    juce::Logger::writeToLog("getSysExMessageCommand OK");
    if (message[1] != kMfr || message[3] != 0x00 || message[4] != 0x01 || message[5] != kModel || length < 7)
        return;
    switch (message[6]) {
        case kFunctionDump:
            // The length test stays here because the analysers get only a pointer and can't check
            // it themselves.
            if (length >= kDumpLength)
                analyzeSystemInformationDump(message);
            break;
        case kFunctionSearchReply:
            if (length >= kSearchReplyLength)
                analyzeSearchReply(message);
            break;
        default:
            break;
    }
}

void IloHost::analyzeSystemInformationDump(const uint8_t* message) {
    // The low four bits can name channels 0 to 15, but there are only kNumChannels states, hence
    // the range test.
    const int channel = message[2] & 0x0F;
    if (channel >= kNumChannels)
        return;
    DeviceState& state = deviceState[channel];
    state.currentInput = message[8];
    state.currentInputGain = SysExBytePair::Decode(message[9], message[10]);
    state.isInputSelectUpdated = true;
    state.isInputGainUpdated = true;
}

// Tag 0x31 with device byte 0x32 binds the output at table position 1 to channel 2. A tag outside
// 0x30 to 0x3F, or a position beyond the table, is ignored. m_manager is set here because
// changeListenerCallback returns before parsing without one.
void IloHost::analyzeSearchReply(const uint8_t* message) {
    const int tag = message[9];
    const int position = tag & 0x0F;
    const int channel = message[2] & 0x0F;
    if ((tag & 0xF0) != 0x30 || position >= m_manager->getNumMidiOutputs() || channel >= kNumChannels)
        return;
    m_manager->getMidiOutputInfo(position).channel = uint8_t(channel);
    DeviceState& state = deviceState[channel];
    state.firmwareVersion.major = uint8_t(SysExBytePair::Decode(message[10], message[11]));
    state.firmwareVersion.minor = uint8_t(SysExBytePair::Decode(message[12], message[13]));
    state.firmwareVersion.sub = uint8_t(SysExBytePair::Decode(message[14], message[15]));
    state.firmwareVersion.option[0] = char(message[16]);
    state.firmwareVersion.option[1] = char(message[17]);
    state.isFirmwareVersionUpdated = true;
    state.isRightDevice = true;
    // This comes last because the request looks up its port by channel, and that binding was made
    // only above.
    sendSystemInformationDumpRequest(uint8_t(channel));
}
