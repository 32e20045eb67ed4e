#pragma once
#include <cstdint>

#include "SignalProcessor.h"
#include "ipp/LinearPhaseLpfIPP.h"

// Linear-phase low-pass at a DSD rate, fronting LinearPhaseLpfIPP. Designed at construction
// with 2822400 Hz, 68000 Hz, 73 taps, 35 dB and 0 dB gain; its delay is taps / 2 samples.
class CDsdFilter : public SignalProcessor {
public:
    explicit CDsdFilter(int channels);

    // Stores the design and redesigns; false when the low-pass refused it (it then keeps its
    // earlier design).
    bool SetFilterCoeffs(int taps, int rate, int cutoff, double gainDb);
    void SetSideLobeAttenuation(double dB) override;
    unsigned GetDelayOffsetInputSamples() override { return m_taps / 2; }
    unsigned GetOversamplingRate() override { return 1; }
    unsigned GetDecimationRate() override { return 1; }
    void Reset() override { m_lpf.Reset(); }
    int Process(float* const* input, float* const* output, int samples) override;
    // Packed DSD in (samples / 8 bytes per channel, +1.0 / -1.0 per bit), filtered in place in
    // the float buffers, which hold at least samples floats per channel.
    int Process(uint8_t* const* input, float* const* output, int samples);

private:
    bool Redesign();

    LinearPhaseLpfIPP m_lpf;
    uint16_t m_channels;
    uint32_t m_sampleRate = 2822400;
    uint32_t m_cutoff = 68000;
    float m_attenuation = 35.0f;
    uint32_t m_taps = 73;
    float m_gain = 0.0f;
};
