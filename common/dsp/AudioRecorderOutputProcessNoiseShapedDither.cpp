#include "AudioRecorderOutputProcessNoiseShapedDither.h"

#include <algorithm>
#include <cmath>

const float CAudioRecorderOutputProcessNoiseShapedDither::sm_afNoNoiseShaperCoeff[3] = {0.0f, 0.0f, 0.0f};
const float CAudioRecorderOutputProcessNoiseShapedDither::sm_afTevoLAGO_44kHz[9] = {
    -2.56611f, 3.9481f, -4.79784f, 4.93415f, -4.19708f, 2.9046f, -1.63391f, 0.72051f, -0.1875f};
const float CAudioRecorderOutputProcessNoiseShapedDither::sm_afTevoLAGO_48kHz[9] = {
    -2.48764f, 3.64192f, -4.26833f, 4.32497f, -3.69128f, 2.60922f, -1.52449f, 0.68188f, -0.16338f};
const float CAudioRecorderOutputProcessNoiseShapedDither::sm_afTevoLAGO_88kHz[7] = {
    -2.88462f, 4.74373f, -5.2223f, 4.03013f, -2.15205f, 0.73473f, -0.12465f};
const float CAudioRecorderOutputProcessNoiseShapedDither::sm_afTevoLAGO_96kHz[7] = {
    -2.81916f, 4.4538f, -4.632f, 3.31257f, -1.59952f, 0.47657f, -0.06631f};

CAudioRecorderOutputProcessNoiseShapedDither::CAudioRecorderOutputProcessNoiseShapedDither() = default;

const float* CAudioRecorderOutputProcessNoiseShapedDither::CoefficientsForRate(uint32_t sampleRate, int& order)
{
    switch (sampleRate) {
    case 44100:
        order = 9;
        return sm_afTevoLAGO_44kHz;
    case 48000:
        order = 9;
        return sm_afTevoLAGO_48kHz;
    case 88200:
    case 176400:
    case 352800:
        order = 7;
        return sm_afTevoLAGO_88kHz;
    case 96000:
    case 192000:
    case 384000:
        order = 7;
        return sm_afTevoLAGO_96kHz;
    default:
        order = 0;
        return sm_afNoNoiseShaperCoeff;
    }
}

void CAudioRecorderOutputProcessNoiseShapedDither::ConfigureForWriter()
{
    CAudioRecorderOutputProcessTpdfDither::ConfigureForWriter();
    m_coeffs = CoefficientsForRate(m_sampleRate, m_filterOrder);
    // Half an output step at the 32-bit scale, so that flooring to the step rounds.
    m_roundingOffset = m_bits >= 1 && m_bits <= 31 ? (int64_t{1} << 31) >> m_bits : 0;
    // The bits of a left-justified sample that the writer keeps.
    m_mask = m_bits >= 1 && m_bits <= 32 ? 0xFFFFFFFFu << (32 - m_bits) : 0;
    m_history.assign(size_t(m_channels) * kHistoryLength, 0.0f);
    m_index = 0;
    m_intBlock.assign(size_t(m_channels) * kBlockFrames, 0);
    m_intPtrs.assign(m_channels, nullptr);
}

void CAudioRecorderOutputProcessNoiseShapedDither::Reset()
{
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    m_index = 0;
}

void CAudioRecorderOutputProcessNoiseShapedDither::ShapeBlock(const float* const* channels, uint32_t done,
                                                             uint32_t n)
{
    constexpr int kRingMask = kHistoryLength - 1;
    const int order = m_filterOrder;
    const float* coeffs = m_coeffs;
    for (uint32_t i = 0; i < n; ++i) {
        const float d = NextDither();
        for (uint16_t c = 0; c < m_channels; ++c) {
            if (channels[c] == nullptr)
                continue;
            float* history = m_history.data() + size_t(c) * kHistoryLength;
            float x = channels[c][done + i];
            // history[(index + k) & 15] holds the error of k frames ago.
            for (int k = 1; k <= order; ++k)
                x += coeffs[k - 1] * history[(m_index + k) & kRingMask];
            // A NaN sample is taken as silence, so that it can neither reach the integer
            // conversion nor stay in the error history.
            const float h = x != x ? 0.0f : std::clamp(x, -1.0f, 1.0f);
            int64_t q = static_cast<int64_t>(static_cast<double>(h + d) * 2147483648.0);
            q += m_roundingOffset;
            q = std::clamp<int64_t>(q, INT32_MIN, INT32_MAX);
            const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(q) & m_mask);
            m_intBlock[size_t(c) * kBlockFrames + i] = sample;
            history[m_index & kRingMask] = static_cast<float>(sample * 0x1p-31) - h;
        }
        // Kept within the ring: the same positions as an ever-falling index, without overflow.
        m_index = (m_index - 1) & kRingMask;
    }
}

uint32_t CAudioRecorderOutputProcessNoiseShapedDither::ProcessAndWriteAudioData(const float* const* channels,
                                                                               uint32_t count)
{
    if (!ReadyToDither(channels))
        return 0;
    return WriteInBlocks(count, [&](uint32_t done, uint32_t n) {
        ShapeBlock(channels, done, n);
        for (uint16_t c = 0; c < m_channels; ++c)
            m_intPtrs[c] = channels[c] != nullptr ? m_intBlock.data() + size_t(c) * kBlockFrames : nullptr;
        return m_output->WriteAudioData(m_intPtrs.data(), n);
    });
}
