/*
 * Maps channel numbers onto four-lane blocks and forwards calls to them. The constructor fills
 * m_adjuster with all the blocks; processing and resets then go through the adjuster, while
 * per-channel queries and signal types find the block with GetBlock and the lane as the channel
 * number modulo four. A channel beyond those in use reads as not direct, not muted and not
 * clipped, and a signal type set for it is ignored.
 */
#include "SwitchedDsdOutputMultiCh.h"

#include <algorithm>

CSwitchedDsdOutputMultiCh::CSwitchedDsdOutputMultiCh(unsigned channels, const DsdRemodulatorFactory& remodulators)
    : m_adjuster(static_cast<uint16_t>(std::min(channels, 0xFFFFu)))
{
    // Capped because the adjuster takes a 16-bit count: 65536 would otherwise turn into 0.
    const unsigned count = std::min(channels, 0xFFFFu);
    for (unsigned start = 0; start < count; start += CQuadChDspBase::kLanes) {
        // Six channels make one block of four lanes and one of two.
        const unsigned lanes = std::min(count - start, CQuadChDspBase::kLanes);
        m_adjuster.SetDspPtr(new CSwitchedDsdOutputQuad(lanes, remodulators ? remodulators(lanes) : nullptr), true);
    }
}

CSwitchedDsdOutputMultiCh::~CSwitchedDsdOutputMultiCh() = default;

CSwitchedDsdOutputQuad* CSwitchedDsdOutputMultiCh::GetBlock(unsigned channel) const
{
    // The downcast holds because the constructor alone appends blocks, and each is a
    // CSwitchedDsdOutputQuad.
    return static_cast<CSwitchedDsdOutputQuad*>(m_adjuster.GetChannelBlock(channel));
}

bool CSwitchedDsdOutputMultiCh::IsDirectDsd(unsigned channel)
{
    const CSwitchedDsdOutputQuad* block = GetBlock(channel);
    return block != nullptr && block->IsDirectDsd(channel % CQuadChDspBase::kLanes);
}

bool CSwitchedDsdOutputMultiCh::IsMuted(unsigned channel)
{
    const CSwitchedDsdOutputQuad* block = GetBlock(channel);
    return block != nullptr && block->IsMuted(channel % CQuadChDspBase::kLanes);
}

bool CSwitchedDsdOutputMultiCh::IsClipped(unsigned channel)
{
    CSwitchedDsdOutputQuad* block = GetBlock(channel);
    return block != nullptr && block->IsClipped(channel % CQuadChDspBase::kLanes);
}

void CSwitchedDsdOutputMultiCh::SetDsdSignalType(eDsdSignalType type, unsigned channel)
{
    if (CSwitchedDsdOutputQuad* block = GetBlock(channel))
        block->SetDsdSignalType(type, channel % CQuadChDspBase::kLanes);
}

int CSwitchedDsdOutputMultiCh::Process(float** input, unsigned char** output, int samples)
{
    return m_adjuster.Process(input, output, samples);
}

int CSwitchedDsdOutputMultiCh::ProcessQuadBlock(float** input, unsigned char** output, int samples, unsigned first)
{
    return m_adjuster.ProcessQuadBlock(input, output, samples, first);
}

int CSwitchedDsdOutputMultiCh::GetDelayInputSamples()
{
    return CSwitchedDsdOutputQuad::kSwitchDelaySamples + CDsdParallelBufferSwitch::GetSwitchDelaySamples() +
           CDirectDsdGenerator::kDelaySamples;
}

void CSwitchedDsdOutputMultiCh::Reset() { m_adjuster.Reset(); }

void CSwitchedDsdOutputMultiCh::Reset(unsigned channel) { m_adjuster.Reset(channel); }
