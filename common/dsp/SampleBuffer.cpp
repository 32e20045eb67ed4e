#include "SampleBuffer.h"

#include <cstdlib>
#include <cstring>

#include "util/DsdUtil.h"
#include "util/PcmUtil.h"

uint32_t RoundUpToPowerOfTwo(uint32_t size)
{
    uint32_t length = 2;
    while (length < size && length < 0x80000000u)
        length <<= 1;
    return length;
}

namespace {
template <class T>
std::vector<T*> AllocateChannels(uint32_t length, uint16_t channels)
{
    std::vector<T*> blocks(channels, nullptr);
    for (auto& block : blocks)
        block = static_cast<T*>(std::malloc(sizeof(T) * (length > 0 ? length : 1)));
    return blocks;
}

// Zeroed blocks: large ones come as fresh pages from the kernel, zero without being written,
// so that a buffer of megabytes costs nothing until it is used (the players, recorders and
// monitors each hold one from the program's start).
template <class T>
std::vector<T*> AllocateZeroedChannels(uint32_t length, uint16_t channels)
{
    std::vector<T*> blocks(channels, nullptr);
    for (auto& block : blocks)
        block = static_cast<T*>(std::calloc(length > 0 ? length : 1, sizeof(T)));
    return blocks;
}

template <class T>
void FreeChannels(std::vector<T*>& blocks)
{
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    blocks.clear();
}
}  // namespace

CSimpleBufferPcm::CSimpleBufferPcm(uint32_t size, uint16_t channels, bool powerOfTwo)
    : m_length(powerOfTwo ? RoundUpToPowerOfTwo(size) : size)
{
    // Silence is all zero bytes (0.0f): the zeroed blocks are silent already.
    m_channels = AllocateZeroedChannels<float>(m_length, channels);
}

CSimpleBufferPcm::~CSimpleBufferPcm() { FreeChannels(m_channels); }

void CSimpleBufferPcm::Reset()
{
    CPcmUtil::FillSilence(m_channels.data(), m_length, GetNumChannels(), 0);
}

void CSimpleBufferPcm::Reset(uint16_t channel)
{
    if (channel < GetNumChannels())
        CPcmUtil::FillSilence(&m_channels[channel], m_length, 1, 0);
}

void CSimpleBufferPcm::FillValue(const float* values)
{
    CPcmUtil::FillValue(values, m_channels.data(), m_length, GetNumChannels(), 0);
}

void CSimpleBufferPcm::AddValue(const float* values)
{
    CPcmUtil::AddValue(values, m_channels.data(), m_length, GetNumChannels(), 0);
}

CSimpleBufferDsd::CSimpleBufferDsd(uint32_t sizeBytes, uint16_t channels, bool powerOfTwo)
    : m_length(powerOfTwo ? RoundUpToPowerOfTwo(sizeBytes) : sizeBytes)
{
    m_channels = AllocateChannels<uint8_t>(m_length, channels);
    CSimpleBufferDsd::Reset();
}

CSimpleBufferDsd::~CSimpleBufferDsd() { FreeChannels(m_channels); }

void CSimpleBufferDsd::Reset()
{
    CDsdUtil::FillSilence(m_channels.data(), m_length, GetNumChannels(), 0, false);
}

uint32_t CSimpleBufferDsd::CopyAudioDataTo(uint8_t* const* dest, uint32_t samples)
{
    uint32_t bytes = samples / 8;
    if (bytes > m_length)
        bytes = m_length;
    CDsdUtil::Copy(m_channels.data(), dest, bytes, GetNumChannels(), 0, 0);
    return bytes * 8;
}

uint32_t CSimpleBufferDsd::CopyAudioDataFrom(DsdSource* source, uint32_t samples)
{
    if (source == nullptr || source->GetNumChannels() > GetNumChannels())
        return 0;
    const uint64_t most = uint64_t{m_length} * 8;
    return source->CopyAudioDataTo(m_channels.data(), samples < most ? samples : uint32_t(most));
}
