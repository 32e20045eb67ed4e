#pragma once
#include <memory>

#include "RealTimeFsConverterPcmOutputBase.h"
#include "ResamplingFilters.h"

// Converts any pair of rates: DSD-rate input (2.8224 MHz and up) is first decimated to its
// 352.8 kHz-family PCM rate (by 8, 16 or 32, with a gain of 2 since DSD full scale is twice
// PCM's), then a rational polyphase resampler takes it to the output rate by L/M, its filter
// length and cut-off chosen by the lower rate's multiple of its family (44100 or 48000 Hz).
//
// L/M is the pair reduced by its greatest common divisor, so a rate of neither family
// (64000 to 48000 Hz is 3/4) converts at its exact ratio; a pair the resampler cannot design
// is refused (IsConversionAvailable false, Process produces nothing), never approximated.
class CRealTimeFsConverterPcmOutputRev2 : public CRealTimeFsConverterPcmOutputBase {
public:
    static constexpr double kSideLobeAttenuationDb = 85.0;

    // One filter design: what SetFilterCoeffs was given.
    struct Design {
        unsigned taps = 0;
        unsigned rate = 0;
        unsigned cutoff = 0;
        unsigned up = 1;
        unsigned down = 1;
        double gainDb = 0.0;
    };

    explicit CRealTimeFsConverterPcmOutputRev2(uint16_t channels);
    ~CRealTimeFsConverterPcmOutputRev2() override;

    void Reset() override;
    uint32_t Process(float* const* input, float* const* output, uint32_t frames) override;
    double GetDelayOffsetSeconds() override;
    void RecalculateFilterCoeffs() override;
    bool IsConversionAvailable() const override { return !IsProcessRequired() || m_designed; }

    // 44100 for a multiple of 44100, else 48000 for a multiple of 48000, else the rate itself.
    static uint32_t Family(uint32_t rate);

    bool IsDecimatorInUse() const { return m_decimatorInUse; }
    bool IsResamplerInUse() const { return m_resamplerInUse; }
    const Design& GetDecimatorDesign() const { return m_decimatorDesign; }
    const Design& GetResamplerDesign() const { return m_resamplerDesign; }

private:
    std::unique_ptr<CFsConverter> m_resampler;
    std::unique_ptr<CDecimationFilter> m_decimator;
    bool m_resamplerInUse = false;
    bool m_decimatorInUse = false;
    bool m_designed = false;
    Design m_decimatorDesign;
    Design m_resamplerDesign;
};
