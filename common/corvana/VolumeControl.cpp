#include "VolumeControl.h"

#include <cmath>

VolumeControl::VolumeControl(uint16_t channels) : m_fader(channels, 0.0f)
{
    m_fader.m_targetGain = 1.0f;
    m_fader.SetSlope(11025.0f);
}

void VolumeControl::SetSampleRate(unsigned rate)
{
    m_sampleRate = rate;
    if (rate > 0)
        m_fader.SetSlope(float(rate) / 4.0f);
}

void VolumeControl::SetGaindB(float dB)
{
    if (dB == m_gaindB || std::isnan(dB))
        return;
    m_gaindB = dB;
    m_fader.m_targetGain = float(std::pow(10.0, double(dB) / 20.0));
}
