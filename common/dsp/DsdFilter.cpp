#include "DsdFilter.h"

#include <algorithm>

#include "util/DsdUtil.h"

CDsdFilter::CDsdFilter(int channels)
    : m_lpf(uint16_t(std::clamp(channels, 0, 0xFFFF))), m_channels(uint16_t(std::clamp(channels, 0, 0xFFFF)))
{
    Redesign();
}

bool CDsdFilter::Redesign()
{
    const bool ok = m_lpf.SetupFilter(m_sampleRate, m_cutoff, m_attenuation, m_taps, m_gain);
    if (ok)
        m_taps = m_lpf.GetNumTaps();
    return ok;
}

bool CDsdFilter::SetFilterCoeffs(int taps, int rate, int cutoff, double gainDb)
{
    const uint32_t oldTaps = m_taps, oldRate = m_sampleRate, oldCutoff = m_cutoff;
    const float oldGain = m_gain;
    m_taps = taps > 0 ? uint32_t(taps) : 0;
    m_sampleRate = rate > 0 ? uint32_t(rate) : 0;
    m_cutoff = cutoff > 0 ? uint32_t(cutoff) : 0;
    m_gain = float(gainDb);
    if (Redesign())
        return true;
    // The low-pass keeps its earlier design: so does the reported one.
    m_taps = oldTaps;
    m_sampleRate = oldRate;
    m_cutoff = oldCutoff;
    m_gain = oldGain;
    return false;
}

void CDsdFilter::SetSideLobeAttenuation(double dB)
{
    const float old = m_attenuation;
    m_attenuation = float(dB);
    if (!Redesign())
        m_attenuation = old;
}

int CDsdFilter::Process(float* const* input, float* const* output, int samples)
{
    if (samples <= 0)
        return 0;
    return int(m_lpf.Process(input, output, unsigned(samples)));
}

int CDsdFilter::Process(uint8_t* const* input, float* const* output, int samples)
{
    if (samples < 8 || input == nullptr || output == nullptr)
        return 0;
    const uint32_t bytes = uint32_t(samples) / 8;
    CDsdUtil::ByteToFloatSamples(input, output, bytes, m_channels, 0);
    return Process(output, output, int(bytes * 8));
}
