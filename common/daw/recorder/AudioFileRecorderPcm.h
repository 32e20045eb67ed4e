#pragma once
#include <atomic>
#include <memory>

#include "AudioFileRecorderBase.h"
#include "RingBuffer.h"

// PCM recorder: float input passed through, metered, and while writing pushed into a ring of
// 0x200000 frames per channel (it holds 2097150) that the writer thread drains in blocks of
// 1024 frames (WriteAudioData, float). Only frames pushed while writing enter the ring, and
// the peaks are measured on the audio thread, so a Pause never drops frames already counted
// as written and a Play never writes frames from before it.
class CAudioFileRecorderPcm : public CAudioFileRecorderBase {
public:
    static constexpr uint32_t kRingFrames = 0x200000;
    static constexpr uint32_t kBlockFrames = 1024;

    explicit CAudioFileRecorderPcm(uint16_t numChannels);
    ~CAudioFileRecorderPcm() override;

    int GetThreadPriority() const override { return 3; }
    // Audio thread: output = input (they may be the same arrays); returns the frames taken
    // into the ring while writing, else 0.
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;
    // Each channel's peak since the last reading, then -200 dB.
    void GetPeakLeveldB(float* levels) override;
    double GetBufferFilledPercent() override { return m_ring.GetBufferFilledPercent(); }

protected:
    uint32_t TakeBlock(bool partial) override;
    BlockWriter GetBlockWriter() override;

private:
    CRingBufferPcm m_ring;
    // Shared with the writer thread, which may still hand it to a blocked output.
    std::shared_ptr<CSimpleBufferPcm> m_block;
    std::atomic<float> m_peakdB[2];
};
