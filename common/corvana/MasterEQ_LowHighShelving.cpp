/*
 * Runs a low and a high first-order shelf as one biquad over double samples. A setter takes
 * m_lock, returns early on an unchanged value, otherwise updates its shelf or flag and calls
 * UpdateCoeffs, which multiplies the two sections and reloads the filter. LoadCombined locks again
 * while the setter still holds m_lock, so the lock has to be recursive. Process and Reset take it
 * too, so the coefficients do not change in the middle of a block.
 */
#include "MasterEQ_LowHighShelving.h"

MasterEQ_LowHighShelving::MasterEQ_LowHighShelving(uint16_t channels) : m_filter(channels, 1)
{
    for (auto* shelf : {&m_low, &m_high}) {
        shelf->SetBandType(Tonecraft::CEqualizerCoefficient::kEQBandShelving);
        shelf->SetSampleRate(m_sampleRate);
    }
    m_low.SetShelvingType(Tonecraft::CEqualizerCoefficient::kEQShelvingLow);
    m_low.SetCutoffFrequency(50.0);
    m_high.SetShelvingType(Tonecraft::CEqualizerCoefficient::kEQShelvingHigh);
    m_high.SetCutoffFrequency(15000.0);
    // Loaded directly, since a virtual UpdateCoeffs called from a constructor would not reach an
    // override.
    LoadCombined(true);
}

void MasterEQ_LowHighShelving::SetLowShelvingEQGain(float dB)
{
    CCriticalSectionLocker lock(m_lock);
    // Widening the float is exact, so repeating the stored gain compares equal and the running
    // filter keeps its state.
    if (m_low.GetGaindB() == double(dB))
        return;
    m_low.SetGaindB(dB);
    UpdateCoeffs(true);
}

void MasterEQ_LowHighShelving::SetHighShelvingEQGain(float dB)
{
    CCriticalSectionLocker lock(m_lock);
    if (m_high.GetGaindB() == double(dB))
        return;
    m_high.SetGaindB(dB);
    UpdateCoeffs(true);
}

float MasterEQ_LowHighShelving::GetLowShelvingEQGain() const { return float(m_low.GetGaindB()); }

float MasterEQ_LowHighShelving::GetHighShelvingEQGain() const { return float(m_high.GetGaindB()); }

void MasterEQ_LowHighShelving::EnableLowShelvingEQ(bool enable)
{
    CCriticalSectionLocker lock(m_lock);
    if (m_lowEnabled == enable)
        return;
    m_lowEnabled = enable;
    UpdateCoeffs(true);
}

void MasterEQ_LowHighShelving::EnableHighShelvingEQ(bool enable)
{
    CCriticalSectionLocker lock(m_lock);
    if (m_highEnabled == enable)
        return;
    m_highEnabled = enable;
    UpdateCoeffs(true);
}

void MasterEQ_LowHighShelving::SetLowShelvingEQCutoffFreq(unsigned hz)
{
    CCriticalSectionLocker lock(m_lock);
    if (m_low.GetCutoffFrequency() == double(hz))
        return;
    m_low.SetCutoffFrequency(hz);
    UpdateCoeffs(true);
}

void MasterEQ_LowHighShelving::SetHighShelvingEQCutoffFreq(unsigned hz)
{
    CCriticalSectionLocker lock(m_lock);
    if (m_high.GetCutoffFrequency() == double(hz))
        return;
    m_high.SetCutoffFrequency(hz);
    UpdateCoeffs(true);
}

void MasterEQ_LowHighShelving::SetSampleRate(unsigned rate)
{
    CCriticalSectionLocker lock(m_lock);
    if (rate == 0 || rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    m_low.SetSampleRate(rate);
    m_high.SetSampleRate(rate);
    // One reload after both shelves have the new rate, so the biquad never combines designs for
    // two rates.
    UpdateCoeffs(true);
}

void MasterEQ_LowHighShelving::Reset()
{
    CCriticalSectionLocker lock(m_lock);
    m_filter.Reset();
}

BiquadIIRFilter64IPP::BiquadFilterCoeffs MasterEQ_LowHighShelving::GetCombinedCoeffs() const
{
    // The denominators multiply to 1 - (l.c3 + h.c3) z^-1 + l.c3 * h.c3 z^-2, which gives the last
    // two values: c3 of 0.5 and 0.25 yield -0.75 and 0.125. A disabled shelf leaves its struct at
    // the defaults, so these have to stay the flat section.
    Tonecraft::CEqualizerCoefficient::EQCoefficients l, h;
    if (m_lowEnabled)
        m_low.GetCoefficients(&l);
    if (m_highEnabled)
        m_high.GetCoefficients(&h);
    // (l0 + l1 z^-1) / (1 - l3 z^-1) times (h0 + h1 z^-1) / (1 - h3 z^-1).
    return {l.c0 * h.c0, l.c0 * h.c1 + l.c1 * h.c0, l.c1 * h.c1, -(l.c3 + h.c3), l.c3 * h.c3};
}

void MasterEQ_LowHighShelving::LoadCombined(bool resetState)
{
    const BiquadIIRFilter64IPP::BiquadFilterCoeffs coeffs = GetCombinedCoeffs();
    CCriticalSectionLocker lock(m_lock);
    m_filter.SetupFilter(&coeffs, resetState);
}

void MasterEQ_LowHighShelving::UpdateCoeffs(bool resetState) { LoadCombined(resetState); }

void MasterEQ_LowHighShelving::Process(double* const* channels, unsigned count)
{
    CCriticalSectionLocker lock(m_lock);
    m_filter.Process(channels, count, true);
}
