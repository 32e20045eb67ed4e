/*
 * Copies PCM to the output, measures peaks on the audio thread and, while recording, queues the
 * frames in a ring. The base's writer loop empties the ring through TakeBlock and passes the
 * shared block to the function from GetBlockWriter.
 */
#include "AudioFileRecorderPcm.h"

#include "AudioRecorderOutput.h"
#include "PcmUtil.h"
#include "PeakHold.h"

CAudioFileRecorderPcm::CAudioFileRecorderPcm(uint16_t numChannels)
    : CAudioFileRecorderBase(numChannels), m_ring(kRingFrames, m_numChannels), m_block(std::make_shared<CSimpleBufferPcm>(kBlockFrames, m_numChannels, false))
{
    for (auto& peak : m_peakdB)
        peak.store(kPeakHoldSilencedB);
}

CAudioFileRecorderPcm::~CAudioFileRecorderPcm()
{
    StopWriterForDestruction();
}

uint32_t CAudioFileRecorderPcm::Process(const float* const* input, float* const* output, uint32_t frames)
{
    ProcessScope scope(*this);
    if (input == nullptr || frames == 0)
        return 0;
    if (output != nullptr)
        CPcmUtil::Copy(input, output, frames, m_numChannels, 0, 0);
    // Comes before the state check, so the meters also move while nothing is being recorded.
    for (uint16_t c = 0; c < m_numChannels; ++c)
        RaisePeakHold(m_peakdB[c], CPcmUtil::GetPeakLeveldB(input[c], frames));
    if (GetState() != kStateRecording)
        return 0;
    const uint32_t taken = m_ring.WriteToBuffer(input, frames);
    CountPushed(frames, taken);
    return taken;
}

void CAudioFileRecorderPcm::GetPeakLeveldB(float* levels)
{
    for (uint16_t c = 0; c < m_numChannels; ++c)
        levels[c] = TakePeakHold(m_peakdB[c]);
}

uint32_t CAudioFileRecorderPcm::TakeBlock(bool partial)
{
    const uint32_t filled = m_ring.GetBufferFilledSamples();
    // With 2500 frames queued, two calls take 1024 each; the last 452 leave only when `partial` is
    // set.
    const uint32_t frames = filled >= kBlockFrames ? kBlockFrames : (partial ? filled : 0);
    if (frames == 0)
        return 0;
    return m_ring.ReadFromBuffer(m_block->GetBufferPointer(), frames);
}

CAudioFileRecorderBase::BlockWriter CAudioFileRecorderPcm::GetBlockWriter()
{
    // Captures nothing, so it converts to the plain function pointer and cannot reach the
    // recorder, which may be gone during a blocked write.
    return {m_block, [](CAudioRecorderOutput* output, void* block, uint32_t samples) {
                 return output->WriteAudioData(static_cast<CSimpleBufferPcm*>(block)->GetBufferPointer(), samples);
             }};
}
