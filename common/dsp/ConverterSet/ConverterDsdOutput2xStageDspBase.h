#pragma once
#include <memory>

#include "ConverterDsdOutputDspBase.h"
#include "ConverterChainBuffer.h"
#include "SignalProcessor.h"

// A DSD chain of one filter stage and the modulator, joined by a 1024-frame buffer: per block
// of 1024 x d1 / o1 input frames, stage 1 fills the buffer and the modulator writes the
// caller's bytes at the running bit position / 8. The concrete class builds the stage
// (SetStages) and the modulator (SetModulator); both are owned by the bases.
class CConverterDsdOutput2xStageDspBase : public CConverterDsdOutputDspBase {
public:
    explicit CConverterDsdOutput2xStageDspBase(int channels);
    ~CConverterDsdOutput2xStageDspBase() override;

    unsigned GetDecimationRate() override;
    unsigned GetOversamplingRate() override;
    // D1 + Dm x d1 / o1.
    unsigned GetDelayOffsetInputSamples() override;
    // Each stage's delay taken through the ratios to the DSD rate, then the modulator's.
    double GetDelayOffsetOutputSamples() override;
    // The stage, then the modulator.
    void Reset() override;
    // Returns the 1-bit samples of all blocks; 0 for a count of 0 (nothing is called) or a
    // chain without its stage or modulator.
    unsigned Process(float* const* input, uint8_t* const* output, unsigned count) override;

protected:
    void SetStages(std::unique_ptr<SignalProcessor> stage1) { m_stage1 = std::move(stage1); }

    std::unique_ptr<SignalProcessor> m_stage1;
    CConverterChainBuffer<uint8_t> m_chain;
};
