#pragma once
// A separate input device and output device run as one: each wrapped device's IO thread only
// moves its channels through a pair of lock-free FIFOs and wakes the combiner's worker thread,
// which gathers the inputs, calls the application's callback and hands the outputs back.
//
// At DSD rates the channels carry packed DSD bytes, as with a single device; the FIFOs then
// hold those bytes (four to a float slot), and a block is the callback's DSD samples / 8 bytes.
//
// A wrapped device's IO callback neither allocates, locks nor sleeps: an output FIFO that
// holds less than a block gives silence for the rest at once.
#include <semaphore.h>

#include <atomic>
#include <memory>
#include <vector>

#include "AudioIODeviceAdditions.h"

namespace juce {
namespace CoreAudioClasses {

class AudioIODeviceCombiner : public TevoAudioIODevice, private Thread {
public:
    explicit AudioIODeviceCombiner(const String& deviceName);
    ~AudioIODeviceCombiner() override;

    // Takes ownership; the combiner's rate and buffer size follow the first device that has them.
    void addDevice(AudioIODevice* device, bool useInputs, bool useOutputs);
    Array<AudioIODevice*> getDevices() const;

    StringArray getOutputChannelNames() override;
    StringArray getInputChannelNames() override;
    Array<double> getAvailableSampleRates() override;
    Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    String open(const BigInteger& inputChannels, const BigInteger& outputChannels, double sampleRate,
                int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return m_isOpen; }
    void start(AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    String getLastError() override { return m_lastError; }
    int getCurrentBufferSizeSamples() override { return m_currentBufferSize; }
    double getCurrentSampleRate() override { return m_currentSampleRate; }
    int getCurrentBitDepth() override;
    BigInteger getActiveOutputChannels() const override;
    BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;

    // The size of each wrapper's FIFOs after the last open: 3 blocks of device frames + 1.
    int getFifoSize() const { return m_fifoSize; }
    // How long close waits for the worker thread.
    static constexpr int kWorkerStopTimeoutMs = 10000;
    // Attempts of the worker at a FIFO that is not ready, waiting a block between them.
    static constexpr int kAttempts = 5;

private:
    class DeviceWrapper;
    friend class DeviceWrapper;

    void run() override;
    // Over the wrapped devices' used sides, in wrapper order.
    StringArray channelNames(bool input) const;
    BigInteger activeChannels(bool input) const;
    // The largest latency of a direction plus two buffers.
    int latency(bool input) const;
    void wake() noexcept { sem_post(&m_wake); }
    void waitForWake(int ms);
    // Float slots of one channel for a block of the given callback samples.
    int slotsFor(int samples) const;
    bool isDsd() const;
    void readInputs(std::vector<float*>& channels, int slots, int waitMs);
    void pushOutputs(const std::vector<float*>& channels, int slots, int waitMs);
    void resetFifos();
    void stopWorker();
    // Whether the worker has left run(): the hand-over of everything it touched to the thread
    // that closes or destroys the combiner.
    bool workerEnded() const;
    // DSD samples per device frame of the last wrapped device's family.
    int lastDeviceDsdSamplesPerFrame() const;
    void forwardError(const String& message);
    void forwardAggregateChange();

    CriticalSection m_callbackLock;
    AudioIODeviceCallback* m_callback = nullptr;
    double m_currentSampleRate = 0;
    int m_currentBufferSize = 0;  // callback samples
    String m_lastError;
    bool m_isOpen = false;
    AudioBuffer<float> m_fifos;
    std::vector<float*> m_fifoChannels;  // its rows, taken once at open
    bool m_fifosCleared = true;
    CriticalSection m_cycleLock;  // held by the worker through each cycle
    int m_fifoSize = 0;
    OwnedArray<DeviceWrapper> m_devices;
    sem_t m_wake;
    std::atomic<bool> m_workerRunning{false};

    JUCE_DECLARE_NON_COPYABLE(AudioIODeviceCombiner)
};

}  // namespace CoreAudioClasses
}  // namespace juce
