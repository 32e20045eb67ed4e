#include "THAudioDeviceManager.h"

#include <cstring>

#include "AudioRefreshParameters.h"
#include "CONV7Control.h"
#include "MacUtil.h"
#include "TJEResource.h"
#include "application/THHost.h"
#include "gfc/GfcPreferences.h"
#include "util/TextUtil.h"
#include "util/MakerIds.h"

CTHAudioDeviceManager* CTHAudioDeviceManager::_singletonInstance = nullptr;

namespace {

bool IsDsdRate(double rate) { return rate >= CTHAudioDeviceManager::kDsdRate; }

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The first offered value not below the wanted one, else the last offered.
template <class T>
T SnapUp(const juce::Array<T>& offered, T wanted) {
    for (const T value : offered)
        if (!(value < wanted))
            return value;
    return offered.getLast();
}

juce::BigInteger PairBits(int pair) {
    juce::BigInteger bits;
    bits.setRange(2 * pair, 2, true);
    return bits;
}

juce::StringArray PairNames(const juce::StringArray& channels) {
    juce::StringArray pairs;
    for (int i = 0; i < channels.size() / 2; ++i)
        pairs.add(channels[2 * i] + "/" + channels[2 * i + 1]);
    return pairs;
}

juce::String ReadText(const CGfcPreferences& preferences, const char* key) {
    const platform::SystemStringPtr text = preferences.ReadString(key);
    return text ? juce::String::fromUTF8(text->utf8().c_str()) : juce::String();
}

void WriteText(CGfcPreferences& preferences, const char* key, const juce::String& value) {
    preferences.WriteString(key, platform::SystemString::Create(value.toStdString()));
}

// The outputs never offered, one name a line, from the localised resources.
juce::String ExcludedOutputs() {
    if (const CTJEResource* resource = CTJEResource::GetInstance())
        return resource->GetLocalizedString("Mac_ExcludedAudioDevice");
    return CTJEResource().GetLocalizedString("Mac_ExcludedAudioDevice");
}

}  // namespace

CTHAudioDeviceManager* CTHAudioDeviceManager::getInstance() {
    if (_singletonInstance == nullptr)
        _singletonInstance = new CTHAudioDeviceManager();
    return _singletonInstance;
}

CTHAudioDeviceManager::CTHAudioDeviceManager() : juce::Thread("AudioCallbackCheck") {}

CTHAudioDeviceManager::~CTHAudioDeviceManager() {
    close();
    stopWatchdog();
    for (auto& [name, type] : m_typesByName)
        type->removeListener(this);
    if (_singletonInstance == this)
        _singletonInstance = nullptr;
}

void CTHAudioDeviceManager::initialize() {
    Conv7ControlSingleton::GetInstance()->initialize(&m_midiDeviceManager);
    const juce::StringArray wanted{kCoreAudioTypeName};
    juce::TevoAudioDeviceManager factory;
    factory.createAudioDeviceTypes(m_deviceTypes);
    for (int i = m_deviceTypes.size(); --i >= 0;) {
        juce::AudioIODeviceType* type = m_deviceTypes[i];
        if (wanted.contains(type->getTypeName())) {
            m_typesByName[type->getTypeName()] = type;
            type->addListener(this);
        } else {
            m_deviceTypes.remove(i);
        }
    }
    for (const juce::String& name : wanted)
        if (m_typesByName.count(name) != 0)
            m_typeNames.add(name);
    scanAllDevices();
    if (!m_typeNames.isEmpty())
        setDeviceType(m_typeNames[0]);
}

void CTHAudioDeviceManager::uninitialize() {
    if (CTHHost* host = CTHHost::GetInstance(); host && host->GetRecorderStatus() != 0)
        host->SetRecorderStatus(0);
    if (m_currentDevice && int(m_currentDevice->getCurrentSampleRate()) >= int(kDsdRate))
        open(m_lastOutputName, m_lastInputName, 44100.0, 0, 0, 2048);
    close();
    Conv7ControlSingleton::DestroyInstance();
}

void CTHAudioDeviceManager::scanAllDevices() {
    for (auto& [name, type] : m_typesByName) {
        type->scanForDevices();
        juce::StringArray& outputs = m_outputNamesByType[name];
        juce::StringArray& inputs = m_inputNamesByType[name];
        if (name != kCoreAudioTypeName)
            continue;
        juce::StringArray excluded;
        excluded.addLines(ExcludedOutputs());
        for (const juce::String& output : type->getDeviceNames(false))
            if (!excluded.contains(output))
                outputs.add(output);
        inputs.addArray(type->getDeviceNames(true));
    }
}

void CTHAudioDeviceManager::audioDeviceListChanged() {
    m_outputNamesByType.clear();
    m_inputNamesByType.clear();
    scanAllDevices();
    // The rate first: whoever sees a device gone from the lists must not still see its rate.
    DeviceSampleRateMenuParameter::refresh();
    PreferencesParameter::refreshAudioParameters();
}

juce::AudioIODeviceType* CTHAudioDeviceManager::currentType() const {
    const auto found = m_typesByName.find(m_currentTypeName);
    return found == m_typesByName.end() ? nullptr : found->second;
}

void CTHAudioDeviceManager::setDeviceType(const juce::String& name) {
    if (name == m_currentTypeName || !m_typeNames.contains(name))
        return;
    const juce::String output = getCurrentDeviceName(false), input = getCurrentDeviceName(true);
    m_currentTypeName = name;
    close();
    if (getOutputDeviceNames().contains(output))
        openInternalMac(output, input, 0, 0, 0, 0, false);
}

juce::StringArray CTHAudioDeviceManager::getOutputDeviceNames() const {
    const auto found = m_outputNamesByType.find(m_currentTypeName);
    return found == m_outputNamesByType.end() ? juce::StringArray() : found->second;
}

juce::StringArray CTHAudioDeviceManager::getInputDeviceNames() const {
    const auto found = m_inputNamesByType.find(m_currentTypeName);
    return found == m_inputNamesByType.end() ? juce::StringArray() : found->second;
}

juce::String CTHAudioDeviceManager::getCurrentDeviceName(bool input) const {
    if (!m_currentDevice)
        return {};
    const juce::String& last = input ? m_lastInputName : m_lastOutputName;
    return (input ? getInputDeviceNames() : getOutputDeviceNames()).contains(last) ? last : juce::String();
}

juce::String CTHAudioDeviceManager::open(const juce::String& outputName, const juce::String& inputName,
                                         double sampleRate, int inputPairIndex, int outputPairIndex, int bufferSize) {
    if (outputName.isEmpty()) {
        close();
        return {};
    }
    if (!getOutputDeviceNames().contains(outputName))
        return "Device not found.";
    // A DSD device that is left returns to PCM first, so that it does not stay switched.
    if (m_currentDevice && m_lastOutputName != outputName &&
        int(m_currentDevice->getCurrentSampleRate()) >= int(kDsdRate))
        openInternalMac(m_lastOutputName, m_lastInputName, 44100.0, 0, 0, 2048, true);
    return openInternalMac(outputName, inputName, sampleRate, inputPairIndex, outputPairIndex, bufferSize, true);
}

juce::String CTHAudioDeviceManager::openInternalMac(const juce::String& outputName, const juce::String& inputName,
                                                    double sampleRate, int inputPairIndex, int outputPairIndex,
                                                    int bufferSize, bool retryPrevious) {
    const juce::ScopedLock lock(m_deviceLock);
    const bool hadDevice = m_currentDevice != nullptr;
    juce::String previousOutput, previousInput;
    double previousRate = 44100.0;
    int previousBuffer = 2048, previousInputPair = 0, previousOutputPair = 0;

    double rate = sampleRate > 0 ? sampleRate : (m_currentDevice ? m_currentDevice->getCurrentSampleRate() : 0.0);
    m_isDsdRate = IsDsdRate(rate);
    const bool dsdSwitch = m_currentTypeName == kCoreAudioTypeName && m_isDsdRate != IsDsdRate(m_lastSampleRate);

    const juce::String error = [&]() -> juce::String {
        if (m_currentDevice) {
            previousOutput = m_lastOutputName;
            previousInput = m_lastInputName;
            previousRate = m_currentDevice->getCurrentSampleRate();
            previousInputPair = m_inputPairIndex;
            previousOutputPair = m_outputPairIndex;
            previousBuffer = m_currentDevice->getCurrentBufferSizeSamples();
            if (m_lastOutputName != outputName || m_lastInputName != inputName)
                close();
            else
                stop(false);
        }
        if (!m_currentDevice) {
            juce::AudioIODeviceType* type = currentType();
            std::unique_ptr<juce::AudioIODevice> created(type ? type->createDevice(outputName, inputName) : nullptr);
            if (!created)
                return "Cannot open device: " + outputName + " / " + inputName;
            if (auto* tevo = dynamic_cast<juce::TevoAudioIODevice*>(created.get()))
                tevo->setAggregateChangeTarget(this);
            {
                const juce::MessageManagerLock messageLock;
                m_currentDevice = std::move(created);
                m_hasDevice = true;
            }
            const juce::String lastError = m_currentDevice->getLastError();
            if (lastError.isNotEmpty())
                return lastError;
            if (m_currentDevice->getAvailableSampleRates().isEmpty())
                return "Device cannot be running.";
            buildSampleRates();
            buildBufferSizes();
        }
        juce::AudioIODevice& device = *m_currentDevice;
        if (!(rate > 0))
            rate = device.getCurrentSampleRate() > 0 ? device.getCurrentSampleRate() : 44100.0;
        if (!m_sampleRates.isEmpty())
            rate = SnapUp(m_sampleRates, rate);

        const int outputPairs = device.getOutputChannelNames().size() / 2;
        const int inputPairs = device.getInputChannelNames().size() / 2;
        int outputPair = outputPairIndex >= 0 && outputPairIndex < outputPairs ? outputPairIndex : 0;
        const int inputPair = inputPairIndex >= 0 && inputPairIndex < inputPairs ? inputPairIndex : 0;

        int frames = bufferSize;
        if (dsdSwitch) {
            stop(true);
            frames = device.getDefaultBufferSize();
            outputPair = 0;
        } else {
            if (frames <= 0)
                frames = rate >= kDsdRate ? 0 : rate >= 176400 ? 4096 : rate >= 88200 ? 2048 : 1024;
            if (!m_bufferSizes.isEmpty())
                frames = SnapUp(m_bufferSizes, frames);
        }

        const juce::String openError = device.open(PairBits(inputPair), PairBits(outputPair), rate, frames);
        if (openError.isNotEmpty())
            return openError;

        m_inputPairIndex = inputPair;
        m_outputPairIndex = outputPair;
        m_lastSampleRate = rate;
        m_lastOutputName = outputName;
        m_lastInputName = inputName;
        m_outputPairNames = PairNames(device.getOutputChannelNames());
        m_inputPairNames = PairNames(device.getInputChannelNames());
        buildSampleRates();
        buildBufferSizes();
        const bool oneBit = device.getCurrentBitDepth() == 1;
        m_oneBitOutput = oneBit;
        m_silenceFill = oneBit ? 0x96 : 0;
        device.start(this);
        return {};
    }();
    if (error.isEmpty())
        return {};

    juce::Logger::writeToLog(error);
    close();
    if (hadDevice && retryPrevious) {
        const juce::String retry = openInternalMac(previousOutput, previousInput, previousRate, previousInputPair,
                                                   previousOutputPair, previousBuffer, false);
        if (retry.isNotEmpty())
            notifyReopenFailed();
    }
    // The caller learns of a failed switch even when the previous device came back; the
    // listeners hear when it did not.
    return error;
}

void CTHAudioDeviceManager::buildSampleRates() {
    m_sampleRates.clear();
    if (m_currentDevice)
        m_sampleRates = m_currentDevice->getAvailableSampleRates();
}

void CTHAudioDeviceManager::buildBufferSizes() {
    m_bufferSizes.clear();
    if (!m_currentDevice)
        return;
    for (const int size : m_currentDevice->getAvailableBufferSizes())
        if (IsPowerOfTwo(size))
            m_bufferSizes.add(size);
    if (m_bufferSizes.isEmpty())
        m_bufferSizes.add(m_currentDevice->getDefaultBufferSize());
}

void CTHAudioDeviceManager::close() {
    if (!m_currentDevice)
        return;
    const juce::ScopedLock lock(m_deviceLock);
    stop(false);
    m_sampleRates.clear();
    m_outputPairNames.clear();
    m_inputPairNames.clear();
    m_bufferSizes.clear();
    std::unique_ptr<juce::AudioIODevice> device;
    {
        const juce::MessageManagerLock messageLock;
        device = std::move(m_currentDevice);
        m_hasDevice = false;
    }
    device.reset();
}

bool CTHAudioDeviceManager::stopWatchdog() {
    signalThreadShouldExit();
    m_stopEvent.signal();
    const int bound = m_watchdogStopMs.load();
    if (waitForThreadToExit(bound)) {
        (void)m_watchdogEnded.load(std::memory_order_acquire);
        return true;
    }
    // Never killed: it ends by itself once it sees the request, and touches no device.
    juce::Logger::writeToLog("AudioCallbackCheck did not end within " + juce::String(bound) + " ms");
    return false;
}

void CTHAudioDeviceManager::setWatchdogRoundHook(std::function<void()> hook) {
    const std::lock_guard<std::mutex> lock(m_watchdogHookLock);
    m_watchdogRoundHook = std::move(hook);
}

void CTHAudioDeviceManager::stop(bool closeDevice) {
    const juce::ScopedLock lock(m_deviceLock);
    stopWatchdog();
    m_isRunning = false;
    DeviceSampleRateMenuParameter::refresh();
    if (m_currentDevice) {
        if (closeDevice)
            m_currentDevice->close();
        m_currentDevice->stop();
    }
}

juce::String CTHAudioDeviceManager::restart(bool resetRate) {
    if (!m_currentDevice)
        return "Cannot Restart";
    const juce::String output = m_lastOutputName, input = m_lastInputName;
    const int inputPair = m_inputPairIndex, outputPair = m_outputPairIndex;
    const double rate = resetRate ? 0.0 : m_currentDevice->getCurrentSampleRate();
    const int frames = m_currentDevice->getCurrentBufferSizeSamples();
    // The interface is reopened in place: its device object stays.
    if (output.contains(kInterfaceName))
        stop(true);
    else
        close();
    return open(output, input, rate, inputPair, outputPair, frames);
}

juce::String CTHAudioDeviceManager::setSampleRate(double rate, bool snapToOffered) {
    if (!m_currentDevice)
        return "No Device";
    if (snapToOffered && !m_sampleRates.isEmpty() && !m_sampleRates.contains(rate))
        rate = m_sampleRates.getLast();
    if (rate == m_currentDevice->getCurrentSampleRate())
        return {};
    const juce::String result = setSampleRateAndBufferSizeInternal(rate, m_currentDevice->getCurrentBufferSizeSamples());
    if (result.isEmpty())
        PreferencesParameter::refreshPlayerQuarity();
    return result;
}

juce::String CTHAudioDeviceManager::setSampleRateAndBufferSizeInternal(double rate, int bufferSize) {
    if (!m_currentDevice)
        return "No Device";
    const double current = m_currentDevice->getCurrentSampleRate();
    if (rate > 0 && current > 0) {
        const double ratio = rate / current;
        if (ratio > 1)
            bufferSize *= juce::roundToInt(ratio);
        else
            bufferSize /= juce::jmax(1, juce::roundToInt(current / rate));
    }
    return open(m_lastOutputName, m_lastInputName, rate, m_inputPairIndex, m_outputPairIndex, bufferSize);
}

juce::String CTHAudioDeviceManager::reopenWith(int inputPair, int outputPair, int frames) {
    if (!m_currentDevice)
        return "No Device";
    if (inputPair == m_inputPairIndex && outputPair == m_outputPairIndex &&
        frames == m_currentDevice->getCurrentBufferSizeSamples())
        return {};
    return open(m_lastOutputName, m_lastInputName, m_currentDevice->getCurrentSampleRate(), inputPair, outputPair,
                frames);
}

juce::String CTHAudioDeviceManager::setOutputPairIndex(int index) {
    return reopenWith(m_inputPairIndex, index, m_currentDevice ? m_currentDevice->getCurrentBufferSizeSamples() : 0);
}

juce::String CTHAudioDeviceManager::setInputPairIndex(int index) {
    return reopenWith(index, m_outputPairIndex, m_currentDevice ? m_currentDevice->getCurrentBufferSizeSamples() : 0);
}

juce::String CTHAudioDeviceManager::setBufferSize(int frames) {
    return reopenWith(m_inputPairIndex, m_outputPairIndex, frames);
}

bool CTHAudioDeviceManager::isCurrentSampleRateBestFor(double songRate) const {
    const double current = m_currentDevice ? m_currentDevice->getCurrentSampleRate() : 0.0;
    if (current == songRate || m_sampleRates.isEmpty())
        return true;
    if (m_sampleRates.contains(songRate) || IsDsdRate(songRate))
        return false;
    return current == m_sampleRates.getLast();
}

bool CTHAudioDeviceManager::hasControlPanel() const {
    if (m_lastOutputName.contains(kInterfaceName) && m_currentDevice)
        return true;
    return m_currentDevice && m_currentDevice->hasControlPanel();
}

void CTHAudioDeviceManager::showControlPanel() {
    if (m_currentDevice && m_currentDevice->hasControlPanel())
        m_currentDevice->showControlPanel();
    else if (m_currentDevice && m_lastOutputName.contains(kInterfaceName))
        CMacUtil::LaunchApplication("Ilo I Control Panel");
}

void CTHAudioDeviceManager::readPreferences() {
    CGfcPreferences preferences;
    preferences.Open(MakerIds::PreferenceDomain("Tonehaven").c_str());
    const juce::String typeName = ReadText(preferences, "AudioDriverTypeName");
    if (!m_typeNames.isEmpty())
        setDeviceType(m_typeNames.contains(typeName) ? typeName : m_typeNames[0]);

    juce::String output = ReadText(preferences, "AudioDevice");
    const juce::StringArray outputs = getOutputDeviceNames();
    if (output.isEmpty() || !outputs.contains(output))
        if (juce::AudioIODeviceType* type = currentType())
            output = outputs[type->getDefaultDeviceIndex(false)];
    const juce::String input = ReadText(preferences, "AudioDeviceInput");
    const int frames = preferences.ReadInteger("AudioBufferSize", 0);
    const double rate = ReadText(preferences, "AudioSampleRate").getDoubleValue();
    const int outputPair = preferences.ReadInteger("AudioChannelIndex", 0);
    const int inputPair = preferences.ReadInteger("AudioChannelInputIndex", 0);

    if (m_currentDevice && output == m_lastOutputName && input == m_lastInputName &&
        rate == m_currentDevice->getCurrentSampleRate() && outputPair == m_outputPairIndex &&
        inputPair == m_inputPairIndex && frames == m_currentDevice->getCurrentBufferSizeSamples())
        return;
    open(output, input, rate, inputPair, outputPair, frames);
}

void CTHAudioDeviceManager::writePreferences() {
    CGfcPreferences preferences;
    preferences.Open(MakerIds::PreferenceDomain("Tonehaven").c_str());
    const double rate = m_currentDevice ? m_currentDevice->getCurrentSampleRate() : 0.0;
    const int frames = m_currentDevice ? m_currentDevice->getCurrentBufferSizeSamples() : 0;
    WriteText(preferences, "AudioDriverTypeName", m_currentTypeName);
    WriteText(preferences, "AudioDevice", getCurrentDeviceName(false));
    WriteText(preferences, "AudioDeviceInput", getCurrentDeviceName(true));
    WriteText(preferences, "AudioSampleRate", juce::String(CTextUtil::ShortestDecimal(rate)));
    preferences.WriteInteger("AudioBufferSize", frames);
    preferences.WriteInteger("AudioChannelIndex", m_outputPairIndex);
    preferences.WriteInteger("AudioChannelInputIndex", m_inputPairIndex);
    preferences.Synchronize();
}

void CTHAudioDeviceManager::setProcessor(CTHAudioDeviceManagerProcessor* processor) {
    const juce::SpinLock::ScopedLockType lock(m_callbackLock);
    m_processor = processor;
}

void CTHAudioDeviceManager::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                             float* const* outputs, int numOutputs, int numSamples,
                                                             const juce::AudioIODeviceCallbackContext&) {
    m_callbackCount.fetch_add(1, std::memory_order_relaxed);
    const juce::SpinLock::ScopedTryLockType lock(m_callbackLock);
    if (lock.isLocked() && m_processor != nullptr) {
        m_processor->audioDeviceIOCallback(const_cast<const float**>(inputs), numInputs,
                                           const_cast<float**>(outputs), numOutputs, numSamples);
        return;
    }
    const bool oneBit = m_oneBitOutput.load(std::memory_order_relaxed);
    for (int channel = 0; channel < numOutputs; ++channel) {
        if (outputs[channel] == nullptr)
            continue;
        if (oneBit)
            std::memset(outputs[channel], 0x96, size_t(numSamples / 8));
        else
            std::memset(outputs[channel], m_silenceFill, size_t(numSamples) * sizeof(float));
    }
}

void CTHAudioDeviceManager::audioDeviceAboutToStart(juce::AudioIODevice*) {
    const juce::ScopedLock lock(m_deviceLock);
    m_isRunning = true;
    juce::AudioIODevice* device = m_currentDevice.get();
    CallListeners([device](CTHAudioDeviceManagerListener* l) { l->audioDeviceAboutToStart(device); });
    if (!isThreadRunning()) {
        m_watchdogEnded.store(false, std::memory_order_relaxed);
        startThread(juce::Thread::Priority::background);
    }
}

void CTHAudioDeviceManager::audioDeviceStopped() {
    const juce::ScopedLock lock(m_deviceLock);
    CallListeners([](CTHAudioDeviceManagerListener* l) { l->audioDeviceStopped(); });
}

void CTHAudioDeviceManager::run() {
    struct EndMark {
        std::atomic<bool>& ended;
        ~EndMark() { ended.store(true, std::memory_order_release); }
    } endMark{m_watchdogEnded};
    m_stopEvent.reset();
    uint64_t seen = m_callbackCount.load();
    while (!threadShouldExit()) {
        std::function<void()> hook;
        {
            const std::lock_guard<std::mutex> lock(m_watchdogHookLock);
            hook = m_watchdogRoundHook;
        }
        if (hook) {
            hook();
            if (threadShouldExit())
                return;
        }
        if (m_stopEvent.wait(kWatchdogPauseMs) || threadShouldExit())
            return;
        // The IO thread only bumps a counter (it must not lock): the wait for a callback
        // looks at it in short steps, and a stop ends the wait at once.
        bool called = false;
        for (int waited = 0; waited < kWatchdogWaitMs && !called; waited += 10) {
            if (m_stopEvent.wait(10) || threadShouldExit())
                return;
            const uint64_t now = m_callbackCount.load();
            called = now != seen;
            seen = now;
        }
        if (called) {
            if (!m_hasDevice.load() || !m_isRunning.load())
                return;
            continue;
        }
        if (!threadShouldExit())
            postRequest(0);
        return;
    }
}

void CTHAudioDeviceManager::postRequest(int kind) {
    auto* request = new CTHAudioDeviceMessage::Request();
    request->kind = kind;
    postMessage(new CTHAudioDeviceMessage(request));
}

void CTHAudioDeviceManager::notifyReopenFailed() {
    CallListeners([](CTHAudioDeviceManagerListener* l) { l->audioDeviceReopenFailed(); });
}

void CTHAudioDeviceManager::handleMessage(const juce::Message& message) {
    const auto* request = dynamic_cast<const CTHAudioDeviceMessage*>(&message);
    if (request == nullptr || request->request() == nullptr)
        return;
    if (request->request()->kind == 0) {
        if (restart(false).isNotEmpty()) {
            m_isRunning = false;
            notifyReopenFailed();
        }
    } else if (request->request()->kind == 1 && m_lastOutputName.isNotEmpty()) {
        openInternalMac(m_lastOutputName, m_lastInputName, m_lastSampleRate, 0, 0, 0, true);
    }
}

void CTHAudioDeviceManager::OnDeviceConnected() { postRequest(1); }

// ---- the maker's USB devices at start-up ----

namespace {

void RawDevicePXCONV7Added(void* found, platform::io_iterator_t iterator) {
    const platform::UInt16 product = MakerIds::kUsbProductIdPxConv7;
    WalkMakerUsbDevices(found, iterator, &product, 1);
}

void RawDeviceIloIAdded(void* found, platform::io_iterator_t iterator) {
    const platform::UInt16 product = MakerIds::kUsbProductIdIloI;
    WalkMakerUsbDevices(found, iterator, &product, 1);
}

}  // namespace

bool THTEVODeviceUtil::namesPxConv7Device(const juce::String& name) {
    const juce::String wanted(TevoConv7DeviceName);
    for (int at = name.indexOfIgnoreCase(wanted); at >= 0; at = name.indexOfIgnoreCase(at + 1, wanted)) {
        const int end = at + wanted.length();
        const bool startsWord = at == 0 || !juce::CharacterFunctions::isLetterOrDigit(name[at - 1]);
        const bool endsWord = end >= name.length() || !juce::CharacterFunctions::isLetterOrDigit(name[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

bool THTEVODeviceUtil::isPxConv7DeviceConnected() { return ScanMakerUsbDevices(RawDevicePXCONV7Added); }

bool THTEVODeviceUtil::isIloIDeviceConnected() { return ScanMakerUsbDevices(RawDeviceIloIAdded); }

bool THTEVODeviceUtil::openPxConv7Device() {
    if (!isPxConv7DeviceConnected())
        return false;
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr)
        return false;
    CTHAudioDeviceManager* manager = CTHAudioDeviceManager::getInstance();
    manager->setDeviceType(CTHAudioDeviceManager::kCoreAudioTypeName);
    if (manager->open(TevoConv7DeviceName, TevoConv7DeviceName, host->GetPXCONV7SampleRate(), 0, 0,
                      host->GetPXCONV7BufferSize())
            .isNotEmpty())
        return false;
    host->SetConnectedPXCONV7(true);
    juce::AudioIODevice* device = manager->getCurrentDevice();
    host->setIdealAudioDeviceSampleRate(device ? device->getCurrentSampleRate() : 0.0);
    return true;
}

bool THTEVODeviceUtil::openIloIDevice() {
    CTHHost* host = CTHHost::GetInstance();
    if (!isIloIDeviceConnected() || host == nullptr)
        return false;
    CTHAudioDeviceManager* manager = CTHAudioDeviceManager::getInstance();
    manager->setDeviceType(CTHAudioDeviceManager::kCoreAudioTypeName);
    juce::String name;
    for (const juce::String& output : manager->getOutputDeviceNames())
        if (output.contains(TevoIlo1DeviceName)) {
            name = output;
            break;
        }
    if (name.isEmpty())
        return false;
    if (manager->open(name, name, host->GetIloISampleRate(), 0, 0, host->GetIloIBufferSize()).isNotEmpty())
        return false;
    host->SetConnectedIloI(true);
    juce::AudioIODevice* device = manager->getCurrentDevice();
    host->setIdealAudioDeviceSampleRate(device ? device->getCurrentSampleRate() : 0.0);
    return true;
}
