/*
 * Runs audio through a chain of equaliser bands whose settings can change between blocks. Each
 * setter stores its value in the band object and calls UpdateCoeffs, which turns all bands into
 * biquad coefficients and loads them into the one filter that Process uses. The lock is shared by
 * the setters and Process, so a block is filtered with one consistent set of coefficients.
 */
#include "MasterEQ_4PEQ.h"

#include "EqualizerBiquad.h"

MasterEQ_4PEQ::MasterEQ_4PEQ(uint16_t channels) : m_filter(channels, kNumBands)
{
    static constexpr double kCentres[kNumBands] = {200.0, 1000.0, 6300.0, 10000.0};
    for (unsigned b = 0; b < kNumBands; ++b) {
        m_bands[b].SetSampleRate(m_sampleRate);
        m_bands[b].SetCutoffFrequency(kCentres[b]);
    }
    UpdateCoeffs();
}

void MasterEQ_4PEQ::SetSampleRate(unsigned rate)
{
    // A rate of 0 is ignored and the previous one stays in force.
    if (rate == 0 || rate == m_sampleRate)
        return;
    CCriticalSectionLocker lock(m_lock);
    m_sampleRate = rate;
    for (auto& band : m_bands)
        band.SetSampleRate(rate);
    UpdateCoeffs();
}

void MasterEQ_4PEQ::Reset()
{
    CCriticalSectionLocker lock(m_lock);
    m_filter.Reset();
}

void MasterEQ_4PEQ::SetEnable(bool enable, unsigned band)
{
    // An unknown band or an unchanged value returns early, which spares the coefficient rebuild.
    if (band >= kNumBands || m_enabled[band] == enable)
        return;
    CCriticalSectionLocker lock(m_lock);
    m_enabled[band] = enable;
    UpdateCoeffs();
}

void MasterEQ_4PEQ::SetCutoffFrequency(unsigned hz, unsigned band)
{
    if (band >= kNumBands || m_bands[band].GetCutoffFrequency() == double(hz))
        return;
    CCriticalSectionLocker lock(m_lock);
    m_bands[band].SetCutoffFrequency(hz);
    UpdateCoeffs();
}

void MasterEQ_4PEQ::SetQ(float q, unsigned band)
{
    if (band >= kNumBands || m_bands[band].GetQ() == double(q))
        return;
    CCriticalSectionLocker lock(m_lock);
    m_bands[band].SetQ(q);
    UpdateCoeffs();
}

void MasterEQ_4PEQ::SetGain(float dB, unsigned band)
{
    if (band >= kNumBands || m_bands[band].GetGaindB() == double(dB))
        return;
    CCriticalSectionLocker lock(m_lock);
    m_bands[band].SetGaindB(dB);
    UpdateCoeffs();
}

bool MasterEQ_4PEQ::GetEnable(unsigned band) const { return band < kNumBands && m_enabled[band]; }

unsigned MasterEQ_4PEQ::GetCutoffFrequency(unsigned band) const
{
    // The stored frequency is a double; the conversion drops any fraction.
    return band < kNumBands ? unsigned(m_bands[band].GetCutoffFrequency()) : 0;
}

float MasterEQ_4PEQ::GetQ(unsigned band) const { return band < kNumBands ? float(m_bands[band].GetQ()) : 0.0f; }

float MasterEQ_4PEQ::GetGain(unsigned band) const { return band < kNumBands ? float(m_bands[band].GetGaindB()) : 0.0f; }

// Reads the bands before taking the lock itself, so setters must already hold it. They then enter
// the lock a second time on the same thread, which it has to permit.
void MasterEQ_4PEQ::UpdateCoeffs()
{
    BiquadIIRFilter64IPP::BiquadFilterCoeffs coeffs[kNumBands];
    for (unsigned b = 0; b < kNumBands; ++b)
        coeffs[b] = m_enabled[b] ? corvana::ToBiquad(m_bands[b].GetCoefficients()) : corvana::kFlatBiquad;
    CCriticalSectionLocker lock(m_lock);
    m_filter.SetupFilter(coeffs, true);
}

void MasterEQ_4PEQ::Process(double* const* channels, unsigned count)
{
    // Held for the whole block, so a setter on another thread waits until the block is finished.
    CCriticalSectionLocker lock(m_lock);
    m_filter.Process(channels, count, true);
}
