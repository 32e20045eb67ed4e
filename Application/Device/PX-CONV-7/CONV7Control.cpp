#include "CONV7Control.h"

#include <algorithm>

#include "MasterVolumeParameter.h"
#include "RecSettingParameter.h"
#include "util/MakerIds.h"
#include "util/SysExBytePair.h"

const char* const PXCONV7 = "PX-CONV-7";

namespace {

constexpr uint8_t kMfr = MakerIds::kMidiManufacturerId;
constexpr uint8_t kModel = MakerIds::kMidiModelPxConv7;
constexpr const char* kInputIndexKey = "PXCONV7InputIndex";

constexpr uint8_t kFunctionParameterChange = 0x41;
constexpr uint8_t kFunctionSearchReply = 0x50;
constexpr uint8_t kFunctionDump = 0x51;
constexpr uint8_t kParameterInput = 0x00;
constexpr uint8_t kParameterGain = 0x01;
constexpr uint8_t kParameterRecordingStatus = 0x02;

}  // namespace

const uint8_t CONV7Control::SearchDeviceRequest[8] = {kMfr, 0x30, 0x00, 0x01, kModel, 0x50, 0x00, 0x55};
const uint8_t CONV7Control::SystemInformationDumpRequest[7] = {kMfr, 0x30, 0x00, 0x01, kModel, 0x0E, 0x00};

std::atomic<bool> CONV7Control::m_isRightDevice{false};
std::atomic<bool> CONV7Control::m_needToSendSystemInformationDumpRequest{false};
std::atomic<int32_t> CONV7Control::m_currentInput{0};
std::atomic<int32_t> CONV7Control::m_currentInputGain{0};
std::atomic<bool> CONV7Control::m_isInputSelectUpdated{false};
std::atomic<bool> CONV7Control::m_isInputGainUpdated{false};

void CONV7MidiInputCallback::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
    CONV7Control::process(message);
}

CONV7Control::CONV7Control() { m_preferences.Open(MakerIds::PreferenceDomain("Tonehaven").c_str()); }

CONV7Control::~CONV7Control() {
    stopTimer();
    m_preferences.WriteInteger(kInputIndexKey, m_currentInput.load());
    sendInputSelect(0);
    // The callback outlives the control (the framework deletes it at shutdown): it must not
    // stay registered with a manager that may outlive it too.
    if (m_deviceManager && m_midiInputCallback)
        m_deviceManager->removeMidiInputDeviceCallback(m_midiInputIdentifier, m_midiInputCallback);
    m_deviceManager = nullptr;
}

void CONV7Control::ResetSharedState() {
    m_isRightDevice = false;
    m_needToSendSystemInformationDumpRequest = false;
    m_currentInput = 0;
    m_currentInputGain = 0;
    m_isInputSelectUpdated = false;
    m_isInputGainUpdated = false;
}

bool CONV7Control::initialize(platform::MidiDeviceManager* deviceManager) {
    if (!isTimerRunning())
        startTimer(1000);
    if (deviceManager != nullptr)
        m_deviceManager = deviceManager;
    else if (m_deviceManager == nullptr)
        return false;

    bool outputFound = false;
    for (const juce::MidiDeviceInfo& info : m_deviceManager->getMidiOutputDevices()) {
        if (info.name.containsWholeWordIgnoreCase(PXCONV7)) {
            m_deviceManager->setDefaultMidiOutputDevice(info.identifier);
            m_midiOutput = m_deviceManager->getDefaultMidiOutput();
            outputFound = true;
            break;
        }
    }
    if (m_midiOutput == nullptr) {
        m_isConnected = false;
        return false;
    }

    bool inputFound = false;
    for (const juce::MidiDeviceInfo& info : m_deviceManager->getMidiInputDevices()) {
        if (!info.name.containsWholeWordIgnoreCase(PXCONV7))
            continue;
        if (m_midiInputCallback == nullptr)
            m_midiInputCallback = new CONV7MidiInputCallback;
        m_midiInputIdentifier = info.identifier;
        m_deviceManager->setMidiInputDeviceEnabled(info.identifier, true);
        m_isConnected = m_deviceManager->isMidiInputDeviceEnabled(info.identifier);
        m_deviceManager->addMidiInputDeviceCallback(info.identifier, m_midiInputCallback);
        sendFrame(SearchDeviceRequest, int(sizeof SearchDeviceRequest));
        inputFound = true;
        break;
    }
    if (!inputFound)
        m_isConnected = outputFound;

    if (m_isConnected) {
        const int inputIndex = m_preferences.ReadInteger(kInputIndexKey, 0);
        if (inputIndex != m_currentInput.load())
            sendInputSelect(inputIndex);
    }
    return m_isConnected;
}

void CONV7Control::timerCallback() {
    if (m_deviceManager != nullptr) {
        // The flags are read and cleared under the lock the input callback runs in; the
        // modules are told after it is released.
        bool gainUpdated = false, inputUpdated = false;
        int gain = 0, input = 0;
        {
            const juce::ScopedLock lock(m_deviceManager->getMidiCallbackLock());
            gainUpdated = m_isInputGainUpdated.exchange(false);
            gain = m_currentInputGain.load();
        }
        if (gainUpdated)
            MasterVolumeParameter::updateInputGainValue(gain);
        {
            const juce::ScopedLock lock(m_deviceManager->getMidiCallbackLock());
            inputUpdated = m_isInputSelectUpdated.exchange(false);
            input = m_currentInput.load();
        }
        if (inputUpdated)
            RecSettingParameter::updateInputType(input);
    }

    sendSystemInformationDumpRequest();

    if (!m_isConnected) {
        initialize(nullptr);
        return;
    }
    if (!m_isRightDevice) {
        // A DAC that did not answer the search yet (still starting, or busy) is asked again at
        // every tick while its ports are there; nothing else goes to it until it answers.
        if (watchConnection())
            sendFrame(SearchDeviceRequest, int(sizeof SearchDeviceRequest));
        return;
    }
    if (!watchConnection())
        return;
    m_needToSendSystemInformationDumpRequest = true;
}

bool CONV7Control::watchConnection() {
    if (m_deviceManager == nullptr) {
        m_isConnected = false;
        return false;
    }
    if (platform::MidiOutputPort* output = m_deviceManager->getDefaultMidiOutput()) {
        const juce::String name = output->getName();
        for (const juce::MidiDeviceInfo& info : m_deviceManager->getMidiOutputDevices()) {
            if (info.name == name) {
                m_isConnected = true;
                return true;
            }
        }
    }
    m_deviceManager->removeMidiInputDeviceCallback(m_midiInputIdentifier, m_midiInputCallback);
    m_deviceManager->setMidiInputDeviceEnabled(m_midiInputIdentifier, false);
    m_isRightDevice = false;
    m_isConnected = false;
    return false;
}

void CONV7Control::sendSystemInformationDumpRequest() {
    if (m_deviceManager == nullptr)
        return;
    const juce::ScopedLock lock(m_deviceManager->getMidiCallbackLock());
    if (m_needToSendSystemInformationDumpRequest && m_midiOutput != nullptr)
        sendFrame(SystemInformationDumpRequest, int(sizeof SystemInformationDumpRequest));
}

void CONV7Control::sendInputSelect(int inputIndex) {
    if (m_isRightDevice)
        sendParameterChange(kParameterInput, 0x00, uint8_t(inputIndex));
}

void CONV7Control::sendInputGainVolume(int gainCode) {
    if (!m_isRightDevice)
        return;
    // The DAC takes an 8-bit code; a larger one would otherwise wrap to a low gain.
    const int code = std::clamp(gainCode, 0, 255);
    sendParameterChange(kParameterGain, SysExBytePair::High(code), SysExBytePair::Low(code));
    // The reply to a dump requested now could still carry the old gain.
    m_needToSendSystemInformationDumpRequest = false;
}

void CONV7Control::sendRecordingStatus(int status) {
    if (m_isRightDevice)
        sendParameterChange(kParameterRecordingStatus, 0x00, uint8_t(status));
}

void CONV7Control::sendParameterChange(uint8_t parameter, uint8_t high, uint8_t low) {
    const uint8_t frame[9] = {kMfr, 0x30, 0x00, 0x01, kModel, kFunctionParameterChange, parameter, high, low};
    sendFrame(frame, int(sizeof frame));
}

void CONV7Control::sendFrame(const uint8_t* bytes, int size) {
    if (m_midiOutput != nullptr)
        m_midiOutput->sendMessageNow(juce::MidiMessage::createSysExMessage(bytes, size));
}

void CONV7Control::process(const juce::MidiMessage& message) {
    const uint8_t* data = message.getRawData();
    int size = message.getRawDataSize();
    if (data == nullptr || size < 1 || data[0] != 0xF0)
        return;
    if (data[size - 1] == 0xF7)
        --size;  // the bytes counted are those before the end mark
    // A frame too short for what a reply needs is ignored rather than read past its end.
    if (size < 6 || data[1] != kMfr || data[2] != 0x30 || data[3] != 0x00 || data[4] != 0x01)
        return;
    int function = data[5];
    if (data[5] == kModel) {
        if (size < 7)
            return;
        function = data[6];
    }
    if (function == kFunctionDump) {
        if (size < 11)
            return;
        const int input = data[8];
        const int gain = SysExBytePair::Decode(data[9], data[10]);
        if (input != m_currentInput.load()) {
            m_currentInput = input;
            m_isInputSelectUpdated = true;
        }
        if (gain != m_currentInputGain.load()) {
            m_currentInputGain = gain;
            m_isInputGainUpdated = true;
        }
    } else if (function == kFunctionSearchReply) {
        if (size < 10)
            return;
        if (data[9] == 0x55) {
            m_isRightDevice = true;
            m_needToSendSystemInformationDumpRequest = true;
        }
    }
}

CONV7Control* Conv7ControlSingleton::m_pInstance = nullptr;

CONV7Control* Conv7ControlSingleton::GetInstance() {
    if (m_pInstance == nullptr)
        m_pInstance = new CONV7Control;
    return m_pInstance;
}

void Conv7ControlSingleton::DestroyInstance() {
    delete m_pInstance;
    m_pInstance = nullptr;
}
