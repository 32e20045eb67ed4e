#pragma once
#include "ConverterPcmOutputDspBase.h"

// The chain between equal PCM rates: a copy, without delay or state.
class CConverterPcmOutputSameRate : public CConverterPcmOutputDspBase {
public:
    using CConverterPcmOutputDspBase::CConverterPcmOutputDspBase;

    unsigned GetDecimationRate() override { return 1; }
    unsigned GetOversamplingRate() override { return 1; }
    unsigned GetDelayOffsetInputSamples() override { return 0; }
    void Reset() override {}
    // Copies count frames of every channel (null channels skipped); returns count.
    unsigned Process(float* const* input, float* const* output, unsigned count) override;
};
