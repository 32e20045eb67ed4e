#pragma once

#include <cstdint>
#include <vector>

#include "platform/ipp/ipps.h"

// A cascade of biquad sections over several channels, computed in double precision on float
// samples; one independent state per channel. Until SetupFilter succeeds every section is flat.
//
// No locking: the owner serialises calls. Process allocates nothing.
class BiquadIIRFilterIPP {
public:
    // One section: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
    struct BiquadFilterCoeffs {
        double b0, b1, b2, a1, a2;
    };

    BiquadIIRFilterIPP(uint16_t channels, uint16_t sections);
    virtual ~BiquadIIRFilterIPP();
    BiquadIIRFilterIPP(const BiquadIIRFilterIPP&) = delete;
    BiquadIIRFilterIPP& operator=(const BiquadIIRFilterIPP&) = delete;

    // Loads one record per section and clears every channel's history. Refused (false, the
    // filter unchanged) for a null array, no channels or sections, or a non-finite coefficient.
    bool SetupFilter(const BiquadFilterCoeffs* coeffs);
    // Clears every channel's history (2 x sections doubles).
    void Reset();
    // Filters count samples of every channel in place; returns count.
    unsigned Process(float* const* channels, unsigned count);

    uint16_t GetNumChannels() const { return m_channels; }
    uint16_t GetNumSections() const { return m_sections; }

private:
    bool Load(const std::vector<Ipp64f>& taps);

    uint16_t m_channels;
    uint16_t m_sections;
    std::vector<Ipp8u*> m_memory;                  // one state block per channel
    std::vector<IppsIIRState64f_32f*> m_states;    // built in those blocks
};
