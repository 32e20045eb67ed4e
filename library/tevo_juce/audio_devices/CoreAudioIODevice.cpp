#include "CoreAudioIODevice.h"

#include "AudioObjectProperties.h"

namespace juce {
namespace CoreAudioClasses {

using namespace platform;

namespace {

AudioObjectPropertyAddress everyProperty() {
    return PropertyAddress(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                           kAudioObjectPropertyElementWildcard);
}

}  // namespace

CoreAudioIODevice::CoreAudioIODevice(const String& deviceName, AudioObjectID inputId, int inputIndex,
                                     AudioObjectID outputId, int outputIndex,
                                     const CoreAudioInterfaceAggregateInfo& info)
    : TevoAudioIODevice(deviceName, "CoreAudio"), m_inputIndex(inputIndex), m_outputIndex(outputIndex), m_info(info) {
    const AudioObjectID id = (outputId != kAudioObjectUnknown && outputId != inputId) ? outputId : inputId;
    m_internal = std::make_unique<CoreAudioInternal>(*this, m_info, id);
    // An aggregate keeps the name its sub-devices give it (one device, or the interface).
    if (!m_internal->isAggregate())
        m_internal->setDeviceName(deviceName);
    m_internal->useFamilyDsdProcessors();
    const auto all = everyProperty();
    AudioObjectAddPropertyListener(kAudioObjectSystemObject, &all, hardwareListenerProc, m_internal.get());
}

CoreAudioIODevice::~CoreAudioIODevice() {
    m_isOpen = false;
    m_internal->stop(false);
    const auto all = everyProperty();
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &all, hardwareListenerProc, m_internal.get());
    m_internal.reset();
}

OSStatus CoreAudioIODevice::hardwareListenerProc(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses,
                                                 void* client) {
    if (count > 0 && addresses[0].mSelector == kAudioHardwarePropertyDevices)
        static_cast<CoreAudioInternal*>(client)->deviceListChanged();
    return noErr;
}

// ---- queries ---------------------------------------------------------------------------
StringArray CoreAudioIODevice::getOutputChannelNames() { return m_internal->getOutputChannelNames(); }
StringArray CoreAudioIODevice::getInputChannelNames() { return m_internal->getInputChannelNames(); }
Array<double> CoreAudioIODevice::getAvailableSampleRates() { return m_internal->getSampleRates(); }

Array<int> CoreAudioIODevice::getAvailableBufferSizes() {
    Array<int> sizes = m_internal->getBufferSizes();
    if (isDsdRate(m_internal->getSampleRate()))
        for (int& size : sizes)
            size *= m_internal->getDsdSamplesPerFrame();
    return sizes;
}

int CoreAudioIODevice::getDefaultBufferSize() {
    // Device frames: a generous buffer of at least 4096, else the largest there is.
    const Array<int>& sizes = m_internal->getBufferSizes();
    if (sizes.isEmpty())
        return 512;
    int chosen = sizes.getLast();
    for (int size : sizes)
        if (size > 4095) {
            chosen = size;
            break;
        }
    return chosen != 0 ? chosen : 512;
}

int CoreAudioIODevice::getCurrentBufferSizeSamples() { return m_internal->getCallbackSamples(); }
double CoreAudioIODevice::getCurrentSampleRate() { return m_internal->getSampleRate(); }
int CoreAudioIODevice::getCurrentBitDepth() { return m_internal->getBitDepth(); }
BigInteger CoreAudioIODevice::getActiveOutputChannels() const { return m_internal->getActiveOutputChannels(); }
BigInteger CoreAudioIODevice::getActiveInputChannels() const { return m_internal->getActiveInputChannels(); }
int CoreAudioIODevice::getOutputLatencyInSamples() { return m_internal->getOutputLatency(); }
int CoreAudioIODevice::getInputLatencyInSamples() { return m_internal->getInputLatency(); }

// ---- open, close, start, stop ------------------------------------------------------------
String CoreAudioIODevice::open(const BigInteger& inputChannels, const BigInteger& outputChannels, double sampleRate,
                               int bufferSizeSamples) {
    m_isOpen = true;
    if (bufferSizeSamples < 1) {
        bufferSizeSamples = getDefaultBufferSize();
        if (isDsdRate(sampleRate))
            bufferSizeSamples *= m_internal->getDsdSamplesPerFrame();
    }
    const int subDevices = m_internal->getActiveSubDeviceIds().size();
    m_lastError = m_internal->reopen(inputChannels, outputChannels, sampleRate, bufferSizeSamples);
    // An aggregate whose active sub-devices changed meanwhile is opened once more, as it is now.
    m_internal->updateAggregateDeviceInfo();
    if (m_internal->getActiveSubDeviceIds().size() != subDevices)
        m_lastError = m_internal->reopen(inputChannels, outputChannels, sampleRate, bufferSizeSamples);
    m_isOpen = m_lastError.isEmpty();
    return m_lastError;
}

void CoreAudioIODevice::close() {
    // A callback still attached hears that it stopped, and the next start attaches again.
    stop();
    m_isOpen = false;
    m_internal->stop(false);
}

void CoreAudioIODevice::start(AudioIODeviceCallback* callback) {
    if (m_isStarted.load())
        return;
    if (callback != nullptr)
        callback->audioDeviceAboutToStart(this);
    // Starts the IO, or finds it still running with silence since the last stop.
    // A start that fails tells the host which device and why.
    const bool started = m_internal->start(callback);
    if (!started)
        m_lastError = m_internal->getStartError();
    m_isStarted = started;
    if (started)
        m_internal->setCallback(callback);
}

void CoreAudioIODevice::stop() {
    if (!m_isStarted.exchange(false))
        return;
    // The IO goes on with silence; the callback is detached under the callback lock first.
    if (AudioIODeviceCallback* old = m_internal->setCallback(nullptr))
        old->audioDeviceStopped();
}

bool CoreAudioIODevice::isPlaying() {
    if (m_internal->getCallback() == nullptr) {
        m_isStarted = false;
        return false;
    }
    return m_isStarted.load();
}

void CoreAudioIODevice::SetMacHogMode(bool take) { m_internal->setHogMode(take); }

void CoreAudioIODevice::SetMacMute(bool mute) { m_internal->setUserMute(mute); }

}  // namespace CoreAudioClasses
}  // namespace juce
