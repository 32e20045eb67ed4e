#pragma once
#include <atomic>
#include <cstdint>

#include "RingBuffer.h"

// The DSD-output player's ring: one power-of-two block of bytes per channel, used either as
// the inherited DSD byte ring or, for PCM songs, as a ring of 32-bit floats.
//
// PCM mode keeps its own byte indices: the read index starts at 0 and the write index at 4,
// the next sample is read at read + 4, so ((write - read - 4) mod size) / 4 samples are held
// (at most size / 4 - 2) and ((read - write - 4) mod size) / 4 are free. Construction leaves
// the ring in PCM mode, empty, with zeroed buffers.
//
// Threads: one writer (the reader thread) and one reader (the audio thread); each index is
// published with release ordering after the samples it covers. Mode changes and Reset belong
// to the owner while neither side runs.
class CRingBufferUnit : public CRingBufferDsd {
public:
    CRingBufferUnit(uint32_t sizeBytes, uint16_t channels);

    // Changes the mode only when it differs, then resets.
    void SetBufferModeDsd(bool dsd);
    bool IsBufferModeDsd() const { return m_dsd; }

    // PCM mode: zeroes the buffers and empties the ring.
    void Reset() override;
    // PCM mode: read = write - 4 (empties without clearing).
    void QuickReset() override;
    // PCM mode: counts in float samples per channel.
    uint32_t GetBufferReadReadySamples() const override;
    uint32_t GetBufferWriteReadySamples() const override;
    uint32_t GetBufferFilledSamples() const override;
    // Bytes per channel in both modes.
    uint32_t GetBufferWriteReadySize() const;
    uint32_t GetBufferFilledSizePerCh() const;
    double GetBufferFilledPercent() const;

    // PCM mode. Copies as many samples as fit from every channel; returns the count written.
    uint32_t WriteToBuffer(const float* const* src, uint32_t samples);
    // Copies up to samples into the non-null channels, fills the rest of the request with 0.0
    // and returns the count actually read.
    uint32_t ReadFromBuffer(float* const* dest, uint32_t samples);
    using CRingBufferDsd::ReadFromBuffer;
    using CRingBufferDsd::WriteToBuffer;

private:
    uint32_t PcmFilledBytes() const;
    uint32_t PcmFreeBytes() const;
    float* Sample(uint16_t channel, uint32_t byteIndex) const
    {
        return reinterpret_cast<float*>(m_channels[channel] + (byteIndex & m_byteMask));
    }

    const uint32_t m_byteMask;
    bool m_dsd = false;
    std::atomic<uint32_t> m_pcmRead{0};
    std::atomic<uint32_t> m_pcmWrite{4};
};
