#pragma once
#include <cstdint>

// Balance of a stereo signal with a constant-power law: the centre leaves both channels at
// unity, full left gives the left channel sqrt(2) and silences the right. Anything but two
// channels is left alone.
class CPanControl {
public:
    explicit CPanControl(int numChannels);

    // -1.0 full left .. +1.0 full right (limited to that range); 0.0 (and NaN) bypasses.
    // Returns the pan stored.
    float SetPan(float pan);
    float GetPan() const { return m_pan; }
    // The pan that SetPan stores for a control of the given channel count.
    static float StoredPan(float pan, int numChannels);
    bool IsBypassed() const { return m_bypass; }
    float GetLeftGain() const { return m_left; }
    float GetRightGain() const { return m_right; }
    // Scales channel 0 by the left and channel 1 by the right gain unless bypassed.
    uint32_t Process(float* const* data, uint32_t frames);

private:
    uint16_t m_numChannels;  // at most 2
    float m_pan = 0.0f;
    bool m_bypass = true;
    float m_left = 1.0f, m_right = 1.0f;
};
