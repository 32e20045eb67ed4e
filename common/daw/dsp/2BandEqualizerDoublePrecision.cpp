#include "2BandEqualizerDoublePrecision.h"

C2BandEqualizerDoublePrecision::C2BandEqualizerDoublePrecision()
    : m_filter(1, 2), m_sections{{1.0, 0.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0, 0.0}}
{
}

bool C2BandEqualizerDoublePrecision::SetCoeffs(const CEqualizerCoefficient::EQCoefficients& c, int section)
{
    if (section != 0 && section != 1)
        return false;
    const BiquadIIRFilterIPP::BiquadFilterCoeffs previous = m_sections[section];
    m_sections[section] = {c.b0, c.b1, c.b2, -c.a1, -c.a2};
    if (m_filter.SetupFilter(m_sections))
        return true;
    m_sections[section] = previous;  // refused (non-finite): the running sections stay
    return false;
}

unsigned C2BandEqualizerDoublePrecision::Process(float* samples, unsigned count)
{
    return m_filter.Process(&samples, count);
}
