#pragma once
#include "AudioFileInputMonitorBase.h"
#include "DsdInputMeters.h"
#include "RingBuffer.h"

// DSD input monitor: packed DSD through the float pointers (counts are 1-bit samples), passed
// to the output unchanged and metered; a thread drains the ring of 0x800000 bytes per channel
// in 4096-byte blocks so that it never fills.
class CAudioFileInputMonitorDsd : public CAudioFileInputMonitorBase {
public:
    static constexpr uint32_t kRingBytes = 0x800000;
    static constexpr uint32_t kBlockBytes = 4096;

    explicit CAudioFileInputMonitorDsd(uint16_t numChannels);
    ~CAudioFileInputMonitorDsd() override;

    // Resets the meters and starts the thread when it is not running.
    int StartThread(int priority) override;
    int GetThreadPriority() const override { return 3; }
    // Returns the samples the ring took.
    uint32_t Process(const float* const* input, float* const* output, uint32_t samples) override;
    void GetPeakLeveldB(float* levels) override { m_meters.GetPeakLeveldB(levels); }
    double GetBufferFilledPercent() override { return m_ring.GetBufferFilledPercent(); }
    uint16_t GetNumChannels() const { return m_numChannels; }

protected:
    void Run() override;
    uint32_t ProcessBytes(const uint8_t* const* input, uint8_t* const* output, uint32_t samples);

    const uint16_t m_numChannels;

private:
    CRingBufferDsd m_ring;
    CSimpleBufferDsd m_block;
    CDsdInputMeters m_meters;
};
