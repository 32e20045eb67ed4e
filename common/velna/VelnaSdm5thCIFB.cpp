/*
 * Spreads the channels over a row of small kernels and makes them act as one modulator. The
 * constructor fixes the row. After that, processing, reset and dither visit every kernel, while a
 * level or delay query for a valid channel goes to the one kernel that holds it.
 */
#include "VelnaSdm5thCIFB.h"

#include <stdexcept>

namespace Velna {

CSdm5thCIFB::CSdm5thCIFB(int channels) : ::CSdm5thCIFB(0), m_channels(channels)
{
    if (channels < 1)
        throw std::invalid_argument("a modulator needs at least one channel");
    // Ten channels give kernels of 4, 4 and 2.
    for (int first = 0; first < channels; first += CSdm5thCIFBDsp::kMaxChannels)
        m_kernels.push_back(std::make_unique<CSdm5thCIFBDsp>(std::min(channels - first, CSdm5thCIFBDsp::kMaxChannels)));
}

CSdm5thCIFB::~CSdm5thCIFB() = default;

int CSdm5thCIFB::Process(const float* const* input, uint8_t* const* output, int count)
{
    int result = 0;
    for (size_t k = 0; k < m_kernels.size(); ++k) {
        // Offsets the array of channel pointers, not the samples; a null array stays null for
        // every kernel.
        const size_t first = k * CSdm5thCIFBDsp::kMaxChannels;
        result = m_kernels[k]->Process(input != nullptr ? input + first : nullptr,
                                       output != nullptr ? output + first : nullptr, count);
    }
    return result;
}

void CSdm5thCIFB::Reset()
{
    for (auto& kernel : m_kernels)
        kernel->Reset();
}

void CSdm5thCIFB::ResetSdm() { Reset(); }

void CSdm5thCIFB::EnableDither(bool on)
{
    for (auto& kernel : m_kernels)
        kernel->EnableDither(on);
}

float CSdm5thCIFB::GetPeakLeveldB(int channel)
{
    // Any out-of-range channel becomes -1 for the first kernel alone; the constructor's check
    // guarantees that kernel exists.
    if (channel < 0 || channel >= m_channels)
        return m_kernels.front()->GetPeakLeveldB(-1);
    // Channel 6 is lane 2 of kernel 1; the 4 must match kMaxChannels, which the constructor splits
    // by.
    return m_kernels[size_t(channel) / 4]->GetPeakLeveldB(channel % 4);
}

float CSdm5thCIFB::GetDelayValue(int stage, int channel) const
{
    if (channel < 0 || channel >= m_channels)
        return 0.0f;
    return m_kernels[size_t(channel) / 4]->GetDelayValue(stage, channel % 4);
}

bool CSdm5thCIFB::IsClipped()
{
    for (auto& kernel : m_kernels)
        if (kernel->IsClipped())
            return true;
    return false;
}

}  // namespace Velna
