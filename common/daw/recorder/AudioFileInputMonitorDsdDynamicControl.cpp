/*
 * Sends packed DSD input through the level chain and gives the chain the inherited ProcessBytes as
 * its next stage, so that pass-through, ring and meters work on what the chain hands on.
 */
#include "AudioFileInputMonitorDsdDynamicControl.h"

void CAudioFileInputMonitorDsdDynamicControl::SetSampleRate(uint32_t rate)
{
    m_chain.Control().SetSampleRate(rate);
    CAudioFileInputMonitorDsd::SetSampleRate(rate);
}

uint32_t CAudioFileInputMonitorDsdDynamicControl::Process(const float* const* input, float* const* output,
                                                          uint32_t samples)
{
    return m_chain.Process(reinterpret_cast<const uint8_t* const*>(input), reinterpret_cast<uint8_t* const*>(output),
                           samples, [this](const uint8_t* const* in, uint8_t* const* out, uint32_t n) {
                               return ProcessBytes(in, out, n);
                           });
}
