#pragma once
#include <cstdint>
#include <memory>

#include "QRProjectWrite.h"
#include "SampleBuffer.h"

// The project writer for DSF pieces: DSD is passed on only in whole blocks of 4096 bytes per
// channel, so that every piece but the last holds whole DSF blocks and no padding inside
// the song. What is left at the end goes out when the writer is ejected. PCM is not staged.
class CQRProjectWriteDsd4096Align : public CQRProjectWrite {
public:
    static constexpr uint32_t kBlockBytes = 4096;

    CQRProjectWriteDsd4096Align(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample,
                                uint16_t numChannels, uint16_t channelsPerFile, int option);
    ~CQRProjectWriteDsd4096Align() override;

    using CQRProjectWrite::WriteAudioData;
    // Takes count ÷ 8 bytes of every channel (a null channel is silence) and returns 8 times
    // that; a remainder below 8 samples is dropped. When a block cannot be written, only
    // this call's bytes before that block count.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
    bool EjectAllFiles() override;
    void RemoveFile() override;

    // Bytes per channel waiting for the next block.
    uint32_t GetStagedBytes() const { return m_fill; }

private:
    // Passes the staged bytes on; true when the song writer took them all.
    bool FlushStaging();

    std::unique_ptr<CSimpleBufferDsd> m_staging;
    uint32_t m_fill = 0;
};
