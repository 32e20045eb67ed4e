#pragma once
#include <cstdint>
#include <memory>

#include "ipp/PolyphaseResamplingIPP.h"

// The rate converters of the remastering chain: the dry path from the input rate to DXD
// (PcmToDxdConverter), the mono reverb send from the input rate to the reverb rate
// (PreReverbConverter) and the stereo reverb return from the reverb rate up by four to DXD
// (PostReverbConverter). Each owns one polyphase resampler.
//
// A rate that is a multiple of 44100 belongs to the 44.1 kHz family (DXD 352800 Hz, reverb
// 88200 Hz); any other rate to the 48 kHz family (DXD 384000 Hz, reverb 96000 Hz).
namespace RemasteringRates {
unsigned DxdRateOf(unsigned rate);
unsigned ReverbRateOf(unsigned rate);
}  // namespace RemasteringRates

// Shared set-up of the two converters whose input rate changes: bypass at the target rate,
// integer up-sampling (96 taps, cutoff at the input's Nyquist frequency) below it, integer
// down-sampling (96 x factor taps, cutoff at the target's Nyquist frequency) above it, always
// at 120 dB stop-band attenuation and 0 dB gain.
class InputRateConverterBase {
public:
    virtual ~InputRateConverterBase() = default;

    // Does nothing for the rate already set, so the resampler keeps its history. A rate of 0 or
    // one the resampler cannot be designed for is refused (false) and the previous settings
    // stay.
    bool SetInputSampleRate(unsigned rate);
    // Sets up for the stored input rate without comparing rates first.
    bool OnInputSampleRateChanged();
    void Reset();
    // Returns the output samples per channel; the outputs need room for count x factor + 1.
    unsigned Process(const float* const* input, float* const* output, unsigned count);
    // Delay in input samples: 0 when bypassing, else half the filter length.
    unsigned GetInputLatencySamples() const;

    unsigned GetInputSampleRate() const { return m_inputRate; }
    unsigned GetOutputSampleRate() const { return m_outputRate; }
    bool IsBypass() const { return m_bypass; }
    unsigned GetCutoffHz() const { return m_cutoff; }
    const PolyphaseResamplingIPP& GetResampler() const { return *m_resampler; }

protected:
    InputRateConverterBase(uint16_t channels, unsigned inputRate, unsigned outputRate, bool bypass);
    virtual unsigned TargetRateOf(unsigned inputRate) const = 0;
    // Designs the resampler for input -> target; false when it refused the design.
    bool Setup(unsigned inputRate);

    std::unique_ptr<PolyphaseResamplingIPP> m_resampler;
    unsigned m_inputRate;
    unsigned m_outputRate;
    uint16_t m_channels;
    bool m_bypass;
    unsigned m_cutoff = 0;
};

class PcmToDxdConverter : public InputRateConverterBase {
public:
    // Set up for 44100 Hz -> 352800 Hz.
    explicit PcmToDxdConverter(uint16_t channels);

protected:
    unsigned TargetRateOf(unsigned inputRate) const override;
};

// Mono; starts bypassed at 96000 Hz and designs its resampler only once a conversion is needed.
class PreReverbConverter : public InputRateConverterBase {
public:
    PreReverbConverter();

protected:
    unsigned TargetRateOf(unsigned inputRate) const override;
};

// Reverb rate to DXD: x4 with 96 taps designed once for 88200 Hz (cutoff 44100 Hz); the same
// filter serves the 96 kHz family since its cutoff is relative to the lower rate.
class PostReverbConverter {
public:
    explicit PostReverbConverter(uint16_t channels);
    virtual ~PostReverbConverter() = default;

    void Reset();
    unsigned Process(const float* const* input, float* const* output, unsigned count);
    unsigned GetInputLatencySamples() const;
    const PolyphaseResamplingIPP& GetResampler() const { return *m_resampler; }

private:
    std::unique_ptr<PolyphaseResamplingIPP> m_resampler;
};
