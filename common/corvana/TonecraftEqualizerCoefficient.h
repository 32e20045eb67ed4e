#pragma once

// The remastering library's biquad coefficient calculator: one band's type, frequency, Q, gain
// and sample rate turned into the five coefficients of one biquad. It differs from the player's
// calculator (common/daw/dsp/EqualizerCoefficient.h) in its band types: second-order low and
// high cuts, the RIAA curve at unity DC gain and the 7950 us DC cut of the phono equaliser; it
// shares that class's peaking and shelving formulas.
//
// Coefficients c0 .. c4 describe y[n] = c0 x[n] + c1 x[n-1] + c2 x[n-2] + c3 y[n-1] + c4 y[n-2]:
// c3 and c4 are the feedback terms with the opposite sign (-a1, -a2), so a filter that
// subtracts its feedback takes them negated.
//
// Values that would make an unstable or undefined biquad never reach the formulas: a sample
// rate that is not a positive finite number and non-finite frequencies, Qs and gains are
// ignored; the frequency used is kept within [kMinFrequency, kMaxFrequencyRatio x rate] (the
// value set is kept, so a later rate change can lift the limit), the gain used within
// +-kGainLimitdB, and a peaking Q at or below 0 takes the widest band (w / 2Q at its limit of
// 0.475 pi) while one above kMaxQ takes kMaxQ.
namespace Tonecraft {

class CEqualizerCoefficient {
public:
    enum eEQBandType {
        kEQBandPeaking = 0,
        kEQBandShelving = 1,
        kEQBandLowCut = 2,   // second-order high-pass, on only while the gain is negative
        kEQBandHighCut = 3,  // second-order low-pass, on only while the gain is negative
        kEQBandPhonoRIAA = 4,
        kEQBandDcCutForPhonoEQ = 5,
    };
    enum eEQShelvingType { kEQShelvingLow = 0, kEQShelvingHigh = 1 };

    struct EQCoefficients {
        double c0 = 1.0, c1 = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0;
    };

    static constexpr double kMinFrequency = 1.0;
    static constexpr double kMaxFrequencyRatio = 0.475;
    static constexpr double kGainLimitdB = 100.0;
    static constexpr double kMaxQ = 100.0;

    CEqualizerCoefficient() = default;
    virtual ~CEqualizerCoefficient() = default;

    // Each setter does nothing for an unchanged (or ignored) value; see UpdateCoeffs for what
    // each recomputes.
    void SetSampleRate(double sampleRate);
    void SetCutoffFrequency(double frequency);
    void SetQ(double q);
    void SetGaindB(double gaindB);
    void SetBandType(eEQBandType type);
    void SetShelvingType(eEQShelvingType type);

    double GetSampleRate() const { return m_sampleRate; }
    double GetCutoffFrequency() const { return m_cutoff; }
    double GetQ() const { return m_q; }
    double GetGaindB() const { return m_gaindB; }
    eEQBandType GetBandType() const { return m_bandType; }
    eEQShelvingType GetShelvingType() const { return m_shelvingType; }
    // True while the coefficients are flat (1, 0, 0, 0, 0).
    bool CanBypass() const { return m_canBypass; }

    void GetCoefficients(EQCoefficients* coeffs) const;
    virtual void GetCoefficientsDisplay(EQCoefficients* coeffs) const;
    EQCoefficients GetCoefficients() const { return m_coeffs; }

    // Recomputes the coefficients from the settings.
    virtual void UpdateCoeffs();

    // One band type each, with the formulas UpdateCoeffs uses. A is the linear gain, w the
    // angular frequency 2 pi fc / fs.
    static void CalculatePeakingCoefficients(EQCoefficients* coeffs, double A, double q, double w);
    static void CalculateShelvingCoefficients(EQCoefficients* coeffs, double A, eEQShelvingType type, double w);
    static void CalculateLowCutCoefficients(EQCoefficients* coeffs, double w);
    static void CalculateHighCutCoefficients(EQCoefficients* coeffs, double w);
    void CalculatePhonoEqCoefficients(EQCoefficients* coeffs) const;
    void CalculateDcCutForPhonoEqCoefficients(EQCoefficients* coeffs) const;
    static void SetFlatCoefficients(EQCoefficients* coeffs);
    static double CalculateCutoffFreqRadian(double fc, double fs);

private:
    void UpdateAngle();
    bool BehavesAsPeaking() const;

    eEQBandType m_bandType = kEQBandPeaking;
    eEQShelvingType m_shelvingType = kEQShelvingLow;
    double m_gaindB = 0.0;
    EQCoefficients m_coeffs;
    double m_sampleRate = 44100.0;
    double m_linearGain = 1.0;
    double m_cutoff = 1000.0;
    double m_q = 1.0;
    double m_omega = 2.0 * 3.14159265358979323846 * 1000.0 / 44100.0;
    bool m_canBypass = true;
};

}  // namespace Tonecraft
