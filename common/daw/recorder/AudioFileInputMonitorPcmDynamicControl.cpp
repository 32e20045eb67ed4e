/*
 * Gives the level chain the plain monitor's Process as its next stage, so output, ring and peaks
 * follow what the chain hands on.
 */
#include "AudioFileInputMonitorPcmDynamicControl.h"

void CAudioFileInputMonitorPcmDynamicControl::SetSampleRate(uint32_t rate)
{
    m_chain.Control().SetSampleRate(rate);
    CAudioFileInputMonitorPcm::SetSampleRate(rate);
}

uint32_t CAudioFileInputMonitorPcmDynamicControl::Process(const float* const* input, float* const* output,
                                                          uint32_t frames)
{
    return m_chain.Process(input, output, frames, [this](const float* const* in, float* const* out, uint32_t n) {
        // The qualified name prevents a virtual call back into this override, which would recurse.
        return CAudioFileInputMonitorPcm::Process(in, out, n);
    });
}
