#pragma once
#include <cstdint>
#include <vector>

#include "DsdFileWriteBase.h"
#include "WsdFormat.h"

// Writer of WSD files: a provisional header at open, interleaved bytes while writing,
// the header rewritten with the final size, playback time and texts at close. Markers
// are not stored (the format has none).
//
// Every write is checked: a header that does not reach the file makes OpenFile return 2;
// after a failed data write WriteAudioData counts only what was stored and then takes
// nothing, and a failure anywhere (the header rewrite and the close included) leaves
// HasWriteError set and the file at the path as it was, since the file is written under a
// temporary name that replaces it only when CloseFile completed it.
class CWsdFileWrite : public CDsdFileWriteBase, public CWsdFormat {
public:
    static constexpr uint32_t kBlockSize = 4096;
    // The channel count is one byte of the header.
    static constexpr uint16_t kMaxChannels = 255;

    CWsdFileWrite();
    ~CWsdFileWrite() override;

    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    static std::vector<uint32_t> GetPossibleQualityOptions();

    // The size of the file on disk (not the header's file size field).
    using CDsdFileWriteBase::GetFileSize;

    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sWsdID; }
    uint32_t GetSampleRate() const override { return m_sampleFrequency; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetCurSamplePosition() const override;
    using CDsdFileWriteBase::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
    int SetMultipleMonoChIndex(int index, uint16_t numChannels) override;

private:
    // Writes the 2048-byte header at offset 0; false when it did not reach the file whole.
    bool WriteHeader();

    std::vector<uint8_t> m_buffer;
    uint32_t m_fillLevel = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
};
