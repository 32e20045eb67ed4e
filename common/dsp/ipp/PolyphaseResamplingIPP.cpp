#include "PolyphaseResamplingIPP.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace {
constexpr int kScratchSize = 8;
}

PolyphaseResamplingIPP::PolyphaseResamplingIPP(uint16_t channels) : m_channels(channels)
{
    m_inputs.assign(channels, nullptr);
    m_scratch.assign(channels, nullptr);
    for (uint16_t c = 0; c < channels; ++c) {
        m_inputs[c] = ippsMalloc_32f(kInputBufferSize);
        m_scratch[c] = ippsMalloc_32f(kScratchSize);
    }
}

PolyphaseResamplingIPP::~PolyphaseResamplingIPP()
{
    FreeFilters();
    for (uint16_t c = 0; c < m_channels; ++c) {
        ippsFree(m_inputs[c]);
        ippsFree(m_scratch[c]);
    }
}

void PolyphaseResamplingIPP::FreeFilters()
{
    ippsFree(m_spec);
    m_spec = nullptr;
    ippsFree(m_discard);
    m_discard = nullptr;
    m_designed = false;
}

double PolyphaseResamplingIPP::KaiserBeta(double a)
{
    if (a < 22.0)
        return 0.0;
    if (a < 50.0)
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07866 * (a - 21.0);
    return 0.1102 * a - 0.95874;
}

bool PolyphaseResamplingIPP::SetupFilter(unsigned rate, unsigned cutoffHz, float attenuationDb,
                                         unsigned taps, unsigned up, unsigned down, float gainDb)
{
    FreeFilters();
    m_up = up;
    m_down = down;
    m_history = taps / 2 + 1;
    m_filterLength = taps;
    if (rate == 0 || up == 0 || down == 0 || taps < 2 || cutoffHz == 0 || rate > unsigned(INT_MAX))
        return false;
    const uint64_t outRate64 = uint64_t{up} * rate / down;
    if (outRate64 == 0 || outRate64 > uint64_t{INT_MAX})
        return false;
    const int inRate = int(rate), outRate = int(outRate64);
    // The held samples (at most 2H) must leave room for input, and one output may not step
    // past the history that is kept.
    if (2 * uint64_t{m_history} >= uint64_t{kInputBufferSize})
        return false;
    const int g = std::gcd(inRate, outRate);
    const int64_t stepUp = outRate / g, stepDown = inRate / g;
    if ((stepDown + stepUp - 1) / stepUp > int64_t{m_history})
        return false;
    // The held samples (at most 2H + 1 after a call) and a whole block of kInputBufferSize
    // fit together, so a call of that size is filtered in one piece: a block cut into a long
    // and a short piece costs a pass over every phase for a few outputs.
    const int capacity = kInputBufferSize + 2 * int(m_history) + 2;
    if (capacity > m_capacity) {
        for (uint16_t c = 0; c < m_channels; ++c) {
            ippsFree(m_inputs[c]);
            m_inputs[c] = ippsMalloc_32f(capacity);
        }
        m_capacity = capacity;
    }
    for (uint16_t c = 0; c < m_channels; ++c)
        if (m_inputs[c] == nullptr || m_scratch[c] == nullptr)
            return false;

    int specSize = 0, length = 0, height = 0;
    if (ippsResamplePolyphaseFixedGetSize_32f(inRate, outRate, int(m_filterLength), &specSize,
                                              &length, &height, ippAlgHintFast) != ippStsNoErr)
        return false;
    const double beta = KaiserBeta(attenuationDb);
    const double rollf = std::min(2.0 * cutoffHz / std::min(inRate, outRate), 1.0);
    // One design serves every channel: the resampler only reads it.
    m_spec = reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(ippsMalloc_8u(specSize));
    if (m_spec == nullptr ||
        ippsResamplePolyphaseFixedInit_32f(inRate, outRate, int(m_filterLength), float(rollf), float(beta),
                                           m_spec, ippAlgHintFast) != ippStsNoErr) {
        FreeFilters();
        return false;
    }
    // Outputs of a channel whose destination is null are computed into this block and dropped.
    m_discardSize = int(int64_t{m_capacity} * stepUp / stepDown + 2);
    m_discard = ippsMalloc_32f(m_discardSize);
    if (m_discard == nullptr) {
        FreeFilters();
        return false;
    }
    m_gain = gainDb != 0.0f ? float(std::pow(10.0, gainDb * 0.05)) : 1.0f;
    m_designed = true;
    Reset();
    return true;
}

std::vector<float> PolyphaseResamplingIPP::GetTaps() const
{
    if (!m_designed)
        return {};
    // The phases of the reduced ratio: the rates' up and down factors over their common divisor.
    const unsigned g = std::gcd(m_up, m_down);
    const unsigned phases = m_up / g, row = GetTapsPerPhase();
    std::vector<float> taps(size_t(phases) * row);
    if (ippsResamplePolyphaseGetFixedFilter_32f(taps.data(), int(row), int(phases), m_spec) != ippStsNoErr)
        return {};
    return taps;
}

void PolyphaseResamplingIPP::Reset()
{
    if (!m_designed)
        return;
    for (uint16_t c = 0; c < m_channels; ++c)
        ippsZero_32f(m_inputs[c], m_capacity);
    m_time = m_history;
    m_fill = int(m_history);
    // Priming: H samples of the channel's own (zeroed) buffer; no output, fill 2H, time H.
    Process(m_inputs.data(), m_scratch.data(), m_history);
}

int PolyphaseResamplingIPP::Process(const float* const* input, float* const* output, unsigned samples)
{
    if (!m_designed || samples == 0 || input == nullptr || output == nullptr)
        return 0;
    const int history = int(m_history);
    int total = 0;
    unsigned done = 0;
    while (done < samples) {
        const int chunk = int(std::min<unsigned>(samples - done, unsigned(m_capacity - m_fill)));
        if (chunk <= 0)
            break;  // cannot happen for a design SetupFilter accepted
        const int fill = m_fill;
        const double start = m_time;
        const int len = fill + chunk - history - int(start);
        double time = start;
        int produced = 0;
        for (uint16_t c = 0; c < m_channels; ++c) {
            float* buffer = m_inputs[c];
            if (input[c] != nullptr)
                ippsMove_32f(input[c] + done, buffer + fill, chunk);
            else
                ippsZero_32f(buffer + fill, chunk);
            float* out = output[c] != nullptr ? output[c] + total : m_discard;
            time = start;
            produced = 0;
            ippsResamplePolyphaseFixed_32f(buffer, len, out, m_gain, &time, &produced, m_spec);
            const int from = int(time) - history;
            ippsMove_32f(buffer + from, buffer, fill + chunk + history - int(time));
        }
        m_fill = fill + chunk + history - int(time);
        m_time = history + (time - std::floor(time));
        total += produced;
        done += unsigned(chunk);
    }
    return total;
}
