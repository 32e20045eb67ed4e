#pragma once
#include <cstdint>

// Gain stage of the level chain: one amplitude for every channel.
class CGainControl {
public:
    explicit CGainControl(int numChannels);

    // Stores the gain and its amplitude and returns the gain stored; a non-finite gain is
    // refused (the previous one stays).
    float SetGaindB(float gaindB);
    float GetGaindB() const { return m_gaindB; }
    float GetAmplitude() const { return m_amplitude; }
    // Scales every channel in place unless the amplitude is exactly 1.0.
    uint32_t Process(float* const* data, uint32_t frames);

private:
    uint16_t m_numChannels;
    float m_gaindB = 0.0f;
    float m_amplitude = 1.0f;
};
