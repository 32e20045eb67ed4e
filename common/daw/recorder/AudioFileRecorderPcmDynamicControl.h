#pragma once
#include "AudioFileRecorderPcm.h"
#include "InputLevelChain.h"

// The PCM recorder with a level chain (gain, fades, equalisation, DC cut, phase) in front.
class CAudioFileRecorderPcmDynamicControl : public CAudioFileRecorderPcm {
public:
    explicit CAudioFileRecorderPcmDynamicControl(uint16_t numChannels)
        : CAudioFileRecorderPcm(numChannels), m_chain(m_numChannels)
    {
    }

    // The chain runs at the output's rate.
    void SetRecorderOutput(CAudioRecorderOutput* output, double lengthSeconds) override;
    CDynamicControlParams* GetDynamicControlParamsPtr() override { return &m_chain.Control(); }
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;

private:
    CPcmInputLevelChain m_chain;
};
