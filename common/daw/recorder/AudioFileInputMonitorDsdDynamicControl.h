#pragma once
#include "AudioFileInputMonitorDsd.h"
#include "InputLevelChain.h"

// The DSD input monitor with a level chain in front (expanded, processed, re-modulated outside
// direct mode; bit for bit in direct mode).
class CAudioFileInputMonitorDsdDynamicControl : public CAudioFileInputMonitorDsd {
public:
    explicit CAudioFileInputMonitorDsdDynamicControl(uint16_t numChannels)
        : CAudioFileInputMonitorDsd(numChannels), m_chain(m_numChannels)
    {
    }

    void SetSampleRate(uint32_t rate) override;
    CDynamicControlParams* GetDynamicControlParamsPtr() override { return &m_chain.Control(); }
    uint32_t Process(const float* const* input, float* const* output, uint32_t samples) override;

private:
    CDsdInputLevelChain m_chain;
};
