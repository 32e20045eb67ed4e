#pragma once

#include "KaiserWindowCoeffs.h"

// Kaiser-windowed sinc low-pass taps:
//   h[n] = (2 fc / fs) G w(n) sin(2 pi fc / fs d) / (2 pi fc / fs d),  d = n - (N - 1) / 2,
//   h[n] = (2 fc / fs) G at d = 0 (the centre of an odd length), 0 for n >= N,
// with the pass-band gain G = 10^(dB / 20). The taps are not renormalised, so the DC gain is
// close to, not exactly, G. Defaults: 48 taps, 80 dB, 2822400 Hz, 158000 Hz, 0 dB.
class CFirLpfCoeffs : public CKaiserWindowCoeffs {
public:
    CFirLpfCoeffs();

    double GetFilterCoeff(int n) override;
    virtual void SetSampleRate(int sampleRate);
    // Delay of the filter in input samples: N / 2.
    virtual int GetDelayOffsetInputSamples() const { return m_filterLength / 2; }

    void SetCutoffFreq(int cutoff);
    void SetGain(double gaindB);
    void CalcFreqCoeffs();

    double GetNormalizedCutoff() const { return m_normalizedCutoff; }  // 2 fc / fs
    double GetAngularCutoff() const { return m_angularCutoff; }        // 2 pi fc / fs

private:
    double m_normalizedCutoff = 0.11196145124716553;  // 2 fc / fs
    double m_angularCutoff = 0.35173727272334704;     // 2 pi fc / fs
    int m_sampleRate = 2822400;
    double m_invSampleRate = 1.0 / 2822400.0;
    int m_cutoff = 158000;
    double m_gain = 1.0;
};
