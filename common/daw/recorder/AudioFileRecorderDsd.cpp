/*
 * Passes packed DSD through, meters it and, while recording, queues it in a ring on the audio
 * thread. The base's writer loop calls TakeBlock to move the bytes into the shared block, then the
 * function from GetBlockWriter to hand them to the output. The ring works in bytes per channel
 * while all counts returned are in bits, hence the factors of 8.
 */
#include "AudioFileRecorderDsd.h"

#include "AudioRecorderOutput.h"
#include "DsdUtil.h"

CAudioFileRecorderDsd::CAudioFileRecorderDsd(uint16_t numChannels)
    : CAudioFileRecorderBase(numChannels),
      m_ring(kRingBytes, m_numChannels),
      m_block(std::make_shared<CSimpleBufferDsd>(kBlockBytes, m_numChannels, false)),
      m_meters(m_numChannels)
{
}

CAudioFileRecorderDsd::~CAudioFileRecorderDsd()
{
    StopWriterForDestruction();
}

uint32_t CAudioFileRecorderDsd::Process(const float* const* input, float* const* output, uint32_t samples)
{
    return ProcessBytes(reinterpret_cast<const uint8_t* const*>(input), reinterpret_cast<uint8_t* const*>(output),
                        samples);
}

uint32_t CAudioFileRecorderDsd::ProcessBytes(const uint8_t* const* input, uint8_t* const* output, uint32_t samples)
{
    // Must precede the state check: a stopping writer takes an empty ring as final only when no
    // call is under way here.
    ProcessScope scope(*this);
    const uint32_t bytes = samples / 8;
    if (input == nullptr || bytes == 0)
        return 0;
    if (output != nullptr)
        CDsdUtil::Copy(input, output, bytes, m_numChannels, 0, 0);
    uint32_t taken = 0;
    if (GetState() == kStateRecording) {
        taken = m_ring.WriteToBuffer(input, bytes) * 8;
        CountPushed(bytes * 8, taken);
    }
    m_meters.SetData(input, bytes * 8);
    return taken;
}

uint32_t CAudioFileRecorderDsd::TakeBlock(bool partial)
{
    const uint32_t filled = m_ring.GetBufferFilledSizePerCh();
    // With 5000 bytes queued, the first call takes 4096; the other 904 leave only when `partial`
    // is set.
    const uint32_t bytes = filled >= kBlockBytes ? kBlockBytes : (partial ? filled : 0);
    if (bytes == 0)
        return 0;
    return m_ring.ReadFromBuffer(m_block->GetBufferPointer(), bytes) * 8;
}

CAudioFileRecorderBase::BlockWriter CAudioFileRecorderDsd::GetBlockWriter()
{
    return {m_block, [](CAudioRecorderOutput* output, void* block, uint32_t samples) {
                 return output->WriteAudioData(static_cast<CSimpleBufferDsd*>(block)->GetBufferPointer(), samples);
             }};
}
