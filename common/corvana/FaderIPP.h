#pragma once
#include <cstdint>

// Multiplies several float channels, in place, by a gain that moves linearly, sample by
// sample, from its current value to the target by `slope` per sample.
//
// The ramp is counted from the point where the current fade began, so the gains of a fade do
// not depend on how the samples are split into calls.
class FaderIPP {
public:
    static constexpr unsigned kChunk = 4096;

    FaderIPP(uint16_t channels, float initialGain);
    virtual ~FaderIPP() = default;

    // Above 0; anything else is refused (false) and the slope stays.
    bool SetSlope(float slope);
    float GetSlope() const { return m_slope; }
    // Returns count (0 for 0).
    unsigned Process(float* const* channels, unsigned count);

    float GetCurrentGain() const { return m_current; }

    // Set by the owner; the next Process moves toward it.
    float m_targetGain = 1.0f;

protected:
    void ProcessFade(float* const* channels, float step, unsigned count);

private:
    uint16_t m_channels;
    float m_current;
    float m_slope = 0.001f;
    // The fade under way: its start, step and target, and the samples already done.
    float m_fadeStart = 0.0f, m_fadeStep = 0.0f, m_fadeTarget = 0.0f;
    uint64_t m_fadeDone = 0;
    bool m_fading = false;
};
