/*
 * Picks a target rate for an input rate, designs a polyphase resampler between them and runs
 * blocks through it, or copies them when the rates agree. SetInputSampleRate skips a rate already
 * set; Setup asks the derived class for the target through TargetRateOf, derives integer factors
 * and stores the new rates only once the resampler has accepted the design. PostReverbConverter
 * shares none of this and keeps the one design from its constructor.
 */
#include "PcmToDxdConverter.h"

#include <cstring>

namespace {
constexpr unsigned kBaseTaps = 96;
constexpr float kAttenuationDb = 120.0f;
}  // namespace

namespace RemasteringRates {
// 88200 divides by 44100 and gives 352800; 96000 leaves a remainder of 7800 and gives 384000.
unsigned DxdRateOf(unsigned rate) { return rate % 44100 == 0 ? 352800 : 384000; }
unsigned ReverbRateOf(unsigned rate) { return rate % 44100 == 0 ? 88200 : 96000; }
}  // namespace RemasteringRates

// The rates and the bypass flag come in as arguments because TargetRateOf is pure virtual and
// cannot be called from this constructor.
InputRateConverterBase::InputRateConverterBase(uint16_t channels, unsigned inputRate, unsigned outputRate,
                                               bool bypass)
    : m_resampler(std::make_unique<PolyphaseResamplingIPP>(channels)),
      m_inputRate(inputRate),
      m_outputRate(outputRate),
      m_channels(channels),
      m_bypass(bypass)
{
}

bool InputRateConverterBase::SetInputSampleRate(unsigned rate)
{
    if (rate == m_inputRate)
        return true;
    return Setup(rate);
}

bool InputRateConverterBase::OnInputSampleRateChanged() { return Setup(m_inputRate); }

bool InputRateConverterBase::Setup(unsigned rate)
{
    // A rate of 0 would divide by zero in the factors below.
    if (rate == 0)
        return false;
    const unsigned target = TargetRateOf(rate);
    // The resampler is left untouched here; leaving bypass for another rate runs Setup again and
    // designs it anew.
    if (target == rate) {
        m_inputRate = rate;
        m_outputRate = target;
        m_bypass = true;
        m_cutoff = 0;
        return true;
    }
    unsigned up = 1, down = 1, taps = kBaseTaps, cutoff = 0;
    if (rate < target) {
        // 44100 to 352800 gives a factor of 8 and a cutoff of 22050 Hz.
        up = target / rate;
        cutoff = rate / 2;
    } else {
        down = rate / target;
        // The taps grow with the factor so that the filter spans the same time at the target rate:
        // 192000 to 96000 gives factor 2, 192 taps and a cutoff of 48000 Hz.
        taps = kBaseTaps * down;
        cutoff = target / 2;
    }
    if (!m_resampler->SetupFilter(rate, cutoff, kAttenuationDb, taps, up, down, 0.0f)) {
        // Leave the previous design in place.
        if (!m_bypass)
            Setup(m_inputRate);
        return false;
    }
    // Stored only after the design succeeded, so the failure branch above still finds the old rate
    // in m_inputRate.
    m_inputRate = rate;
    m_outputRate = target;
    m_bypass = false;
    m_cutoff = cutoff;
    return true;
}

void InputRateConverterBase::Reset()
{
    if (!m_bypass)
        m_resampler->Reset();
}

unsigned InputRateConverterBase::Process(const float* const* input, float* const* output, unsigned count)
{
    if (input == nullptr || output == nullptr)
        return 0;
    if (!m_bypass)
        return unsigned(m_resampler->Process(input, output, count));
    // Null channels and channels already in place are skipped, and memmove allows partly
    // overlapping buffers.
    for (uint16_t c = 0; c < m_channels; ++c)
        if (input[c] != nullptr && output[c] != nullptr && input[c] != output[c])
            std::memmove(output[c], input[c], size_t(count) * sizeof(float));
    return count;
}

unsigned InputRateConverterBase::GetInputLatencySamples() const
{
    return m_bypass ? 0 : m_resampler->GetHistoryLength() - 1;
}

PcmToDxdConverter::PcmToDxdConverter(uint16_t channels) : InputRateConverterBase(channels, 44100, 352800, false)
{
    // The same values Setup would derive for 44100 Hz. Setup does not run here, so m_cutoff is set
    // by hand.
    m_resampler->SetupFilter(44100, 22050, kAttenuationDb, kBaseTaps, 8, 1, 0.0f);
    m_cutoff = 22050;
}

unsigned PcmToDxdConverter::TargetRateOf(unsigned inputRate) const { return RemasteringRates::DxdRateOf(inputRate); }

// Input and target already agree, so a first SetInputSampleRate(96000) returns without designing
// anything.
PreReverbConverter::PreReverbConverter() : InputRateConverterBase(1, 96000, 96000, true) {}

unsigned PreReverbConverter::TargetRateOf(unsigned inputRate) const
{
    return RemasteringRates::ReverbRateOf(inputRate);
}

PostReverbConverter::PostReverbConverter(uint16_t channels)
    : m_resampler(std::make_unique<PolyphaseResamplingIPP>(channels))
{
    // Fed at 96000 Hz, the same taps cut off at 48000 Hz and deliver 384000 Hz.
    m_resampler->SetupFilter(88200, 44100, kAttenuationDb, kBaseTaps, 4, 1, 0.0f);
}

void PostReverbConverter::Reset() { m_resampler->Reset(); }

unsigned PostReverbConverter::Process(const float* const* input, float* const* output, unsigned count)
{
    if (input == nullptr || output == nullptr)
        return 0;
    return unsigned(m_resampler->Process(input, output, count));
}

unsigned PostReverbConverter::GetInputLatencySamples() const { return m_resampler->GetHistoryLength() - 1; }
