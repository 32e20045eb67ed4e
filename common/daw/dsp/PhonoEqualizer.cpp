#include "PhonoEqualizer.h"
#include <cmath>

CPhonoEqualizer::CPhonoEqualizer() = default;

bool CPhonoEqualizer::SetSampleRate(double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return false;
    if (sampleRate != m_band[0].GetSampleRate()) {
        m_band[0].SetSampleRate(sampleRate);
        UpdateBand(0, false);
        m_band[1].SetSampleRate(sampleRate);
        UpdateBand(1, false);
    }
    return true;
}

void CPhonoEqualizer::SetBandType(int bandType, int band)
{
    if ((band != 0 && band != 1) || bandType == m_band[band].GetBandType())
        return;
    m_band[band].SetBandType(bandType);
    UpdateBand(band, true);
}

void CPhonoEqualizer::UpdateBand(int band, bool reset)
{
    const bool flat = m_band[band].CanBypass();
    if (flat && m_sectionOfBand[band] < 0)
        return;
    if (!flat && m_sectionOfBand[band] < 0) {
        const int free = m_bandOfSection[0] < 0 ? 0 : 1;
        m_sectionOfBand[band] = free;
        m_bandOfSection[free] = band;
    }
    // A band that turned flat keeps its section and loads the flat section into it, so the
    // other band's section never moves under a running stream.
    LoadCoefficients(band, m_sectionOfBand[band], reset);
}

void CPhonoEqualizer::LoadCoefficients(int band, int section, bool reset)
{
    const CEqualizerCoefficient::EQCoefficients c = m_band[band].GetCoefficients();
    const bool active = m_bandOfSection[0] >= 0 || m_bandOfSection[1] >= 0;
    CCriticalSectionLocker lock(m_lock);
    m_equalizer.SetCoeffs(c, section);
    if (active != m_enabled) {
        m_enabled = active;
        if (!active)
            m_equalizer.ResetBuffer();
    } else if (reset) {
        m_equalizer.ResetBuffer();
    }
}

void CPhonoEqualizer::ResetBuffer()
{
    CCriticalSectionLocker lock(m_lock);
    m_equalizer.ResetBuffer();
}

unsigned CPhonoEqualizer::Process(float* samples, unsigned count)
{
    CCriticalSectionLocker lock(m_lock);
    if (m_enabled && samples != nullptr)
        m_equalizer.Process(samples, count);
    return count;
}
