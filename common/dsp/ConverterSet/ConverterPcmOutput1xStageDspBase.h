#pragma once
#include <memory>

#include "ConverterPcmOutputDspBase.h"
#include "SignalProcessor.h"

// A PCM chain of one filter stage, which the concrete class builds (SetStages) and this base
// owns. Process runs the stage on the caller's buffers.
class CConverterPcmOutput1xStageDspBase : public CConverterPcmOutputDspBase {
public:
    using CConverterPcmOutputDspBase::CConverterPcmOutputDspBase;
    ~CConverterPcmOutput1xStageDspBase() override;

    unsigned GetDecimationRate() override;
    unsigned GetOversamplingRate() override;
    unsigned GetDelayOffsetInputSamples() override;
    void Reset() override;
    // The stage's output count; 0 for a count of 0 or a chain without its stage.
    unsigned Process(float* const* input, float* const* output, unsigned count) override;

protected:
    void SetStages(std::unique_ptr<SignalProcessor> stage1) { m_stage1 = std::move(stage1); }

    std::unique_ptr<SignalProcessor> m_stage1;
};
