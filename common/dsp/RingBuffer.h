#pragma once
#include <atomic>
#include <cstdint>

#include "SampleBuffer.h"

// Lock-free single-producer single-consumer rings over the simple buffers. The producer
// writes only the write position (the index of the next sample to write) and the consumer
// only the read position (the index of the last sample read); each is published with release
// ordering after the samples it covers and read with acquire ordering before they are used.
// Of a ring of length L (a power of two), filled = (write - read - 1) & (L - 1) samples are
// readable and free = (read - write - 1) & (L - 1) writable, so it holds at most L - 2; an
// empty ring has write = read + 1.

// PCM ring; counts are frames (one float per channel).
class CRingBufferPcm : public CSimpleBufferPcm {
public:
    CRingBufferPcm(uint32_t size, uint16_t channels);

    // Copies at most the free frames from every source channel; returns the frames taken.
    uint32_t WriteToBuffer(const float* const* src, uint32_t frames);
    // Copies at most the filled frames into every non-null destination and fills the rest of
    // each with 0.0; returns the frames that were real.
    uint32_t ReadFromBuffer(float* const* dest, uint32_t frames);

    bool BufferReadReady(uint32_t frames) const { return GetBufferFilledSamples() > frames; }
    bool BufferWriteReady(uint32_t frames) const { return GetBufferWriteReadySamples() > frames; }
    uint32_t GetBufferWriteReadySamples() const;
    uint32_t GetBufferFilledSamples() const;
    double GetBufferFilledPercent() const;

    // Zeroes the samples and empties the ring; not synchronised with the other side.
    void Reset() override;
    // Consumer side: discards everything unread (moves only the read position).
    void QuickReset();

    uint32_t GetReadPosition() const { return m_read.load(std::memory_order_acquire); }
    uint32_t GetWritePosition() const { return m_write.load(std::memory_order_acquire); }

private:
    // Room for the producer: what lies between the write position and the bytes kept.
    uint32_t FreeBytes(uint32_t read, uint32_t write) const
    {
        const uint32_t raw = (read - write - 1) & m_mask;
        return raw > m_kept ? raw - m_kept : 0;
    }

    uint32_t m_mask;
    uint32_t m_kept;
    std::atomic<uint32_t> m_read{0};
    std::atomic<uint32_t> m_write{1};
};

// DSD ring; counts are bytes per channel unless a name says samples (bits, 8 per byte).
// A ring may keep the latest bytes its reader took from being overwritten, so that the reader
// can look back at them (keptBehindRead bytes before the next unread byte; the producer's
// free space is that much smaller).
class CRingBufferDsd : public CSimpleBufferDsd {
public:
    CRingBufferDsd(uint32_t sizeBytes, uint16_t channels, uint32_t keptBehindRead = 0);

    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override;
    void Reset() override;
    // Producer side: pulls from the source straight into the ring, in chunks that never cross
    // the end of the channel arrays, until samples / 8 bytes are done, the ring is full or the
    // source gives fewer than 8 samples. Returns the samples taken.
    uint32_t CopyAudioDataFrom(DsdSource* source, uint32_t samples) override;
    // Sample counts saturate at the largest multiple of 8 of 32 bits.
    virtual uint32_t GetBufferReadReadySamples() const;
    virtual uint32_t GetBufferWriteReadySamples() const;
    virtual uint32_t GetBufferFilledSamples() const;
    // Empties the ring without touching the data (both positions are rewritten).
    virtual void QuickReset();

    uint32_t WriteToBuffer(const uint8_t* const* src, uint32_t bytes);
    // Fills the unread rest of every non-null destination with 0x96.
    uint32_t ReadFromBuffer(uint8_t* const* dest, uint32_t bytes);
    // Asks the processor to bring the filled bytes [skip, skip + bytes) after the read position
    // of every channel into its cache, so that a reader taking small pieces from a large ring
    // finds them there (each channel's short run is too short for its own prefetching). Only
    // a hint: nothing is read or changed.
    void PrefetchForRead(uint32_t skip, uint32_t bytes) const;

    // Consumer side, for a ring that keeps bytes behind its read position:
    // takes up to bytes filled bytes without copying them (they stay readable by
    // ReadBehind); returns the bytes taken.
    uint32_t SkipRead(uint32_t bytes);
    // The bytes that start back bytes before the next unread byte (back at most
    // GetKeptBehindRead()): one pointer per channel into pointers, to the part of count bytes
    // that lies in one piece; returns the length of that part.
    uint32_t ReadBehind(uint32_t back, uint32_t count, const uint8_t** pointers) const;
    // Empties the ring as QuickReset does, but from the read position, so that the bytes
    // read last stay behind it. Like QuickReset, not synchronised with the other side.
    void QuickResetKeepingRead();
    uint32_t GetKeptBehindRead() const { return m_kept; }

    uint32_t GetBufferWriteReadySize() const;
    uint32_t GetBufferFilledSizePerCh() const;
    bool BufferReadReady(uint32_t bytes) const { return GetBufferFilledSizePerCh() > bytes; }
    double GetBufferFilledPercent() const;

protected:
    // The ring over zero bytes rather than DSD silence (see CSimpleBufferDsd::Zeroed).
    CRingBufferDsd(uint32_t sizeBytes, uint16_t channels, Zeroed);

private:
    // Room for the producer: what lies between the write position and the bytes kept.
    uint32_t FreeBytes(uint32_t read, uint32_t write) const
    {
        const uint32_t raw = (read - write - 1) & m_mask;
        return raw > m_kept ? raw - m_kept : 0;
    }

    uint32_t m_mask;
    uint32_t m_kept;
    std::atomic<uint32_t> m_read{0};
    std::atomic<uint32_t> m_write{1};
};
