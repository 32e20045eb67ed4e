/*
 * Places the level chain before the plain recorder's Process, so that peaks and recorded frames
 * both reflect the chain's result.
 */
#include "AudioFileRecorderPcmDynamicControl.h"

#include "AudioRecorderOutput.h"

void CAudioFileRecorderPcmDynamicControl::SetRecorderOutput(CAudioRecorderOutput* output, double lengthSeconds)
{
    if (output != nullptr)
        m_chain.Control().SetSampleRate(output->GetSampleRate());
    CAudioFileRecorderPcm::SetRecorderOutput(output, lengthSeconds);
}

uint32_t CAudioFileRecorderPcmDynamicControl::Process(const float* const* input, float* const* output, uint32_t frames)
{
    return m_chain.Process(input, output, frames, [this](const float* const* in, float* const* out, uint32_t n) {
        // Qualified so that the call does not dispatch back to this override.
        return CAudioFileRecorderPcm::Process(in, out, n);
    });
}
