/*
 * Converts packed bits to floats at a lower rate in passes of at most 8192 samples per channel.
 * Each pass expands the bits into m_bits, decimates them into m_decimated and low-passes that
 * straight into the caller's buffers. The filters are not reset between passes or calls; Reset and
 * SetDecimationRate do that.
 */
#include "FsConverterDsdDecimation.h"

#include <algorithm>

#include "util/DsdUtil.h"

namespace {
constexpr uint32_t kBitFrames = 8192;
// Room for a pass's decimated samples (kBitFrames / 2) and the one sample a polyphase stage may
// give beyond them.
constexpr uint32_t kDecimatedFrames = 4096 + 8;
}  // namespace

CFsConverterDsdDecimation::CFsConverterDsdDecimation(int channels, bool highQuality)
    : CFsConverterDsdBase(channels, highQuality), m_bits(kBitFrames, uint16_t(m_channels), false),
      m_decimated(kDecimatedFrames, uint16_t(m_channels), false), m_decimation(m_channels)
{
    m_decimation.SetSideLobeAttenuation(132.0);
    SetDecimationRate(2);
}

void CFsConverterDsdDecimation::SetDecimationRate(int rate)
{
    Reset();
    if (rate == 4)
        m_decimation.SetFilterCoeffs(33, 11289600, 1130000, 4, 0.0);
    else if (rate == 2)
        m_decimation.SetFilterCoeffs(17, 5644800, 1130000, 2, 0.0);
    else
        return;
    // Reached only for 4 and 2, so m_rate keeps matching the design in force when another rate is
    // asked for.
    m_rate = rate;
}

void CFsConverterDsdDecimation::Reset()
{
    CFsConverterDsdBase::Reset();
    m_decimation.Reset();
}

uint32_t CFsConverterDsdDecimation::GetDelayOffsetInputSamples()
{
    // The low-pass runs behind the decimator, so each sample of its delay spans m_rate input
    // samples: a delay of 16 at rate 4 counts as 64.
    return m_decimation.GetDelayOffsetInputSamples() + m_dsdFilter.GetDelayOffsetInputSamples() * uint32_t(m_rate);
}

uint32_t CFsConverterDsdDecimation::GetRequiredInputSamples(uint32_t outputSamples)
{
    return outputSamples * uint32_t(m_rate);
}

uint32_t CFsConverterDsdDecimation::Process(uint8_t* const* input, float* const* output, uint32_t samples)
{
    if (input == nullptr || output == nullptr)
        return 0;
    // Local copies advance from pass to pass, which leaves the caller's pointer arrays unchanged.
    uint8_t* in[kMaxChannels] = {};
    float* out[kMaxChannels] = {};
    std::copy(input, input + m_channels, in);
    std::copy(output, output + m_channels, out);
    float* const* bits = m_bits.GetBufferPointer();
    float* const* decimated = m_decimated.GetBufferPointer();
    uint32_t done = 0, made = 0;
    while (done < samples) {
        // The division drops a partial byte: 20004 samples run as 8192, 8192 and 3616, and the
        // last 4 end the loop.
        const uint32_t bytes = std::min(kBitFrames, samples - done) / 8;
        if (bytes == 0)
            break;  // less than a byte left
        CDsdUtil::ByteToFloatSamples(in, bits, bytes, uint16_t(m_channels), 0);
        for (int c = 0; c < m_channels; ++c)
            if (in[c] != nullptr)
                in[c] += bytes;
        const int g = m_decimation.Process(bits, decimated, int(bytes * 8));
        const int h = g > 0 ? m_dsdFilter.Process(decimated, out, g) : 0;
        for (int c = 0; c < m_channels; ++c)
            if (out[c] != nullptr)
                out[c] += h;
        // Input counts as consumed even when the decimator gave nothing for this pass.
        done += bytes * 8;
        made += uint32_t(std::max(h, 0));
    }
    return made;
}
