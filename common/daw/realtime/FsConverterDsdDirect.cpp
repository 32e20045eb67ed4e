/*
 * Turns bits into floats either unchanged or through the low-pass, depending on the last reported
 * gain. OnGainChanged only stores a flag and leaves the filter alone; Process compares that flag
 * with m_filterOn and does the switch itself.
 */
#include "FsConverterDsdDirect.h"

#include "util/DsdUtil.h"

CFsConverterDsdDirect::CFsConverterDsdDirect(int channels, bool highQuality)
    : CFsConverterDsdBase(channels, highQuality)
{
}

void CFsConverterDsdDirect::Reset()
{
    m_dsdFilter.Reset();
}

uint32_t CFsConverterDsdDirect::GetDelayOffsetInputSamples()
{
    // Follows the applied state, so the delay changes only after Process has taken up the wish.
    return m_filterOn.load(std::memory_order_relaxed) ? m_dsdFilter.GetDelayOffsetInputSamples() : 0;
}

void CFsConverterDsdDirect::OnGainChanged(float totalGaindB)
{
    // Exactly 0 dB stays unfiltered.
    m_filterWanted.store(totalGaindB > 0.0f, std::memory_order_release);
}

uint32_t CFsConverterDsdDirect::Process(uint8_t* const* input, float* const* output, uint32_t samples)
{
    const uint32_t bytes = samples / 8;
    // Returning here leaves a pending switch and m_filtered as they were.
    if (bytes == 0 || input == nullptr || output == nullptr)
        return 0;
    // A switch either way starts the low-pass from an empty history.
    const bool wanted = m_filterWanted.load(std::memory_order_acquire);
    if (wanted != m_filterOn.load(std::memory_order_relaxed)) {
        m_dsdFilter.Reset();
        m_filterOn.store(wanted, std::memory_order_relaxed);
    }
    if (wanted) {
        m_filtered.store(true, std::memory_order_relaxed);
        return uint32_t(m_dsdFilter.Process(input, output, int(bytes * 8)));
    }
    CDsdUtil::ByteToFloatSamples(input, output, bytes, uint16_t(m_channels), 0);
    m_filtered.store(false, std::memory_order_relaxed);
    return bytes * 8;
}
