#pragma once
#include <cstdint>

#include "FaderIPP.h"

// The remastering chain's input level: a gain in dB applied to float channels through a fader
// whose slope is a quarter of the sample rate per sample, so a change is complete from the
// second sample of the next block on. A new control starts at gain 0: the very first sample it
// processes is silenced.
class VolumeControl {
public:
    explicit VolumeControl(uint16_t channels);
    virtual ~VolumeControl() = default;

    void SetSampleRate(unsigned rate);
    // The same value again changes nothing; NaN is ignored.
    void SetGaindB(float dB);
    float GetGaindB() const { return m_gaindB; }
    unsigned Process(float* const* channels, unsigned count) { return m_fader.Process(channels, count); }

    const FaderIPP& GetFader() const { return m_fader; }

private:
    FaderIPP m_fader;
    float m_gaindB = 0.0f;
    unsigned m_sampleRate = 44100;
};
