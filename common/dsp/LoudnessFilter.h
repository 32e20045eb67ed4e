#pragma once
#include <array>
#include <cstdint>

// The equal-loudness filter of the ReplayGain 1.0 measure for one channel: a second-order
// high-pass followed by a gain and five second-order sections, all in single precision, each
// section y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
//
// Coefficients exist for 44100, 48000, 88200, 96000, 176400 and 192000 Hz; each row holds only
// at its own rate (the 192000 Hz row run at 384000 Hz would put its curve an octave off, about
// 8 dB at 50 Hz), so songs at other rates are resampled first (ReplayGainCalculation). The
// filter starts at 44100 Hz.
class LoudnessFilter {
public:
    static constexpr int kSections = 6;
    static constexpr int kRowLength = 31;

    LoudnessFilter();
    virtual ~LoudnessFilter() = default;

    // True when the rate has a coefficient row.
    static bool HasCoefficients(unsigned rate);
    // A rate with a row loads it and clears the history (when it differs from the current
    // one); any other rate leaves the filter, and its rate, unchanged and returns false.
    bool SetSampleRate(unsigned rate);
    unsigned GetSampleRate() const { return m_sampleRate; }
    void Reset();
    // Filters count samples (nothing for count < 1); source and destination may be the same.
    // The history carries over from call to call.
    void Process(const float* source, float* destination, int count);

private:
    struct Section {
        float b0, b1, b2, a1, a2;
    };
    static const float* Row(unsigned rate);
    void Load(const float* row);

    unsigned m_sampleRate = 0;
    std::array<Section, kSections> m_sections{};
    // x[n-1], x[n-2], y[n-1], y[n-2] per section.
    std::array<std::array<float, 4>, kSections> m_history{};
};
