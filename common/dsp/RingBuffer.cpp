#include "RingBuffer.h"

#include <algorithm>
#include <cstring>

#include "util/DsdUtil.h"
#include "util/PcmUtil.h"

namespace {

// Copies count elements of every channel between a ring of mask + 1 elements and a linear
// block, starting at ring index `at`, in at most two pieces.
template <class T>
void CopyIntoRing(const T* const* src, T* const* ring, uint16_t channels, uint32_t at,
                  uint32_t count, uint32_t mask, uint32_t srcOffset)
{
    const uint32_t first = std::min(count, mask + 1 - at);
    for (uint16_t c = 0; c < channels; ++c) {
        if (src[c] == nullptr)
            continue;
        std::memcpy(ring[c] + at, src[c] + srcOffset, sizeof(T) * first);
        std::memcpy(ring[c], src[c] + srcOffset + first, sizeof(T) * (count - first));
    }
}

template <class T>
void CopyFromRing(T* const* ring, T* const* dest, uint16_t channels, uint32_t at, uint32_t count,
                  uint32_t mask, uint32_t destOffset)
{
    const uint32_t first = std::min(count, mask + 1 - at);
    for (uint16_t c = 0; c < channels; ++c) {
        if (dest[c] == nullptr)
            continue;
        std::memcpy(dest[c] + destOffset, ring[c] + at, sizeof(T) * first);
        std::memcpy(dest[c] + destOffset + first, ring[c], sizeof(T) * (count - first));
    }
}

uint32_t BitsOf(uint32_t bytes) { return uint32_t(std::min<uint64_t>(uint64_t{bytes} * 8, 0xFFFFFFF8u)); }

}  // namespace

// ---- PCM ----

CRingBufferPcm::CRingBufferPcm(uint32_t size, uint16_t channels)
    : CSimpleBufferPcm(size, channels, true), m_mask(m_length - 1)
{
    // The samples are silent from the simple buffer already: only the positions start here
    // (a second fill of megabytes would only slow the program's start).
    m_read.store(0, std::memory_order_release);
    m_write.store(1 & m_mask, std::memory_order_release);
}

uint32_t CRingBufferPcm::GetBufferWriteReadySamples() const
{
    return (m_read.load(std::memory_order_acquire) - m_write.load(std::memory_order_relaxed) - 1) & m_mask;
}

uint32_t CRingBufferPcm::GetBufferFilledSamples() const
{
    return (m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed) - 1) & m_mask;
}

double CRingBufferPcm::GetBufferFilledPercent() const
{
    return std::min(GetBufferFilledSamples() * 100.0 / m_length, 100.0);
}

uint32_t CRingBufferPcm::WriteToBuffer(const float* const* src, uint32_t frames)
{
    const uint32_t read = m_read.load(std::memory_order_acquire);
    const uint32_t write = m_write.load(std::memory_order_relaxed);
    const uint32_t count = std::min(frames, (read - write - 1) & m_mask);
    if (count == 0 || src == nullptr)
        return 0;
    CopyIntoRing(src, m_channels.data(), GetNumChannels(), write, count, m_mask, 0);
    m_write.store((write + count) & m_mask, std::memory_order_release);
    return count;
}

uint32_t CRingBufferPcm::ReadFromBuffer(float* const* dest, uint32_t frames)
{
    if (frames == 0 || dest == nullptr)
        return 0;
    const uint32_t write = m_write.load(std::memory_order_acquire);
    const uint32_t read = m_read.load(std::memory_order_relaxed);
    const uint32_t count = std::min(frames, (write - read - 1) & m_mask);
    if (count > 0) {
        CopyFromRing(m_channels.data(), dest, GetNumChannels(), (read + 1) & m_mask, count, m_mask, 0);
        m_read.store((read + count) & m_mask, std::memory_order_release);
    }
    if (count < frames)
        CPcmUtil::FillSilence(dest, frames - count, GetNumChannels(), count);
    return count;
}

void CRingBufferPcm::Reset()
{
    CSimpleBufferPcm::Reset();
    m_read.store(0, std::memory_order_release);
    m_write.store(1 & m_mask, std::memory_order_release);
}

void CRingBufferPcm::QuickReset()
{
    m_read.store((m_write.load(std::memory_order_acquire) - 1) & m_mask, std::memory_order_release);
}

// ---- DSD ----

CRingBufferDsd::CRingBufferDsd(uint32_t sizeBytes, uint16_t channels, uint32_t keptBehindRead)
    : CSimpleBufferDsd(sizeBytes, channels, true),
      m_mask(m_length - 1),
      m_kept(m_length > 2 ? std::min(keptBehindRead, m_length - 2) : 0)
{
    // The bytes are silent from the simple buffer already: only the positions start here.
    CRingBufferDsd::QuickReset();
}

CRingBufferDsd::CRingBufferDsd(uint32_t sizeBytes, uint16_t channels, Zeroed zeroed)
    : CSimpleBufferDsd(sizeBytes, channels, true, zeroed), m_mask(m_length - 1), m_kept(0)
{
    CRingBufferDsd::QuickReset();
}

uint32_t CRingBufferDsd::GetBufferWriteReadySize() const
{
    return FreeBytes(m_read.load(std::memory_order_acquire), m_write.load(std::memory_order_relaxed));
}

uint32_t CRingBufferDsd::GetBufferFilledSizePerCh() const
{
    return (m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed) - 1) & m_mask;
}

uint32_t CRingBufferDsd::GetBufferReadReadySamples() const { return BitsOf(GetBufferFilledSizePerCh()); }
uint32_t CRingBufferDsd::GetBufferWriteReadySamples() const { return BitsOf(GetBufferWriteReadySize()); }
uint32_t CRingBufferDsd::GetBufferFilledSamples() const { return BitsOf(GetBufferFilledSizePerCh()); }

double CRingBufferDsd::GetBufferFilledPercent() const
{
    return std::min(GetBufferFilledSizePerCh() * 100.0 / m_length, 100.0);
}

uint32_t CRingBufferDsd::WriteToBuffer(const uint8_t* const* src, uint32_t bytes)
{
    if (src == nullptr)
        return 0;
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t write = m_write.load(std::memory_order_relaxed);
        const uint32_t space = FreeBytes(m_read.load(std::memory_order_acquire), write);
        if (space == 0)
            break;
        const uint32_t count = std::min(bytes - done, space);
        CopyIntoRing(src, m_channels.data(), GetNumChannels(), write, count, m_mask, done);
        m_write.store((write + count) & m_mask, std::memory_order_release);
        done += count;
    }
    return done;
}

uint32_t CRingBufferDsd::ReadFromBuffer(uint8_t* const* dest, uint32_t bytes)
{
    if (bytes == 0 || dest == nullptr)
        return 0;
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t read = m_read.load(std::memory_order_relaxed);
        const uint32_t ready = (m_write.load(std::memory_order_acquire) - read - 1) & m_mask;
        if (ready == 0)
            break;
        const uint32_t count = std::min(bytes - done, ready);
        CopyFromRing(m_channels.data(), dest, GetNumChannels(), (read + 1) & m_mask, count, m_mask, done);
        m_read.store((read + count) & m_mask, std::memory_order_release);
        done += count;
    }
    if (done < bytes)
        CDsdUtil::FillSilence(dest, bytes - done, GetNumChannels(), done, false);
    return done;
}

void CRingBufferDsd::PrefetchForRead(uint32_t skip, uint32_t bytes) const
{
    const uint32_t filled = GetBufferFilledSizePerCh();
    if (skip >= filled)
        return;
    bytes = std::min(bytes, filled - skip);
    constexpr uint32_t kLine = 64;
    const uint32_t first = (m_read.load(std::memory_order_relaxed) + 1 + skip) & m_mask;
    for (uint16_t c = 0; c < GetNumChannels(); ++c) {
        const uint8_t* channel = m_channels[c];
        // One touch per cache line; the last byte's line is touched too.
        for (uint32_t k = 0; k < bytes; k += kLine)
            __builtin_prefetch(channel + ((first + k) & m_mask), 0, 3);
        __builtin_prefetch(channel + ((first + bytes - 1) & m_mask), 0, 3);
    }
}

uint32_t CRingBufferDsd::SkipRead(uint32_t bytes)
{
    const uint32_t read = m_read.load(std::memory_order_relaxed);
    const uint32_t count = std::min(bytes, (m_write.load(std::memory_order_acquire) - read - 1) & m_mask);
    if (count > 0)
        m_read.store((read + count) & m_mask, std::memory_order_release);
    return count;
}

uint32_t CRingBufferDsd::ReadBehind(uint32_t back, uint32_t count, const uint8_t** pointers) const
{
    // The next unread byte is at read + 1.
    const uint32_t at = (m_read.load(std::memory_order_relaxed) + 1 - back) & m_mask;
    for (uint16_t c = 0; c < GetNumChannels(); ++c)
        pointers[c] = m_channels[c] + at;
    return std::min(count, m_length - at);
}

void CRingBufferDsd::QuickResetKeepingRead()
{
    m_write.store((m_read.load(std::memory_order_relaxed) + 1) & m_mask, std::memory_order_release);
}

uint32_t CRingBufferDsd::CopyAudioDataTo(uint8_t* const* dest, uint32_t samples)
{
    return ReadFromBuffer(dest, samples / 8) * 8;
}

uint32_t CRingBufferDsd::CopyAudioDataFrom(DsdSource* source, uint32_t samples)
{
    if (samples < 8 || source == nullptr || source->GetNumChannels() > GetNumChannels())
        return 0;
    const uint32_t wanted = samples / 8;
    const uint16_t channels = GetNumChannels();
    // The source writes through one pointer per channel, each at the ring's write position.
    uint8_t* local[16];
    std::vector<uint8_t*> heap;
    uint8_t** at = local;
    if (channels > 16) {
        heap.resize(channels);  // wide rings only; the players' rings have at most 16 channels
        at = heap.data();
    }
    uint32_t done = 0;
    while (done < wanted) {
        const uint32_t write = m_write.load(std::memory_order_relaxed);
        const uint32_t space = FreeBytes(m_read.load(std::memory_order_acquire), write);
        const uint32_t chunk = std::min({wanted - done, space, m_length - write});
        if (chunk == 0)
            break;
        for (uint16_t c = 0; c < channels; ++c)
            at[c] = m_channels[c] + write;
        const uint32_t got = std::min(source->CopyAudioDataTo(at, chunk * 8) / 8, chunk);
        if (got == 0)
            break;
        m_write.store((write + got) & m_mask, std::memory_order_release);
        done += got;
    }
    return done * 8;
}

void CRingBufferDsd::Reset()
{
    CSimpleBufferDsd::Reset();
    m_read.store(0, std::memory_order_release);
    m_write.store(1 & m_mask, std::memory_order_release);
}

void CRingBufferDsd::QuickReset()
{
    m_read.store(0, std::memory_order_release);
    m_write.store(1 & m_mask, std::memory_order_release);
}
