#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FirLpfCoeffs.h"
#include "platform/ipp/ipps.h"

// Linear-phase FIR low-pass of several channels at one rate, designed with a Kaiser window
// (CFirLpfCoeffs). Each channel keeps its own delay line of taps - 1 samples; the delay of the
// filter is taps / 2 input samples.
//
// No locking: the owner serialises calls. Process allocates nothing.
class LinearPhaseLpfIPP {
public:
    explicit LinearPhaseLpfIPP(uint16_t channels);
    virtual ~LinearPhaseLpfIPP();
    LinearPhaseLpfIPP(const LinearPhaseLpfIPP&) = delete;
    LinearPhaseLpfIPP& operator=(const LinearPhaseLpfIPP&) = delete;

    // Designs the filter and gives every channel an empty history, replacing (and freeing) an
    // earlier design. A rate, cutoff or tap count of 0, a channel count of 0, a non-finite
    // attenuation or gain, or a failed allocation is refused (false) and the earlier design
    // and its history stay as they were.
    bool SetupFilter(unsigned sampleRate, unsigned cutoff, float attenuationdB, unsigned taps, float gaindB);
    // Zeroes every channel's history.
    void Reset();
    // Filters count samples of every channel from input to output (they may be the same
    // buffers). Returns count, or 0 for count 0 (nothing touched) or before a design.
    unsigned Process(float* const* input, float* const* output, unsigned count);

    unsigned GetNumTaps() const { return m_taps; }
    int GetDelayOffsetInputSamples() const { return int(m_taps / 2); }

private:
    struct Channel {
        Ipp8u* spec = nullptr;
        Ipp8u* work = nullptr;
        Ipp32f* delay = nullptr;
    };
    void FreeChannels(std::vector<Channel>& channels);

    uint16_t m_channels;
    std::unique_ptr<CFirLpfCoeffs> m_designer;
    std::vector<Channel> m_perChannel;
    unsigned m_taps = 0;
};
