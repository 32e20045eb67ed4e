#pragma once

// Biquad coefficient calculator of the equalisers: gain-driven peaking bands and first-order
// shelves (flat at 0 dB), eight phono playback curves and a DC cut.
//
// Coefficients describe y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]: the
// feedback terms are added (a filter that subtracts them takes a1 and a2 negated).
class CEqualizerCoefficient {
public:
    enum eEQBandType {
        kEQBandPeaking = 0,
        kEQBandShelving = 1,
        kEQBandLowCut = 2,
        kEQBandHighCut = 3,
        kEQBandPhonoRIAA = 4,
        kEQBandPhonoNAB = 5,
        kEQBandPhonoColumbia = 6,
        kEQBandPhonoFFRR = 7,
        kEQBandPhonoAES = 8,
        kEQBandPhonoEU78 = 9,
        kEQBandPhonoAM78 = 10,
        kEQBandPhonoPostwar78 = 11,
        kEQBandDcCut = 12,  // IEC 7950 microsecond high-pass
    };
    enum eEQShelvingType { kEQShelvingLow = 0, kEQShelvingHigh = 1 };

    struct EQCoefficients {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    // Time constants T1, T2, T3 in microseconds and the DC gain in dB of band types 4 .. 11.
    static const double kPhonoTimeConstants[8][3];
    static const double kPhonoDcGaindB[8];

    CEqualizerCoefficient() = default;
    virtual ~CEqualizerCoefficient() = default;

    // A rate that is not a positive finite number is ignored (false).
    bool SetSampleRate(double sampleRate);
    double GetSampleRate() const { return m_sampleRate; }
    void SetBandType(int bandType);
    int GetBandType() const { return m_bandType; }
    // Each setter recomputes the coefficients when the value changes.
    void SetCutoffFrequency(double frequency);
    double GetCutoffFrequency() const { return m_cutoff; }
    void SetQ(double q);
    double GetQ() const { return m_q; }
    void SetGaindB(double gaindB);
    double GetGaindB() const { return m_gaindB; }
    void SetShelvingType(int shelvingType);
    int GetShelvingType() const { return m_shelvingType; }
    EQCoefficients GetCoefficients() const { return m_coeffs; }
    virtual EQCoefficients GetCoefficientsDisplay() const { return m_coeffs; }
    bool CanBypass() const { return m_canBypass; }

    virtual void UpdateCoeffs();
    void CalculatePhonoEqCoefficients(EQCoefficients* coeffs) const;
    // A peaking band of linear gain A (bilinear, k = tan(min(w / 2Q, 0.475 pi))) and a
    // first-order shelf (low: gain A at DC, 1 at the Nyquist frequency; high: the reverse).
    static void CalculatePeakingCoefficients(EQCoefficients* coeffs, double A, double q, double w);
    static void CalculateShelvingCoefficients(EQCoefficients* coeffs, double A, int shelvingType, double w);

private:
    double m_gaindB = 0.0;
    int m_bandType = kEQBandPeaking;
    int m_shelvingType = kEQShelvingLow;
    EQCoefficients m_coeffs;
    double m_sampleRate = 44100.0;
    double m_linearGain = 1.0;
    double m_cutoff = 1000.0;
    double m_angle = 2.0 * 3.14159265358979323846 * 1000.0 / 44100.0;
    double m_q = 1.0;
    bool m_canBypass = true;
};
