#include "LinearInterpolation.h"

#include <algorithm>
#include <iterator>

CLinearInterpolation::CLinearInterpolation(int channels) : m_state(new State{})
{
    m_state->channels = std::clamp(channels, 0, kMaxChannels);
    m_state->factor = 1;
}

CLinearInterpolation::~CLinearInterpolation() { delete m_state; }

void CLinearInterpolation::SetOversamplingRate(int factor)
{
    std::fill(std::begin(m_state->table), std::end(m_state->table), 0.0f);
    factor = std::clamp(factor, 0, kMaxFactor);
    const float step = factor > 0 ? 1.0f / float(factor) : 0.0f;
    for (int k = 0; k < factor; ++k)
        m_state->table[k] = float(k) * step;
    m_state->factor = factor;
    Reset();
}

int CLinearInterpolation::GetOversamplingRate() const { return m_state->factor; }

void CLinearInterpolation::Reset()
{
    std::fill(std::begin(m_state->last), std::end(m_state->last), 0.0f);
}

int CLinearInterpolation::Process(const float* const* input, float* const* output, int samples)
{
    const int factor = m_state->factor;
    if (samples <= 0 || factor <= 0)
        return 0;
    if (input == nullptr || output == nullptr)
        return samples * factor;
    for (int c = 0; c < m_state->channels; ++c) {
        if (input[c] == nullptr || output[c] == nullptr)
            continue;
        const float* in = input[c];
        float* out = output[c];
        float p = m_state->last[c];
        for (int n = 0; n < samples; ++n) {
            const float x = in[n];
            const float d = x - p;
            for (int k = 0; k < factor; ++k)
                *out++ = m_state->table[k] * d + p;
            p = x;
        }
        m_state->last[c] = p;
    }
    return samples * factor;
}
