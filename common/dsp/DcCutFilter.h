#pragma once
#include <cstdint>
#include <vector>

// First-order DC blocker of the level chain: y = R y[-1] + x - x[-1] per channel, in double
// precision. R puts the corner near 1 Hz: one coefficient serves every PCM rate (designed for
// 48 kHz) and another every DSD rate (designed for 2.8224 MHz). Mode 0 is off.
//
// A non-finite input sample is filtered as 0.0, so that the history never holds a NaN.
class CDcCutFilter {
public:
    static constexpr double kPcmCoefficient = 0.999869108873092;  // exp(-2 pi 1 Hz / 48000 Hz)
    static constexpr double kDsdCoefficient = 0.999997773817208;  // exp(-2 pi 1 Hz / 2822400 Hz)

    explicit CDcCutFilter(int numChannels);

    // An unchanged value does nothing; otherwise the coefficient is recomputed and the history
    // cleared. A rate of 0 is refused (the filter keeps its rate).
    void SetSampleRate(uint32_t rate);
    void SetDcCutMode(int mode);
    uint32_t GetSampleRate() const { return m_sampleRate; }
    int GetDcCutMode() const { return m_mode; }
    double GetCoefficient() const { return m_coefficient; }

    void Reset();
    // Filters every channel in place (nothing while off); a null channel is skipped.
    uint32_t Process(float* const* data, uint32_t frames);

private:
    void Update();

    uint16_t m_numChannels;
    uint32_t m_sampleRate = 44100;
    int m_mode = 0;
    double m_coefficient = 1.0;
    std::vector<double> m_prevIn, m_prevOut;
};
