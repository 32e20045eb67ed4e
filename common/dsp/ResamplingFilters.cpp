#include "ResamplingFilters.h"

#include <algorithm>

namespace {
uint16_t ChannelCount(int channels) { return uint16_t(std::clamp(channels, 0, 0xFFFF)); }
unsigned TapsOf(int taps) { return taps > 0 ? unsigned(taps) : 0u; }
}  // namespace

CPolyphaseFilterStage::CPolyphaseFilterStage(int channels, unsigned rate, unsigned cutoff,
                                             unsigned taps, unsigned up, unsigned down)
    : m_resampler(ChannelCount(channels)), m_sampleRate(rate), m_cutoff(cutoff), m_taps(taps),
      m_up(up), m_down(down)
{
}

void CPolyphaseFilterStage::SetSideLobeAttenuation(double dB)
{
    m_attenuation = float(dB);
    if (m_designed)
        Redesign();
}

// The resampler's output at time t is centred on input t, and after the priming its first
// output time lies H input samples before the first input: the stage delays by H, the whole
// history length. (Reporting H - 1 would leave every converter's output one input sample
// late per stage, against the input it is meant to line up with.)
unsigned CPolyphaseFilterStage::GetDelayOffsetInputSamples()
{
    return m_resampler.IsDesigned() ? m_resampler.GetHistoryLength() : 0;
}

int CPolyphaseFilterStage::Process(float* const* input, float* const* output, int samples)
{
    if (samples <= 0)
        return 0;
    return m_resampler.Process(input, output, unsigned(samples));
}

bool CPolyphaseFilterStage::Design(unsigned taps, unsigned rate, unsigned cutoff, unsigned up,
                                   unsigned down, double gainDb)
{
    m_taps = taps;
    m_sampleRate = rate;
    m_cutoff = cutoff;
    m_up = up;
    m_down = down;
    m_gain = float(gainDb);
    m_designed = true;
    return Redesign();
}

bool CPolyphaseFilterStage::Redesign()
{
    return m_resampler.SetupFilter(m_sampleRate, m_cutoff, m_attenuation, m_taps, m_up, m_down, m_gain);
}

CDecimationFilter::CDecimationFilter(int channels)
    : CPolyphaseFilterStage(channels, 96000, 24000, 193, 1, 2)
{
}

bool CDecimationFilter::SetFilterCoeffs(int taps, unsigned rate, unsigned cutoff, unsigned decimation,
                                        double gainDb)
{
    return Design(TapsOf(taps), rate, cutoff, 1, decimation, gainDb);
}

COversamplingFilter::COversamplingFilter(int channels)
    : CPolyphaseFilterStage(channels, 48000, 24000, 193, 2, 1)
{
}

bool COversamplingFilter::SetFilterCoeffs(int taps, unsigned rate, unsigned cutoff,
                                          unsigned oversampling, double gainDb)
{
    return Design(TapsOf(taps), rate, cutoff, oversampling, 1, gainDb);
}

bool COversamplingFilter::Redesign()
{
    if (m_up == 0)
        return m_resampler.SetupFilter(m_sampleRate, m_cutoff, m_attenuation, 0, 0, 1, m_gain);
    return m_resampler.SetupFilter(m_sampleRate, m_cutoff, m_attenuation, m_taps / m_up, m_up, 1, m_gain);
}

CFsConverter::CFsConverter(int channels) : CPolyphaseFilterStage(channels, 48000, 24000, 193, 1, 1) {}

bool CFsConverter::SetFilterCoeffs(int taps, unsigned rate, unsigned cutoff, unsigned up,
                                   unsigned down, double gainDb)
{
    return Design(TapsOf(taps), rate, cutoff, up, down, gainDb);
}

bool CFsConverter::Redesign()
{
    if (m_up == 0)
        return m_resampler.SetupFilter(m_sampleRate, m_cutoff, m_attenuation, 0, 0, m_down, m_gain);
    return m_resampler.SetupFilter(m_sampleRate, m_cutoff, m_attenuation, m_taps / m_up, m_up, m_down, m_gain);
}
