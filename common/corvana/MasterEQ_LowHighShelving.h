#pragma once

#include <cstdint>

#include "BiquadIIRFilter64IPP.h"
#include "TonecraftEqualizerCoefficient.h"
#include "util/CriticalSection.h"

// A first-order low shelf (50 Hz) and a first-order high shelf (15 kHz) multiplied into one
// biquad, in double precision, in place. A disabled shelf counts as flat. Every setter that
// changes a value reloads the biquad through the virtual UpdateCoeffs with the state cleared;
// an unchanged value changes nothing, and a rate of 0 is ignored.
class MasterEQ_LowHighShelving {
public:
    explicit MasterEQ_LowHighShelving(uint16_t channels);
    virtual ~MasterEQ_LowHighShelving() = default;
    MasterEQ_LowHighShelving(const MasterEQ_LowHighShelving&) = delete;
    MasterEQ_LowHighShelving& operator=(const MasterEQ_LowHighShelving&) = delete;

    virtual void SetLowShelvingEQGain(float dB);
    virtual void SetHighShelvingEQGain(float dB);
    virtual float GetLowShelvingEQGain() const;
    virtual float GetHighShelvingEQGain() const;
    virtual void Process(double* const* channels, unsigned count);
    virtual void UpdateCoeffs(bool resetState);
    virtual void SetSampleRate(unsigned rate);
    virtual void Reset();

    void EnableLowShelvingEQ(bool enable);
    void EnableHighShelvingEQ(bool enable);
    bool IsLowShelvingEQEnabled() const { return m_lowEnabled; }
    bool IsHighShelvingEQEnabled() const { return m_highEnabled; }
    void SetLowShelvingEQCutoffFreq(unsigned hz);
    void SetHighShelvingEQCutoffFreq(unsigned hz);
    unsigned GetLowShelvingEQCutoffFreq() const { return unsigned(m_low.GetCutoffFrequency()); }
    unsigned GetHighShelvingEQCutoffFreq() const { return unsigned(m_high.GetCutoffFrequency()); }
    unsigned GetSampleRate() const { return m_sampleRate; }

    const Tonecraft::CEqualizerCoefficient& GetLowShelf() const { return m_low; }
    const Tonecraft::CEqualizerCoefficient& GetHighShelf() const { return m_high; }
    // The two first-order sections multiplied into one biquad (a disabled shelf is 1, 0, 0).
    BiquadIIRFilter64IPP::BiquadFilterCoeffs GetCombinedCoeffs() const;

protected:
    // Loads the combined biquad under the lock.
    void LoadCombined(bool resetState);

    unsigned m_sampleRate = 352800;
    CCriticalSection m_lock;
    Tonecraft::CEqualizerCoefficient m_low;
    Tonecraft::CEqualizerCoefficient m_high;
    BiquadIIRFilter64IPP m_filter;
    bool m_lowEnabled = true;
    bool m_highEnabled = true;
};
