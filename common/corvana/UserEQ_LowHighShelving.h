#pragma once

#include <algorithm>
#include <vector>

#include "MasterEQ_LowHighShelving.h"

// The user's low and high shelves: the gain setters store only targets, toward which the
// shelves' gains glide during Process by 0.01 dB per slice of kGainInterpolationInterval
// samples, reloading the biquad with its state kept at each slice. Every other setter reloads
// through UpdateCoeffs with the state cleared, and that reload makes the gains jump to their
// targets.
//
// The slices follow the stream, not the calls: a call whose count is not a multiple of the
// interval while a gain glides filters the rest of its last slice and the next call finishes
// that slice before the gain moves again, so the output is the same however the stream is
// split into calls.
class UserEQ_LowHighShelving : public MasterEQ_LowHighShelving {
public:
    static constexpr unsigned kGainInterpolationInterval = 8;
    static constexpr double kGainStepdB = 0.01;

    explicit UserEQ_LowHighShelving(uint16_t channels);

    void SetLowShelvingEQGain(float dB) override;
    void SetHighShelvingEQGain(float dB) override;
    float GetLowShelvingEQGain() const override { return m_lowTarget; }
    float GetHighShelvingEQGain() const override { return m_highTarget; }
    void Process(double* const* channels, unsigned count) override;
    void UpdateCoeffs(bool resetState) override;

    // The gains the shelves have now, on their way to the targets.
    double GetLowShelvingEQCurrentGain() const { return m_low.GetGaindB(); }
    double GetHighShelvingEQCurrentGain() const { return m_high.GetGaindB(); }

    // The next gain on the way from current to target: 0.01 dB closer, or the target when it
    // is that close (a step that lands within rounding of the target lands on it).
    static double InterpolateGain(double current, double target);

protected:
    // Filters count samples of channels in slices of the interval, moving the gain at the
    // start of each slice with step (true while a gain still moves) and reloading with load;
    // phase carries the position inside the current slice across calls. Once no gain moves at
    // a slice boundary the rest goes through steady. Shared by the mid band.
    template <class Step, class Load, class Steady, class Filter>
    void Glide(double* const* channels, unsigned count, unsigned& phase, Step step, Load load, Steady steady, Filter filter);

    std::vector<double*> m_slice;  // channel pointers at a slice, one per channel

private:
    float m_lowTarget = 0.0f;
    float m_highTarget = 0.0f;
    unsigned m_phase = 0;
};

template <class Step, class Load, class Steady, class Filter>
void UserEQ_LowHighShelving::Glide(double* const* channels, unsigned count, unsigned& phase, Step step, Load load,
                                   Steady steady, Filter filter)
{
    unsigned done = 0;
    while (done < count) {
        if (phase == 0) {
            if (!step()) {
                for (size_t ch = 0; ch < m_slice.size(); ++ch)
                    m_slice[ch] = channels[ch] != nullptr ? channels[ch] + done : nullptr;
                steady(m_slice.data(), count - done);
                return;
            }
            load();
        }
        const unsigned n = std::min(kGainInterpolationInterval - phase, count - done);
        for (size_t ch = 0; ch < m_slice.size(); ++ch)
            m_slice[ch] = channels[ch] != nullptr ? channels[ch] + done : nullptr;
        filter(m_slice.data(), n);
        phase = (phase + n) % kGainInterpolationInterval;
        done += n;
    }
}
