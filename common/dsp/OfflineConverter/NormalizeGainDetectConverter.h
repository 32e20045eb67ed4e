#pragma once
#include <memory>

#include "AudioFileConverterPcmOutput.h"
#include "ConverterPcmOutputDspBase.h"

// The PCM-output converter as the normalisation detection drives it: step by step (prime, one
// block at a time, flush) over chosen stretches of the song rather than the whole song in one
// Process, and with the chain of the rate pair exchangeable for a cheaper one of the same ratio
// for a quick first pass.
class CNormalizeGainDetectConverter : public CAudioFileConverterPcmOutput {
public:
    using CAudioFileConverterPcmOutput::CAudioFileConverterPcmOutput;

    // Primes the chain with the song from its current position (output aligned to input).
    void Prime() { PreProcess(); }
    // Converts one block from the song's current position into the sink; 0 when the song gave
    // nothing or the sink refused the block.
    uint32_t ConvertBlock() { return MainProcessSingleLoop(); }
    // Writes the chain's delayed tail, fading to silence as an export does.
    void Flush() { PostProcess(); }
    // Puts `chain` in place of the current chain and hands the current one back in it; the block
    // size follows the chain in force. The chains must serve the same rate pair and channels.
    void ExchangeChain(std::unique_ptr<CConverterDspBase>& chain)
    {
        m_converter.swap(chain);
        m_blockSize = GetBufferInputSamples();
    }
    // The chain's delay, decimation and the input a block takes; 0 without chain.
    unsigned ChainDelay() const { return m_converter ? m_converter->GetDelayOffsetInputSamples() : 0; }
    unsigned ChainDecimation() const { return m_converter ? m_converter->GetDecimationRate() : 0; }
    bool HasChain() const { return m_converter != nullptr && m_input != nullptr && m_output != nullptr; }
    // Clears the chain's state (not the level chain's).
    void ResetChain()
    {
        if (m_converter)
            m_converter->Reset();
    }
};
