#include "GainControl.h"

#include <algorithm>
#include <cmath>

#include "util/DataUtil.h"
#include "util/PcmUtil.h"

CGainControl::CGainControl(int numChannels) : m_numChannels(uint16_t(std::max(numChannels, 0))) {}

float CGainControl::SetGaindB(float gaindB)
{
    if (!std::isfinite(gaindB))
        return m_gaindB;
    m_gaindB = gaindB;
    m_amplitude = CDataUtil::DBToAmplitude(gaindB);
    return m_gaindB;
}

uint32_t CGainControl::Process(float* const* data, uint32_t frames)
{
    if (m_amplitude != 1.0f && data != nullptr)
        CPcmUtil::ChangeAmplitude(data, data, frames, m_numChannels, m_amplitude);
    return frames;
}
