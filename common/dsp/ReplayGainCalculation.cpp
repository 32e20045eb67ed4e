#include "ReplayGainCalculation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ResamplingFilters.h"

namespace {

constexpr int kResampleChunk = 1024;    // input samples per resampler call
constexpr unsigned kMaxFactor = 64;     // largest L or M of a resampling
constexpr unsigned kTapsPerPhase = 96;  // resampler length in input samples
// The rates a rate without a loudness-filter row of its own is resampled to: their rows follow
// one equal-loudness curve within about 1 dB up to 10 kHz (the 176.4 and 192 kHz rows lie up to
// 3 dB above it in the middle of the band, so a song taken there would measure louder).
const unsigned kFilterRates[] = {44100, 48000, 88200, 96000};

}  // namespace

ReplayGainCalculation::ReplayGainCalculation()
    : m_filters(2), m_windows(2, std::vector<float>(19200)), m_titleHistogram(kBins), m_albumHistogram(kBins)
{
}

ReplayGainCalculation::~ReplayGainCalculation() = default;

unsigned ReplayGainCalculation::ResamplingTarget(unsigned rate, unsigned* up, unsigned* down)
{
    if (rate == 0)
        return 0;
    unsigned below = 0, belowUp = 0, belowDown = 0;
    for (unsigned target : kFilterRates) {
        const unsigned g = std::gcd(target, rate);
        const unsigned l = target / g, m = rate / g;
        if (l > kMaxFactor || m > kMaxFactor)
            continue;
        if (target >= rate) {
            *up = l;
            *down = m;
            return target;
        }
        below = target, belowUp = l, belowDown = m;
    }
    *up = belowUp;
    *down = belowDown;
    return below;
}

void ReplayGainCalculation::OpenNewTitle(unsigned sampleRate, int channels)
{
    CloseCurrentTitle();
    m_titleOpen = true;
    m_channels = std::max(channels, 0);
    m_windowFill = 0;
    m_resampler.reset();
    m_analysisRate = sampleRate;
    unsigned up = 1, down = 1;
    if (!LoudnessFilter::HasCoefficients(sampleRate)) {
        m_analysisRate = ResamplingTarget(sampleRate, &up, &down);
        if (m_analysisRate != 0 && m_channels > 0) {
            m_resampler = std::make_unique<CFsConverter>(m_channels);
            const unsigned cutoff = unsigned(0.45 * std::min(sampleRate, m_analysisRate));
            if (!m_resampler->SetFilterCoeffs(int(kTapsPerPhase * up), sampleRate, cutoff, up, down, 0.0)) {
                m_resampler.reset();
                m_analysisRate = 0;
            }
        }
    }
    m_windowLength = int(m_analysisRate / 20);
    if (m_windowLength < 1)
        m_analysisRate = 0;  // nothing to measure at such a rate
    if (size_t(m_channels) > m_filters.size())
        m_filters.resize(size_t(m_channels));
    if (m_windows.size() < m_filters.size())
        m_windows.resize(m_filters.size());
    for (auto& window : m_windows)
        if (window.size() < size_t(std::max(m_windowLength, 0)))
            window.resize(size_t(m_windowLength));
    if (m_analysisRate != 0)
        for (auto& filter : m_filters)
            filter.SetSampleRate(m_analysisRate);
    if (m_resampler) {
        const size_t room = size_t(kResampleChunk) * up / down + 2;
        m_resampled.assign(size_t(m_channels), std::vector<float>(room));
        m_resampleIn.assign(size_t(m_channels), nullptr);
        m_resampleOut.clear();
        for (auto& channel : m_resampled)
            m_resampleOut.push_back(channel.data());
    }
    m_titlePeaks.push_back(0.0f);
}

void ReplayGainCalculation::AnalyzeAudioSamples(const float* const* channels, int count)
{
    if (!m_titleOpen || count <= 0 || channels == nullptr || m_channels == 0)
        return;
    float& peak = m_titlePeaks.back();
    for (int c = 0; c < m_channels; ++c) {
        if (channels[c] == nullptr)
            return;
        for (int i = 0; i < count; ++i)
            peak = std::max(peak, std::fabs(channels[c][i]));
    }
    if (m_analysisRate == 0)
        return;
    if (!m_resampler) {
        AnalyzeFiltered(channels, count);
        return;
    }
    for (int done = 0; done < count;) {
        const int n = std::min(kResampleChunk, count - done);
        for (int c = 0; c < m_channels; ++c)
            m_resampleIn[size_t(c)] = const_cast<float*>(channels[c] + done);  // only read
        const int produced = m_resampler->Process(m_resampleIn.data(), m_resampleOut.data(), n);
        AnalyzeFiltered(m_resampleOut.data(), produced);
        done += n;
    }
}

void ReplayGainCalculation::AnalyzeFiltered(const float* const* channels, int count)
{
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, m_windowLength - m_windowFill);
        for (int c = 0; c < m_channels; ++c)
            m_filters[size_t(c)].Process(channels[c] + done, m_windows[size_t(c)].data() + m_windowFill, n);
        m_windowFill += n;
        done += n;
        if (m_windowFill == m_windowLength)
            CloseWindow();
    }
}

void ReplayGainCalculation::CloseWindow()
{
    double sum = 0.0;
    for (int c = 0; c < m_channels; ++c) {
        const float* w = m_windows[size_t(c)].data();
        for (int i = 0; i < m_windowLength; ++i)
            sum += double(w[i]) * double(w[i]);
    }
    const double factor = m_channels == 1 ? 1.0 : 0.5;
    // 9030.9 = 1000 log10(32768^2): float samples on the 16-bit scale, 0.01 dB per bin.
    const double v = std::log10(sum * factor / m_windowLength + 1e-37) * 1000.0 + 9030.899869919436;
    int bin = 0;
    if (v >= kBins)
        bin = kBins - 1;
    else if (v > 0.0)
        bin = int(v);
    ++m_titleHistogram[size_t(bin)];
    m_windowFill = 0;
}

float ReplayGainCalculation::GainOfHistogram(const uint32_t* histogram)
{
    uint64_t total = 0;
    for (int i = 0; i < kBins; ++i)
        total += histogram[i];
    if (total == 0)
        return 0.0f;
    int64_t upper = int64_t(std::ceil(float(total) * 0.050000012f));
    int bin = kBins - 1;
    for (; bin > 0; --bin) {
        upper -= histogram[bin];
        if (upper <= 0)
            break;
    }
    return float(bin) * -0.01f + kPinkNoiseReference;
}

void ReplayGainCalculation::CloseCurrentTitle()
{
    if (!m_titleOpen)
        return;
    m_titleGains.push_back(GainOfHistogram(m_titleHistogram.data()));
    for (int i = 0; i < kBins; ++i)
        m_albumHistogram[size_t(i)] += m_titleHistogram[size_t(i)];
    std::fill(m_titleHistogram.begin(), m_titleHistogram.end(), 0u);
    for (auto& filter : m_filters)
        filter.Reset();
    for (auto& window : m_windows)
        std::fill(window.begin(), window.end(), 0.0f);
    m_resampler.reset();
    m_titleOpen = false;
    m_windowFill = 0;
}

float ReplayGainCalculation::GetTitleGain(int index) const
{
    return index >= 0 && size_t(index) < m_titleGains.size() ? m_titleGains[size_t(index)] : 0.0f;
}

float ReplayGainCalculation::GetTitlePeakLevel(int index) const
{
    return index >= 0 && size_t(index) < m_titlePeaks.size() ? m_titlePeaks[size_t(index)] : 0.0f;
}

float ReplayGainCalculation::GetAlbumGain()
{
    CloseCurrentTitle();
    return GainOfHistogram(m_albumHistogram.data());
}

float ReplayGainCalculation::GetAlbumPeakLevel()
{
    CloseCurrentTitle();
    return m_titlePeaks.empty() ? 0.0f : *std::max_element(m_titlePeaks.begin(), m_titlePeaks.end());
}
