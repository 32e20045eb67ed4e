#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "AiffFormat.h"
#include "PcmFileReadBase.h"

class CID3v2Read;

// Reader of 16- and 24-bit PCM AIFF files (mono or stereo). Tags come from an "ID3 " chunk
// holding an ID3v2 tag. Positions and counts are in frames.
//
// Every size taken from the file is bounded before use: the chunk walk stays inside the
// FORM chunk as far as the file really extends, and the sample data inside its SSND chunk,
// so that a truncated or hostile file gives fewer frames, never reads beyond its data.
class CAiffFileRead : public CPcmFileReadBase, public CAiffFormat {
public:
    CAiffFileRead();
    ~CAiffFileRead() override;

    // Integer fields of AIFF are big-endian.
    int64_t ReadData(int byteCount) override;

    // 0 open; 3 unsupported COMM parameters or no usable COMM chunk; 4 not an AIFF file
    // of this kind or no SSND chunk.
    int OpenPostProc() override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override;
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override;
    uint32_t GetAttachedPictureSize() const override { return m_pictureSize; }
    uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size) override;
    uint32_t GetLyricsSize() const override { return m_lyricsSize; }
    uint32_t ReadLyrics(wchar_t* buffer, uint32_t size) override;

    uint32_t GetSampleRate() const override;
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    int64_t SetCurSamplePosition(int64_t position) override;
    using CPcmFileReadBase::ReadAudioData;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    bool AudioDataReadErrorOccured() const override { return m_readError; }

protected:
    // Finds and reads the COMM chunk; 0, or 3 when it is missing, short or unsupported.
    virtual int ReadCommonChunk();
    // Fills the tag record (and the picture and lyrics sizes) from the file.
    virtual void SetupMetaData();
    // Reads FORM ID, size and form type; 0, or 4 when this is not a file of the reader.
    virtual int ReadFormHeader();
    // Unpacks frames of sample bytes into the channel arrays from offset on.
    virtual void DecodePcmData(const uint8_t* bytes, int32_t** channels, uint32_t frames, uint32_t offset);

    // Checks the form ID and form type read by ReadFormHeader against the expected type.
    int CheckFormHeader(const char* formType);
    // The reader of the tag in the "ID3 " chunk, or null; the position is kept.
    std::unique_ptr<CID3v2Read> OpenID3Reader();
    // Bytes of the FORM chunk after the form type that the file really holds.
    int64_t FormLength() const { return m_formEnd - m_formStart; }
    // A streamed file (written to a pipe: FORM size 0) has its "SSND" chunk last, its size and
    // the frame count left at 0; its samples reach to the end of the file. Finds that chunk
    // and leaves the position at its header; its length to the file's end, 0 when none.
    int64_t FindStreamedSoundChunk();
    bool m_streamed = false;
    void ClearReadBuffer();

    std::vector<uint8_t> m_readBuffer;  // a piece of whole frames, sized at open
    uint32_t m_validBytes = 0;
    uint32_t m_readPos = 0;
    int64_t m_formStart = 0;
    int64_t m_formEnd = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    uint32_t m_pictureSize = 0;
    uint32_t m_lyricsSize = 0;
    bool m_readError = false;

private:
    void ResetState();
};
