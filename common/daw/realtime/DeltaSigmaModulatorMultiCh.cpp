/*
 * Spreads the four-lane modulator over a larger channel count by handing its blocks to m_adjuster,
 * which then does the processing and resets. Operations that only the modulator has are reached by
 * finding a channel's block or lanes through m_adjuster and casting to the modulator type.
 */
#include "DeltaSigmaModulatorMultiCh.h"

// The count is capped before the cast to 16 bits, where 65536 would turn into 0. release() empties
// the unique_ptr, so destroying the vector does not delete the blocks just handed over.
CDeltaSigmaModulatorMultiCh::CDeltaSigmaModulatorMultiCh(unsigned channels)
    : m_adjuster(static_cast<uint16_t>(channels > 0xFFFF ? 0xFFFF : channels))
{
    for (auto& block : CDeltaSigmaModulatorQuad::CreateMultipleInstances(channels))
        m_adjuster.SetDspPtr(block.release(), true);
}

CDeltaSigmaModulatorMultiCh::~CDeltaSigmaModulatorMultiCh() = default;

CDeltaSigmaModulatorQuad* CDeltaSigmaModulatorMultiCh::GetBlock(unsigned channel) const
{
    // The cast holds because the constructor installs no other block type; a null pointer stays
    // null through it.
    return static_cast<CDeltaSigmaModulatorQuad*>(m_adjuster.GetChannelBlock(channel));
}

bool CDeltaSigmaModulatorMultiCh::IsClipped(unsigned channel)
{
    CDeltaSigmaModulatorQuad* block = GetBlock(channel);
    // Asking also clears the lane's peaks, so a second call reports only what was processed in
    // between. Channel 5 is lane 1.
    return block != nullptr && block->IsClipped(static_cast<unsigned short>(channel % CQuadChDspBase::kLanes));
}

int CDeltaSigmaModulatorMultiCh::Process(float** input, unsigned char** output, int samples)
{
    return m_adjuster.Process(input, output, samples);
}

int CDeltaSigmaModulatorMultiCh::ProcessQuadBlock(float** input, unsigned char** output, int samples, unsigned first)
{
    return m_adjuster.ProcessQuadBlock(input, output, samples, first);
}

void CDeltaSigmaModulatorMultiCh::Reset() { m_adjuster.Reset(); }

void CDeltaSigmaModulatorMultiCh::Reset(unsigned channel) { m_adjuster.Reset(channel); }

void CDeltaSigmaModulatorMultiCh::StartIntegratorClear(unsigned channel)
{
    m_adjuster.ForChannelLanes(channel, [](CQuadChDspBase& b, unsigned short l) {
        static_cast<CDeltaSigmaModulatorQuad&>(b).StartIntegratorClear(l);
    });
}

void CDeltaSigmaModulatorMultiCh::CancelIntegratorClear(unsigned channel)
{
    m_adjuster.ForChannelLanes(channel, [](CQuadChDspBase& b, unsigned short l) {
        static_cast<CDeltaSigmaModulatorQuad&>(b).CancelIntegratorClear(l);
    });
}

bool CDeltaSigmaModulatorMultiCh::IsClearingIntegrator(unsigned channel) const
{
    const CDeltaSigmaModulatorQuad* block = GetBlock(channel);
    return block != nullptr && block->IsClearingIntegrator(static_cast<unsigned short>(channel % CQuadChDspBase::kLanes));
}

void CDeltaSigmaModulatorMultiCh::UseVectorPath(bool on)
{
    for (unsigned b = 0; m_adjuster.GetBlock(b) != nullptr; ++b)
        static_cast<CDeltaSigmaModulatorQuad*>(m_adjuster.GetBlock(b))->UseVectorPath(on);
}
