#pragma once
#include <memory>

#include "ConverterPcmOutputDspBase.h"
#include "ConverterChainBuffer.h"
#include "SignalProcessor.h"

// A PCM chain of three filter stages around one 1024-frame buffer: per block of
// 1024 x d1 / o1 input frames, stage 1 fills the buffer, stage 2 filters it in place and
// stage 3 writes the caller's output at the running output position. Because stage 2 works in
// place, the concrete classes give it a stage that never produces more frames than it takes.
class CConverterPcmOutput3xStageDspBase : public CConverterPcmOutputDspBase {
public:
    explicit CConverterPcmOutput3xStageDspBase(int channels);
    ~CConverterPcmOutput3xStageDspBase() override;

    unsigned GetDecimationRate() override;
    unsigned GetOversamplingRate() override;
    // D1 + D2 x d1 / o1 + D3 x d1 x d2 / (o1 x o2).
    unsigned GetDelayOffsetInputSamples() override;
    double GetDelayOffsetOutputSamples() override;
    void Reset() override;
    unsigned Process(float* const* input, float* const* output, unsigned count) override;

protected:
    void SetStages(std::unique_ptr<SignalProcessor> stage1, std::unique_ptr<SignalProcessor> stage2,
                   std::unique_ptr<SignalProcessor> stage3)
    {
        m_stage1 = std::move(stage1);
        m_stage2 = std::move(stage2);
        m_stage3 = std::move(stage3);
    }

    std::unique_ptr<SignalProcessor> m_stage1;
    std::unique_ptr<SignalProcessor> m_stage2;
    std::unique_ptr<SignalProcessor> m_stage3;
    CConverterChainBuffer<float> m_chain;
};
