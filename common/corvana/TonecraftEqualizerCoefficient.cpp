#include "TonecraftEqualizerCoefficient.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "daw/dsp/EqualizerCoefficient.h"

namespace Tonecraft {

namespace {

using PlayerCoefficients = ::CEqualizerCoefficient::EQCoefficients;

// The player's record holds the same five values in the same order and sign.
CEqualizerCoefficient::EQCoefficients FromPlayer(const PlayerCoefficients& p) { return {p.b0, p.b1, p.b2, p.a1, p.a2}; }

}  // namespace

void CEqualizerCoefficient::SetSampleRate(double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || sampleRate == m_sampleRate)
        return;
    m_sampleRate = sampleRate;
    UpdateAngle();
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetCutoffFrequency(double frequency)
{
    if (!std::isfinite(frequency) || frequency == m_cutoff)
        return;
    m_cutoff = frequency;
    UpdateAngle();
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetQ(double q)
{
    if (std::isnan(q) || q == m_q)
        return;
    m_q = q;
    if (BehavesAsPeaking())
        UpdateCoeffs();
}

void CEqualizerCoefficient::SetGaindB(double gaindB)
{
    if (!std::isfinite(gaindB) || gaindB == m_gaindB)
        return;
    const bool wasCut = m_gaindB < 0.0;
    m_gaindB = gaindB;
    m_linearGain = std::pow(10.0, std::clamp(gaindB, -kGainLimitdB, kGainLimitdB) / 20.0);
    // The cuts depend only on the sign of the gain.
    if ((m_bandType == kEQBandLowCut || m_bandType == kEQBandHighCut) && wasCut == (gaindB < 0.0))
        return;
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetBandType(eEQBandType type)
{
    if (type == m_bandType)
        return;
    m_bandType = type;
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetShelvingType(eEQShelvingType type)
{
    if (type == m_shelvingType)
        return;
    m_shelvingType = type;
    if (m_bandType == kEQBandShelving)
        UpdateCoeffs();
}

void CEqualizerCoefficient::GetCoefficients(EQCoefficients* coeffs) const
{
    if (coeffs != nullptr)
        *coeffs = m_coeffs;
}

void CEqualizerCoefficient::GetCoefficientsDisplay(EQCoefficients* coeffs) const { GetCoefficients(coeffs); }

bool CEqualizerCoefficient::BehavesAsPeaking() const
{
    // Any type outside the table is a peaking band.
    return m_bandType < kEQBandShelving || m_bandType > kEQBandDcCutForPhonoEQ;
}

void CEqualizerCoefficient::UpdateAngle()
{
    const double fc = std::min(std::max(m_cutoff, kMinFrequency), kMaxFrequencyRatio * m_sampleRate);
    m_omega = CalculateCutoffFreqRadian(fc, m_sampleRate);
}

void CEqualizerCoefficient::UpdateCoeffs()
{
    switch (m_bandType) {
    case kEQBandShelving:
        if (m_gaindB != 0.0)
            CalculateShelvingCoefficients(&m_coeffs, m_linearGain, m_shelvingType, m_omega);
        else
            SetFlatCoefficients(&m_coeffs);
        break;
    case kEQBandLowCut:
    case kEQBandHighCut:
        if (m_gaindB >= 0.0)
            SetFlatCoefficients(&m_coeffs);
        else if (m_bandType == kEQBandLowCut)
            CalculateLowCutCoefficients(&m_coeffs, m_omega);
        else
            CalculateHighCutCoefficients(&m_coeffs, m_omega);
        break;
    case kEQBandPhonoRIAA:
        CalculatePhonoEqCoefficients(&m_coeffs);
        break;
    case kEQBandDcCutForPhonoEQ:
        CalculateDcCutForPhonoEqCoefficients(&m_coeffs);
        break;
    default:
        if (m_gaindB != 0.0)
            CalculatePeakingCoefficients(&m_coeffs, m_linearGain, std::min(m_q, kMaxQ), m_omega);
        else
            SetFlatCoefficients(&m_coeffs);
        break;
    }
    m_canBypass = m_coeffs.c0 == 1.0 && m_coeffs.c1 == 0.0 && m_coeffs.c2 == 0.0 && m_coeffs.c3 == 0.0 && m_coeffs.c4 == 0.0;
}

void CEqualizerCoefficient::CalculatePeakingCoefficients(EQCoefficients* coeffs, double A, double q, double w)
{
    if (coeffs == nullptr)
        return;
    // A Q at or below zero (or NaN) gives w / 2Q beyond any limit: the widest band.
    PlayerCoefficients p;
    ::CEqualizerCoefficient::CalculatePeakingCoefficients(&p, A, q > 0.0 ? q : DBL_MIN, w);
    *coeffs = FromPlayer(p);
}

void CEqualizerCoefficient::CalculateShelvingCoefficients(EQCoefficients* coeffs, double A, eEQShelvingType type, double w)
{
    if (coeffs == nullptr)
        return;
    PlayerCoefficients p;
    ::CEqualizerCoefficient::CalculateShelvingCoefficients(
        &p, A, type == kEQShelvingHigh ? ::CEqualizerCoefficient::kEQShelvingHigh : ::CEqualizerCoefficient::kEQShelvingLow, w);
    *coeffs = FromPlayer(p);
}

void CEqualizerCoefficient::CalculateLowCutCoefficients(EQCoefficients* coeffs, double w)
{
    if (coeffs == nullptr)
        return;
    const double alpha = std::sin(w) * 0.7071067811865475;  // Q = 1 / sqrt(2)
    const double cosw = std::cos(w);
    const double D = 1.0 + alpha;
    coeffs->c0 = coeffs->c2 = (1.0 + cosw) / (2.0 * D);
    coeffs->c1 = -(1.0 + cosw) / D;
    coeffs->c3 = 2.0 * cosw / D;
    coeffs->c4 = (alpha - 1.0) / D;
}

void CEqualizerCoefficient::CalculateHighCutCoefficients(EQCoefficients* coeffs, double w)
{
    if (coeffs == nullptr)
        return;
    const double alpha = std::sin(w) * 0.7071067811865475;
    const double cosw = std::cos(w);
    const double D = 1.0 + alpha;
    coeffs->c0 = coeffs->c2 = (1.0 - cosw) / (2.0 * D);
    coeffs->c1 = (1.0 - cosw) / D;
    coeffs->c3 = 2.0 * cosw / D;
    coeffs->c4 = (alpha - 1.0) / D;
}

void CEqualizerCoefficient::CalculatePhonoEqCoefficients(EQCoefficients* coeffs) const
{
    if (coeffs == nullptr)
        return;
    // RIAA, 3180 / 318 / 75 us, at unity DC gain: x1 = 1 / (3180 us fs), x3 = 1 / (75 us fs).
    const double fs = m_sampleRate;
    const double x1 = 314.4654088050315 / fs;
    const double x3 = 13333.333333333334 / fs;
    const double K = x1 * x3;
    const double p1 = 1.0 - x3;
    const double p2 = 1.0 - x1;
    coeffs->c0 = K * 0.000318 * fs;
    coeffs->c1 = K * (1.0 - 0.000318 * fs);
    coeffs->c2 = 0.0;
    coeffs->c3 = p1 + p2;
    coeffs->c4 = -p1 * p2;
}

void CEqualizerCoefficient::CalculateDcCutForPhonoEqCoefficients(EQCoefficients* coeffs) const
{
    if (coeffs == nullptr)
        return;
    // 125.786... = 1 / 7950 us.
    *coeffs = {1.0, -1.0, 0.0, 1.0 - 125.78616352201257 / m_sampleRate, 0.0};
}

void CEqualizerCoefficient::SetFlatCoefficients(EQCoefficients* coeffs)
{
    if (coeffs != nullptr)
        *coeffs = EQCoefficients{};
}

double CEqualizerCoefficient::CalculateCutoffFreqRadian(double fc, double fs) { return 2.0 * std::numbers::pi * fc / fs; }

}  // namespace Tonecraft
