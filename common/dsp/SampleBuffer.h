#pragma once
#include <cstdint>
#include <vector>

// Packed DSD pulled from one object into another. Counts are 1-bit samples, multiples of 8.
class DsdSource {
public:
    virtual uint16_t GetNumChannels() const = 0;
    // Writes up to `samples` samples into the first GetNumChannels() pointers of `dest` (a
    // null pointer skips its channel) and returns the samples written, a multiple of 8.
    virtual uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) = 0;

protected:
    ~DsdSource() = default;  // not deleted through this interface
};

// The smallest power of two that is at least 2 and not below size (at most 2^31).
uint32_t RoundUpToPowerOfTwo(uint32_t size);

// Multi-channel 32-bit float buffer: one heap block of GetBufferLength() samples per channel.
class CSimpleBufferPcm {
public:
    // With powerOfTwo the length is RoundUpToPowerOfTwo(size), else size.
    CSimpleBufferPcm(uint32_t size, uint16_t channels, bool powerOfTwo);
    virtual ~CSimpleBufferPcm();
    CSimpleBufferPcm(const CSimpleBufferPcm&) = delete;
    CSimpleBufferPcm& operator=(const CSimpleBufferPcm&) = delete;

    // Fills every channel (or one; an index out of range does nothing) with 0.0.
    virtual void Reset();
    void Reset(uint16_t channel);
    // Sets (adds) values[c] to every sample of channel c.
    void FillValue(const float* values);
    void AddValue(const float* values);

    uint16_t GetNumChannels() const { return uint16_t(m_channels.size()); }
    uint32_t GetBufferLength() const { return m_length; }
    float* const* GetBufferPointer() const { return m_channels.data(); }

protected:
    std::vector<float*> m_channels;
    uint32_t m_length;
};

// Multi-channel packed DSD buffer: one heap block of bytes per channel, silent (0x96) when reset.
class CSimpleBufferDsd : public DsdSource {
public:
    CSimpleBufferDsd(uint32_t sizeBytes, uint16_t channels, bool powerOfTwo);
    virtual ~CSimpleBufferDsd();
    CSimpleBufferDsd(const CSimpleBufferDsd&) = delete;
    CSimpleBufferDsd& operator=(const CSimpleBufferDsd&) = delete;

    uint16_t GetNumChannels() const override { return uint16_t(m_channels.size()); }
    // Copies the first samples / 8 bytes of every channel (at most the buffer's length).
    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override;
    virtual void Reset();
    // Lets the source write up to `samples` (at most the buffer's length) into the buffer's
    // channels; returns what it wrote. A source with more channels than the buffer is refused
    // (0), since it would write through pointers the buffer does not have.
    virtual uint32_t CopyAudioDataFrom(DsdSource* source, uint32_t samples);

    uint32_t GetBufferSizePerCh() const { return m_length; }
    uint8_t* const* GetBufferPointer() const { return m_channels.data(); }
    uint8_t* GetBufferPointer(uint16_t channel) const
    {
        return channel < m_channels.size() ? m_channels[channel] : nullptr;
    }

protected:
    // Zero bytes in place of the silence: for a derived buffer whose own silence is zero until
    // it is reset as DSD (filling megabytes twice at every construction is what this saves).
    struct Zeroed {};
    CSimpleBufferDsd(uint32_t sizeBytes, uint16_t channels, bool powerOfTwo, Zeroed);

    std::vector<uint8_t*> m_channels;
    uint32_t m_length;
};
