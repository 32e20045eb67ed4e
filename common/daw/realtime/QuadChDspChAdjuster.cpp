/*
 * Spreads channels over four-lane blocks: the entry at index k serves channels 4k to 4k + 3, in
 * the order SetDspPtr added them. ProcessQuadBlock runs every second block, so Process needs a
 * call from channel 0 and one from channel 4 to cover them all. Blocks added as owned are deleted
 * with this object; the others must stay valid while it uses them.
 */
#include "QuadChDspChAdjuster.h"

#include <algorithm>
#include <climits>

CQuadChDspChAdjuster::CQuadChDspChAdjuster(uint16_t channels) : m_channels(channels)
{
    // Rounds up: 6 channels need 2 blocks.
    m_entries.reserve((channels + 3u) / 4u);
}

CQuadChDspChAdjuster::~CQuadChDspChAdjuster()
{
    for (const Entry& e : m_entries)
        if (e.owns)
            delete e.block;
}

void CQuadChDspChAdjuster::SetDspPtr(CQuadChDspBase* block, bool owns)
{
    // Null is never stored, so the loops over m_entries can call each block unchecked.
    if (block != nullptr)
        m_entries.push_back({block, owns});
}

unsigned CQuadChDspChAdjuster::GetNumChannels() const
{
    // Channels without a block are left out: 10 channels with two blocks give 8.
    return std::min<unsigned>(m_channels, unsigned(m_entries.size()) * CQuadChDspBase::kLanes);
}

CQuadChDspBase* CQuadChDspChAdjuster::GetBlock(unsigned index) const
{
    return index < m_entries.size() ? m_entries[index].block : nullptr;
}

void CQuadChDspChAdjuster::Reset()
{
    for (const Entry& e : m_entries)
        e.block->Reset();
}

void CQuadChDspChAdjuster::Reset(unsigned channel)
{
    ForChannelLanes(channel, [](CQuadChDspBase& block, unsigned short lane) { block.Reset(lane); });
}

int CQuadChDspChAdjuster::Process(float* const* input, unsigned char* const* output, int samples)
{
    int made = ProcessQuadBlock(input, output, samples, 0);
    // With four channels or fewer the second call would return 0 and pull the minimum down to 0.
    if (GetNumChannels() > CQuadChDspBase::kLanes)
        made = std::min(made, ProcessQuadBlock(input, output, samples, CQuadChDspBase::kLanes));
    return made;
}

int CQuadChDspChAdjuster::ProcessQuadBlock(float* const* input, unsigned char* const* output, int samples,
                                           unsigned first)
{
    const unsigned used = GetNumChannels();
    if (input == nullptr || output == nullptr || samples <= 0 || first >= used || first % CQuadChDspBase::kLanes != 0)
        return 0;
    // Checks the buffers of all the blocks first, so a missing one fails the call before any
    // block's state has moved.
    for (unsigned start = first; start < used; start += 2 * CQuadChDspBase::kLanes)
        for (unsigned c = start; c < std::min(start + CQuadChDspBase::kLanes, used); ++c)
            if (input[c] == nullptr || output[c] == nullptr)
                return 0;
    int made = INT_MAX;
    for (unsigned start = first; start < used; start += 2 * CQuadChDspBase::kLanes) {
        void* in[CQuadChDspBase::kLanes];
        void* out[CQuadChDspBase::kLanes];
        for (unsigned i = 0; i < CQuadChDspBase::kLanes; ++i) {
            // Spare lanes repeat the last channel's buffers: with 6 channels the second block gets
            // 4, 5, 5, 5.
            const unsigned c = std::min(start + i, used - 1);
            in[i] = input[c];
            out[i] = output[c];
        }
        made = std::min(made, m_entries[start / CQuadChDspBase::kLanes].block->Process(in, out, samples));
    }
    return made;
}
