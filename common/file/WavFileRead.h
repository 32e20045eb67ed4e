#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "PcmFileReadBase.h"
#include "WavFormat.h"

class CID3v2Read;

// Reader of RIFF/WAVE files of 16-, 24- and 32-bit integer and 32-bit float samples,
// also in the extensible format. Texts come from the LIST/INFO chunk and from an
// embedded "id3 " chunk, markers from the "cue " chunk, the front cover from the tag.
class CWavFileRead : public CPcmFileReadBase, public CWavFormat {
public:
    // Bytes of the read buffer per channel.
    static constexpr uint32_t kReadBufferBytesPerChannel = 3072;
    // Ceiling of the read buffer, so that a header claiming thousands of channels cannot
    // make the reader allocate hundreds of megabytes; it holds whole frames all the same.
    static constexpr uint32_t kMaxReadBufferBytes = 1u << 20;
    // Longest INFO text taken from a sub-chunk.
    static constexpr uint32_t kMaxInfoTextBytes = 1023;

    CWavFileRead();
    ~CWavFileRead() override;

    int64_t ReadData(int byteCount) override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sWavID; }
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override;
    uint32_t GetAttachedPictureSize() const override { return m_attachedPictureSize; }
    uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size) override;
    int OpenPostProc() override;

    using CAudioPlayerInput::ReadAudioData;
    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    bool IsFloatingPoint() const override { return m_formatTag == kFormatTagFloat; }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    bool AudioDataReadErrorOccured() const override { return m_readError; }
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    int64_t SetCurSamplePosition(int64_t position) override;
    std::vector<uint64_t> GetMarkers() const override { return m_markers; }
    virtual void SetupMetaData();
    virtual bool ReadFormatChunk();

    // Reads cue point `index` of the "cue " chunk; the file position is kept. False when
    // the file has no such point.
    bool ReadCuePointData(uint32_t index, CuePointData& point);

protected:
    // Records where the LIST/INFO, "cue " and "id3 " chunks lie (0 when absent).
    void FindMetadataChunks();
    // The text of an INFO sub-chunk, up to its first zero byte; false when the file has no
    // LIST/INFO chunk or no such sub-chunk. The file position is kept.
    bool ReadInfoText(const char* id, std::string& text);
    // Stores the INFO texts into the metadata; with onlyIntoEmpty a field that already
    // holds a text keeps it. Texts with bytes outside printable ASCII are ignored.
    void SetupInfoTexts(bool onlyIntoEmpty);
    // Texts, URL frames and front-cover size of the "id3 " chunk's tag.
    void SetupID3v2Metadata();
    void FillEmptyTextWithID3v2(CID3v2Read* reader);
    void SetupPlayerMarkers();
    void ResetReadBuffer();

    int64_t m_riffBodyStart = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    int64_t m_extractStart = 0;
    int64_t m_extractEnd = 0;
    int64_t m_listInfoStart = 0;
    int64_t m_listEnd = 0;
    int64_t m_cuePointsStart = 0;
    int64_t m_cueEnd = 0;
    int64_t m_id3Start = 0;
    int64_t m_id3End = 0;

    std::vector<uint8_t> m_readBuffer;
    uint32_t m_readBufferFilled = 0;
    uint32_t m_readBufferConsumed = 0;
    bool m_readError = false;

    std::vector<uint64_t> m_markers;
    uint32_t m_attachedPictureSize = 0;
    bool m_hasPicture = false;

private:
    void ResetState();
    uint32_t ReadBufferSize() const;
};
