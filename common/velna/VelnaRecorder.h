#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioTransport.h"
#include "DsdWaveformWriter.h"
#include "RingBuffer.h"
#include "VelnaThread.h"

class CAbstractFile;
class CAudioRecorderOutput;

// The recording studio's multitrack recorder. In every device block it copies the input of its
// channels to the outputs of the same index (the performer hears the input) and meters it;
// while recording it also puts the input into a ring per channel, which a writer thread of its
// own empties into the output, one mono track file per channel, in blocks of 4096 bytes. Counts
// are 1-bit samples per channel.
//
// Every sample taken reaches the output: the ring is single-producer single-consumer (the
// audio thread neither locks nor allocates), Stop drains it, the last partial block included,
// before the writer ends, and a block the ring cannot take whole is counted and reported as a
// drop-out. A failed or short write of the output ends the recording, keeps what was written and
// is reported to the listeners as a storage failure.
class VelnaRecorder : public AudioTransport, public IVelnaLevelMeterTransport, public Velna::CThread {
public:
    static constexpr uint32_t kRingBytes = 0x800000;
    static constexpr uint32_t kBlockBytes = 4096;
    static constexpr int kWriterPriority = 6;
    static constexpr int kStopTimeoutMs = 5000;

    enum RecordingError : int {
        kNoError = 0,
        kStorageFailed = 1,     // the output refused or shortened a write: the recording ended
        kWriterNotStopped = 2,  // the writer thread did not end within the stop's wait
    };

    // ringBytes is the ring's size per channel (a power of two; tests make it smaller).
    explicit VelnaRecorder(int channels, uint32_t ringBytes = kRingBytes);
    ~VelnaRecorder() override;

    // A new output (not owned): clears the position and the counts, state idle, the waveform
    // writer at the output's rate, and starts the writer thread unless it runs. A writer still
    // busy with a previous output is stopped (and drained) first.
    void SetRecorderOutput(CAudioRecorderOutput* output);
    // The per-track waveform files the caches are written into (not owned). False when the
    // waveform writer refuses them.
    bool SetWaveformFiles(std::vector<CAbstractFile*>& files);
    // Forgets the output and closes the waveform files. The owner deletes the output only once
    // IsWriterReleased.
    void EjectOutputFile();

    unsigned Process(float** inputs, float** outputs, unsigned n) override;
    // Starts recording when idle with an output and a running writer; otherwise nothing.
    void Play() override;
    void Pause() override;
    // Idle; the writer drains the ring and ends (bounded wait). A writer that does not end is
    // reported (kWriterNotStopped, and a storage failure to the listeners) and left running;
    // the recorder carries on stopped.
    void Stop() override;
    bool IsRecording() override { return m_state.load() == kRecording; }
    bool IsStopped() override;
    AudioTime GetCurTime() override;
    AudioTime GetTotalTime() override { return GetCurTime(); }
    void RemoveDCFromPeakMeter(bool remove) override;
    void GetPeakLeveldB(float* levels) override;
    double GetBufferFilledPercent() override { return m_ring.GetBufferFilledPercent(); }
    void SetMeterSampleRate(unsigned sampleRate) override;
    void SetExpectedDcOffsetLevel(float level) override;
    // Starts the writer thread at that priority unless it already runs.
    int StartThread(int priority) override;

    // The DC offset of each channel measured over the take.
    void GetActualDcOffsetLevels(float* levels) const;
    uint16_t GetNumChannels() const { return m_channels; }
    // Samples the output accepted, and samples the ring could not take, since SetRecorderOutput.
    int64_t GetSamplesInOutput() const { return m_samplesInOutput.load(); }
    int64_t GetSamplesDropped() const { return m_samplesDropped.load(); }
    int GetRecordingError() const { return m_error.load(); }
    // Bytes per channel the ring can take now.
    uint32_t GetRingFreeBytes() const { return m_ring.GetBufferWriteReadySize(); }
    // No writer thread uses the output any more.
    bool IsWriterReleased() const { return !IsThreadRunning(); }
    const DsdWaveformWriter& GetWaveformWriter() const { return m_waveformWriter; }
    // The bounded wait of Stop (tests shorten it).
    void SetStopTimeoutMs(int ms) { m_stopTimeoutMs = ms; }

protected:
    void Run() override;

private:
    enum State : int { kIdle = 0, kRecording = 1 };

    void Report(int error);

    const uint16_t m_channels;
    CRingBufferDsd m_ring;
    // Kept alive by the writer thread while it hands the block to an output that may block.
    std::shared_ptr<CSimpleBufferDsd> m_block;
    DsdWaveformWriter m_waveformWriter;
    std::atomic<CAudioRecorderOutput*> m_output{nullptr};
    std::atomic<int64_t> m_position{0};
    std::atomic<int64_t> m_samplesInOutput{0};
    std::atomic<int64_t> m_samplesDropped{0};
    std::atomic<int> m_state{kIdle};
    std::atomic<int> m_error{kNoError};
    // Blocks under way on the audio thread, so that a stopping writer knows none can still
    // reach the ring.
    std::atomic<int> m_inProcess{0};
    float m_expectedDcOffset = 0.0f;
    int m_stopTimeoutMs = kStopTimeoutMs;
};
