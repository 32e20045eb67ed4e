#pragma once
#include <cstdint>
#include <vector>

#include "QuadChDspBase.h"

// Spreads the channels of a stream over four-lane blocks: block k takes channels 4k to 4k + 3.
// A block with fewer than four channels gets its last channel again in the spare lanes, so that
// those lanes compute (and write) exactly what the last channel does.
class CQuadChDspChAdjuster {
public:
    explicit CQuadChDspChAdjuster(uint16_t channels);
    ~CQuadChDspChAdjuster();
    CQuadChDspChAdjuster(const CQuadChDspChAdjuster&) = delete;
    CQuadChDspChAdjuster& operator=(const CQuadChDspChAdjuster&) = delete;

    // Appends a block (at construction of the owner; the list is never grown while processing).
    void SetDspPtr(CQuadChDspBase* block, bool owns);
    // The channels in use: the channel count, at most four per block.
    unsigned GetNumChannels() const;
    CQuadChDspBase* GetBlock(unsigned index) const;
    // The block that holds the channel; null beyond the channels in use.
    CQuadChDspBase* GetChannelBlock(unsigned channel) const
    {
        return channel < GetNumChannels() ? GetBlock(channel / CQuadChDspBase::kLanes) : nullptr;
    }

    void Reset();
    // Resets the channel's lane and, for the last channel, the spare lanes of its block.
    void Reset(unsigned channel);
    // Calls f(block, lane) for the channel's lane and, for the last channel, the spare lanes
    // of its block, which repeat it; nothing for a channel beyond the channels in use.
    template <typename F>
    void ForChannelLanes(unsigned channel, F f) const
    {
        if (channel >= GetNumChannels())
            return;
        CQuadChDspBase* block = m_entries[channel / CQuadChDspBase::kLanes].block;
        const unsigned lane = channel % CQuadChDspBase::kLanes;
        const unsigned last = channel + 1 == GetNumChannels() ? CQuadChDspBase::kLanes - 1 : lane;
        for (unsigned l = lane; l <= last; ++l)
            f(*block, static_cast<unsigned short>(l));
    }

    // The blocks of channels 0-3, 8-11 … and, with five or more channels, those of 4-7, 12-15 …;
    // returns the smallest count the blocks made.
    int Process(float* const* input, unsigned char* const* output, int samples);
    // The blocks that start at first, first + 8, first + 16 … below the channel count; 0 when
    // first is not the start of a block in use or a buffer pointer is missing.
    int ProcessQuadBlock(float* const* input, unsigned char* const* output, int samples, unsigned first);

private:
    struct Entry {
        CQuadChDspBase* block;
        bool owns;
    };
    uint16_t m_channels;
    std::vector<Entry> m_entries;
};
