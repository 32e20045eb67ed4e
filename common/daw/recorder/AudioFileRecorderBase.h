#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioFileTransport.h"
#include "Marker.h"
#include "Thread.h"

class CAudioRecorderOutput;

// The transport side of a recorder and its writer thread. The audio thread (Process of the
// PCM or DSD recorder) passes the input through, meters it and, while writing (state 3),
// pushes it into a single-producer single-consumer ring; the writer thread drains the ring in
// fixed blocks into the output. Nothing on the audio thread locks.
//
// Nothing recorded is lost silently: a frame the ring cannot take is counted as lost and
// reported, a failed or short write ends the recording (state 0) and is reported, and Stop
// drains the ring, its last partial block included, before the writer thread ends. Reports
// reach the listeners as OnAudioFileTransportErrorOccured, on the writer thread (overrun,
// failed write) or on the caller's thread (a stop that timed out); GetRecordingError says which.
//
// States: 2 after SetRecorderOutput (pass-through and meters, nothing written), 3 while
// writing (Play), back to 2 on Pause, 0 after Stop.
class CAudioFileRecorderBase : public CThread, public CAudioFileTransport {
public:
    enum RecordingError : int {
        kNoError = 0,
        kOverrun = 1,       // the ring was full: samples were lost (GetSamplesLost)
        kWriteFailed = 2,   // the output refused or shortened a write: the recording ended
        kStopTimedOut = 3,  // the writer thread did not end within the bounded wait
    };
    static constexpr int kStopTimeoutMs = 5000;

    explicit CAudioFileRecorderBase(uint16_t numChannels);
    ~CAudioFileRecorderBase() override;

    // Starts the thread only when it is not running.
    int StartThread(int priority) override;
    // A new output: clears the counts and the error, state 2, starts the writer thread. A
    // writer thread still busy with the previous output is stopped (and drained) first.
    virtual void SetRecorderOutput(CAudioRecorderOutput* output, double lengthSeconds);
    // Nothing: the owner closes the writer, once IsWriterReleased says the thread left it.
    virtual void EjectOutputFile() {}
    void Play() override;
    void Pause() override;
    // State 0, then the writer thread drains the ring and ends (bounded wait). A thread that
    // does not end is reported (kStopTimedOut) and keeps the output: the owner must not close
    // it before IsWriterReleased.
    void Stop() override;
    double GetCurTimeSecond() const override;
    double GetCurPositionPercent() const override;
    CMarker* GetMarkerPtr() override { return &m_markers; }
    virtual int GetThreadPriority() const = 0;

    // Samples taken into the ring while writing (frames for PCM, bits for DSD); what
    // GetCurTimeSecond shows. Cleared by Stop.
    int64_t GetSamplesWritten() const { return m_samplesWritten.load(std::memory_order_acquire); }
    // Samples the output accepted, and samples lost (ring full, or discarded after a failed
    // write), since SetRecorderOutput.
    int64_t GetSamplesInOutput() const { return m_samplesInOutput.load(std::memory_order_acquire); }
    int64_t GetSamplesLost() const { return m_samplesLost.load(std::memory_order_acquire); }
    int GetRecordingError() const { return m_error.load(std::memory_order_acquire); }
    // True when no writer thread uses the output any more.
    bool IsWriterReleased() const { return !IsThreadRunning(); }
    uint16_t GetNumChannels() const { return m_numChannels; }
    // The bounded wait of Stop (tests shorten it).
    void SetStopTimeoutMs(int ms) { m_stopTimeoutMs = ms; }

protected:
    void Run() override;
    // Writer thread: moves one block (a partial one when `partial`) out of the ring into the
    // block buffer; returns its samples per channel, 0 when the ring does not hold enough.
    virtual uint32_t TakeBlock(bool partial) = 0;
    // Writer thread: how the block buffer reaches the output. The write runs outside the
    // object's gate (the sink may block while the object is destroyed), so it is a plain
    // function of the block, which `block` keeps alive until the thread has left.
    struct BlockWriter {
        std::shared_ptr<void> block;
        uint32_t (*write)(CAudioRecorderOutput* output, void* block, uint32_t samples) = nullptr;
    };
    virtual BlockWriter GetBlockWriter() = 0;
    // For the subclass destructors: the bounded stop; a writer thread held longer (in a sink
    // that blocks) is let go and never touches the object again.
    void StopWriterForDestruction();

    // Audio thread: the part of Process shared by both recorders, around the push into the ring.
    class ProcessScope {
    public:
        explicit ProcessScope(CAudioFileRecorderBase& r) : m_r(r) { m_r.m_inProcess.fetch_add(1); }
        ~ProcessScope() { m_r.m_inProcess.fetch_sub(1); }
        ProcessScope(const ProcessScope&) = delete;
        ProcessScope& operator=(const ProcessScope&) = delete;

    private:
        CAudioFileRecorderBase& m_r;
    };
    // Audio thread: `offered` samples offered to the ring, `taken` accepted.
    void CountPushed(uint32_t offered, uint32_t taken);

    CAudioRecorderOutput* GetOutput() const { return m_output.load(std::memory_order_acquire); }
    // Stops the writer thread the way Stop does; true when it ended.
    bool StopWriter();

    const uint16_t m_numChannels;

private:
    void Fail(int error);

    std::atomic<CAudioRecorderOutput*> m_output{nullptr};
    std::atomic<int64_t> m_samplesWritten{0};
    std::atomic<int64_t> m_samplesInOutput{0};
    std::atomic<int64_t> m_samplesLost{0};
    std::atomic<int> m_error{kNoError};
    std::atomic<int> m_inProcess{0};
    std::atomic<bool> m_overrunReported{false};
    CMarker m_markers;
    double m_lengthSeconds = 0.0;
    int m_stopTimeoutMs = kStopTimeoutMs;
};
