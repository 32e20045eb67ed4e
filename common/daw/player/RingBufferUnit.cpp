/*
 * Adds a float mode to the inherited DSD ring, using the same channel blocks. m_dsd selects either
 * the inherited code or the PCM code here, which has its own pair of byte indices. WriteToBuffer
 * moves only the write index and ReadFromBuffer only the read index, each after its copy, so one
 * writer and one reader can run together without a lock.
 */
#include "RingBufferUnit.h"

#include <algorithm>
#include <cstring>

#include "util/PcmUtil.h"

// Built in PCM mode over zero bytes, which are its silence: empty and silent without a fill.
CRingBufferUnit::CRingBufferUnit(uint32_t sizeBytes, uint16_t channels)
    : CRingBufferDsd(std::max<uint32_t>(sizeBytes, 16), channels, Zeroed{}), m_byteMask(m_length - 1)
{
}

void CRingBufferUnit::SetBufferModeDsd(bool dsd)
{
    if (dsd == m_dsd)
        return;
    // The flag changes first because Reset empties the ring of whichever mode it finds set.
    m_dsd = dsd;
    Reset();
}

void CRingBufferUnit::Reset()
{
    if (m_dsd) {
        CRingBufferDsd::Reset();
        return;
    }
    for (uint8_t* channel : m_channels)
        std::memset(channel, 0, m_length);
    m_pcmRead.store(0, std::memory_order_release);
    m_pcmWrite.store(4, std::memory_order_release);
}

void CRingBufferUnit::QuickReset()
{
    if (m_dsd) {
        CRingBufferDsd::QuickReset();
        return;
    }
    // Makes the filled count 0 whatever the write index is: with 16 bytes and write at 0, read
    // becomes 12.
    m_pcmRead.store((m_pcmWrite.load(std::memory_order_acquire) - 4) & m_byteMask, std::memory_order_release);
}

uint32_t CRingBufferUnit::PcmFilledBytes() const
{
    // With 16 bytes, read at 0 and write at 4, nothing is filled and (0 - 4 - 4) & 15 = 8 bytes
    // are free. Writing those two samples moves write to 12, giving 8 filled and 0 free. Unsigned
    // wrap and the mask keep this right across the end.
    return (m_pcmWrite.load(std::memory_order_acquire) - m_pcmRead.load(std::memory_order_acquire) - 4) & m_byteMask;
}

uint32_t CRingBufferUnit::PcmFreeBytes() const
{
    return (m_pcmRead.load(std::memory_order_acquire) - m_pcmWrite.load(std::memory_order_acquire) - 4) & m_byteMask;
}

uint32_t CRingBufferUnit::GetBufferReadReadySamples() const
{
    return m_dsd ? CRingBufferDsd::GetBufferReadReadySamples() : PcmFilledBytes() / 4;
}

uint32_t CRingBufferUnit::GetBufferWriteReadySamples() const
{
    return m_dsd ? CRingBufferDsd::GetBufferWriteReadySamples() : PcmFreeBytes() / 4;
}

uint32_t CRingBufferUnit::GetBufferFilledSamples() const
{
    return m_dsd ? CRingBufferDsd::GetBufferFilledSamples() : PcmFilledBytes() / 4;
}

uint32_t CRingBufferUnit::GetBufferWriteReadySize() const
{
    return m_dsd ? CRingBufferDsd::GetBufferWriteReadySize() : PcmFreeBytes();
}

uint32_t CRingBufferUnit::GetBufferFilledSizePerCh() const
{
    return m_dsd ? CRingBufferDsd::GetBufferFilledSizePerCh() : PcmFilledBytes();
}

double CRingBufferUnit::GetBufferFilledPercent() const
{
    return std::min(GetBufferFilledSizePerCh() * 100.0 / m_length, 100.0);
}

uint32_t CRingBufferUnit::WriteToBuffer(const float* const* src, uint32_t samples)
{
    if (m_dsd || src == nullptr)
        return 0;
    const uint32_t size = m_length / 4;  // samples in the ring
    uint32_t done = 0;
    while (done < samples) {
        const uint32_t write = m_pcmWrite.load(std::memory_order_relaxed);
        const uint32_t free = PcmFreeBytes() / 4;
        if (free == 0)
            break;
        // One piece up to the free space and the end of the arrays.
        const uint32_t start = write / 4;
        // A request that crosses the end takes two rounds: with 16 bytes, read at 8 and write at
        // 12, the first copies one sample to offset 12 and the second one to offset 0.
        const uint32_t count = std::min({samples - done, free, size - start});
        for (uint16_t c = 0; c < GetNumChannels(); ++c) {
            if (src[c] != nullptr)
                std::memcpy(Sample(c, write), src[c] + done, count * sizeof(float));
        }
        m_pcmWrite.store((write + count * 4) & m_byteMask, std::memory_order_release);
        done += count;
    }
    return done;
}

uint32_t CRingBufferUnit::ReadFromBuffer(float* const* dest, uint32_t samples)
{
    if (m_dsd || dest == nullptr)
        return 0;
    const uint32_t size = m_length / 4;
    uint32_t done = 0;
    while (done < samples) {
        const uint32_t read = m_pcmRead.load(std::memory_order_relaxed);
        const uint32_t ready = PcmFilledBytes() / 4;
        if (ready == 0)
            break;
        // The read index stands one sample before the next one to read, so 12 in a 16-byte ring
        // reads from 0.
        const uint32_t first = ((read + 4) & m_byteMask) / 4;
        const uint32_t count = std::min({samples - done, ready, size - first});
        for (uint16_t c = 0; c < GetNumChannels(); ++c) {
            if (dest[c] != nullptr)
                std::memcpy(dest[c] + done, Sample(c, first * 4), count * sizeof(float));
        }
        // Released after the copy, because the writer may overwrite these samples once it sees the
        // new index. Channels with a null dest skip theirs.
        m_pcmRead.store((read + count * 4) & m_byteMask, std::memory_order_release);
        done += count;
    }
    // The missing rest of the request is silence.
    for (uint16_t c = 0; c < GetNumChannels(); ++c) {
        if (dest[c] != nullptr)
            CPcmUtil::FillSilence(&dest[c], samples - done, 1, done);
    }
    return done;
}
