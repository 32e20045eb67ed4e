#pragma once
#include <cstdint>

// The direct path of one channel: recovers the song's bits from the signs of the floats (a bit
// is 1 for a float that is 0 or positive, -0.0 included), two bytes (16 samples) behind them.
// Muted, it writes the silence pattern 0x96.
class CDirectDsdGenerator {
public:
    static constexpr int kDelaySamples = 16;

    void SetMute(bool mute);
    bool IsMuted() const { return m_muted; }
    // Back to the state of construction: not muted, the held bytes 0x96.
    void Reset();
    // samples / 8 bytes from the floats.
    void Process(const float* input, uint8_t* output, unsigned samples);

    // Eight floats to one byte, the first in the most significant bit.
    static void Pack(const float* input, uint8_t* output, unsigned bytes);

private:
    bool m_muted = false;
    uint8_t m_hold[2] = {0x96, 0x96};  // the older first
};
