#include "DcCutFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
constexpr uint32_t kFirstDsdRate = 2822400;
constexpr double kDenormalBelow = 2.2250738585072014e-308;  // 2^-1022
}  // namespace

CDcCutFilter::CDcCutFilter(int numChannels)
    : m_numChannels(uint16_t(std::max(numChannels, 0))), m_prevIn(m_numChannels, 0.0), m_prevOut(m_numChannels, 0.0)
{
}

void CDcCutFilter::SetSampleRate(uint32_t rate)
{
    if (rate == 0 || rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    Update();
}

void CDcCutFilter::SetDcCutMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Update();
}

void CDcCutFilter::Update()
{
    if (m_mode == 0)
        m_coefficient = 1.0;
    else
        m_coefficient = m_sampleRate >= kFirstDsdRate ? kDsdCoefficient : kPcmCoefficient;
    Reset();
}

void CDcCutFilter::Reset()
{
    std::fill(m_prevIn.begin(), m_prevIn.end(), 0.0);
    std::fill(m_prevOut.begin(), m_prevOut.end(), 0.0);
}

uint32_t CDcCutFilter::Process(float* const* data, uint32_t frames)
{
    if (m_mode == 0 || m_numChannels == 0 || data == nullptr)
        return frames;
    const double r = m_coefficient;
    for (uint16_t c = 0; c < m_numChannels; ++c) {
        float* p = data[c];
        if (p == nullptr)
            continue;
        double xPrev = m_prevIn[c], yPrev = m_prevOut[c];
        for (uint32_t j = 0; j < frames; ++j) {
            const double x = std::fabs(p[j]) <= FLT_MAX ? double(p[j]) : 0.0;
            double y = r * yPrev + x - xPrev;
            if (std::fabs(y) < kDenormalBelow)
                y = 0.0;
            p[j] = float(y);
            xPrev = x;
            yPrev = y;
        }
        m_prevIn[c] = xPrev;
        m_prevOut[c] = yPrev;
    }
    return frames;
}
