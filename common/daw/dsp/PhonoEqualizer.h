#pragma once

#include "2BandEqualizerDoublePrecision.h"
#include "EQController.h"
#include "EqualizerCoefficient.h"
#include "util/CriticalSection.h"

// Two coefficient calculators (bands 0 and 1) feeding a two-section equaliser over one
// channel. A band that is not flat takes the lowest free section and keeps it; coefficient
// loads are serialised against Process by the equaliser's lock.
class CPhonoEqualizer : public CEQController {
public:
    CPhonoEqualizer();

    void SetCutoffFrequency(double, int) override {}
    void SetQ(double, int) override {}
    void SetGaindB(double, int) override {}
    // Band 0 or 1; on a change the band is recomputed and the history cleared.
    void SetBandType(int bandType, int band) override;
    void SetShelvingType(int, int) override {}
    double GetGaindB(double) override { return 0.0; }
    double GetGaindB(double, const double*) override { return 0.0; }
    void ResetBuffer() override;

    // A rate that is not a positive finite number is ignored (false); the history is kept.
    bool SetSampleRate(double sampleRate);
    unsigned Process(float* samples, unsigned count);

    bool IsEnabled() const { return m_enabled; }
    // The section a band holds, or -1.
    int GetSectionOfBand(int band) const { return band == 0 || band == 1 ? m_sectionOfBand[band] : -1; }
    const CEqualizerCoefficient& GetBand(int band) const { return m_band[band == 1 ? 1 : 0]; }

private:
    void UpdateBand(int band, bool reset);
    void LoadCoefficients(int band, int section, bool reset);

    CEqualizerCoefficient m_band[2];
    int m_sectionOfBand[2] = {-1, -1};
    int m_bandOfSection[2] = {-1, -1};
    C2BandEqualizerDoublePrecision m_equalizer;
    bool m_enabled = false;
    CCriticalSection m_lock;
};
