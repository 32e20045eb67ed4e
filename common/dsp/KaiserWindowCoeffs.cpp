#include "KaiserWindowCoeffs.h"

#include <cmath>

CKaiserWindowCoeffs::CKaiserWindowCoeffs() { CalcDenomAlpha(); }

void CKaiserWindowCoeffs::SetFilterLength(int length)
{
    m_filterLength = length;
    m_center = (length - 1) / 2.0;
    // A single tap is the window's centre; no division by zero for it.
    m_invLengthMinus1 = length > 1 ? 1.0 / (length - 1) : 0.0;
}

void CKaiserWindowCoeffs::SetSideLobeAttenuation(double attenuationdB)
{
    m_attenuationdB = attenuationdB;
    CalcCoeffAlpha();
    CalcDenomAlpha();
}

void CKaiserWindowCoeffs::SetBesselFunctionLength(int terms)
{
    m_besselLength = terms;
    CalcDenomAlpha();
}

void CKaiserWindowCoeffs::CalcCoeffAlpha()
{
    const double a = m_attenuationdB;
    if (a >= 50.0)
        m_beta = 0.1102 * (a - 8.7);
    else if (a > 21.0)
        m_beta = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    else
        m_beta = 0.0;
}

void CKaiserWindowCoeffs::CalcDenomAlpha() { m_denom = 1.0 / BesselFunction(m_beta); }

double CKaiserWindowCoeffs::BesselFunction(double x) const
{
    const double half = x / 2.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= m_besselLength; ++k) {
        term *= half / k;  // (x / 2)^k / k!
        sum += term * term;
    }
    return sum;
}

double CKaiserWindowCoeffs::GetFilterCoeff(int n)
{
    if (n < 0 || n >= m_filterLength)
        return 0.0;
    if (m_besselLength < 1)
        return m_denom;
    const double t = 2.0 * (n - m_center) * m_invLengthMinus1;
    const double r = 1.0 - t * t;
    return BesselFunction(m_beta * std::sqrt(r > 0.0 ? r : 0.0)) * m_denom;
}
