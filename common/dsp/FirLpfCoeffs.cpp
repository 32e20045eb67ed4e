#include "FirLpfCoeffs.h"

#include <cmath>
#include <numbers>

CFirLpfCoeffs::CFirLpfCoeffs() { SetFilterLength(48); }

void CFirLpfCoeffs::SetSampleRate(int sampleRate)
{
    m_sampleRate = sampleRate;
    // A rate of 0 leaves every tap 0 instead of dividing by zero.
    m_invSampleRate = sampleRate != 0 ? 1.0 / sampleRate : 0.0;
    CalcFreqCoeffs();
}

void CFirLpfCoeffs::SetCutoffFreq(int cutoff)
{
    m_cutoff = cutoff;
    CalcFreqCoeffs();
}

void CFirLpfCoeffs::SetGain(double gaindB) { m_gain = std::pow(10.0, gaindB / 20.0); }

void CFirLpfCoeffs::CalcFreqCoeffs()
{
    m_normalizedCutoff = 2.0 * m_cutoff * m_invSampleRate;
    m_angularCutoff = 2.0 * std::numbers::pi * m_cutoff * m_invSampleRate;
}

double CFirLpfCoeffs::GetFilterCoeff(int n)
{
    if (n < 0 || n >= m_filterLength)
        return 0.0;
    const double d = n - m_center;
    if (d == 0.0)
        return m_normalizedCutoff * m_gain;
    const double x = m_angularCutoff * d;
    const double sinc = x != 0.0 ? std::sin(x) / x : 1.0;
    return m_normalizedCutoff * m_gain * CKaiserWindowCoeffs::GetFilterCoeff(n) * sinc;
}
