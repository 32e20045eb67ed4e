#include "UserEQ_LowHighShelving.h"

#include <algorithm>
#include <cmath>

UserEQ_LowHighShelving::UserEQ_LowHighShelving(uint16_t channels)
    : MasterEQ_LowHighShelving(channels), m_slice(channels, nullptr)
{
}

double UserEQ_LowHighShelving::InterpolateGain(double current, double target)
{
    // Steps of 0.01 add up with rounding (300 of them from 0 end 2e-14 short of -3): a
    // remainder within a billionth of a step counts as reached.
    constexpr double kSnap = kGainStepdB * (1.0 + 1e-9);
    if (std::fabs(target - current) <= kSnap)
        return target;
    return current < target ? current + kGainStepdB : current - kGainStepdB;
}

void UserEQ_LowHighShelving::SetLowShelvingEQGain(float dB)
{
    if (std::isfinite(dB))
        m_lowTarget = dB;
}

void UserEQ_LowHighShelving::SetHighShelvingEQGain(float dB)
{
    if (std::isfinite(dB))
        m_highTarget = dB;
}

void UserEQ_LowHighShelving::UpdateCoeffs(bool resetState)
{
    CCriticalSectionLocker lock(m_lock);
    m_low.SetGaindB(m_lowTarget);
    m_high.SetGaindB(m_highTarget);
    m_phase = 0;
    MasterEQ_LowHighShelving::UpdateCoeffs(resetState);
}

void UserEQ_LowHighShelving::Process(double* const* channels, unsigned count)
{
    if (channels == nullptr || count == 0)
        return;
    CCriticalSectionLocker lock(m_lock);
    Glide(
        channels, count, m_phase,
        [this] {
            const double lowTarget = m_lowTarget, highTarget = m_highTarget;
            if (m_low.GetGaindB() == lowTarget && m_high.GetGaindB() == highTarget)
                return false;
            m_low.SetGaindB(InterpolateGain(m_low.GetGaindB(), lowTarget));
            m_high.SetGaindB(InterpolateGain(m_high.GetGaindB(), highTarget));
            return true;
        },
        [this] { LoadCombined(false); },
        [this](double* const* ch, unsigned n) { m_filter.Process(ch, n, true); },
        [this](double* const* ch, unsigned n) { m_filter.Process(ch, n, false); });
}
