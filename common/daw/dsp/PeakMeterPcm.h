#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "util/CriticalSection.h"

// Peak level per channel of a PCM stream in blocks of 50 ms, handed to a reader on another
// thread in dB, delayed by a latency so that the meter matches what is heard.
//
// A ring of 128 block peaks per channel: the writer (the audio thread) measures into the slot
// at the write index; the reader sees blocks at least D = latency / block length blocks old.
// A reader slower than the blocks still sees every peak once through the held peak; a faster
// one sees the same block again. -200 dB stands for silence everywhere.
//
// Nothing here stops the process: a latency of 64 blocks or more (the ring could not hold it)
// is refused by its setter, a channel index out of range reads -200, and a block holding NaN
// or Inf reads -200 instead of reaching the ring.
class PeakMeterBase {
public:
    static constexpr int kMeterBufferLength = 128;
    static constexpr float kSilencedB = -200.0f;

    explicit PeakMeterBase(uint16_t channels);
    virtual ~PeakMeterBase() = default;
    virtual void Reset();
    virtual void SetSilence(unsigned count) = 0;

    // Stores the rate, sets the block (rate x 50 / 1000 samples) and resets. A rate whose
    // block would be empty, or that would put the latency at 64 blocks or more, is refused.
    bool SetSampleRate(unsigned rate);
    // Stores the latency and resets; a latency of 64 blocks or more is refused (false) and the
    // previous settings stay.
    bool SetLatencyLength(unsigned samples);
    void ProcessCarryOver();
    float GetPeakLeveldB(unsigned channel);

    uint16_t GetNumChannels() const { return uint16_t(m_channels.size()); }
    int GetBlockLength() const { return m_blockLength; }
    int GetLatencyBlocks() const { return m_latencyBlocks; }
    unsigned GetSampleRate() const { return m_sampleRate; }

protected:
    // Slots are single 32-bit stores of the writer that the reader loads; the read index and
    // the held peak change only under the lock.
    struct Channel {
        std::atomic<float> ring[kMeterBufferLength];
        int readIndex = 0;
        float held = kSilencedB;
    };
    static bool LatencyFits(unsigned latency, int blockLength);

    std::vector<Channel> m_channels;
    std::atomic<int> m_writeIndex{1};
    int m_blockLength = 2205;
    int m_fill = 0;
    unsigned m_sampleRate = 44100;
    unsigned m_latencyLength = 1024;
    int m_latencyBlocks = 0;
    CCriticalSection m_lock;
};

class PeakMeterPcm : public PeakMeterBase {
public:
    explicit PeakMeterPcm(uint16_t channels);

    void SetAudioData(const float* const* channels, unsigned count) { WriteToBuffer(channels, count); }
    void SetAudioData(const double* const* channels, unsigned count) { WriteToBuffer(channels, count); }
    void SetSilence(unsigned count) override { WriteToBuffer(static_cast<const float* const*>(nullptr), count); }

protected:
    // An absent input (null) is silence.
    template <typename T>
    void WriteToBuffer(const T* const* channels, unsigned count);
};
