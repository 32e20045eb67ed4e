#include "EqualizerCoefficient.h"

#include <cmath>
#include <numbers>

const double CEqualizerCoefficient::kPhonoTimeConstants[8][3] = {
    {3180.0, 318.0, 75.0},   // 4 RIAA
    {2242.0, 318.0, 100.0},  // 5 NAB
    {1592.0, 318.0, 100.0},  // 6 COLUMBIA
    {1273.0, 318.0, 50.0},   // 7 FFRR
    {5305.0, 398.0, 63.6},   // 8 AES
    {3180.0, 636.0, 3.0},    // 9 EU78
    {3180.0, 318.0, 3.0},    // 10 AM78
    {3180.0, 318.0, 25.0},   // 11 POSTWAR78
};

const double CEqualizerCoefficient::kPhonoDcGaindB[8] = {25.0, 24.0, 21.0, 14.0, 26.0, 12.0, 16.0, 16.0};

bool CEqualizerCoefficient::SetSampleRate(double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return false;
    if (sampleRate != m_sampleRate) {
        m_sampleRate = sampleRate;
        m_angle = 2.0 * std::numbers::pi * m_cutoff / m_sampleRate;
        UpdateCoeffs();
    }
    return true;
}

void CEqualizerCoefficient::SetBandType(int bandType)
{
    if (bandType != m_bandType) {
        m_bandType = bandType;
        UpdateCoeffs();
    }
}

void CEqualizerCoefficient::SetCutoffFrequency(double frequency)
{
    if (!(frequency > 0.0) || !std::isfinite(frequency) || frequency == m_cutoff)
        return;
    m_cutoff = frequency;
    m_angle = 2.0 * std::numbers::pi * m_cutoff / m_sampleRate;
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetQ(double q)
{
    if (!(q > 0.0) || !std::isfinite(q) || q == m_q)
        return;
    m_q = q;
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetGaindB(double gaindB)
{
    if (!std::isfinite(gaindB) || gaindB == m_gaindB)
        return;
    m_gaindB = gaindB;
    m_linearGain = std::pow(10.0, gaindB / 20.0);
    UpdateCoeffs();
}

void CEqualizerCoefficient::SetShelvingType(int shelvingType)
{
    if (shelvingType == m_shelvingType)
        return;
    m_shelvingType = shelvingType;
    UpdateCoeffs();
}

void CEqualizerCoefficient::CalculatePeakingCoefficients(EQCoefficients* c, double A, double q, double w)
{
    const double k = std::tan(std::min(w / (2.0 * q), 0.475 * std::numbers::pi));
    const double cosw = std::cos(w);
    if (A >= 1.0) {
        const double D = 1.0 + k;
        *c = {(1.0 + A * k) / D, -2.0 * cosw / D, (1.0 - A * k) / D, 2.0 * cosw / D, (k - 1.0) / D};
    } else {
        const double D = 1.0 + k / A;
        *c = {(1.0 + k) / D, -2.0 * cosw / D, (1.0 - k) / D, 2.0 * cosw / D, (k / A - 1.0) / D};
    }
}

void CEqualizerCoefficient::CalculateShelvingCoefficients(EQCoefficients* c, double A, int shelvingType, double w)
{
    const bool high = shelvingType == kEQShelvingHigh;
    const double k = high ? std::tan((std::numbers::pi - w) / 2.0) : std::tan(w / 2.0);
    double u, v, p;
    if (A >= 1.0) {
        u = (1.0 + A * k) / (1.0 + k);
        v = (1.0 - A * k) / (1.0 + k);
        p = (1.0 - k) / (1.0 + k);
    } else {
        const double D = 1.0 + k / A;
        u = (1.0 + k) / D;
        v = (1.0 - k) / D;
        p = (1.0 - k / A) / D;
    }
    *c = high ? EQCoefficients{u, v, 0.0, -p, 0.0} : EQCoefficients{u, -v, 0.0, p, 0.0};
}

void CEqualizerCoefficient::UpdateCoeffs()
{
    if ((m_bandType == kEQBandPeaking || m_bandType == kEQBandShelving) && m_gaindB != 0.0) {
        if (m_bandType == kEQBandPeaking)
            CalculatePeakingCoefficients(&m_coeffs, m_linearGain, m_q, m_angle);
        else
            CalculateShelvingCoefficients(&m_coeffs, m_linearGain, m_shelvingType, m_angle);
        m_canBypass = false;
        return;
    }
    if (m_bandType >= kEQBandPhonoRIAA && m_bandType <= kEQBandPhonoPostwar78) {
        CalculatePhonoEqCoefficients(&m_coeffs);
        m_canBypass = false;
    } else if (m_bandType == kEQBandDcCut) {
        // 125.786... = 1 / 7950 microseconds.
        m_coeffs = {1.0, -1.0, 0.0, 1.0 - 125.78616352201257 / m_sampleRate, 0.0};
        m_canBypass = false;
    } else {
        // The gain-driven bands are flat at 0 dB, and so is every unknown type.
        m_coeffs = EQCoefficients{};
        m_canBypass = true;
    }
}

void CEqualizerCoefficient::CalculatePhonoEqCoefficients(EQCoefficients* c) const
{
    if (c == nullptr || m_bandType < kEQBandPhonoRIAA || m_bandType > kEQBandPhonoPostwar78)
        return;
    const double* t = kPhonoTimeConstants[m_bandType - kEQBandPhonoRIAA];
    const double fs = m_sampleRate;
    const double A = 1.0 / (t[0] * 1e-6 * fs);
    const double B = t[1] * 1e-6 * fs;
    double e, d;
    if (m_bandType == kEQBandPhonoEU78 || m_bandType == kEQBandPhonoAM78) {
        // T3 lies above any audio band: no third pole up to 2 MHz, above it one pole at
        // 50, 100 or 200 kHz by the DSD rate.
        if (fs <= 2000000.0) {
            e = 1.0;
            d = 0.0;
        } else {
            const double k = fs > 10000000.0 ? 1256637.0614359172 : (fs > 5000000.0 ? 628318.5307179586 : 314159.2653589793);
            e = k / fs;
            d = e - 1.0;
        }
    } else {
        e = 1.0 / (t[2] * 1e-6 * fs);
        d = e - 1.0;
    }
    const double G = std::pow(10.0, 0.05 * kPhonoDcGaindB[m_bandType - kEQBandPhonoRIAA]);
    c->b0 = G * e * A * B;
    c->b1 = G * A * e * (1.0 - B);
    c->b2 = 0.0;
    c->a1 = -((A - 1.0) + d);
    c->a2 = -(d * (A - 1.0));
}
