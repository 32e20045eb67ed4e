#pragma once

// Linear interpolation by an integer factor (1 to 32) of up to 8 channels. Each input sample
// x gives factor outputs p + k / factor x (x - p), k = 0 .. factor - 1, p being the previous
// input of the channel, so the output lags by one input sample.
class CLinearInterpolation {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kMaxFactor = 32;

    // Channels above 8 become 8, below 0 become 0; factor 1.
    explicit CLinearInterpolation(int channels);
    virtual ~CLinearInterpolation();
    CLinearInterpolation(const CLinearInterpolation&) = delete;
    CLinearInterpolation& operator=(const CLinearInterpolation&) = delete;

    // Factors above 32 become 32; a factor of 0 or less makes Process write nothing.
    void SetOversamplingRate(int factor);
    int GetOversamplingRate() const;
    void Reset();
    // Returns samples x factor (0 when the factor is 0); null channels are skipped.
    int Process(const float* const* input, float* const* output, int samples);

private:
    struct State {
        float table[kMaxFactor];
        float last[kMaxChannels];
        int channels;
        int factor;
    };
    State* m_state;
};
