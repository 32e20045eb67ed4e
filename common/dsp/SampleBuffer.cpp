#include "SampleBuffer.h"

#include <sys/mman.h>

#include <cstdint>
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
// Blocks of this size and above are pages of their own, mapped from the kernel: they are zero
// without being written, cost nothing until used, and go back to the system when freed. The
// allocator's own large blocks are not: once one was freed, the next ones of that size come
// from the heap, and calloc writes every byte of them (the players, recorders and monitors of
// every host hold megabytes each).
// Under AddressSanitizer the allocator's blocks stay, for the red zones around them.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedBlockBytes = SIZE_MAX;
#else
constexpr size_t kMappedBlockBytes = size_t(128) * 1024;
#endif

void* AllocateBlock(size_t bytes, bool zeroed)
{
    if (bytes >= kMappedBlockBytes) {
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
    return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

template <class T>
size_t BlockBytes(uint32_t length)
{
    return sizeof(T) * (length > 0 ? length : 1);
}

template <class T>
std::vector<T*> AllocateChannels(uint32_t length, uint16_t channels, bool zeroed)
{
    std::vector<T*> blocks(channels, nullptr);
    for (auto& block : blocks)
        block = static_cast<T*>(AllocateBlock(BlockBytes<T>(length), zeroed));
    return blocks;
}

template <class T>
void FreeChannels(std::vector<T*>& blocks, uint32_t length)
{
    const size_t bytes = BlockBytes<T>(length);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (*it == nullptr)
            continue;
        if (bytes >= kMappedBlockBytes)
            ::munmap(*it, bytes);
        else
            std::free(*it);
    }
    blocks.clear();
}
}  // namespace

CSimpleBufferPcm::CSimpleBufferPcm(uint32_t size, uint16_t channels, bool powerOfTwo)
    : m_length(powerOfTwo ? RoundUpToPowerOfTwo(size) : size)
{
    // Silence is all zero bytes (0.0f): the zeroed blocks are silent already.
    m_channels = AllocateChannels<float>(m_length, channels, true);
}

CSimpleBufferPcm::~CSimpleBufferPcm() { FreeChannels(m_channels, m_length); }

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
    m_channels = AllocateChannels<uint8_t>(m_length, channels, false);
    CSimpleBufferDsd::Reset();
}

CSimpleBufferDsd::CSimpleBufferDsd(uint32_t sizeBytes, uint16_t channels, bool powerOfTwo, Zeroed)
    : m_length(powerOfTwo ? RoundUpToPowerOfTwo(sizeBytes) : sizeBytes)
{
    m_channels = AllocateChannels<uint8_t>(m_length, channels, true);
}

CSimpleBufferDsd::~CSimpleBufferDsd() { FreeChannels(m_channels, m_length); }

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
