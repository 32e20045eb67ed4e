#pragma once
#include <cstdint>
#include <vector>

#include "AudioRecorderOutputProcessTpdfDither.h"

// TPDF dither with error-feedback noise shaping, quantised here (round half up to the
// writer's depth) and handed to the writer as integers. The error of every sample, dither
// included, is fed back through 1 + c1 z^-1 + ... + c_order z^-order, which moves the noise
// out of the ear's most sensitive band; the filter is chosen by the writer's rate (44.1 and
// 48 kHz order 9; their multiples order 7; other rates no shaping).
//
// Every channel of the writer keeps its own error history; the ring index is shared.
class CAudioRecorderOutputProcessNoiseShapedDither : public CAudioRecorderOutputProcessTpdfDither {
public:
    static constexpr int kHistoryLength = 16;
    static const float sm_afNoNoiseShaperCoeff[3];
    static const float sm_afTevoLAGO_44kHz[9];
    static const float sm_afTevoLAGO_48kHz[9];
    static const float sm_afTevoLAGO_88kHz[7];
    static const float sm_afTevoLAGO_96kHz[7];

    CAudioRecorderOutputProcessNoiseShapedDither();

    // Clears the error history and the ring index; table, order, offset and the generators stay.
    void Reset() override;
    uint32_t ProcessAndWriteAudioData(const float* const* channels, uint32_t count) override;

    int GetFilterOrder() const { return m_filterOrder; }
    const float* GetCoefficients() const { return m_coeffs; }
    int64_t GetRoundingOffset() const { return m_roundingOffset; }
    // The table and order for a writer rate.
    static const float* CoefficientsForRate(uint32_t sampleRate, int& order);

protected:
    void ConfigureForWriter() override;

private:
    // Quantises one block of n frames at done into the integer block.
    void ShapeBlock(const float* const* channels, uint32_t done, uint32_t n);

    // kHistoryLength errors per writer channel.
    std::vector<float> m_history;
    int32_t m_index = 0;
    int m_filterOrder = 0;
    const float* m_coeffs = sm_afNoNoiseShaperCoeff;
    int64_t m_roundingOffset = 0;
    uint32_t m_mask = 0;

    std::vector<int32_t> m_intBlock;
    std::vector<int32_t*> m_intPtrs;
};
