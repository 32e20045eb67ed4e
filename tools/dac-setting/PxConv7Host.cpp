/*
 * Finds the PX-CONV-7 among the MIDI ports by name, opens its output and input, and exchanges
 * system-exclusive messages with it. A search request goes out until a valid reply arrives; that
 * reply sets isConnected and triggers a request for a dump, which carries the input and the gain.
 * Incoming messages are only queued by the input callback; a change message then has
 * handleMessages take and parse them, and the results go to MainComponent's static setters. The
 * caller opens with initialize, then calls watchConnection and searchTick regularly.
 */
#include "PxConv7Host.h"

#include <algorithm>

#include "MainComponent.h"
#include "util/MakerIds.h"
#include "util/SysExBytePair.h"

const char* const PXCONV7 = "PX-CONV-7";

namespace {

constexpr uint8_t kMfr = MakerIds::kMidiManufacturerId;
constexpr uint8_t kModel = MakerIds::kMidiModelPxConv7;
constexpr uint8_t kFunctionSearchReply = 0x50;
constexpr uint8_t kFunctionDump = 0x51;
constexpr uint8_t kFunctionParameterChange = 0x41;
constexpr uint8_t kParameterInputGain = 0x01;

// The shortest replies that hold every byte their parsers read.
constexpr int kSearchReplyLength = 18;
constexpr int kDumpLength = 11;

}  // namespace

// The requests leave out the 0xF0 and 0xF7 frame, which createSysExMessage adds; sysExHeader
// includes 0xF0 because received raw data has it.
const uint8_t PxConv7Host::SearchDeviceRequest[8] = {kMfr, 0x30, 0x00, 0x01, kModel, 0x50, 0x00, 0x55};
const uint8_t PxConv7Host::SystemInformationDumpRequest[7] = {kMfr, 0x30, 0x00, 0x01, kModel, 0x0E, 0x00};
const uint8_t PxConv7Host::sysExHeader[6] = {0xF0, kMfr, 0x30, 0x00, 0x01, kModel};

// ---- the input callback ---------------------------------------------------------------
void PxConv7MidiInputCallback::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
    const uint8_t* data = message.getRawData();
    const int size = message.getRawDataSize();
    // Bounds the queue in both message size and count; when it is full the new message is dropped
    // and the older ones stay.
    if (data == nullptr || size <= 0 || size > kBufferSize || m_queue.size() >= kMaxQueued)
        return;
    m_queue.emplace_back(data, data + size);
    // Several calls may be merged into one callback, which is why handleMessages empties the whole
    // queue each time.
    sendChangeMessage();
}

std::vector<std::vector<uint8_t>> PxConv7MidiInputCallback::takeMessages() {
    std::vector<std::vector<uint8_t>> messages;
    messages.swap(m_queue);
    return messages;
}

// ---- the host -----------------------------------------------------------------------------
PxConv7Host::PxConv7Host(platform::MidiBackend* backend) : m_backend(backend) {}

PxConv7Host::~PxConv7Host() {
    // The ports close first, so nothing can deliver into m_callback while it is being taken down.
    release();
    if (m_callback)
        m_callback->removeChangeListener(this);
    m_callback.reset();
}

void PxConv7Host::release() {
    // Destroying the manager closes the ports and waits for a delivery in progress, so the
    // queue has no writer afterwards; what it still holds came from the device now gone.
    m_midiOutput = nullptr;
    m_deviceManager.reset();
    m_inputIdentifier = {};
    if (m_callback)
        m_callback->takeMessages();
}

bool PxConv7Host::initialize() {
    if (!m_deviceManager)
        m_deviceManager = std::make_unique<platform::MidiDeviceManager>(m_backend);

    for (const juce::MidiDeviceInfo& info : m_deviceManager->getMidiOutputDevices()) {
        // Whole-word matching accepts a name with other words around it but not, say,
        // "PX-CONV-70". The first match is used.
        if (info.name.containsWholeWordIgnoreCase(PXCONV7)) {
            juce::Logger::writeToLog("Device Name is " + info.name);
            m_deviceManager->setDefaultMidiOutputDevice(info.identifier);
            m_midiOutput = m_deviceManager->getDefaultMidiOutput();
            break;
        }
    }
    if (m_midiOutput == nullptr)
        return false;

    for (const juce::MidiDeviceInfo& info : m_deviceManager->getMidiInputDevices()) {
        if (!info.name.containsWholeWordIgnoreCase(PXCONV7))
            continue;
        if (!m_callback)
            m_callback = std::make_unique<PxConv7MidiInputCallback>();
        // m_callback survives a release, so this runs again on reopening; a broadcaster holds the
        // same listener only once.
        m_callback->addChangeListener(this);
        juce::Logger::writeToLog("Device Name is " + info.name);
        m_deviceManager->setMidiInputDeviceEnabled(info.identifier, true);
        const bool enabled = m_deviceManager->isMidiInputDeviceEnabled(info.identifier);
        m_inputIdentifier = info.identifier;
        m_deviceManager->addMidiInputDeviceCallback(info.identifier, m_callback.get());
        // Sent only after the callback is attached, so that a quick reply is not missed.
        sendSysExMessage(SearchDeviceRequest, int(sizeof SearchDeviceRequest));
        m_ticksSinceSearch = 0;
        return enabled;
    }
    return false;
}

bool PxConv7Host::watchConnection() {
    // The open output counts as present while a port of its name is still listed; without an
    // output the link is torn down as well.
    if (m_deviceManager && m_midiOutput) {
        const juce::String name = m_midiOutput->getName();
        for (const juce::MidiDeviceInfo& info : m_deviceManager->getMidiOutputDevices())
            if (info.name == name)
                return true;
    }
    if (m_deviceManager) {
        if (m_callback)
            m_deviceManager->removeMidiInputDeviceCallback(m_inputIdentifier, m_callback.get());
        m_deviceManager->setMidiInputDeviceEnabled(m_inputIdentifier, false);
        isConnected = m_deviceManager->isMidiInputDeviceEnabled(m_inputIdentifier);
    }
    // After reopening, the DAC has to answer a search again before gain changes are sent.
    isConnected = false;
    release();
    return false;
}

void PxConv7Host::searchTick() {
    if (isConnected || m_midiOutput == nullptr)
        return;
    // Counting starts from the request sent by initialize, so the first repeat comes
    // kSearchRepeatTicks ticks later.
    if (++m_ticksSinceSearch >= kSearchRepeatTicks) {
        sendSysExMessage(SearchDeviceRequest, int(sizeof SearchDeviceRequest));
        m_ticksSinceSearch = 0;
    }
}

void PxConv7Host::sendSysExMessage(const uint8_t* bytes, int length) {
    if (bytes == nullptr || length < 0 || m_midiOutput == nullptr)
        return;
    m_midiOutput->sendMessageNow(juce::MidiMessage::createSysExMessage(bytes, length));
}

void PxConv7Host::sendInputGainVolume(int gainCode) {
    if (!isConnected)
        return;
    // The next five dumps leave the slider alone, so that an older level does not pull it back
    // under the user's hand; the sixth sets it again. Each new change restarts the count.
    m_updateDisable = 5;
    // A system-exclusive data byte holds at most 127, so a code such as 191 has to be spread over
    // two bytes.
    const int code = std::clamp(gainCode, 0, 255);
    const uint8_t message[9] = {kMfr, 0x30, 0x00, 0x01, kModel, kFunctionParameterChange, kParameterInputGain,
                                SysExBytePair::High(code), SysExBytePair::Low(code)};
    sendSysExMessage(message, int(sizeof message));
}

void PxConv7Host::changeListenerCallback(juce::ChangeBroadcaster*) { handleMessages(); }

void PxConv7Host::handleMessages() {
    if (!m_callback)
        return;
    std::vector<std::vector<uint8_t>> messages;
    if (m_deviceManager) {
        // Only the hand-over runs under the lock; the MIDI thread never waits for parsing.
        const juce::ScopedLock lock(m_deviceManager->getMidiCallbackLock());
        messages = m_callback->takeMessages();
    } else {
        messages = m_callback->takeMessages();  // no port is open, so nothing delivers
    }
    for (const std::vector<uint8_t>& message : messages)
        handleMessage(message.data(), int(message.size()));
}

void PxConv7Host::handleMessage(const uint8_t* message, int length) {
    if (length < 1 || message[0] != 0xF0)
        return;
    juce::Logger::writeToLog("getSysExMessageCommand OK");
    // Seven bytes are needed to reach the function byte at index 6; the comparison skips 0xF0,
    // which was checked above.
    if (length < 7 || !std::equal(sysExHeader + 1, sysExHeader + 6, message + 1))
        return;
    switch (message[6]) {
        case kFunctionDump:
            analyzeSystemInfomationDumpMessage(message, length);
            break;
        case kFunctionSearchReply:
            // Replies to repeated searches may come more than once; each valid one asks for a
            // fresh dump, and clearing m_updateDisable lets that dump set the slider.
            if (analyzeSearchDeviceMessage(message, length)) {
                isConnected = true;
                sendSysExMessage(SystemInformationDumpRequest, int(sizeof SystemInformationDumpRequest));
                m_updateDisable = 0;
            }
            break;
        default:
            break;
    }
}

bool PxConv7Host::analyzeSearchDeviceMessage(const uint8_t* message, int length) {
    // A rejected reply leaves isConnected unset, so searchTick goes on asking.
    if (message == nullptr || length < kSearchReplyLength || message[9] != 0x55)
        return false;
    const int major = SysExBytePair::Decode(message[10], message[11]);
    const int minor = SysExBytePair::Decode(message[12], message[13]);
    const int sub = SysExBytePair::Decode(message[14], message[15]);
    const char option[2] = {char(message[16]), char(message[17])};
    PxConv7::MainComponent::setFirmwareVersion(major, minor, sub, option);
    return true;
}

bool PxConv7Host::analyzeSystemInfomationDumpMessage(const uint8_t* message, int length) {
    if (message == nullptr || length < kDumpLength)
        return false;
    // The input is taken from every dump that is long enough, even while the gain is being held
    // back.
    PxConv7::MainComponent::setInputSelect(PxConv7::MainComponent::InputSelectID(message[8]));
    if (m_updateDisable > 0)
        --m_updateDisable;
    else
        PxConv7::MainComponent::setInputGain(SysExBytePair::Decode(message[9], message[10]));
    return true;
}
