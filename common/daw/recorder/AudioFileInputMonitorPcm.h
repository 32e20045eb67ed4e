#pragma once
#include <atomic>

#include "AudioFileInputMonitorBase.h"
#include "RingBuffer.h"

// PCM input monitor: the input reaches the output unchanged; a measuring thread reads the
// input back from a ring of 0x200000 frames per channel in blocks of 1024 frames and holds the
// largest block peak until the next reading.
class CAudioFileInputMonitorPcm : public CAudioFileInputMonitorBase {
public:
    static constexpr uint32_t kRingFrames = 0x200000;
    static constexpr uint32_t kBlockFrames = 1024;

    explicit CAudioFileInputMonitorPcm(uint16_t numChannels);
    ~CAudioFileInputMonitorPcm() override;

    // Starts the thread only when it is not running.
    int StartThread(int priority) override;
    int GetThreadPriority() const override { return 3; }
    // Audio thread: output = input, input into the ring; returns the frames the ring took.
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;
    // One value per channel: the held peak, then -200 dB.
    void GetPeakLeveldB(float* levels) override;
    double GetBufferFilledPercent() override { return m_ring.GetBufferFilledPercent(); }
    uint16_t GetNumChannels() const { return m_numChannels; }

protected:
    void Run() override;

    const uint16_t m_numChannels;

private:
    CRingBufferPcm m_ring;
    CSimpleBufferPcm m_block;
    std::atomic<float> m_peakdB[2];
};
