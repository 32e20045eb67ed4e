/*
 * Low-passes a song's bits and raises their rate, by linear interpolation in one class and a
 * polyphase filter in the other. Both Process methods pass their low-pass, their work buffer and a
 * lambda for the second stage to LowPassAndExpand, which holds the only loop. That loop splits a
 * request into passes that fit the work buffer and moves its own copies of the channel pointers.
 * Each class's Reset clears both of its stages, since both lie in the signal path.
 */
#include "FsConverterDsdInterpolation.h"
#include "FsConverterDsdInterpolationRev2.h"

#include <algorithm>

namespace {
constexpr uint32_t kWorkFrames = 8192;

// Runs the low-pass over the bits pass by pass into the work buffer and hands each pass to
// `expand`, which writes factor samples per input sample at the output pointers it is given.
// Returns the output samples written.
template <typename Expand>
uint32_t LowPassAndExpand(CDsdFilter& lowPass, int channels, float* const* work, uint8_t* const* input,
                          float* const* output, uint32_t samples, Expand expand)
{
    if (input == nullptr || output == nullptr)
        return 0;
    // Copies, because the loop advances them; the base class clamps the channel count to the size
    // of these arrays.
    uint8_t* in[CFsConverterDsdBase::kMaxChannels] = {};
    float* out[CFsConverterDsdBase::kMaxChannels] = {};
    std::copy(input, input + channels, in);
    std::copy(output, output + channels, out);
    uint32_t done = 0, made = 0;
    while (done < samples) {
        // Clearing the low three bits keeps whole bytes: 20004 samples run as 8192, 8192 and 3616,
        // and the remaining 4 give 0.
        const int chunk = int(std::min(kWorkFrames, samples - done) & ~7u);
        const int filtered = chunk > 0 ? lowPass.Process(in, work, chunk) : 0;
        // A filter that returns nothing also stops here; done would not advance and the loop would
        // never end.
        if (filtered <= 0)
            break;  // less than a byte left
        // Input pointers step in bytes, eight samples each, while the output pointers below step
        // in floats.
        for (int c = 0; c < channels; ++c)
            if (in[c] != nullptr)
                in[c] += filtered / 8;
        const int written = expand(work, out, filtered);
        if (written <= 0)
            break;
        for (int c = 0; c < channels; ++c)
            if (out[c] != nullptr)
                out[c] += written;
        // done counts samples at the song's rate and made those at the device's: a full pass at
        // factor 4 adds 8192 and 32768.
        done += uint32_t(filtered);
        made += uint32_t(written);
    }
    return made;
}
}  // namespace

CFsConverterDsdInterpolationRev2::CFsConverterDsdInterpolationRev2(int channels, bool highQuality)
    : CFsConverterDsdBase(channels, highQuality), m_work(kWorkFrames, uint16_t(m_channels), false),
      m_interpolation(m_channels)
{
    m_interpolation.SetOversamplingRate(2);
}

void CFsConverterDsdInterpolationRev2::SetInterpolationRate(int rate)
{
    m_interpolation.SetOversamplingRate(rate);
    // Clears both stages, so nothing from before the change of factor reaches the output after it.
    Reset();
}

void CFsConverterDsdInterpolationRev2::Reset()
{
    CFsConverterDsdBase::Reset();
    m_interpolation.Reset();
}

uint32_t CFsConverterDsdInterpolationRev2::GetRequiredInputSamples(uint32_t outputSamples)
{
    const int rate = m_interpolation.GetOversamplingRate();
    // Rounds down, and gives 0 instead of dividing by a factor of 0.
    return rate > 0 ? outputSamples / uint32_t(rate) : 0;
}

uint32_t CFsConverterDsdInterpolationRev2::Process(uint8_t* const* input, float* const* output, uint32_t samples)
{
    return LowPassAndExpand(m_dsdFilter, m_channels, m_work.GetBufferPointer(), input, output, samples,
                            [&](float* const* work, float* const* out, int n) {
                                return m_interpolation.Process(work, out, n);
                            });
}

CFsConverterDsdInterpolation::CFsConverterDsdInterpolation(int channels, bool highQuality)
    : CFsConverterDsdBase(channels, highQuality), m_work(kWorkFrames, uint16_t(m_channels), false),
      m_oversampling(m_channels)
{
    m_oversampling.SetSideLobeAttenuation(60.0);
    m_oversampling.SetFilterCoeffs(17, kDesignRate, 650000, 2, 0.0);
}

void CFsConverterDsdInterpolation::Reset()
{
    CFsConverterDsdBase::Reset();
    m_oversampling.Reset();
}

uint32_t CFsConverterDsdInterpolation::GetDelayOffsetInputSamples()
{
    // The delays add without scaling because both stages take their input at the song's rate.
    return m_dsdFilter.GetDelayOffsetInputSamples() + m_oversampling.GetDelayOffsetInputSamples();
}

uint32_t CFsConverterDsdInterpolation::Process(uint8_t* const* input, float* const* output, uint32_t samples)
{
    return LowPassAndExpand(m_dsdFilter, m_channels, m_work.GetBufferPointer(), input, output, samples,
                            [&](float* const* work, float* const* out, int n) {
                                return m_oversampling.Process(work, out, n);
                            });
}
