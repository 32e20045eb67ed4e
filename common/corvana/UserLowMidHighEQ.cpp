#include "UserLowMidHighEQ.h"

#include <cmath>

#include "EqualizerBiquad.h"

UserLowMidHighEQ::UserLowMidHighEQ(uint16_t channels) : UserEQ_LowHighShelving(channels), m_midFilter(channels, 1)
{
    m_mid.SetSampleRate(m_sampleRate);
    UpdatePeakingEQCoeffs(true);
}

void UserLowMidHighEQ::UpdatePeakingEQCoeffs(bool resetState)
{
    const BiquadIIRFilter64IPP::BiquadFilterCoeffs coeffs =
        m_midEnabled ? corvana::ToBiquad(m_mid.GetCoefficients()) : corvana::kFlatBiquad;
    CCriticalSectionLocker lock(m_midLock);
    m_midFilter.SetupFilter(&coeffs, resetState);
}

void UserLowMidHighEQ::UpdateCoeffs(bool resetState)
{
    UserEQ_LowHighShelving::UpdateCoeffs(resetState);
    CCriticalSectionLocker lock(m_midLock);
    m_mid.SetGaindB(m_midTarget);
    m_midPhase = 0;
    UpdatePeakingEQCoeffs(resetState);
}

void UserLowMidHighEQ::SetSampleRate(unsigned rate)
{
    if (rate == 0 || rate == m_sampleRate)
        return;
    CCriticalSectionLocker lock(m_lock);
    CCriticalSectionLocker midLock(m_midLock);
    m_sampleRate = rate;
    m_low.SetSampleRate(rate);
    m_high.SetSampleRate(rate);
    m_mid.SetSampleRate(rate);
    UpdateCoeffs(true);
}

void UserLowMidHighEQ::Reset()
{
    UserEQ_LowHighShelving::Reset();
    CCriticalSectionLocker lock(m_midLock);
    m_midFilter.Reset();
}

void UserLowMidHighEQ::EnableMidEQ(bool enable)
{
    CCriticalSectionLocker lock(m_lock);  // the shelves' lock first, as UpdateCoeffs takes them
    CCriticalSectionLocker midLock(m_midLock);
    if (m_midEnabled == enable)
        return;
    m_midEnabled = enable;
    UpdateCoeffs(true);
}

void UserLowMidHighEQ::SetMidEQCutoffFreq(unsigned hz)
{
    CCriticalSectionLocker lock(m_lock);  // the shelves' lock first, as UpdateCoeffs takes them
    CCriticalSectionLocker midLock(m_midLock);
    if (m_mid.GetCutoffFrequency() == double(hz))
        return;
    m_mid.SetCutoffFrequency(hz);
    UpdateCoeffs(true);
}

void UserLowMidHighEQ::SetMidEQQ(float q)
{
    CCriticalSectionLocker lock(m_lock);  // the shelves' lock first, as UpdateCoeffs takes them
    CCriticalSectionLocker midLock(m_midLock);
    if (m_mid.GetQ() == double(q))
        return;
    m_mid.SetQ(q);
    UpdateCoeffs(true);
}

void UserLowMidHighEQ::SetMidEQGain(double dB)
{
    if (std::isfinite(dB))
        m_midTarget = dB;
}

void UserLowMidHighEQ::Process(double* const* channels, unsigned count)
{
    if (channels == nullptr || count == 0)
        return;
    UserEQ_LowHighShelving::Process(channels, count);
    CCriticalSectionLocker lock(m_midLock);
    Glide(
        channels, count, m_midPhase,
        [this] {
            const double target = m_midTarget;
            if (m_mid.GetGaindB() == target)
                return false;
            m_mid.SetGaindB(InterpolateGain(m_mid.GetGaindB(), target));
            return true;
        },
        [this] { UpdatePeakingEQCoeffs(false); }, [this](double* const* ch, unsigned n) { m_midFilter.Process(ch, n, true); },
        [this](double* const* ch, unsigned n) { m_midFilter.Process(ch, n, false); });
}
