#pragma once
#include "ConverterChainBuffer.h"
#include "ConverterDsdOutputDspBase.h"

// PCM 352.8 kHz to DSD 2.8224 MHz, the one chain without a filter stage: each block of at
// most 1024 input frames is halved (PCM full scale to half the modulator's range) into the
// chain's buffer and modulated by a COversamplingSdm that interpolates linearly by 8. Rates,
// delay and reset are the modulator's.
class CConverter352_8kHz_To_2_8MHz : public CConverterDsdOutputDspBase {
public:
    // Throws std::invalid_argument for no channel or more than the modulator holds.
    explicit CConverter352_8kHz_To_2_8MHz(int channels);
    // The quality is accepted and ignored: there is nothing to design.
    CConverter352_8kHz_To_2_8MHz(int channels, ConverterQuality) : CConverter352_8kHz_To_2_8MHz(channels) {}
    ~CConverter352_8kHz_To_2_8MHz() override;

    unsigned GetDecimationRate() override;
    unsigned GetOversamplingRate() override;
    unsigned GetDelayOffsetInputSamples() override;
    void Reset() override;
    // Returns the 1-bit samples of all blocks; 0 for a count of 0.
    unsigned Process(float* const* input, uint8_t* const* output, unsigned count) override;

private:
    CConverterChainBuffer<uint8_t> m_chain;
};
