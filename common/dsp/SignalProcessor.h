#pragma once

// A filter or resampling stage of a converter chain: n input samples per channel give
// n x GetOversamplingRate() / GetDecimationRate() output samples in total.
class SignalProcessor {
public:
    virtual ~SignalProcessor() = default;
    virtual void SetSideLobeAttenuation(double dB) = 0;
    // The stage's delay, in input samples.
    virtual unsigned GetDelayOffsetInputSamples() = 0;
    virtual unsigned GetOversamplingRate() = 0;
    virtual unsigned GetDecimationRate() = 0;
    virtual void Reset() = 0;
    // Returns the output samples per channel.
    virtual int Process(float* const* input, float* const* output, int samples) = 0;
};
