#pragma once
#include <memory>

#include "ConverterPcmOutputDspBase.h"
#include "ConverterChainBuffer.h"
#include "SignalProcessor.h"

// A PCM chain of two filter stages joined by a 1024-frame buffer: the input is cut into
// blocks of 1024 x d1 / o1 frames (the most whose stage-1 output fits the buffer), stage 1
// fills the buffer and stage 2 writes the caller's output at the running output position.
// The stages are built by the concrete class (SetStages) and owned here; the buffer and the
// cursor arrays exist from construction, so Process allocates nothing.
class CConverterPcmOutput2xStageDspBase : public CConverterPcmOutputDspBase {
public:
    explicit CConverterPcmOutput2xStageDspBase(int channels);
    ~CConverterPcmOutput2xStageDspBase() override;

    unsigned GetDecimationRate() override;
    unsigned GetOversamplingRate() override;
    // D1 + D2 x d1 / o1.
    unsigned GetDelayOffsetInputSamples() override;
    double GetDelayOffsetOutputSamples() override;
    void Reset() override;
    // Returns the output frames of all blocks; 0 for a count of 0 (no stage is called) or a
    // chain without its stages.
    unsigned Process(float* const* input, float* const* output, unsigned count) override;

protected:
    void SetStages(std::unique_ptr<SignalProcessor> stage1, std::unique_ptr<SignalProcessor> stage2)
    {
        m_stage1 = std::move(stage1);
        m_stage2 = std::move(stage2);
    }

    std::unique_ptr<SignalProcessor> m_stage1;
    std::unique_ptr<SignalProcessor> m_stage2;
    CConverterChainBuffer<float> m_chain;
};
