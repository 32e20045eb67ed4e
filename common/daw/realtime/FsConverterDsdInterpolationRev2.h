#pragma once

#include "FsConverterDsdBase.h"
#include "LinearInterpolation.h"
#include "SampleBuffer.h"

// Device rate an integer multiple (2 or 4) of the song's: the low-passed song is interpolated
// linearly. Works through an 8192-frame buffer in as many passes as a request needs.
class CFsConverterDsdInterpolationRev2 : public CFsConverterDsdBase {
public:
    CFsConverterDsdInterpolationRev2(int channels, bool highQuality);

    // Sets the interpolation factor (2 at construction) and resets.
    void SetInterpolationRate(int rate);
    int GetInterpolationRate() const { return m_interpolation.GetOversamplingRate(); }

    void Reset() override;
    uint32_t GetDelayOffsetInputSamples() override { return m_dsdFilter.GetDelayOffsetInputSamples(); }
    uint32_t GetRequiredInputSamples(uint32_t outputSamples) override;
    bool IsDsdFilterProcessed() override { return true; }
    uint32_t Process(uint8_t* const* input, float* const* output, uint32_t samples) override;

private:
    CSimpleBufferPcm m_work;
    CLinearInterpolation m_interpolation;
};
