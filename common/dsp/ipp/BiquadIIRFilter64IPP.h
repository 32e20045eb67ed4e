#pragma once

#include <cstdint>
#include <vector>

#include "platform/ipp/ipps.h"

// A cascade of biquad sections over several channels in double precision (samples and state),
// on the vector library's 64-bit biquad. Every channel has its own delay line of
// 2 x biquads values; SetupFilter can keep it across a coefficient change.
//
// No locking: the owner serialises calls. Process allocates nothing. A channel count or
// number of biquads of zero gives a filter that passes its input through unchanged.
class BiquadIIRFilter64IPP {
public:
    // One biquad: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
    struct BiquadFilterCoeffs {
        double b0, b1, b2, a1, a2;
    };

    BiquadIIRFilter64IPP(uint16_t channels, uint16_t biquads);
    virtual ~BiquadIIRFilter64IPP();
    BiquadIIRFilter64IPP(const BiquadIIRFilter64IPP&) = delete;
    BiquadIIRFilter64IPP& operator=(const BiquadIIRFilter64IPP&) = delete;

    // Loads one record per biquad into every channel. reset true: every delay line starts at
    // zero; false: each channel's delay line is kept across the reload. A null array or a
    // non-finite coefficient is refused (false) and leaves the filter as it was.
    bool SetupFilter(const BiquadFilterCoeffs* coeffs, bool reset);
    // Sets every delay line to zero.
    void Reset();
    // Filters count samples of each channel (out of place, or in place); afterwards, when
    // antiDenormal is set, runs AntiDenormalDelaylines. Return count.
    unsigned Process(const double* const* in, double* const* out, unsigned count, bool antiDenormal);
    unsigned Process(double* const* channels, unsigned count, bool antiDenormal);
    // Zeroes every delay-line value whose magnitude, rounded to single precision, is below the
    // smallest normal double, so that a decaying state ends as an exact zero.
    void AntiDenormalDelaylines();

    // Reads or writes one channel's 2 x biquads delay-line values (false for a bad channel).
    bool GetDelayLine(uint16_t channel, double* values) const;
    bool SetDelayLine(uint16_t channel, const double* values);

    uint16_t GetNumChannels() const { return m_channels; }
    uint16_t GetNumBiquads() const { return m_biquads; }

private:
    uint16_t m_channels;
    uint16_t m_biquads;
    std::vector<Ipp8u*> m_memory;              // one state block per channel
    std::vector<IppsIIRState_64f*> m_states;   // built in those blocks
    std::vector<Ipp64f> m_taps;                // 6 x biquads, reused by SetupFilter
    std::vector<Ipp64f> m_delay;               // 2 x biquads scratch
};
