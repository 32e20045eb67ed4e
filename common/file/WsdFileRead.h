#pragma once
#include <cstdint>
#include <vector>

#include "DsdFileReadBase.h"
#include "WsdFormat.h"

// Reader of WSD files: the 2048-byte header, then one byte per channel in channel order,
// the earliest sample in the most significant bit. No tags, pictures or markers; the
// texts come from the header's text fields.
class CWsdFileRead : public CDsdFileReadBase, public CWsdFormat {
public:
    static constexpr uint32_t kBlockSize = 4096;

    CWsdFileRead();
    ~CWsdFileRead() override;

    // The size of the file on disk (not the header's file size field).
    using CDsdFileReadBase::GetFileSize;

    int64_t ReadData(int byteCount) override;
    int OpenPostProc() override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sWsdID; }
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override;
    uint32_t GetSampleRate() const override { return m_sampleFrequency; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    int64_t SetCurSamplePosition(int64_t position) override;
    using CAudioPlayerInput::ReadAudioData;
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    bool AudioDataReadErrorOccured() const override { return m_readError; }

private:
    void ResetBuffer();

    std::vector<uint8_t> m_buffer;
    uint32_t m_validBytes = 0;
    uint32_t m_readPosition = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    bool m_readError = false;
};
