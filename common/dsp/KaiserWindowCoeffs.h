#pragma once

// Kaiser window of a given length, with beta taken from the stop-band attenuation and the
// Bessel function I0 as a truncated power series.
//
//   beta = 0                                        for A <= 21 dB
//        = 0.5842 (A - 21)^0.4 + 0.07886 (A - 21)   for 21 < A < 50
//        = 0.1102 (A - 8.7)                         for A >= 50
//   I0(x) = 1 + sum over k = 1..K of ((x / 2)^k / k!)^2            (K = 15 unless changed)
//   w(n) = I0(beta sqrt(1 - t^2)) / I0(beta),  t = 2 (n - (N - 1) / 2) / (N - 1),  0 for n >= N
//
// Settings only: every setter takes effect on the next GetFilterCoeff.
class CKaiserWindowCoeffs {
public:
    CKaiserWindowCoeffs();
    virtual ~CKaiserWindowCoeffs() = default;

    virtual void SetFilterLength(int length);
    // Window value of tap n (0 outside 0 .. N - 1; the normalisation alone when K < 1).
    virtual double GetFilterCoeff(int n);

    void SetSideLobeAttenuation(double attenuationdB);
    void SetBesselFunctionLength(int terms);
    double BesselFunction(double x) const;
    void CalcCoeffAlpha();
    void CalcDenomAlpha();

    int GetFilterLength() const { return m_filterLength; }
    double GetBeta() const { return m_beta; }

protected:
    int m_filterLength = 48;
    double m_center = 23.5;
    double m_beta = 0.1102 * (80.0 - 8.7);
    double m_denom = 0.0026726208188201732;  // 1 / I0(beta)
    double m_invLengthMinus1 = 1.0 / 47.0;
    double m_attenuationdB = 80.0;
    int m_besselLength = 15;
};
