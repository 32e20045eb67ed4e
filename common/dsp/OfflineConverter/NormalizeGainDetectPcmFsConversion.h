#pragma once
#include <memory>

#include "ConverterPcmOutputDspBase.h"
#include "NormalizeGainDetectPcm.h"

// The rate-conversion strategy for a PCM song measured at another PCM rate: a quick pass over
// the whole song through a short peak-detection chain of the same ratio finds where the peak
// lies; then the export's own chain converts only a window around it (two chain delays either
// side, a quarter second more before it with the DC cut on, a second more either way for a
// lossy song, whose decoder may shift it).
class CNormalizeGainDetectPcmFsConversion : public CNormalizeGainDetectPcm {
public:
    // 0 dB when the rate pair has no peak-detection chain (the song is not read).
    float Process() override;

    // A new peak-detection chain for the pair, owned by the caller; null for a pair without one.
    static std::unique_ptr<CConverterPcmOutputDspBase> CreateConvertPeakDetector(uint32_t inputRate,
                                                                                 uint32_t outputRate, int channels);

    // The window of the exact pass of the last Process, in input samples.
    int64_t GetWindowStart() const { return m_windowStart; }
    int64_t GetWindowEnd() const { return m_windowEnd; }

private:
    int64_t m_windowStart = 0;
    int64_t m_windowEnd = 0;
};
