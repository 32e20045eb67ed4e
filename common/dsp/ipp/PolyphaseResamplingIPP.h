#pragma once
#include <cstdint>
#include <vector>

#include "ipps.h"

// Rational L/M resampling of several channels with the vector library's fixed-ratio polyphase
// resampler and a Kaiser-windowed low-pass.
//
// Each channel keeps up to 4096 input samples beside the 2H held ones (so that a call of 4096
// samples is filtered in one piece): every chunk is appended after the held ones,
// filtered from the current time on, and the unconsumed tail with H = taps / 2 + 1 samples of
// history before it is moved to the front. The time keeps its fraction from call to call, so
// blocks of any size may be fed and give the same output. The channels share the time and
// fill, so every call passes the same number of samples for every channel.
class PolyphaseResamplingIPP {
public:
    static constexpr int kInputBufferSize = 4096;

    explicit PolyphaseResamplingIPP(uint16_t channels);
    virtual ~PolyphaseResamplingIPP();
    PolyphaseResamplingIPP(const PolyphaseResamplingIPP&) = delete;
    PolyphaseResamplingIPP& operator=(const PolyphaseResamplingIPP&) = delete;

    // Designs the filter (taps are the length in input samples: an odd length is a
    // symmetric filter of exactly that many taps, an even one of one tap fewer) and
    // resets. Refused (false, and no filter) for a rate or factor of 0, fewer than 2 taps, an
    // output rate out of range, a step of more than H input samples per output, a history
    // that leaves no room in the input buffer, or a failed allocation.
    bool SetupFilter(unsigned rate, unsigned cutoffHz, float attenuationDb, unsigned taps,
                     unsigned up, unsigned down, float gainDb);
    // Clears the held input and primes the filter (fill 2H, time H); nothing without a filter.
    void Reset();
    // Returns the output samples per channel (0 without a filter). The output must have room
    // for samples x L / M + 1 samples per channel.
    int Process(const float* const* input, float* const* output, unsigned samples);

    bool IsDesigned() const { return m_designed; }
    unsigned GetHistoryLength() const { return m_history; }
    unsigned GetFilterLength() const { return m_filterLength; }
    unsigned GetUpFactor() const { return m_up; }
    unsigned GetDownFactor() const { return m_down; }
    float GetGain() const { return m_gain; }
    double GetTime() const { return m_time; }
    int GetFill() const { return m_fill; }

    // The designed taps, one row per phase of GetTapsPerPhase() floats: tap j of a row
    // multiplies the input j - GetTapsPerPhase() / 2 + 1 samples from the output's time. Empty
    // without a filter.
    std::vector<float> GetTaps() const;
    unsigned GetTapsPerPhase() const { return m_designed ? (m_filterLength + 1) & ~1u : 0; }

    // Kaiser beta for a side-lobe attenuation (0 below 22 dB).
    static double KaiserBeta(double attenuationDb);

private:
    void FreeFilters();

    uint16_t m_channels;
    unsigned m_up = 1, m_down = 1;
    double m_time = 0.0;
    unsigned m_history = 0;
    unsigned m_filterLength = 0;
    int m_fill = 0;
    float m_gain = 1.0f;
    bool m_designed = false;
    IppsResamplingPolyphaseFixed_32f* m_spec = nullptr;
    std::vector<Ipp32f*> m_inputs;
    std::vector<Ipp32f*> m_scratch;
    Ipp32f* m_discard = nullptr;
    int m_capacity = kInputBufferSize;  // floats of each input buffer
    int m_discardSize = 0;
};
