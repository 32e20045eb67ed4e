#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "DsdFileWriteBase.h"
#include "DsfFormat.h"

// Sample sink that writes DSF files: a provisional 92-byte header at open, block sets of
// 4096 bytes per channel (channel 0 first, every byte bit-reversed so that its earliest
// sample is the least significant bit) while samples arrive, and at close the last block
// set padded with 0x00, an ID3v2.3 tag and the final header. Markers are not stored (the
// format has no place for them) and the multiple-mono channel index is not supported.
//
// A failed or short write is remembered by the file entity (HasWriteError) and the file is
// then not kept: it is written under a temporary name that replaces the file at the path
// only when CloseFile completed it.
class CDsfFileWrite : public CDsdFileWriteBase, public CDsfFormat {
public:
    CDsfFileWrite();
    ~CDsfFileWrite() override;

    // Capabilities for the writer factory.
    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    static std::vector<uint32_t> GetPossibleQualityOptions();

    // 0, or 2 when the file cannot be created, has no channel or more than the readers
    // take (kMaxReadableChannels),
    // or its header cannot be written. Bits per sample and the option are not used.
    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sDsfID; }
    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return 1; }
    uint16_t GetNumChannels() const override { return static_cast<uint16_t>(m_channelNum); }
    int64_t GetCurSamplePosition() const override;

    using CDsdFileWriteBase::WriteAudioData;
    // Takes count div 8 bytes from the start of each channel array (a null channel is
    // written as silence); returns 8 times the bytes taken. When a block set fails to reach
    // the file, only the bytes of this call stored before it count, and later calls take
    // nothing.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;

protected:
    // Writes the 92 bytes at offset 0 with the current sizes.
    void WriteHeader();

private:
    // Writes the m_setsFilled whole sets at the front of the buffer in one go and empties it;
    // answers how many reached the file whole.
    uint32_t WriteBlockSets();
    void ResetState();

    uint32_t m_sampleRate = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    // Block sets of channels x 4096 bytes, channel c at c x 4096 within a set; about 1 MiB.
    std::vector<uint8_t> m_blockBuffer;
    uint32_t m_setsFilled = 0;  // whole sets at the front of the buffer, not yet written
    uint32_t m_fillLevel = 0;   // bytes per channel in the set being filled, after them
};
