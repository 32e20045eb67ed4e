#pragma once
#include <cstdint>

#include "SignalProcessor.h"
#include "ipp/PolyphaseResamplingIPP.h"

// The three front ends of PolyphaseResamplingIPP: FIR decimation by M, FIR interpolation by L
// and rational resampling L/M. Each keeps its design and redesigns when the attenuation
// changes after the first SetFilterCoeffs. Until a design succeeds, Process returns 0 and
// writes nothing; a refused design (a factor of 0, too long a filter, ...) leaves the stage
// undesigned, so it also outputs nothing.
class CPolyphaseFilterStage : public SignalProcessor {
public:
    void SetSideLobeAttenuation(double dB) override;
    // The history length H (0 before a design): the input samples by which output lags input.
    unsigned GetDelayOffsetInputSamples() override;
    unsigned GetOversamplingRate() override { return m_up; }
    unsigned GetDecimationRate() override { return m_down; }
    void Reset() override { m_resampler.Reset(); }
    int Process(float* const* input, float* const* output, int samples) override;

    bool IsDesigned() const { return m_resampler.IsDesigned(); }
    const PolyphaseResamplingIPP& GetResampler() const { return m_resampler; }

protected:
    CPolyphaseFilterStage(int channels, unsigned rate, unsigned cutoff, unsigned taps, unsigned up,
                          unsigned down);
    // Stores the design and designs the filter; false when it was refused.
    bool Design(unsigned taps, unsigned rate, unsigned cutoff, unsigned up, unsigned down, double gainDb);
    virtual bool Redesign();

    PolyphaseResamplingIPP m_resampler;
    uint32_t m_sampleRate;
    uint32_t m_cutoff;
    float m_attenuation = 120.0f;
    uint32_t m_taps;
    uint32_t m_up;
    uint32_t m_down;
    float m_gain = 0.0f;
    bool m_designed = false;  // SetFilterCoeffs has been called
};

// FIR decimation by M; the filter is designed with taps input samples.
class CDecimationFilter : public CPolyphaseFilterStage {
public:
    explicit CDecimationFilter(int channels);
    bool SetFilterCoeffs(int taps, unsigned rate, unsigned cutoff, unsigned decimation, double gainDb);
};

// FIR interpolation by L; taps count at the output rate, so the filter spans taps / L input
// samples.
class COversamplingFilter : public CPolyphaseFilterStage {
public:
    explicit COversamplingFilter(int channels);
    bool SetFilterCoeffs(int taps, unsigned rate, unsigned cutoff, unsigned oversampling, double gainDb);

protected:
    bool Redesign() override;
};

// Rational resampling L/M; taps count at L x the input rate (taps / L input samples).
class CFsConverter : public CPolyphaseFilterStage {
public:
    explicit CFsConverter(int channels);
    bool SetFilterCoeffs(int taps, unsigned rate, unsigned cutoff, unsigned up, unsigned down,
                         double gainDb);

protected:
    bool Redesign() override;
};
