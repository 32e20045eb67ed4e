#include "CoreAudioInternal.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "AudioObjectProperties.h"
#include "THDacControl.h"

namespace juce {

CriticalSection s_audioProcPhaseLock;

namespace CoreAudioClasses {

using namespace platform;

namespace {

const char* const kTextSampleRate = "Couldn't change sample rate";
const char* const kTextBufferSize = "Couldn't change buffer size";
const char* const kTextPhysicalFormat = "Couldn't change physical format";
const char* const kTextNoSampleRates = "Device has no available sample-rates";
const char* const kTextNoBufferSizes = "Device has no available buffer-sizes";
const char* const kTextNativeDsd = "Couldn't switch the device to native DSD";

// How long a stop waits for the handshake, and how it then waits for the device to stop.
constexpr int kStopHandshakeWaitMs = 3000;
constexpr int kStopPolls = 40;
constexpr int kStopPollMs = 50;
constexpr int kMakerRateFailurePauseMs = 1000;
constexpr int kMuteRetryMs = 100;
constexpr int kTimerMs = 100;

String GetName(AudioObjectID object, AudioObjectPropertyAddress address) {
    std::string text;
    return GetPropertyText(object, address, text) ? String::fromUTF8(text.c_str()) : String();
}

AudioObjectPropertyScope ScopeOf(bool input) {
    return input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
}

// The channels of each buffer of a direction's stream configuration (empty when unreadable).
std::vector<UInt32> GetBufferChannels(AudioObjectID device, bool input) {
    const auto address = PropertyAddress(kAudioDevicePropertyStreamConfiguration, ScopeOf(input));
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != noErr || size < sizeof(UInt32))
        return {};
    HeapBlock<char> storage(size, true);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, storage.get()) != noErr)
        return {};
    const auto* list = reinterpret_cast<const AudioBufferList*>(storage.get());
    if (AudioBufferListSize(list->mNumberBuffers) > size)
        return {};
    std::vector<UInt32> channels;
    const platform::AudioBuffer* buffers = AudioBufferListBuffers(list);
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        channels.push_back(buffers[i].mNumberChannels);
    return channels;
}


// The first device of the system with channels in the direction whose transport is built-in.
AudioObjectID SearchBuiltInDevice(bool input) {
    for (AudioObjectID device : GetPropertyArray<AudioObjectID>(kAudioObjectSystemObject, PropertyAddress(kAudioHardwarePropertyDevices))) {
        UInt32 transport = 0;
        if (getNumChannels(device, input) > 0 &&
            GetPropertyValue(device, PropertyAddress(kAudioDevicePropertyTransportType), transport) == noErr &&
            transport == kAudioDeviceTransportTypeBuiltIn)
            return device;
    }
    return kAudioObjectUnknown;
}

// Bits per channel of the first stream's physical format of a direction (0 when unreadable).
int GetPhysicalBits(AudioObjectID device, bool input) {
    const auto streams = GetPropertyArray<AudioStreamID>(device, PropertyAddress(kAudioDevicePropertyStreams, ScopeOf(input)));
    AudioStreamBasicDescription format{};
    if (streams.empty() || GetPropertyValue(streams[0], PropertyAddress(kAudioStreamPropertyPhysicalFormat), format) != noErr)
        return 0;
    return int(format.mBitsPerChannel);
}

int FramesIn(const platform::AudioBuffer& buffer) {
    return buffer.mNumberChannels ? int(buffer.mDataByteSize / (sizeof(float) * buffer.mNumberChannels)) : 0;
}

}  // namespace

int getNumChannels(AudioObjectID device, bool input) {
    int total = 0;
    for (UInt32 n : GetBufferChannels(device, input))
        total += int(n);
    return total;
}

String getObjectName(AudioObjectID object) { return GetName(object, PropertyAddress(kAudioObjectPropertyName)); }

// ---- the handshake worker -------------------------------------------------------------
// Carries out what the IO proc asks of the handshake (unmute; mute and report the end of a
// stop) off the IO thread: the mute is a hardware call that may take locks and sleep. The IO
// proc only sets a bit and posts a semaphore.
class CoreAudioInternal::HandshakeWorker {
public:
    enum Request { kUnmute = 1, kMuteAndSignal = 2 };

    explicit HandshakeWorker(CoreAudioInternal& owner) : m_owner(owner) {
        sem_init(&m_wake, 0, 0);
        m_thread = std::thread([this] { run(); });
    }
    ~HandshakeWorker() {
        m_quit.store(true);
        sem_post(&m_wake);
        m_thread.join();
        sem_destroy(&m_wake);
    }

    // From the IO thread: neither allocates, locks nor sleeps.
    void post(int request) noexcept {
        m_pending.fetch_or(request);
        sem_post(&m_wake);
    }

    // Waits (bounded) until every request posted so far has been carried out; called while no
    // IO proc can post.
    void drain() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        while ((m_pending.load() != 0 || m_busy.load()) && std::chrono::steady_clock::now() < until)
            Thread::sleep(1);
    }

private:
    void run() {
        for (;;) {
            while (sem_wait(&m_wake) != 0 && errno == EINTR) {
            }
            if (m_quit.load())
                break;
            m_busy.store(true);
            const int requests = m_pending.exchange(0);
            if (requests & kMuteAndSignal) {
                {
                    const ScopedLock lock(s_audioProcPhaseLock);
                    m_owner.setMute(true);
                }
                m_owner.m_aboutToStopEvent.signal();
            } else if (requests & kUnmute) {
                const ScopedLock lock(s_audioProcPhaseLock);
                m_owner.setMute(false);
            }
            m_busy.store(false);
        }
    }

    CoreAudioInternal& m_owner;
    sem_t m_wake;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// ---- details ----------------------------------------------------------------------------
struct CoreAudioInternal::Details {
    double sampleRate = 0;
    int bufferSize = 0;
    Array<double> sampleRates;
    Array<int> bufferSizes;
    int inputLatency = 0, outputLatency = 0;
    int bitDepth = 32;
    StringArray inNames, outNames;
    std::vector<ChannelPlacement> inPlacements, outPlacements;
    std::vector<float> scratch;
    std::vector<uint8_t> silence;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

// ---- the recording build's signal status ---------------------------------------------------
namespace {
std::atomic<bool> s_recordingBuild{false};
}

void CoreAudioInternal::setRecordingBuild(bool recording) { s_recordingBuild.store(recording); }
bool CoreAudioInternal::isRecordingBuild() { return s_recordingBuild.load(); }

// ---- the pause after taking exclusive access --------------------------------------------
namespace {
std::atomic<int> s_hogSettleMs{kHogSettleMs};
}

void setHogSettleTime(int milliseconds) { s_hogSettleMs.store(std::max(0, milliseconds)); }
int getHogSettleTime() { return s_hogSettleMs.load(); }

bool CoreAudioInternal::isInHouseDriver() const {
    return m_dacControl != nullptr && m_deviceName.contains(TevoDevlinkDeviceName);
}

void CoreAudioInternal::tellSignalStatus(double newSampleRate) {
    if (!isInHouseDriver())
        return;
    // The driver needs the stream to rest before it switches between PCM and DSD.
    if (isDsdRate(m_sampleRate) != isDsdRate(newSampleRate))
        Thread::sleep(kSignalSwitchPauseMs);
    m_dacControl->SetSignalStatus(isDsdRate(newSampleRate) ? kDevlinkSignalDSD : kDevlinkSignalPCM,
                                  uint32_t(newSampleRate));
}

// ---- construction and destruction ------------------------------------------------------
CoreAudioInternal::CoreAudioInternal(AudioIODevice& owner, const CoreAudioInterfaceAggregateInfo& ownerInfo,
                                     AudioObjectID deviceId)
    : m_owner(owner), m_ownerInfo(ownerInfo), m_deviceId(deviceId) {
    if (isRecordingBuild())
        m_dacControl = std::make_unique<CTHDacControl>(true);
    m_outputProcessor = std::make_unique<CoreAudioDSDOutputProcessorDsdToDoPFrames>();
    m_inputProcessor = std::make_unique<CoreAudioDSDInputProcessorDoPFramesToDsd>();
    if (m_deviceId != kAudioObjectUnknown) {
        const String name = GetName(m_deviceId, PropertyAddress(kAudioObjectPropertyName));
        m_deviceName = name;
    }
    updateDetailsFromDevice();
    const auto all = PropertyAddress(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                             kAudioObjectPropertyElementWildcard);
    AudioObjectAddPropertyListener(m_deviceId, &all, deviceListenerProc, this);
    updateAggregateDeviceInfo();
    m_makerDevice.store(isMakerDevice());
}

CoreAudioInternal::~CoreAudioInternal() {
    stopTimer();
    const auto all = PropertyAddress(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                             kAudioObjectPropertyElementWildcard);
    AudioObjectRemovePropertyListener(m_deviceId, &all, deviceListenerProc, this);

    // The DAC and the interface go back to PCM.
    const auto family = getDeviceFamily(m_deviceName);
    if (family == CoreAudioDeviceFamily::Dac || family == CoreAudioDeviceFamily::InterfaceWithPlugIn ||
        family == CoreAudioDeviceFamily::InterfaceWithoutPlugIn)
        switchNativeDsd(family, controlledDevices(), false);

    stop(false);
    setHogMode(false);

    if (isDsdRate(m_sampleRate)) {
        setNominalSampleRate(44100.0);
        for (AudioObjectID device : controlledDevices()) {
            setPhysicalFormat(device, 44100.0, 32, false, false, true);
            setPhysicalFormat(device, 44100.0, 32, false, false, false);
        }
    }
    // The user's volumes come back whenever they were raised, whatever the rate now.
    restoreVolumes();
    resetSystemSoundDeviceIfNeed();

    if (m_userMute.load() || isMakerDevice()) {
        m_userMute.store(false);
        bool muted = false;
        if (readOutputMute(muted) && muted) {
            const ScopedLock lock(s_audioProcPhaseLock);
            setMute(false);
        }
    }
    m_worker.reset();

    if (isInHouseDriver())
        m_dacControl->SetSignalStatus(kDevlinkSignalPCM, 44100);
    m_dacControl.reset();
}

void CoreAudioInternal::setDeviceName(const String& name) {
    m_deviceName = name;
    m_makerDevice.store(isMakerDevice());
}

bool CoreAudioInternal::isMakerDevice() const {
    return m_deviceName.contains(TevoConv7DeviceName) || m_deviceName.contains(TevoIlo1DeviceName);
}

std::vector<AudioObjectID> CoreAudioInternal::controlledDevices() const {
    if (m_isAggregate && !m_activeSubDevices.isEmpty())
        return std::vector<AudioObjectID>(m_activeSubDevices.begin(), m_activeSubDevices.end());
    return {m_deviceId};
}

int CoreAudioInternal::getCallbackSamples() const {
    return isDsdRate(m_sampleRate) ? m_bufferSize * getDsdSamplesPerFrame() : m_bufferSize;
}

// ---- aggregates ---------------------------------------------------------------------------
void CoreAudioInternal::updateAggregateDeviceInfo() {
    UInt32 transport = 0;
    m_isAggregate = GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyTransportType), transport) == noErr &&
                    transport == kAudioDeviceTransportTypeAggregate;
    if (!m_isAggregate)
        return;

    m_activeSubDevices.clear();
    const auto ids = GetPropertyArray<AudioObjectID>(m_deviceId, PropertyAddress(kAudioAggregateDevicePropertyActiveSubDeviceList));
    if (ids.empty())
        return;
    m_activeSubDevices.add(ids[0]);
    std::string firstName;
    if (!GetPropertyText(ids[0], PropertyAddress(kAudioObjectPropertyName), firstName))
        return;  // the first id alone; the name stays
    StringArray names;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            m_activeSubDevices.add(ids[i]);
        names.add(GetName(ids[i], PropertyAddress(kAudioObjectPropertyName)));
    }
    bool allEqual = true, allInterface = true;
    for (const String& name : names) {
        allEqual = allEqual && name == names[0];
        allInterface = allInterface && name.contains(TevoIlo1DeviceName);
    }
    if (allEqual)
        m_deviceName = names[0];
    else if (allInterface)
        m_deviceName = TevoIlo1DeviceName;
    m_makerDevice.store(isMakerDevice());
}

// ---- details from the device ---------------------------------------------------------------
Array<double> CoreAudioInternal::getSampleRatesFromDevice(double currentRate) const {
    Array<double> rates;
    if (m_deviceName.contains(TevoDevlinkDeviceName)) {
        for (double r : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 2822400.0, 5644800.0})
            rates.add(r);
        return rates;
    }
    const auto ranges =
        GetPropertyArray<AudioValueRange>(m_deviceId, PropertyAddress(kAudioDevicePropertyAvailableNominalSampleRates));
    auto offered = [&](double rate) {
        for (const auto& r : ranges)
            if (r.mMinimum - 2 <= rate && rate <= r.mMaximum + 2)
                return true;
        return false;
    };
    const bool exactDac = m_deviceName == TevoConv7DeviceName;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 2822400.0,
                        5644800.0, 11289600.0}) {
        bool ok = offered(rate);
        // The DoP and native carriers of the DSD rates.
        if (rate == 2822400.0)
            ok = ok || offered(176400.0);
        else if (rate == 5644800.0)
            ok = ok || offered(352800.0);
        else if (rate == 11289600.0)
            ok = ok || offered(705600.0);
        if (rate == 352800.0 && exactDac)
            ok = false;
        if (ok)
            rates.add(rate);
    }
    if (rates.isEmpty() && currentRate > 0)
        rates.add(currentRate);
    return rates;
}

Array<int> CoreAudioInternal::getBufferSizesFromDevice(double currentRate, int currentBufferSize) const {
    Array<int> sizes;
    const auto ranges = GetPropertyArray<AudioValueRange>(m_deviceId, PropertyAddress(kAudioDevicePropertyBufferFrameSizeRange));
    const bool dsd = isDsdRate(currentRate);
    const int first = dsd ? 512 : 256, last = dsd ? 16384 : 4096;
    for (int size = first; size <= last; size += 32)
        for (const auto& r : ranges)
            if (r.mMinimum <= size && size <= r.mMaximum) {
                sizes.addIfNotAlreadyThere(size);
                break;
            }
    if (currentBufferSize > 0 && !sizes.contains(currentBufferSize))
        sizes.add(currentBufferSize);
    if (sizes.isEmpty() && currentBufferSize > 0)
        sizes.add(currentBufferSize);
    return sizes;
}

void CoreAudioInternal::getChannelInfo(bool input, const BigInteger& active, StringArray& names,
                                       std::vector<ChannelPlacement>& placements) const {
    names.clear();
    placements.clear();
    int chanNum = 0;
    const auto buffers = GetBufferChannels(m_deviceId, input);
    for (size_t b = 0; b < buffers.size(); ++b)
        for (UInt32 ch = 0; ch < buffers[b]; ++ch, ++chanNum) {
            const auto element = PropertyAddress(kAudioObjectPropertyElementName, ScopeOf(input), UInt32(chanNum + 1));
            String name = GetName(m_deviceId, element);
            if (name.isEmpty())
                name = (input ? "Input " : "Output ") + String(chanNum + 1);
            names.add(name);
            if (active[chanNum])
                placements.push_back({int(b), int(ch), int(buffers[b])});
        }
}

bool CoreAudioInternal::readDetails(Details& d) {
    stopTimer();
    UInt32 alive = 0;
    if (m_deviceId == kAudioObjectUnknown ||
        GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyDeviceIsAlive), alive) != noErr || alive == 0)
        return false;

    Float64 nominal = 0;
    if (!OK(GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyNominalSampleRate), nominal)))
        nominal = 0;
    UInt32 frames = UInt32(m_bufferSize);
    if (!OK(GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyBufferFrameSize), frames)))
        frames = UInt32(m_bufferSize);

    d.sampleRate = nominal > 0 ? nominal : m_sampleRate;
    d.bufferSize = int(frames);
    d.bufferSizes = getBufferSizesFromDevice(d.sampleRate, d.bufferSize);
    d.sampleRates = getSampleRatesFromDevice(d.sampleRate);
    for (bool input : {true, false}) {
        UInt32 latency = 0, offset = 0;
        GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyLatency, ScopeOf(input)), latency);
        GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertySafetyOffset, ScopeOf(input)), offset);
        (input ? d.inputLatency : d.outputLatency) = int(latency + offset);
    }
    getChannelInfo(true, m_activeInputChans, d.inNames, d.inPlacements);
    getChannelInfo(false, m_activeOutputChans, d.outNames, d.outPlacements);
    d.bitDepth = jmax(GetPhysicalBits(m_deviceId, true), GetPhysicalBits(m_deviceId, false));
    if (d.bitDepth < 1)
        d.bitDepth = 32;
    allocateTempBuffers(d);
    return true;
}

void CoreAudioInternal::allocateTempBuffers(Details& d) const {
    const size_t ins = d.inPlacements.size(), outs = d.outPlacements.size();
    // At a DSD rate a channel carries bytes, but the framework's device manager treats each
    // buffer as floats of the callback's sample count (it zeroes, mixes and meters that many):
    // every buffer holds that many floats so that nothing it does leaves its buffer.
    const size_t samples = size_t(jmax(0, d.bufferSize)) * size_t(isDsdRate(d.sampleRate) ? getDsdSamplesPerFrame() : 1);
    const size_t stride = samples + 4;
    d.scratch.assign((ins + outs) * stride, 0.0f);
    if (isDsdRate(d.sampleRate) && !d.scratch.empty())
        std::memset(d.scratch.data(), 0x69, d.scratch.size() * sizeof(float));
    d.silence.assign(size_t(jmax(0, d.bufferSize)) * 4, 0x69);
    d.inPointers.assign(ins + 2, nullptr);
    d.outPointers.assign(outs + 2, nullptr);
    for (size_t c = 0; c < ins; ++c)
        d.inPointers[c] = d.scratch.data() + c * stride;
    for (size_t c = 0; c < outs; ++c)
        d.outPointers[c] = d.scratch.data() + (ins + c) * stride;
}

void CoreAudioInternal::applyDetails(Details& d) {
    {
        const SpinLock::ScopedLockType lock(m_callbackLock);
        m_sampleRate = d.sampleRate;
        m_bufferSize = d.bufferSize;
        m_inputLatency = d.inputLatency;
        m_outputLatency = d.outputLatency;
        m_bitDepth = d.bitDepth;
        m_sampleRates.swapWith(d.sampleRates);
        m_bufferSizes.swapWith(d.bufferSizes);
        m_inChanNames.swapWith(d.inNames);
        m_outChanNames.swapWith(d.outNames);
        m_inputPlacements.swap(d.inPlacements);
        m_outputPlacements.swap(d.outPlacements);
        m_numInputChannels = int(m_inputPlacements.size());
        m_numOutputChannels = int(m_outputPlacements.size());
        swapBuffers(d);
        updateLockedOutSilence();
    }
    // What was replaced is freed here, outside the lock.
}

void CoreAudioInternal::swapBuffers(Details& d) {
    m_scratch.swap(d.scratch);
    m_silence.swap(d.silence);
    m_inputPointers.swap(d.inPointers);
    m_outputPointers.swap(d.outPointers);
}

bool CoreAudioInternal::updateDetailsFromDevice() {
    Details d;
    if (!readDetails(d))
        return false;
    applyDetails(d);
    return true;
}

void CoreAudioInternal::allocateTempBuffers() {
    Details d;
    d.sampleRate = m_sampleRate;
    d.bufferSize = m_bufferSize;
    d.inPlacements = m_inputPlacements;
    d.outPlacements = m_outputPlacements;
    allocateTempBuffers(d);
    const SpinLock::ScopedLockType lock(m_callbackLock);
    swapBuffers(d);
}

// ---- packers and callbacks ------------------------------------------------------------------
void CoreAudioInternal::useFamilyDsdProcessors() {
    const auto family = getDeviceFamily(m_deviceName);
    if (family == CoreAudioDeviceFamily::InHouseDriver)
        updateDetailsFromDevice();
    setDsdProcessors(createDsdProcessors(family, jmax(1, m_outChanNames.size())));
}

void CoreAudioInternal::setDsdProcessors(CoreAudioDSDProcessorPair processors) {
    if (!processors.output || !processors.input)
        return;
    const SpinLock::ScopedLockType lock(m_callbackLock);
    std::swap(m_outputProcessor, processors.output);
    std::swap(m_inputProcessor, processors.input);
    updateLockedOutSilence();
}

void CoreAudioInternal::updateLockedOutSilence() {
    // Two frames of silence through the packer: a DoP packer's marker counter moves by two and
    // keeps its phase, so the next cycle goes on as if nothing had been packed.
    const bool dsd = isDsdRate(m_sampleRate) && m_outputProcessor != nullptr;
    float frames[2] = {0.0f, 0.0f};
    if (dsd) {
        uint8_t silence[8];
        std::memset(silence, 0x69, sizeof silence);
        const uint16_t samplesPerFrame = m_outputProcessor->getDsdSamplesPerFrame();
        m_outputProcessor->process(silence, frames, 0, 1, uint32_t(2 * samplesPerFrame));
    }
    for (int i = 0; i < 2; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, &frames[i], sizeof word);
        m_lockedOutWords[i].store(word, std::memory_order_relaxed);
    }
    m_lockedOutDsd.store(dsd, std::memory_order_release);
}

void CoreAudioInternal::outputLockedOutSilence(AudioBufferList* outputData) noexcept {
    if (!m_lockedOutDsd.load(std::memory_order_acquire)) {
        outputSilence(outputData);
        return;
    }
    if (!outputData)
        return;
    const uint32_t words[2] = {m_lockedOutWords[0].load(std::memory_order_relaxed),
                               m_lockedOutWords[1].load(std::memory_order_relaxed)};
    platform::AudioBuffer* buffers = AudioBufferListBuffers(outputData);
    for (UInt32 i = 0; i < outputData->mNumberBuffers; ++i) {
        auto* data = static_cast<uint8_t*>(buffers[i].mData);
        const UInt32 channels = jmax(UInt32(1), buffers[i].mNumberChannels);
        if (!data)
            continue;
        const size_t slots = buffers[i].mDataByteSize / sizeof(uint32_t);
        for (size_t k = 0; k < slots; ++k)
            std::memcpy(data + k * sizeof(uint32_t), &words[(k / channels) & 1], sizeof(uint32_t));
    }
}

AudioIODeviceCallback* CoreAudioInternal::setCallback(AudioIODeviceCallback* callback) {
    const SpinLock::ScopedLockType lock(m_callbackLock);
    return m_callback.exchange(callback, std::memory_order_acq_rel);
}

bool CoreAudioInternal::OK(OSStatus status) {
    if (status == noErr)
        return true;
    if (auto* callback = m_callback.load(std::memory_order_acquire))
        callback->audioDeviceError("CoreAudio error: " + String::toHexString(int(status)));
    return false;
}

// ---- volumes, hog mode, defaults, mute ---------------------------------------------------------
void CoreAudioInternal::saveVolumes() {
    for (bool input : {true, false}) {
        SavedVolumes& saved = input ? m_savedInputVolumes : m_savedOutputVolumes;
        const int active = input ? m_numInputChannels : m_numOutputChannels;
        saved = SavedVolumes();
        if (active == 0)
            continue;  // a direction without active channels is left as it is
        saved.saved = true;
        for (int e = 0; e <= active; ++e) {
            Float32 v = 0;
            if (GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyVolumeScalar, ScopeOf(input), UInt32(e)), v) == noErr)
                saved.elements.push_back({UInt32(e), v});
        }
    }
}

void CoreAudioInternal::raiseVolumesToUnity() {
    for (bool input : {true, false}) {
        const SavedVolumes& saved = input ? m_savedInputVolumes : m_savedOutputVolumes;
        if (!saved.saved)
            continue;
        const int active = input ? m_numInputChannels : m_numOutputChannels;
        for (int e = 0; e <= active; ++e)
            SetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyVolumeScalar, ScopeOf(input), UInt32(e)), Float32(1.0f));
    }
    m_volumesAtUnity = true;
}

void CoreAudioInternal::restoreVolumes() {
    if (!m_volumesAtUnity)
        return;
    for (bool input : {true, false}) {
        const SavedVolumes& saved = input ? m_savedInputVolumes : m_savedOutputVolumes;
        for (const auto& [element, value] : saved.elements)
            SetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyVolumeScalar, ScopeOf(input), element), value);
    }
    m_volumesAtUnity = false;
}

String CoreAudioInternal::setHogMode(bool take) {
    if (m_isAggregate || (m_deviceName.contains(TevoIlo1DeviceName) && m_ownerInfo.interfaceInAggregate))
        return {};
    const auto address =
        PropertyAddress(kAudioDevicePropertyHogMode, kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyElementMain);
    const SInt32 self = SInt32(::getpid());
    SInt32 current = -1;
    const bool read = GetPropertyValue(m_deviceId, address, current) == noErr;
    if (!take) {
        if (read && current == self && SetPropertyValue(m_deviceId, address, self) != noErr)
            return "Couldn't reset hog mode";
        return {};
    }
    if (read && current == self)
        return {};
    if (SetPropertyValue(m_deviceId, address, self) != noErr)
        return "Couldn't set hog mode";
    if (const int pause = getHogSettleTime(); pause > 0)
        Thread::sleep(pause);
    return {};
}

void CoreAudioInternal::changeSystemSoundDeviceToBuiltInIfCurrentDevice() {
    Array<AudioObjectID> ours;
    ours.add(m_deviceId);
    ours.addArray(m_ownerInfo.interfaceAggregateIds);
    ours.addArray(m_ownerInfo.interfaceSubDeviceIds);
    auto move = [&](AudioObjectPropertySelector selector, AudioObjectID builtIn, bool& remembered, AudioObjectID& id) {
        AudioObjectID current = kAudioObjectUnknown;
        if (GetPropertyValue(kAudioObjectSystemObject, PropertyAddress(selector), current) != noErr || !ours.contains(current))
            return;
        if (SetPropertyValue(kAudioObjectSystemObject, PropertyAddress(selector), builtIn) == noErr) {
            remembered = true;
            id = current;
        }
    };
    if (const AudioObjectID builtInOutput = SearchBuiltInDevice(false)) {
        move(kAudioHardwarePropertyDefaultSystemOutputDevice, builtInOutput, m_rememberedSystemOutput, m_systemOutputId);
        move(kAudioHardwarePropertyDefaultOutputDevice, builtInOutput, m_rememberedDefaultOutput, m_defaultOutputId);
    }
    if (const AudioObjectID builtInInput = SearchBuiltInDevice(true))
        move(kAudioHardwarePropertyDefaultInputDevice, builtInInput, m_rememberedDefaultInput, m_defaultInputId);
}

void CoreAudioInternal::resetSystemSoundDeviceIfNeed() {
    // A default is given back once; after that the user's own choice stands.
    auto giveBack = [](AudioObjectPropertySelector selector, bool& remembered, AudioObjectID id) {
        if (remembered && SetPropertyValue(kAudioObjectSystemObject, PropertyAddress(selector), id) == noErr)
            remembered = false;
    };
    giveBack(kAudioHardwarePropertyDefaultSystemOutputDevice, m_rememberedSystemOutput, m_systemOutputId);
    giveBack(kAudioHardwarePropertyDefaultOutputDevice, m_rememberedDefaultOutput, m_defaultOutputId);
    giveBack(kAudioHardwarePropertyDefaultInputDevice, m_rememberedDefaultInput, m_defaultInputId);
}

bool CoreAudioInternal::setMuteOn(AudioObjectID device, bool mute) {
    const auto address = PropertyAddress(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
    UInt32 current = 0;
    if (GetPropertyValue(device, address, current) == noErr && (current != 0) == mute)
        return true;
    const UInt32 value = mute ? 1 : 0;
    if (SetPropertyValue(device, address, value) == noErr)
        return true;
    Thread::sleep(kMuteRetryMs);
    return SetPropertyValue(device, address, value) == noErr;
}

bool CoreAudioInternal::setMute(bool transitionMute) {
    m_transitionMute.store(transitionMute);
    const bool mute = transitionMute || m_userMute.load();
    // Every device is visited: one that already has the value says nothing of the others.
    bool all = true;
    for (AudioObjectID device : controlledDevices())
        all = setMuteOn(device, mute) && all;
    return all;
}

void CoreAudioInternal::setUserMute(bool mute) {
    const ScopedLock lock(s_audioProcPhaseLock);
    if (m_userMute.load() == mute)
        return;
    m_userMute.store(mute);
    setMute(m_transitionMute.load());
}

bool CoreAudioInternal::readOutputMute(bool& muted) const {
    UInt32 value = 0;
    for (AudioObjectID device : controlledDevices())
        if (GetPropertyValue(device, PropertyAddress(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput), value) == noErr) {
            muted = value != 0;
            return true;
        }
    return false;
}

bool CoreAudioInternal::setNominalSampleRate(double rate) {
    Float64 current = 0;
    if (GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyNominalSampleRate), current) == noErr &&
        std::abs(current - rate) <= 1.0)
        return true;
    return OK(SetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyNominalSampleRate), Float64(rate)));
}

// ---- the open sequence ----------------------------------------------------------------------
String CoreAudioInternal::reopen(const BigInteger& inputChannels, const BigInteger& outputChannels,
                                 double newSampleRate, int bufferSizeSamples) {
    const String error = reopenDevice(inputChannels, outputChannels, newSampleRate, bufferSizeSamples);
    // A DSD open that failed gives the device back: other programs can use the card (its PCMs
    // close) until the next open.
    if (error.isNotEmpty() && isDsdRate(newSampleRate))
        setHogMode(false);
    return error;
}

String CoreAudioInternal::reopenDevice(const BigInteger& inputChannels, const BigInteger& outputChannels,
                                       double newSampleRate, int bufferSizeSamples) {
    String error;
    m_callbacksAllowed.store(false);
    stopTimer();
    stop(false);
    tellSignalStatus(newSampleRate);

    m_activeInputChans = inputChannels;
    m_activeInputChans.setRange(m_inChanNames.size(), m_activeInputChans.getHighestBit() + 1 - m_inChanNames.size(),
                                false);
    m_activeOutputChans = outputChannels;
    m_activeOutputChans.setRange(m_outChanNames.size(),
                                 m_activeOutputChans.getHighestBit() + 1 - m_outChanNames.size(), false);
    m_numInputChannels = m_activeInputChans.countNumberOfSetBits();
    m_numOutputChannels = m_activeOutputChans.countNumberOfSetBits();

    const bool newDsd = isDsdRate(newSampleRate);
    // Volumes are saved unless they are the unity this layer set; raised for a DSD rate.
    if (!m_volumesAtUnity)
        saveVolumes();
    if (newDsd && !m_volumesAtUnity)
        raiseVolumesToUnity();

    if (!m_isAggregate && !(m_deviceName.contains(TevoIlo1DeviceName) && m_ownerInfo.interfaceInAggregate)) {
        const String hog = setHogMode(newDsd);
        if (hog.isNotEmpty())
            error = hog;
    } else if (newDsd) {
        changeSystemSoundDeviceToBuiltInIfCurrentDevice();
    } else {
        resetSystemSoundDeviceIfNeed();
    }

    if (!newDsd)
        restoreVolumes();

    const int samplesPerFrame = getDsdSamplesPerFrame();
    const double deviceRate = newDsd ? getCarrierRate(newSampleRate, samplesPerFrame) : newSampleRate;

    // The family's native-DSD switch and physical format.
    const auto family = getDeviceFamily(m_deviceName);
    const bool switched = switchNativeDsd(family, controlledDevices(), newDsd);
    if (newDsd && !switched) {
        // Native DSD on a device left in PCM would reach the listener as full-scale noise.
        switchNativeDsd(family, controlledDevices(), false);
        restoreVolumes();
        updateDetailsFromDevice();
        m_callbacksAllowed.store(true);
        return kTextNativeDsd;
    }
    const auto format = getPhysicalFormatRequest(family, newDsd);

    if (!setNominalSampleRate(deviceRate)) {
        updateDetailsFromDevice();
        error = kTextSampleRate;
        if (isMakerDevice())
            Thread::sleep(kMakerRateFailurePauseMs);
        if (newDsd)
            restoreVolumes();
        m_callbacksAllowed.store(true);
        return error;
    }

    for (AudioObjectID device : controlledDevices()) {
        const bool in = setPhysicalFormat(device, deviceRate, format.bits, format.exact, format.nonMixable, true);
        const bool out = setPhysicalFormat(device, deviceRate, format.bits, format.exact, format.nonMixable, false);
        if (!in && !out)
            error = kTextPhysicalFormat;
    }

    int frames;
    const int threshold = newDsd ? 16384 : 4096;
    if (newDsd && bufferSizeSamples >= 512 * samplesPerFrame && bufferSizeSamples <= 16384 * samplesPerFrame) {
        frames = bufferSizeSamples / samplesPerFrame;
    } else if (!newDsd && bufferSizeSamples >= 256 && bufferSizeSamples <= 4096) {
        frames = bufferSizeSamples;
    } else {
        frames = m_bufferSizes.isEmpty() ? 0 : m_bufferSizes.getLast();
        for (int size : m_bufferSizes)
            if (size >= threshold) {
                frames = size;
                break;
            }
        if (frames <= 0)
            frames = threshold;
    }

    if (OK(SetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyBufferFrameSize), UInt32(frames)))) {
        if (m_deviceName == TevoDevlinkDeviceName)
            Thread::sleep(50);
        Details d;
        if (readDetails(d)) {
            d.sampleRate = newSampleRate;
            d.bufferSize = frames;
            d.bufferSizes = getBufferSizesFromDevice(newSampleRate, frames);
            if (newDsd)
                d.bitDepth = 1;
            allocateTempBuffers(d);
            applyDetails(d);
        } else {
            error = kTextBufferSize;
        }
        if (m_sampleRates.isEmpty())
            error = kTextNoSampleRates;
        else if (m_bufferSizes.isEmpty())
            error = kTextNoBufferSizes;
    } else {
        updateDetailsFromDevice();
        error = kTextBufferSize;
    }

    if (error.isNotEmpty() && newDsd)
        restoreVolumes();
    m_callbacksAllowed.store(true);
    return error;
}

// ---- start and stop ----------------------------------------------------------------------------
String CoreAudioInternal::startErrorText(OSStatus status) const {
    const String name = m_deviceName.isNotEmpty() ? m_deviceName : String("The audio device");
    if (status == kAudioDevicePermissionsError)
        return name + " is in use by another program";
    if (status == kAudioHardwareBadDeviceError || status == kAudioHardwareBadObjectError)
        return name + " is not connected";
    if (status == kAudioDeviceUnsupportedFormatError)
        return name + " does not accept the sample rate or format";
    return name + " could not be started (CoreAudio error " + String(FourCCText(UInt32(status))) + ")";
}

bool CoreAudioInternal::start(AudioIODeviceCallback* reportTo) {
    if (m_started)
        return true;
    m_startError.clear();
    setCallback(nullptr);
    auto fail = [&](OSStatus status) {
        m_startError = startErrorText(status);
        if (reportTo != nullptr)
            reportTo->audioDeviceError(m_startError);
        return false;
    };
    if (m_deviceId == kAudioObjectUnknown)
        return fail(kAudioHardwareBadDeviceError);
    OSStatus status = AudioDeviceCreateIOProcID(m_deviceId, audioIOProc, this, &m_ioProcId);
    if (status != noErr)
        return fail(status);

    const bool maker = isMakerDevice();
    m_makerDevice.store(maker);
    if (maker) {
        if (!m_worker)
            m_worker = std::make_unique<HandshakeWorker>(*this);
        m_worker->drain();
        const ScopedLock lock(s_audioProcPhaseLock);
        m_target.store(isDsdRate(m_sampleRate) ? double(m_bufferSize) * getDsdSamplesPerFrame() : double(m_bufferSize));
        m_phase.store(kStarting);
        setMute(true);
    }

    status = AudioDeviceStart(m_deviceId, m_ioProcId);
    if (status == noErr) {
        m_started = true;
        return true;
    }
    AudioDeviceDestroyIOProcID(m_deviceId, m_ioProcId);
    m_ioProcId = nullptr;
    m_phase.store(kIdle);
    return fail(status);
}

void CoreAudioInternal::stop(bool leaveInterruptRunning) {
    setCallback(nullptr);
    if (!m_started || m_deviceId == kAudioObjectUnknown || leaveInterruptRunning)
        return;

    const bool maker = m_makerDevice.load();
    // A device that has reported itself gone runs no IO proc that could answer the handshake.
    UInt32 alive = 0;
    const bool gone = GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyDeviceIsAlive), alive) != noErr ||
                      alive == 0;
    if (maker && !gone) {
        {
            const ScopedLock lock(s_audioProcPhaseLock);
            m_aboutToStopEvent.reset();
            m_phase.store(kStopRequested);
        }
        m_aboutToStopEvent.wait(kStopHandshakeWaitMs);
    }

    OK(AudioDeviceStop(m_deviceId, m_ioProcId));
    AudioDeviceDestroyIOProcID(m_deviceId, m_ioProcId);
    m_ioProcId = nullptr;
    m_started = false;
    { const SpinLock::ScopedLockType lock(m_callbackLock); }

    // A device that cannot be asked any more (gone) counts as stopped. The wait is bounded on
    // the monotonic clock, not by a count of polls that stretches on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopPolls * kStopPollMs);
    for (;;) {
        UInt32 running = 0;
        if (GetPropertyValue(m_deviceId, PropertyAddress(kAudioDevicePropertyDeviceIsRunning), running) != noErr || running == 0)
            break;
        if (std::chrono::steady_clock::now() >= until)
            break;
        Thread::sleep(kStopPollMs);
    }
    { const SpinLock::ScopedLockType lock(m_callbackLock); }

    if (maker) {
        // What the IO proc asked for before it ended is carried out before anything new starts.
        if (m_worker)
            m_worker->drain();
        m_phase.store(kIdle);
    }
}

// ---- the IO path ---------------------------------------------------------------------------------
OSStatus CoreAudioInternal::audioIOProc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* inputData,
                                        const AudioTimeStamp*, AudioBufferList* outputData,
                                        const AudioTimeStamp* outputTime, void* client) {
    auto* self = static_cast<CoreAudioInternal*>(client);
    if (self->m_makerDevice.load(std::memory_order_relaxed) && now && outputTime)
        self->advanceHandshake(now, outputTime);
    self->audioCallback(now, inputData, outputData);
    return noErr;
}

void CoreAudioInternal::advanceHandshake(const AudioTimeStamp* now, const AudioTimeStamp* outputTime) noexcept {
    int phase = m_phase.load(std::memory_order_acquire);
    switch (phase) {
        case kStarting:
            m_phase.compare_exchange_strong(phase, kWaitingToUnmute);
            break;
        case kWaitingToUnmute:
            if (now->mSampleTime > m_target.load() && m_phase.compare_exchange_strong(phase, kRunning) && m_worker)
                m_worker->post(HandshakeWorker::kUnmute);
            break;
        case kStopRequested:
            m_target.store(m_target.load() + outputTime->mSampleTime);
            m_phase.compare_exchange_strong(phase, kWaitingToMute);
            break;
        case kWaitingToMute:
            if (now->mSampleTime > m_target.load() && m_phase.compare_exchange_strong(phase, kIdle) && m_worker)
                m_worker->post(HandshakeWorker::kMuteAndSignal);
            break;
        default:
            break;
    }
}

void CoreAudioInternal::outputSilence(AudioBufferList* outputData) noexcept {
    if (!outputData)
        return;
    platform::AudioBuffer* buffers = AudioBufferListBuffers(outputData);
    for (UInt32 i = 0; i < outputData->mNumberBuffers; ++i)
        if (buffers[i].mData)
            std::memset(buffers[i].mData, 0, buffers[i].mDataByteSize);
}

void CoreAudioInternal::audioCallback(const AudioTimeStamp* now, const AudioBufferList* inputData,
                                      AudioBufferList* outputData) noexcept {
    const SpinLock::ScopedTryLockType lock(m_callbackLock);
    if (!lock.isLocked()) {
        // The state is being replaced: this cycle plays silence, DSD silence at a DSD rate.
        outputLockedOutSilence(outputData);
        return;
    }
    const bool dsd = isDsdRate(m_sampleRate);
    const int frames = m_bufferSize;
    const int samplesPerFrame = dsd ? m_outputProcessor->getDsdSamplesPerFrame() : 1;
    const UInt32 inBuffers = inputData ? inputData->mNumberBuffers : 0;
    const UInt32 outBuffers = outputData ? outputData->mNumberBuffers : 0;
    const platform::AudioBuffer* in = inputData ? AudioBufferListBuffers(inputData) : nullptr;
    platform::AudioBuffer* out = outputData ? AudioBufferListBuffers(outputData) : nullptr;
    // The frames of a channel's device buffer that exist (never more than the buffer size).
    auto usable = [&](const platform::AudioBuffer& b, const ChannelPlacement& p) {
        return b.mData && p.offset < int(b.mNumberChannels) ? jmin(frames, FramesIn(b)) : 0;
    };

    if (AudioIODeviceCallback* callback = m_callback.load(std::memory_order_relaxed)) {
        for (int i = m_numInputChannels; --i >= 0;) {
            const ChannelPlacement& p = m_inputPlacements[size_t(i)];
            auto* scratch = const_cast<float*>(m_inputPointers[size_t(i)]);
            const int n = UInt32(p.buffer) < inBuffers ? usable(in[p.buffer], p) : 0;
            const float* src = n > 0 ? static_cast<const float*>(in[p.buffer].mData) + p.offset : nullptr;
            if (dsd) {
                if (n > 0)
                    m_inputProcessor->process(src, reinterpret_cast<uint8_t*>(scratch), uint16_t(i),
                                              uint16_t(p.stride), uint32_t(n));
            } else {
                for (int k = 0; k < n; ++k)
                    scratch[k] = src[k * p.stride];
                for (int k = n; k < frames; ++k)
                    scratch[k] = 0.0f;
            }
        }

        uint64_t hostTime = now ? now->mHostTime : 0;
        AudioIODeviceCallbackContext context;
        if (now && (now->mFlags & kAudioTimeStampHostTimeValid))
            context.hostTimeNs = &hostTime;
        callback->audioDeviceIOCallbackWithContext(m_inputPointers.data(), m_numInputChannels,
                                                   m_outputPointers.data(), m_numOutputChannels,
                                                   frames * samplesPerFrame, context);

        for (int i = m_numOutputChannels; --i >= 0;) {
            const ChannelPlacement& p = m_outputPlacements[size_t(i)];
            const int n = UInt32(p.buffer) < outBuffers ? usable(out[p.buffer], p) : 0;
            if (n == 0)
                continue;
            float* dst = static_cast<float*>(out[p.buffer].mData) + p.offset;
            const float* src = m_outputPointers[size_t(i)];
            if (dsd) {
                m_outputProcessor->process(reinterpret_cast<const uint8_t*>(src), dst, uint16_t(i),
                                           uint16_t(p.stride), uint32_t(n * samplesPerFrame));
            } else {
                for (int k = 0; k < n; ++k)
                    dst[k * p.stride] = src[k];
            }
        }
        return;
    }

    if (!dsd) {
        outputSilence(outputData);
        return;
    }
    // DSD silence through the packer (DoP keeps its markers), from a block of its own so that
    // the scratch buffers stay as the callback left them.
    for (int i = m_numOutputChannels; --i >= 0;) {
        const ChannelPlacement& p = m_outputPlacements[size_t(i)];
        const int n = UInt32(p.buffer) < outBuffers ? usable(out[p.buffer], p) : 0;
        if (n > 0)
            m_outputProcessor->process(m_silence.data(), static_cast<float*>(out[p.buffer].mData) + p.offset,
                                       uint16_t(i), uint16_t(p.stride), uint32_t(n * samplesPerFrame));
    }
}

// ---- listeners and the timer ---------------------------------------------------------------------
OSStatus CoreAudioInternal::deviceListenerProc(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses,
                                               void* client) {
    auto* self = static_cast<CoreAudioInternal*>(client);
    bool detailsChanged = false, aggregateChanged = false;
    for (UInt32 i = 0; i < count; ++i) {
        switch (addresses[i].mSelector) {
            case kAudioDevicePropertyBufferSize:
            case kAudioDevicePropertyBufferFrameSize:
            case kAudioDevicePropertyDeviceIsAlive:
            case kAudioDevicePropertyNominalSampleRate:
            case kAudioStreamPropertyPhysicalFormat:
            case kAudioDevicePropertyStreamFormat:
                detailsChanged = true;
                break;
            case kAudioAggregateDevicePropertyMasterSubDevice:
                aggregateChanged = true;
                break;
            default:
                break;
        }
    }
    if (detailsChanged && self->m_callbacksAllowed.load())
        self->startTimer(kTimerMs);
    if (aggregateChanged) {
        AudioIODeviceCallback* attached = self->m_callback.load(std::memory_order_acquire);
        if (auto* owner = dynamic_cast<TevoAudioIODevice*>(&self->m_owner))
            owner->notifyAggregateDeviceChanged(attached);
        else if (auto* callback = dynamic_cast<TevoAudioIODeviceCallback*>(attached))
            callback->aggregateDeviceChanged(&self->m_owner);
    }
    return noErr;
}

void CoreAudioInternal::deviceListChanged() {
    if (m_callbacksAllowed.load())
        startTimer(kTimerMs);
}

void CoreAudioInternal::timerCallback() {
    stopTimer();
    const double oldRate = m_sampleRate;
    const int oldBufferSize = m_bufferSize;
    Details d;
    if (!readDetails(d)) {
        // The device went away: the owner stops, and the user's volumes are tried once more.
        restoreVolumes();
        m_owner.stop();
        return;
    }
    const double expectedRate = isDsdRate(oldRate) ? getCarrierRate(oldRate, getDsdSamplesPerFrame()) : oldRate;
    if (d.bufferSize == oldBufferSize && d.sampleRate == expectedRate) {
        // Nothing the IO depends on changed: it goes on undisturbed.
        d.sampleRate = oldRate;
        d.bufferSizes = getBufferSizesFromDevice(oldRate, oldBufferSize);
        if (isDsdRate(oldRate))
            d.bitDepth = 1;
        allocateTempBuffers(d);
        applyDetails(d);
        return;
    }
    applyDetails(d);
    AudioIODeviceCallback* previous = getCallback();
    m_owner.stop();
    m_owner.start(previous);
}

}  // namespace CoreAudioClasses
}  // namespace juce
