#pragma once

#include "FsConverterDsdBase.h"
#include "ResamplingFilters.h"
#include "SampleBuffer.h"

// Device rate a half or a quarter of the song's: the bits as floats are decimated with a
// polyphase low-pass (1130000 Hz, 132 dB) and the DSD low-pass then runs at the output rate.
// Works through an 8192-frame buffer of bits and a 4096-frame buffer of decimated samples.
class CFsConverterDsdDecimation : public CFsConverterDsdBase {
public:
    CFsConverterDsdDecimation(int channels, bool highQuality);

    // Resets, then designs for 4 (33 taps at 11289600 Hz) or 2 (17 taps at 5644800 Hz); any
    // other rate keeps the design and rate in force.
    void SetDecimationRate(int rate);
    int GetDecimationRate() const { return m_rate; }

    void Reset() override;
    uint32_t GetDelayOffsetInputSamples() override;
    uint32_t GetRequiredInputSamples(uint32_t outputSamples) override;
    bool IsDsdFilterProcessed() override { return true; }
    uint32_t Process(uint8_t* const* input, float* const* output, uint32_t samples) override;

    const CDecimationFilter& GetDecimationFilter() const { return m_decimation; }

private:
    CSimpleBufferPcm m_bits;
    CSimpleBufferPcm m_decimated;
    CDecimationFilter m_decimation;
    int m_rate = 2;
};
