#pragma once
#include "AudioFileRecorderDsd.h"
#include "InputLevelChain.h"

// The DSD recorder with a level chain in front: outside direct mode the bits are expanded,
// processed and re-modulated by the fifth-order modulator; in direct mode they are recorded
// as they came.
class CAudioFileRecorderDsdDynamicControl : public CAudioFileRecorderDsd {
public:
    explicit CAudioFileRecorderDsdDynamicControl(uint16_t numChannels)
        : CAudioFileRecorderDsd(numChannels), m_chain(m_numChannels)
    {
    }

    void SetRecorderOutput(CAudioRecorderOutput* output, double lengthSeconds) override;
    CDynamicControlParams* GetDynamicControlParamsPtr() override { return &m_chain.Control(); }
    uint32_t Process(const float* const* input, float* const* output, uint32_t samples) override;

private:
    CDsdInputLevelChain m_chain;
};
