#pragma once
#include "AudioFileRecorderBase.h"
#include "DsdInputMeters.h"
#include "RingBuffer.h"

// DSD recorder. Process takes packed DSD (8 samples a byte, earliest in the most significant
// bit) through the float pointers, frames being 1-bit samples; it passes the bytes through,
// meters them and, while writing, pushes them into a ring of 0x800000 bytes per channel that
// the writer thread drains in blocks of 4096 bytes (32768 samples, WriteAudioData bytes).
// Counts are samples (bits).
class CAudioFileRecorderDsd : public CAudioFileRecorderBase {
public:
    static constexpr uint32_t kRingBytes = 0x800000;
    static constexpr uint32_t kBlockBytes = 4096;

    explicit CAudioFileRecorderDsd(uint16_t numChannels);
    ~CAudioFileRecorderDsd() override;

    int GetThreadPriority() const override { return 3; }
    // Returns the samples taken into the ring while writing, else 0. Samples that do not fill
    // a byte are ignored.
    uint32_t Process(const float* const* input, float* const* output, uint32_t samples) override;
    void GetPeakLeveldB(float* levels) override { m_meters.GetPeakLeveldB(levels); }
    double GetBufferFilledPercent() override { return m_ring.GetBufferFilledPercent(); }
    uint32_t GetRingFilledBytes() const { return m_ring.GetBufferFilledSizePerCh(); }

protected:
    // The bytes form of Process.
    uint32_t ProcessBytes(const uint8_t* const* input, uint8_t* const* output, uint32_t samples);
    uint32_t TakeBlock(bool partial) override;
    BlockWriter GetBlockWriter() override;

private:
    CRingBufferDsd m_ring;
    // Shared with the writer thread, which may still hand it to a blocked output.
    std::shared_ptr<CSimpleBufferDsd> m_block;
    CDsdInputMeters m_meters;
};
