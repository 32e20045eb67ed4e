/*
 * Overrides Process and SetSampleRate so that both involve the chain as well as the inherited
 * monitor.
 */
#pragma once
#include "AudioFileInputMonitorPcm.h"
#include "InputLevelChain.h"

// The PCM input monitor with a level chain in front.
class CAudioFileInputMonitorPcmDynamicControl : public CAudioFileInputMonitorPcm {
public:
    // The base is built first, so the chain gets the clamped channel count: a request for 6 gives
    // 2.
    explicit CAudioFileInputMonitorPcmDynamicControl(uint16_t numChannels)
        : CAudioFileInputMonitorPcm(numChannels), m_chain(m_numChannels)
    {
    }

    void SetSampleRate(uint32_t rate) override;
    CDynamicControlParams* GetDynamicControlParamsPtr() override { return &m_chain.Control(); }
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;

private:
    CPcmInputLevelChain m_chain;
};
