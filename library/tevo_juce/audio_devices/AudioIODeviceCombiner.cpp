#include "AudioIODeviceCombiner.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CoreAudioDeviceFamily.h"
#include "CoreAudioInternal.h"

namespace juce {
namespace CoreAudioClasses {

namespace {

// The positions of a single-reader single-writer ring of `size` slots (one always left free),
// in the framework's AbstractFifo manner: a block is handed out as at most two regions. Kept
// here, inline, so that its ordering is plain to the compiler and to thread checkers.
class FifoPositions {
public:
    explicit FifoPositions(int size) : m_size(size) {}
    // Only while neither side runs.
    void setTotalSize(int size) {
        m_size = size;
        reset();
    }
    void reset() {
        m_start.store(0);
        m_end.store(0);
    }
    int getTotalSize() const { return m_size; }
    int getNumReady() const {
        const int start = m_start.load(std::memory_order_acquire), end = m_end.load(std::memory_order_acquire);
        return end >= start ? end - start : m_size - (start - end);
    }
    int getFreeSpace() const { return m_size - getNumReady() - 1; }
    void prepareToWrite(int wanted, int& start1, int& size1, int& start2, int& size2) const {
        const int end = m_end.load(std::memory_order_relaxed);
        split(end, jmin(wanted, getFreeSpace()), start1, size1, start2, size2);
    }
    void finishedWrite(int written) { m_end.store(advance(m_end.load(std::memory_order_relaxed), written), std::memory_order_release); }
    void prepareToRead(int wanted, int& start1, int& size1, int& start2, int& size2) const {
        const int start = m_start.load(std::memory_order_relaxed);
        split(start, jmin(wanted, getNumReady()), start1, size1, start2, size2);
    }
    void finishedRead(int read) { m_start.store(advance(m_start.load(std::memory_order_relaxed), read), std::memory_order_release); }

private:
    void split(int from, int count, int& start1, int& size1, int& start2, int& size2) const {
        count = jmax(0, count);
        start1 = from;
        size1 = jmin(count, m_size - from);
        start2 = 0;
        size2 = count - size1;
    }
    int advance(int position, int by) const {
        position += by;
        return position >= m_size ? position - m_size : position;
    }

    int m_size;
    std::atomic<int> m_start{0}, m_end{0};
};

}  // namespace

// ---- one wrapped device ------------------------------------------------------------------
class AudioIODeviceCombiner::DeviceWrapper : public TevoAudioIODeviceCallback {
public:
    DeviceWrapper(AudioIODeviceCombiner& owner, AudioIODevice* device, bool useInputs, bool useOutputs)
        : m_owner(owner), device(device), useInputs(useInputs), useOutputs(useOutputs) {}
    ~DeviceWrapper() override { device->close(); }

    String open(const BigInteger& inputChannels, const BigInteger& outputChannels, double rate, int bufferSize,
                int firstChannel, int fifoSize) {
        inputFifo.setTotalSize(fifoSize);
        outputFifo.setTotalSize(fifoSize);
        inputFifo.reset();
        outputFifo.reset();
        const String error = device->open(useInputs ? inputChannels : BigInteger(),
                                          useOutputs ? outputChannels : BigInteger(), rate, bufferSize);
        numInputs = useInputs ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
        numOutputs = useOutputs ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
        firstInput = firstChannel;
        firstOutput = firstChannel + numInputs;
        return error;
    }

    // The wrapped device's IO thread: neither allocates, locks nor sleeps.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputChannels, float* const* outputs,
                                          int numOutputChannels, int numSamples,
                                          const AudioIODeviceCallbackContext&) override {
        const int slots = m_owner.slotsFor(numSamples);
        float* const* fifo = m_owner.m_fifoChannels.data();
        const int ins = jmin(numInputs, numInputChannels);
        if (ins > 0) {
            // A FIFO without room for the whole block loses this block (the worker fell behind);
            // only the worker, its reader, may empty it.
            if (inputFifo.getFreeSpace() >= slots) {
                int start1, size1, start2, size2;
                inputFifo.prepareToWrite(slots, start1, size1, start2, size2);
                for (int c = 0; c < ins; ++c) {
                    float* dst = fifo[firstInput + c];
                    if (inputs[c] == nullptr) {
                        std::fill(dst + start1, dst + start1 + size1, 0.0f);
                        std::fill(dst + start2, dst + start2 + size2, 0.0f);
                        continue;
                    }
                    std::memcpy(dst + start1, inputs[c], size_t(size1) * sizeof(float));
                    std::memcpy(dst + start2, inputs[c] + size1, size_t(size2) * sizeof(float));
                }
                inputFifo.finishedWrite(size1 + size2);
            }
        }
        const int outs = jmin(numOutputs, numOutputChannels);
        if (outs > 0) {
            int start1, size1, start2, size2;
            outputFifo.prepareToRead(slots, start1, size1, start2, size2);
            for (int c = 0; c < outs; ++c) {
                float* dst = outputs[c];
                if (dst == nullptr)
                    continue;
                const float* src = fifo[firstOutput + c];
                std::memcpy(dst, src + start1, size_t(size1) * sizeof(float));
                std::memcpy(dst + size1, src + start2, size_t(size2) * sizeof(float));
                // The shortfall of a late worker is silence.
                const int filled = size1 + size2;
                if (filled < slots)
                    silence(dst + filled, slots - filled);
            }
            outputFifo.finishedRead(size1 + size2);
        }
        m_owner.wake();
    }

    void audioDeviceAboutToStart(AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceError(const String& message) override { m_owner.forwardError(message); }
    void aggregateDeviceChanged(AudioIODevice*) override { m_owner.forwardAggregateChange(); }

    // Silence of a channel: DSD silence bytes at DSD rates, else zeros.
    void silence(float* dst, int slots) const noexcept {
        if (m_owner.isDsd())
            std::memset(dst, 0x69, size_t(slots) * sizeof(float));
        else
            std::fill(dst, dst + slots, 0.0f);
    }

    AudioIODeviceCombiner& m_owner;
    std::unique_ptr<AudioIODevice> device;
    const bool useInputs, useOutputs;
    int firstInput = 0, numInputs = 0;
    int firstOutput = 0, numOutputs = 0;
    FifoPositions inputFifo{32}, outputFifo{32};
    bool done = false;  // the worker's mark within one cycle
};

// ---- the combiner ----------------------------------------------------------------------------
AudioIODeviceCombiner::AudioIODeviceCombiner(const String& deviceName)
    : TevoAudioIODevice(deviceName, "CoreAudio"), Thread(deviceName) {
    sem_init(&m_wake, 0, 0);
}

AudioIODeviceCombiner::~AudioIODeviceCombiner() {
    close();
    // A worker that outlived close's bound is waited for: it uses this object.
    waitForThreadToExit(-1);
    workerEnded();
    m_devices.clear();
    sem_destroy(&m_wake);
}

void AudioIODeviceCombiner::addDevice(AudioIODevice* device, bool useInputs, bool useOutputs) {
    jassert(device != nullptr);
    m_devices.add(new DeviceWrapper(*this, device, useInputs, useOutputs));
    if (m_currentSampleRate == 0)
        m_currentSampleRate = device->getCurrentSampleRate();
    if (m_currentBufferSize == 0)
        m_currentBufferSize = device->getCurrentBufferSizeSamples();
}

Array<AudioIODevice*> AudioIODeviceCombiner::getDevices() const {
    Array<AudioIODevice*> devices;
    for (auto* d : m_devices)
        devices.add(d->device.get());
    return devices;
}

StringArray AudioIODeviceCombiner::channelNames(bool input) const {
    StringArray names;
    for (auto* d : m_devices)
        if (input ? d->useInputs : d->useOutputs)
            names.addArray(input ? d->device->getInputChannelNames() : d->device->getOutputChannelNames());
    names.appendNumbersToDuplicates(false, true);
    return names;
}

StringArray AudioIODeviceCombiner::getOutputChannelNames() { return channelNames(false); }
StringArray AudioIODeviceCombiner::getInputChannelNames() { return channelNames(true); }

Array<double> AudioIODeviceCombiner::getAvailableSampleRates() {
    Array<double> rates;
    bool first = true;
    for (auto* d : m_devices) {
        const Array<double> theirs = d->device->getAvailableSampleRates();
        if (first)
            rates = theirs;
        else
            rates.removeValuesNotIn(theirs);
        first = false;
    }
    return rates;
}

Array<int> AudioIODeviceCombiner::getAvailableBufferSizes() {
    Array<int> sizes;
    bool first = true;
    for (auto* d : m_devices) {
        const Array<int> theirs = d->device->getAvailableBufferSizes();
        if (first)
            sizes = theirs;
        else
            sizes.removeValuesNotIn(theirs);
        first = false;
    }
    return sizes;
}

int AudioIODeviceCombiner::getDefaultBufferSize() {
    int size = 0;
    for (auto* d : m_devices)
        size = jmax(size, d->device->getDefaultBufferSize());
    return size;
}

int AudioIODeviceCombiner::getCurrentBitDepth() {
    int depth = 32;
    for (auto* d : m_devices)
        depth = jmin(depth, d->device->getCurrentBitDepth());
    return depth;
}

BigInteger AudioIODeviceCombiner::activeChannels(bool input) const {
    BigInteger bits;
    int first = 0;
    for (auto* d : m_devices) {
        if (!(input ? d->useInputs : d->useOutputs))
            continue;
        AudioIODevice& device = *d->device;
        const BigInteger theirs = input ? device.getActiveInputChannels() : device.getActiveOutputChannels();
        for (int i = 0; i <= theirs.getHighestBit(); ++i)
            if (theirs[i])
                bits.setBit(first + i);
        first += (input ? device.getInputChannelNames() : device.getOutputChannelNames()).size();
    }
    return bits;
}

BigInteger AudioIODeviceCombiner::getActiveOutputChannels() const { return activeChannels(false); }
BigInteger AudioIODeviceCombiner::getActiveInputChannels() const { return activeChannels(true); }

int AudioIODeviceCombiner::latency(bool input) const {
    int largest = 0;
    for (auto* d : m_devices)
        largest = jmax(largest, input ? d->device->getInputLatencyInSamples() : d->device->getOutputLatencyInSamples());
    return largest + 2 * m_currentBufferSize;
}

int AudioIODeviceCombiner::getOutputLatencyInSamples() { return latency(false); }
int AudioIODeviceCombiner::getInputLatencyInSamples() { return latency(true); }

bool AudioIODeviceCombiner::isDsd() const { return isDsdRate(m_currentSampleRate); }

int AudioIODeviceCombiner::slotsFor(int samples) const {
    // DSD: samples / 8 bytes, four to a slot.
    return isDsd() ? (samples / 8 + 3) / 4 : samples;
}

int AudioIODeviceCombiner::lastDeviceDsdSamplesPerFrame() const {
    if (m_devices.isEmpty())
        return 16;
    return getDeviceFamily(m_devices.getLast()->device->getName()) == CoreAudioDeviceFamily::InterfaceWithPlugIn ? 32 : 16;
}

String AudioIODeviceCombiner::open(const BigInteger& inputChannels, const BigInteger& outputChannels, double sampleRate,
                                   int bufferSizeSamples) {
    close();
    m_isOpen = true;
    if (bufferSizeSamples < 1) {
        bufferSizeSamples = getDefaultBufferSize();
        if (isDsdRate(sampleRate))
            bufferSizeSamples *= lastDeviceDsdSamplesPerFrame();
    }
    if (sampleRate <= 0) {
        const Array<double> rates = getAvailableSampleRates();
        sampleRate = rates.isEmpty() ? 0 : rates.getLast();
        for (double rate : rates)
            if (rate >= 44100) {
                sampleRate = rate;
                break;
            }
    }
    m_currentSampleRate = sampleRate;
    m_currentBufferSize = bufferSizeSamples;
    const int frames = isDsdRate(sampleRate) ? bufferSizeSamples / lastDeviceDsdSamplesPerFrame() : bufferSizeSamples;
    m_fifoSize = 3 * frames + 1;

    int inputShift = 0, outputShift = 0, channels = 0;
    for (auto* d : m_devices) {
        const String error = d->open(inputChannels >> inputShift, outputChannels >> outputShift, sampleRate,
                                     bufferSizeSamples, channels, m_fifoSize);
        if (error.isNotEmpty()) {
            close();
            m_lastError = error;
            return error;
        }
        if (d->useInputs)
            inputShift += d->device->getInputChannelNames().size();
        if (d->useOutputs)
            outputShift += d->device->getOutputChannelNames().size();
        channels += d->numInputs + d->numOutputs;
    }
    m_fifos.setSize(jmax(1, channels), m_fifoSize);
    m_fifos.clear();
    m_fifosCleared = true;
    float* const* rows = m_fifos.getArrayOfWritePointers();
    m_fifoChannels.assign(rows, rows + m_fifos.getNumChannels());
    m_lastError.clear();
    m_workerRunning.store(true);
    startThread(Thread::Priority::highest);
    return {};
}

void AudioIODeviceCombiner::stopWorker() {
    if (!isThreadRunning())
        return;
    signalThreadShouldExit();
    wake();
    // A callback that does not return is reported and left; the destructor waits for it.
    if (!waitForThreadToExit(kWorkerStopTimeoutMs) || !workerEnded())
        Logger::writeToLog("The audio worker of " + getName() + " did not end within " +
                           String(kWorkerStopTimeoutMs) + " ms");
}

void AudioIODeviceCombiner::close() {
    stop();
    stopWorker();
    if (!m_fifosCleared) {
        m_fifos.clear();
        m_fifosCleared = true;
    }
    m_isOpen = false;
    for (auto* d : m_devices)
        d->device->close();
}

void AudioIODeviceCombiner::resetFifos() {
    for (auto* d : m_devices) {
        d->inputFifo.reset();
        d->outputFifo.reset();
    }
}

void AudioIODeviceCombiner::start(AudioIODeviceCallback* callback) {
    {
        const ScopedLock lock(m_callbackLock);
        if (callback == m_callback)
            return;
    }
    stop();
    {
        // The wrapped devices are stopped and the worker is between cycles: nobody else
        // touches the FIFOs now.
        const ScopedLock cycle(m_cycleLock);
        m_fifos.clear();
        m_fifosCleared = false;
        resetFifos();
    }
    for (auto* d : m_devices)
        d->device->start(d);
    if (callback != nullptr)
        callback->audioDeviceAboutToStart(this);
    const ScopedLock lock(m_callbackLock);
    m_callback = callback;
}

void AudioIODeviceCombiner::stop() {
    AudioIODeviceCallback* old;
    {
        const ScopedLock lock(m_callbackLock);
        old = m_callback;
        m_callback = nullptr;
    }
    for (auto* d : m_devices)
        d->device->stop();
    if (old != nullptr)
        old->audioDeviceStopped();
}

bool AudioIODeviceCombiner::isPlaying() {
    const ScopedLock lock(m_callbackLock);
    return m_callback != nullptr;
}

void AudioIODeviceCombiner::forwardError(const String& message) {
    const ScopedLock lock(m_callbackLock);
    if (m_callback != nullptr)
        m_callback->audioDeviceError(message);
}

void AudioIODeviceCombiner::forwardAggregateChange() {
    const ScopedLock lock(m_callbackLock);
    notifyAggregateDeviceChanged(m_callback);
}

// ---- the worker ------------------------------------------------------------------------------
void AudioIODeviceCombiner::waitForWake(int ms) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += long(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&m_wake, &until) != 0 && errno == EINTR) {
    }
    // Wakes that piled up meanwhile count as this one.
    while (sem_trywait(&m_wake) == 0) {
    }
}

void AudioIODeviceCombiner::readInputs(std::vector<float*>& channels, int slots, int waitMs) {
    for (auto* d : m_devices)
        d->done = d->numInputs == 0;
    for (int attempt = 1;; ++attempt) {
        bool missing = false;
        for (auto* d : m_devices) {
            if (d->done)
                continue;
            if (d->inputFifo.getNumReady() < slots) {
                missing = true;
                continue;
            }
            int start1, size1, start2, size2;
            d->inputFifo.prepareToRead(slots, start1, size1, start2, size2);
            for (int c = 0; c < d->numInputs; ++c) {
                const float* src = m_fifoChannels[size_t(d->firstInput + c)];
                float* dst = channels[size_t(d->firstInput + c)];
                std::memcpy(dst, src + start1, size_t(size1) * sizeof(float));
                std::memcpy(dst + size1, src + start2, size_t(size2) * sizeof(float));
            }
            d->inputFifo.finishedRead(size1 + size2);
            d->done = true;
        }
        if (!missing)
            return;
        if (attempt == kAttempts)
            break;
        waitForWake(waitMs);
    }
    // After the last attempt the missing inputs are silence.
    for (auto* d : m_devices)
        if (!d->done)
            for (int c = 0; c < d->numInputs; ++c)
                d->silence(channels[size_t(d->firstInput + c)], slots);
}

void AudioIODeviceCombiner::pushOutputs(const std::vector<float*>& channels, int slots, int waitMs) {
    for (auto* d : m_devices)
        d->done = d->numOutputs == 0;
    for (int attempt = 1;; ++attempt) {
        bool full = false;
        for (auto* d : m_devices) {
            if (d->done)
                continue;
            if (d->outputFifo.getFreeSpace() < slots) {
                full = true;
                continue;
            }
            int start1, size1, start2, size2;
            d->outputFifo.prepareToWrite(slots, start1, size1, start2, size2);
            for (int c = 0; c < d->numOutputs; ++c) {
                const float* src = channels[size_t(d->firstOutput + c)];
                float* dst = m_fifoChannels[size_t(d->firstOutput + c)];
                std::memcpy(dst + start1, src, size_t(size1) * sizeof(float));
                std::memcpy(dst + start2, src + size1, size_t(size2) * sizeof(float));
            }
            d->outputFifo.finishedWrite(size1 + size2);
            d->done = true;
        }
        // After the last attempt what did not fit is dropped.
        if (!full || attempt == kAttempts)
            return;
        waitForWake(waitMs);
    }
}

void AudioIODeviceCombiner::run() {
    const int samples = jmax(1, m_currentBufferSize);
    const int slots = slotsFor(samples);
    const int waitMs = jmax(1, int(double(samples) * 1000.0 / jmax(1.0, m_currentSampleRate)));

    // Per-channel buffers of the callback's sample count: the callback (and the framework's
    // device manager) may treat them as that many floats even when they carry DSD bytes.
    const int numChannels = int(m_fifoChannels.size());
    AudioBuffer<float> work(jmax(1, numChannels), samples);
    work.clear();
    std::vector<float*> channels(static_cast<size_t>(numChannels));
    for (int c = 0; c < numChannels; ++c)
        channels[size_t(c)] = work.getWritePointer(c);
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (auto* d : m_devices) {
        for (int c = 0; c < d->numInputs; ++c)
            inputs.push_back(channels[size_t(d->firstInput + c)]);
        for (int c = 0; c < d->numOutputs; ++c)
            outputs.push_back(channels[size_t(d->firstOutput + c)]);
    }
    const int numInputs = int(inputs.size()), numOutputs = int(outputs.size());
    inputs.push_back(nullptr);
    outputs.push_back(nullptr);

    while (!threadShouldExit()) {
        const ScopedLock cycle(m_cycleLock);
        readInputs(channels, slots, waitMs);
        if (threadShouldExit())
            break;
        bool called = false;
        {
            const ScopedLock lock(m_callbackLock);
            if (m_callback != nullptr) {
                m_callback->audioDeviceIOCallbackWithContext(inputs.data(), numInputs, outputs.data(), numOutputs,
                                                             samples, {});
                called = true;
            }
        }
        if (called) {
            pushOutputs(channels, slots, waitMs);
        } else {
            // Nobody listens: the outputs are silence and the inputs are let go.
            for (float* out : outputs)
                if (out != nullptr)
                    std::fill(out, out + samples, 0.0f);
            for (auto* d : m_devices)
                d->inputFifo.finishedRead(d->inputFifo.getNumReady());
            if (numInputs == 0)
                waitForWake(waitMs);
        }
    }
    m_workerRunning.store(false, std::memory_order_release);
}

bool AudioIODeviceCombiner::workerEnded() const { return !m_workerRunning.load(std::memory_order_acquire); }

}  // namespace CoreAudioClasses
}  // namespace juce
