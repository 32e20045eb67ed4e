/*
 * Runs packed DSD through the level chain ahead of the recorder's ProcessBytes, so that output,
 * meters and ring all get the chain's result.
 */
#include "AudioFileRecorderDsdDynamicControl.h"

#include "AudioRecorderOutput.h"

void CAudioFileRecorderDsdDynamicControl::SetRecorderOutput(CAudioRecorderOutput* output, double lengthSeconds)
{
    // The chain follows the rate of the new output; a null output leaves its rate as it was.
    if (output != nullptr)
        m_chain.Control().SetSampleRate(output->GetSampleRate());
    CAudioFileRecorderDsd::SetRecorderOutput(output, lengthSeconds);
}

uint32_t CAudioFileRecorderDsdDynamicControl::Process(const float* const* input, float* const* output, uint32_t samples)
{
    return m_chain.Process(reinterpret_cast<const uint8_t* const*>(input), reinterpret_cast<uint8_t* const*>(output),
                           samples, [this](const uint8_t* const* in, uint8_t* const* out, uint32_t n) {
                               return ProcessBytes(in, out, n);
                           });
}
