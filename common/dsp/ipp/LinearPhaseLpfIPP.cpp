#include "LinearPhaseLpfIPP.h"

#include <cmath>
#include <limits>

LinearPhaseLpfIPP::LinearPhaseLpfIPP(uint16_t channels)
    : m_channels(channels), m_designer(std::make_unique<CFirLpfCoeffs>())
{
}

LinearPhaseLpfIPP::~LinearPhaseLpfIPP() { FreeChannels(m_perChannel); }

void LinearPhaseLpfIPP::FreeChannels(std::vector<Channel>& channels)
{
    for (auto& c : channels) {
        ippsFree(c.spec);
        ippsFree(c.work);
        ippsFree(c.delay);
    }
    channels.clear();
}

bool LinearPhaseLpfIPP::SetupFilter(unsigned sampleRate, unsigned cutoff, float attenuationdB, unsigned taps, float gaindB)
{
    if (m_channels == 0 || sampleRate == 0 || cutoff == 0 || taps == 0 || !std::isfinite(attenuationdB) ||
        !std::isfinite(gaindB) || sampleRate > unsigned(std::numeric_limits<int>::max()) ||
        cutoff > unsigned(std::numeric_limits<int>::max()))
        return false;
    int specSize = 0, workSize = 0;
    if (taps > unsigned(std::numeric_limits<int>::max()) ||
        ippsFIRSRGetSize(int(taps), ipp32f, &specSize, &workSize) != ippStsNoErr)
        return false;

    m_designer->SetSampleRate(int(sampleRate));
    m_designer->SetCutoffFreq(int(cutoff));
    m_designer->SetSideLobeAttenuation(attenuationdB);
    m_designer->SetFilterLength(int(taps));
    m_designer->SetGain(gaindB);
    std::vector<Ipp32f> h(taps);
    for (unsigned n = 0; n < taps; ++n)
        h[n] = Ipp32f(m_designer->GetFilterCoeff(int(n)));

    // The new design is built whole before the old one is freed, so a refusal keeps the old.
    std::vector<Channel> fresh(m_channels);
    const int history = int(taps) - 1;
    for (auto& c : fresh) {
        c.spec = ippsMalloc_8u(specSize);
        c.work = ippsMalloc_8u(workSize);
        c.delay = history > 0 ? ippsMalloc_32f(history) : nullptr;
        if (c.spec == nullptr || c.work == nullptr || (history > 0 && c.delay == nullptr) ||
            ippsFIRSRInit_32f(h.data(), int(taps), ippAlgAuto, reinterpret_cast<IppsFIRSpec_32f*>(c.spec)) != ippStsNoErr) {
            FreeChannels(fresh);
            return false;
        }
        if (history > 0)
            ippsZero_32f(c.delay, history);
    }
    FreeChannels(m_perChannel);
    m_perChannel = std::move(fresh);
    m_taps = taps;
    return true;
}

void LinearPhaseLpfIPP::Reset()
{
    if (m_taps > 1)
        for (auto& c : m_perChannel)
            ippsZero_32f(c.delay, int(m_taps) - 1);
}

unsigned LinearPhaseLpfIPP::Process(float* const* input, float* const* output, unsigned count)
{
    if (count == 0 || m_perChannel.empty() || input == nullptr || output == nullptr)
        return 0;
    constexpr unsigned kMaxCall = 1u << 30;  // the library counts in int
    for (uint16_t ch = 0; ch < m_channels; ++ch) {
        Channel& c = m_perChannel[ch];
        if (input[ch] == nullptr || output[ch] == nullptr)
            continue;
        for (unsigned done = 0; done < count;) {
            const unsigned n = count - done < kMaxCall ? count - done : kMaxCall;
            ippsFIRSR_32f(input[ch] + done, output[ch] + done, int(n), reinterpret_cast<IppsFIRSpec_32f*>(c.spec),
                          c.delay, c.delay, c.work);
            done += n;
        }
    }
    return count;
}
