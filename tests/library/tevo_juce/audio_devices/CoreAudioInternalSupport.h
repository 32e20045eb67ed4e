#pragma once
// A device that owns a CoreAudioInternal the way the framework's Core Audio device does
// (start attaches the callback to the running IO, stop detaches it and leaves the IO
// running), and callbacks that make and check DSD and PCM streams without allocating.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>

#include "CoreAudioInternal.h"
#include "SimHal.h"

namespace internaltest {

using namespace juce;
using namespace juce::CoreAudioClasses;

// Runs the message loop (timers, posted messages) until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Steps a simulated device's clock one cycle at a time until destroyed: the cycles that a
// muted stop waits for while a test keeps the clock stepped.
class Stepper {
public:
    explicit Stepper(platform::sim::SimDevice& device)
        : m_thread([this, &device] {
              while (!m_done.load())
                  device.step(1, 50);
          }) {}
    ~Stepper() {
        m_done.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

using Clock = std::chrono::steady_clock;

inline double Millis(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A DoP device with inputs and outputs (any other family).
inline platform::sim::DeviceSpec DopInterface() {
    platform::sim::DeviceSpec d = platform::sim::DeviceSpec::DopDac();
    d.name = "DoP USB Interface";
    d.uid = "DOP-IF-0001";
    d.inputStreams = d.outputStreams;
    return d;
}

inline BigInteger Bits(int mask) {
    BigInteger b;
    b.setBitRangeAsInt(0, 32, uint32_t(mask));
    return b;
}

class TestDevice : public AudioIODevice {
public:
    explicit TestDevice(platform::AudioObjectID id, CoreAudioInterfaceAggregateInfo info = {})
        : AudioIODevice("test device", "CoreAudio"), m_info(std::move(info)) {
        internal = std::make_unique<CoreAudioInternal>(*this, m_info, id);
    }
    ~TestDevice() override { internal.reset(); }

    void start(AudioIODeviceCallback* callback) override {
        ++starts;
        if (m_started)
            return;
        if (callback)
            callback->audioDeviceAboutToStart(this);
        m_started = internal->start(callback);
        if (m_started)
            internal->setCallback(callback);
    }
    void stop() override {
        ++stops;
        if (!m_started)
            return;
        m_started = false;
        if (AudioIODeviceCallback* old = internal->setCallback(nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return m_started && internal->getCallback() != nullptr; }

    StringArray getOutputChannelNames() override { return internal->getOutputChannelNames(); }
    StringArray getInputChannelNames() override { return internal->getInputChannelNames(); }
    Array<double> getAvailableSampleRates() override { return internal->getSampleRates(); }
    Array<int> getAvailableBufferSizes() override { return internal->getBufferSizes(); }
    int getDefaultBufferSize() override { return 512; }
    String open(const BigInteger& in, const BigInteger& out, double rate, int size) override {
        return internal->reopen(in, out, rate, size);
    }
    void close() override { internal->stop(false); }
    bool isOpen() override { return true; }
    String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return internal->getCallbackSamples(); }
    double getCurrentSampleRate() override { return internal->getSampleRate(); }
    int getCurrentBitDepth() override { return internal->getBitDepth(); }
    BigInteger getActiveOutputChannels() const override { return internal->getActiveOutputChannels(); }
    BigInteger getActiveInputChannels() const override { return internal->getActiveInputChannels(); }
    int getOutputLatencyInSamples() override { return internal->getOutputLatency(); }
    int getInputLatencyInSamples() override { return internal->getInputLatency(); }

    std::unique_ptr<CoreAudioInternal> internal;
    std::atomic<int> starts{0}, stops{0};

private:
    CoreAudioInterfaceAggregateInfo m_info;
    bool m_started = false;
};

// Byte k of a channel's test stream.
inline uint8_t StreamByte(int channel, uint64_t k) {
    uint64_t x = k * 0x9E3779B97F4A7C15ull + uint64_t(channel + 1) * 0xD1B54A32D192ED03ull;
    x ^= x >> 29;
    return uint8_t(x * 0xBF58476D1CE4E5B9ull >> 56);
}

// Writes each output channel's stream (DSD bytes at a DSD rate, else floats) and counts the
// cycles; allocates nothing on the IO thread.
class StreamCallback : public TevoAudioIODeviceCallback {
public:
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples, const AudioIODeviceCallbackContext&) override {
        const uint64_t cycle = cycles.load();
        for (int c = 0; c < numOutputs; ++c) {
            if (dsd) {
                auto* bytes = reinterpret_cast<uint8_t*>(outputs[c]);
                const uint64_t first = cycle * uint64_t(numSamples / 8);
                for (int k = 0; k < numSamples / 8; ++k)
                    bytes[k] = StreamByte(c, first + uint64_t(k));
            } else {
                for (int k = 0; k < numSamples; ++k)
                    outputs[c][k] = float(c + 1) / 16.0f + float(k) / 65536.0f;
            }
        }
        if (numInputs > 0 && inputs[0]) {
            lastInputFirst.store(inputs[0][0]);
            if (inputs[0][0] != 0.0f) {
                heardInputFirst.store(inputs[0][0]);
                ++heardCycles;
            }
            if (dsd)
                lastInputByte.store(reinterpret_cast<const uint8_t*>(inputs[0])[0]);
        }
        lastSamples.store(numSamples);
        lastOutputs.store(numOutputs);
        cycles.fetch_add(1);
    }
    void audioDeviceAboutToStart(AudioIODevice*) override { ++aboutToStart; }
    void audioDeviceStopped() override { ++stopped; }
    void audioDeviceError(const String& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.add(message);
    }
    void aggregateDeviceChanged(AudioIODevice* device) override {
        changedDevice.store(device);
        ++aggregateChanges;
    }

    bool dsd = false;
    std::atomic<uint64_t> cycles{0};
    std::atomic<int> lastSamples{0}, lastOutputs{0};
    std::atomic<float> lastInputFirst{0};
    // Callbacks whose first input sample was not silence, and the last such sample: a worker
    // that waited out a late input calls back with silence between them.
    std::atomic<uint64_t> heardCycles{0};
    std::atomic<float> heardInputFirst{0};
    std::atomic<int> lastInputByte{-1};
    std::atomic<int> aboutToStart{0}, stopped{0}, aggregateChanges{0};
    std::atomic<AudioIODevice*> changedDevice{nullptr};
    std::mutex mutex;
    StringArray errors;
};

}  // namespace internaltest
