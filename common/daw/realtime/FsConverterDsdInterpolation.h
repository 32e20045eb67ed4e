#pragma once

#include "FsConverterDsdBase.h"
#include "ResamplingFilters.h"
#include "SampleBuffer.h"

// Device rate twice the song's, high quality: the low-passed song is oversampled by 2 with a
// 17-tap polyphase filter (650000 Hz, 60 dB). Works through an 8192-frame buffer.
class CFsConverterDsdInterpolation : public CFsConverterDsdBase {
public:
    CFsConverterDsdInterpolation(int channels, bool highQuality);

    void Reset() override;
    uint32_t GetDelayOffsetInputSamples() override;
    uint32_t GetRequiredInputSamples(uint32_t outputSamples) override { return outputSamples / 2; }
    bool IsDsdFilterProcessed() override { return true; }
    uint32_t Process(uint8_t* const* input, float* const* output, uint32_t samples) override;

    const COversamplingFilter& GetOversamplingFilter() const { return m_oversampling; }

private:
    CSimpleBufferPcm m_work;
    COversamplingFilter m_oversampling;
};
