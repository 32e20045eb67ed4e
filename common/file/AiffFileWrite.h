#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "AiffFormat.h"
#include "PcmFileWriteBase.h"

// Writes 16- and 24-bit PCM AIFF files: FORM header, COMM and SSND chunks, the samples
// most significant byte first, then the tag as an ID3v2.3 tag in an "ID3 " chunk.
//
// The file is written under a temporary name beside the path given to OpenFile and takes
// that path only when CloseFile has completed it, so an existing file there survives a
// failed or abandoned write. When any write, the flush to disk or the final rename fails,
// CloseFile removes the temporary file and HasWriteError stays true until the next open.
class CAiffFileWrite : public CPcmFileWriteBase, public CAiffFormat {
public:
    static constexpr uint32_t kWriteBufferSize = 6144;

    CAiffFileWrite();
    ~CAiffFileWrite() override;

    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    static std::vector<uint32_t> GetPossibleQualityOptions();

    // 0, or 2 when the file cannot be created or the parameters cannot form an AIFF file
    // (rate 0, no channel, bits other than 8, 16, 24 or 32, or a frame larger than the
    // write buffer). Every other rate is stored exactly as its 80-bit extended number.
    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    // Completes the file (buffered samples, pad byte, "ID3 " chunk, final header) and gives
    // it its final name. Markers are not stored in AIFF files.
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sAiffID; }

    uint32_t GetSampleRate() const override { return CAiffFormat::GetSampleRate(); }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetCurSamplePosition() const override;

    using CAudioRecorderOutput::WriteAudioData;
    // Left-justified 32-bit samples; returns the frames taken. Takes nothing without an
    // open file, after a failed write, or beyond the sample bytes that the 32-bit chunk
    // sizes can describe. A null channel is written as silence.
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    // Floats of full scale 1.0, converted to integers; the caller's arrays are unchanged.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;

protected:
    void WriteHeader();
    // False when the bytes did not all reach the file.
    bool FlushBuffer();
    void WriteID3Chunk();

    // Sample bytes at most, so that the header sizes and the tag fit 32 bits.
    uint64_t m_maxDataBytes;
    int64_t m_formStart = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    uint8_t m_buffer[kWriteBufferSize];
    uint32_t m_bufferFill = 0;

private:
    std::vector<int32_t> m_floatScratch;
    std::vector<const int32_t*> m_channelPointers;
};
