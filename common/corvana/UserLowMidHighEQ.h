#pragma once

#include "UserEQ_LowHighShelving.h"

// The user's three-band tone control: the gliding low and high shelves with a gliding peaking
// mid band (1000 Hz, Q 1) on a filter and lock of its own. The mid band's gain glides to its
// target like the shelves' gains; its other setters reload through UpdateCoeffs with the
// state cleared.
class UserLowMidHighEQ : public UserEQ_LowHighShelving {
public:
    explicit UserLowMidHighEQ(uint16_t channels);

    void Process(double* const* channels, unsigned count) override;
    void UpdateCoeffs(bool resetState) override;
    void SetSampleRate(unsigned rate) override;
    void Reset() override;

    void EnableMidEQ(bool enable);
    bool IsMidEQEnabled() const { return m_midEnabled; }
    void SetMidEQCutoffFreq(unsigned hz);
    void SetMidEQQ(float q);
    unsigned GetMidEQCutoffFreq() const { return unsigned(m_mid.GetCutoffFrequency()); }
    float GetMidEQQ() const { return float(m_mid.GetQ()); }
    // The mid band's target; the gain glides to it in Process. Non-finite values are ignored.
    void SetMidEQGain(double dB);
    double GetMidEQGain() const { return m_midTarget; }
    double GetMidEQCurrentGain() const { return m_mid.GetGaindB(); }
    const Tonecraft::CEqualizerCoefficient& GetMidBand() const { return m_mid; }

    // Reloads the mid filter alone (flat while the mid band is disabled).
    void UpdatePeakingEQCoeffs(bool resetState);

private:
    CCriticalSection m_midLock;
    bool m_midEnabled = true;
    Tonecraft::CEqualizerCoefficient m_mid;
    BiquadIIRFilter64IPP m_midFilter;
    double m_midTarget = 0.0;
    unsigned m_midPhase = 0;
};
