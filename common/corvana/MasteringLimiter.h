#pragma once
#include <cstdint>
#include <vector>

// Block limiter of the stereo DXD signal (352.8 or 384 kHz, double precision), in place. It
// raises the signal by the inverse of its threshold, lowers the gain wherever the peaks of the
// last block would exceed full scale (instant attack, exponential release), smooths the gain
// with a Hann window, clips to +-1 and scales to the ceiling. Its block, 470 samples at
// 352.8 kHz and 512 at 384 kHz, is both the analysis window and the latency: the output is the
// processed input delayed by exactly one block, whatever the sizes of the calls.
//
// Nothing here stops the process: a refused rate leaves the previous settings (the setter
// returns false), non-finite input samples are taken as silence, and the threshold never goes
// below -100 dB, so the gain stays bounded.
class MasteringLimiter {
public:
    static constexpr unsigned kMaxBlock = 512;
    static constexpr float kFloorDb = -100.0f;
    static constexpr float kThresholdFloor = 1e-5f;  // -100 dB

    explicit MasteringLimiter(uint16_t channels);
    virtual ~MasteringLimiter() = default;

    // 352800 or 384000; any other rate is refused (false) and changes nothing.
    bool SetSampleRate(unsigned rate);
    void SetInputTrim(float dB);
    void SetCeiling(float dB);
    void SetThreshold(float dB);
    void SetReleaseTime(float ms);
    void Reset();
    // Channels of doubles, processed in place.
    void Process(double* const* channels, unsigned count);

    // 10^(dB / 20) above -100 dB, else 0.
    static double GaindBToLevel(float dB);

    unsigned GetSampleRate() const { return m_sampleRate; }
    unsigned GetBlockLength() const { return m_blockLength; }
    float GetReleaseCoefficient() const { return m_release; }
    float GetThresholdLevel() const { return m_threshold; }
    const std::vector<double>& GetWindow() const { return m_window; }

protected:
    void ProcessBuffer();
    void SetupCoefficients();
    void CalcRelease();

private:
    uint16_t m_channels;
    unsigned m_sampleRate = 384000;
    unsigned m_blockLength = 512;
    float m_inputTrimDb = 0, m_ceilingDb = 0, m_releaseMs = 100, m_thresholdDb = 0;
    double m_inputTrim = 1.0, m_ceiling = 1.0;
    float m_release = 0;
    float m_envelope = 0;
    float m_threshold = 1.0f;
    std::vector<std::vector<double>> m_input, m_output;
    unsigned m_fill = 0;
    std::vector<float> m_required;       // h[k]
    std::vector<double> m_gain;          // g[k]
    std::vector<float> m_peaks;          // 2 x 512 + 1
    std::vector<float> m_envelopes;      // 2 x 512 + 1
    std::vector<float> m_suffixMax;      // workspace of the windowed maximum
    // Hann taps (L + 1 of them, summing to 1), kept in double so that they sum to 1 within
    // rounding and the settled gain is exactly the inverse threshold.
    std::vector<double> m_window;
};
