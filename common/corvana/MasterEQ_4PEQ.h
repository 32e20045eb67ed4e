#pragma once

#include <cstdint>

#include "BiquadIIRFilter64IPP.h"
#include "TonecraftEqualizerCoefficient.h"
#include "util/CriticalSection.h"

// The preset's master equaliser: four peaking bands in one cascade of four biquads, in double
// precision, in place. Each setter reloads the coefficients and clears the filter state; an
// unchanged value changes nothing. A band index above 3 is ignored (getters answer as for a
// disabled flat band at 0 Hz), and a rate of 0 is ignored.
class MasterEQ_4PEQ {
public:
    static constexpr unsigned kNumBands = 4;

    explicit MasterEQ_4PEQ(uint16_t channels);
    virtual ~MasterEQ_4PEQ() = default;
    MasterEQ_4PEQ(const MasterEQ_4PEQ&) = delete;
    MasterEQ_4PEQ& operator=(const MasterEQ_4PEQ&) = delete;

    virtual void SetSampleRate(unsigned rate);
    virtual void Reset();

    void SetEnable(bool enable, unsigned band);
    void SetCutoffFrequency(unsigned hz, unsigned band);
    void SetQ(float q, unsigned band);
    void SetGain(float dB, unsigned band);
    bool GetEnable(unsigned band) const;
    unsigned GetCutoffFrequency(unsigned band) const;
    float GetQ(unsigned band) const;
    float GetGain(unsigned band) const;
    unsigned GetSampleRate() const { return m_sampleRate; }
    // The band's coefficient object (band index 0 .. 3; others give band 0).
    const Tonecraft::CEqualizerCoefficient& GetBand(unsigned band) const { return m_bands[band < kNumBands ? band : 0]; }

    void Process(double* const* channels, unsigned count);
    void UpdateCoeffs();

private:
    BiquadIIRFilter64IPP m_filter;
    CCriticalSection m_lock;
    Tonecraft::CEqualizerCoefficient m_bands[kNumBands];
    bool m_enabled[kNumBands] = {true, true, true, true};
    unsigned m_sampleRate = 352800;
};
