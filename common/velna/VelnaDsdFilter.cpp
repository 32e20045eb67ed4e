/*
 * Runs one low-pass per channel and counts, for each, how long it has been mute, so that filtering
 * stops once the decay is out.
 */
#include "VelnaDsdFilter.h"

#include <algorithm>

#include "DsdFilter.h"

namespace Velna {

// The counters start full, so a channel that is mute from the beginning is skipped.
DsdFilter::DsdFilter(uint16_t channels) : m_tails(channels, kTail)
{
    for (uint16_t c = 0; c < channels; ++c)
        m_filters.push_back(std::make_unique<CDsdFilter>(1));
}

DsdFilter::~DsdFilter() = default;

void DsdFilter::Reset()
{
    for (auto& filter : m_filters)
        filter->Reset();
    std::fill(m_tails.begin(), m_tails.end(), kTail);
}

uint32_t DsdFilter::Process(float* const* channels, DsdWideBuffer::DsdSignalType* types, uint32_t n)
{
    if (channels == nullptr || types == nullptr)
        return 0;
    for (size_t c = 0; c < m_filters.size(); ++c) {
        if (types[c] != DsdWideBuffer::kMute || n == 0) {
            m_tails[c] = 0;
        } else {
            const uint32_t old = m_tails[c];
            // Added in 64 bits so a large n cannot wrap. The old count decides: 70 still filters
            // this block, 72 skips it.
            m_tails[c] = std::min<uint64_t>(uint64_t(old) + n, kTail);
            if (old >= kTail)
                continue;
        }
        if (n > 0) {
            float* one[1] = {channels[c]};
            m_filters[c]->Process(one, one, int(n));
        }
        types[c] = DsdWideBuffer::kProcessed;
    }
    return n;
}

}  // namespace Velna
