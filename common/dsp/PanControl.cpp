#include "PanControl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/PcmUtil.h"

CPanControl::CPanControl(int numChannels) : m_numChannels(uint16_t(std::clamp(numChannels, 0, 2))) {}

float CPanControl::StoredPan(float pan, int numChannels)
{
    if (pan == 0.0f || std::isnan(pan) || std::clamp(numChannels, 0, 2) != 2)
        return 0.0f;
    return std::clamp(pan, -1.0f, 1.0f);
}

float CPanControl::SetPan(float pan)
{
    if (StoredPan(pan, m_numChannels) == 0.0f) {
        m_bypass = true;
        m_pan = 0.0f;
        m_left = m_right = 1.0f;
        return m_pan;
    }
    m_bypass = false;
    if (pan <= -1.0f) {
        m_pan = -1.0f;
        m_left = float(std::numbers::sqrt2);
        m_right = 0.0f;
    } else if (pan >= 1.0f) {
        m_pan = 1.0f;
        m_left = 0.0f;
        m_right = float(std::numbers::sqrt2);
    } else {
        m_pan = pan;
        const double angle = double(1.0f + pan) * std::numbers::pi / 4.0;
        m_left = float(std::cos(angle) * std::numbers::sqrt2);
        m_right = float(std::sin(angle) * std::numbers::sqrt2);
    }
    return m_pan;
}

uint32_t CPanControl::Process(float* const* data, uint32_t frames)
{
    if (m_bypass || data == nullptr)
        return frames;
    CPcmUtil::ChangeAmplitude(&data[0], &data[0], frames, 1, m_left);
    CPcmUtil::ChangeAmplitude(&data[1], &data[1], frames, 1, m_right);
    return frames;
}
