#pragma once
#include <memory>
#include <vector>

#include "ConverterDsdOutputDspBase.h"
#include "ConverterChainBuffer.h"
#include "SignalProcessor.h"

// A DSD chain of two filter stages and the modulator around one 1024-frame buffer, split in
// proportion to stage 2's ratio: the first L1 = 1024 x d2 / (d2 + o2) frames take stage 1's
// output, the rest (region 2) stage 2's. Per block of L1 x d1 / o1 input frames, stage 1 fills
// the first region, stage 2 turns it into region 2, and the modulator writes the caller's
// bytes at the running bit position / 8.
class CConverterDsdOutput3xStageDspBase : public CConverterDsdOutputDspBase {
public:
    explicit CConverterDsdOutput3xStageDspBase(int channels);
    ~CConverterDsdOutput3xStageDspBase() override;

    unsigned GetDecimationRate() override;
    unsigned GetOversamplingRate() override;
    // D1 + D2 x d1 / o1 + Dm x d1 x d2 / (o1 x o2).
    unsigned GetDelayOffsetInputSamples() override;
    // Each stage's delay taken through the ratios to the DSD rate, then the modulator's.
    double GetDelayOffsetOutputSamples() override;
    // The stages in order, then the modulator.
    void Reset() override;
    unsigned Process(float* const* input, uint8_t* const* output, unsigned count) override;

    // The split of the buffer for the current stage 2: frames of the first region.
    unsigned GetFirstRegionFrames();

protected:
    void SetStages(std::unique_ptr<SignalProcessor> stage1, std::unique_ptr<SignalProcessor> stage2)
    {
        m_stage1 = std::move(stage1);
        m_stage2 = std::move(stage2);
    }

    std::unique_ptr<SignalProcessor> m_stage1;
    std::unique_ptr<SignalProcessor> m_stage2;
    CConverterChainBuffer<uint8_t> m_chain;
    std::vector<float*> m_region2;
};
