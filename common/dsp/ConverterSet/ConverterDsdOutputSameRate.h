#pragma once
#include "ConverterDsdOutputDspBase.h"

// The chain between equal DSD rates when the bits cannot pass unchanged: the signal, turned
// into floats, is low-passed at the DSD rate and modulated again by a CDsdFilteredSdm (with its
// low-pass as constructed), which this class creates and the base owns.
class CConverterDsdOutputSameRate : public CConverterDsdOutputDspBase {
public:
    // Throws std::invalid_argument for no channel or more than the modulator holds.
    explicit CConverterDsdOutputSameRate(int channels);

    unsigned GetDecimationRate() override { return 1; }
    unsigned GetOversamplingRate() override { return 1; }
    // The filtered modulator's delay (its low-pass's plus the modulator's).
    unsigned GetDelayOffsetInputSamples() override;
    void Reset() override;
    unsigned Process(float* const* input, uint8_t* const* output, unsigned count) override;
};
