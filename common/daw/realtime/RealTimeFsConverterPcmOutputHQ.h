#pragma once
#include <memory>

#include "ConverterPcmOutputDspBase.h"
#include "RealTimeFsConverterPcmOutputBase.h"

// Converts between the six PCM rates 44100, 48000, 88200, 96000, 176400 and 192000 Hz with
// the conversion engine's rate-pair chain of the pair (normal quality), the class the offline
// converters use for the same pair (a class serves every pair of its ratio: 96 to 48 kHz runs
// the 88.2-to-44.1 kHz chain).
//
// A pair outside the six rates has no chain: the stage is dropped (never kept from an earlier
// pair, whose ratio would play the song at a wrong pitch) and Process produces nothing.
class CRealTimeFsConverterPcmOutputHQ : public CRealTimeFsConverterPcmOutputBase {
public:
    explicit CRealTimeFsConverterPcmOutputHQ(uint16_t channels);
    ~CRealTimeFsConverterPcmOutputHQ() override;

    void Reset() override;
    uint32_t Process(float* const* input, float* const* output, uint32_t frames) override;
    // The stage's delay in input samples over the input rate; 0 without a stage.
    double GetDelayOffsetSeconds() override;
    void RecalculateFilterCoeffs() override;
    bool IsConversionAvailable() const override { return !IsProcessRequired() || m_stage != nullptr; }

    // Whether both rates are among the six.
    static bool IsSupportedRate(uint32_t rate);

    // The stage in use; null for equal rates or an unsupported pair.
    CConverterPcmOutputDspBase* GetStage() const { return m_stage.get(); }

private:
    std::unique_ptr<CConverterPcmOutputDspBase> m_stage;
};
