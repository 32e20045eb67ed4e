#pragma once

#include <cstdint>

// Phase inversion of float, 32-bit integer and packed DSD blocks, in place. While disabled
// every form returns the sample count at once and changes nothing.
class CInvertControl {
public:
    explicit CInvertControl(uint16_t channels = 0) : m_channels(channels) {}

    void SetEnable(bool enable) { m_enabled = enable; }
    bool IsEnabled() const { return m_enabled; }
    void SetNumChannels(uint16_t channels) { m_channels = channels; }
    uint16_t GetNumChannels() const { return m_channels; }

    // Every byte of samples / 8 bytes per channel complemented; returns (samples / 8) x 8.
    unsigned Process(unsigned char** dsd, unsigned samples);
    // The sign bit flipped: exact negation, 0.0 becoming -0.0.
    unsigned Process(float** pcm, unsigned samples);
    // The bitwise complement, -x - 1: the most negative value becomes the most positive.
    unsigned Process(int** pcm, unsigned samples);

private:
    bool m_enabled = false;
    uint16_t m_channels;
};
