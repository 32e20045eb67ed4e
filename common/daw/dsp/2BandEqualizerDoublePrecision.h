#pragma once

#include "BiquadIIRFilterIPP.h"
#include "EqualizerCoefficient.h"

// Two cascaded biquad sections over one channel in double precision. Sections start flat.
class C2BandEqualizerDoublePrecision {
public:
    C2BandEqualizerDoublePrecision();
    virtual ~C2BandEqualizerDoublePrecision() = default;

    // Loads a section (0 or 1) from calculator coefficients (feedback added) and sets up the
    // filter with both sections, which clears its history. Other sections are refused.
    bool SetCoeffs(const CEqualizerCoefficient::EQCoefficients& coeffs, int section);
    void ResetBuffer() { m_filter.Reset(); }
    unsigned Process(float* samples, unsigned count);

private:
    BiquadIIRFilterIPP m_filter;
    BiquadIIRFilterIPP::BiquadFilterCoeffs m_sections[2];
};
