#pragma once
#include <cstdint>
#include <vector>

#include "DsdFileReadBase.h"
#include "DsdiffFormat.h"

// Sample source of DSDIFF files. Every chunk is found by search from offset 16 (after the
// form type), so the chunks may come in any order. The samples are interleaved, one byte per
// channel, earliest sample in the most significant bit; the reader buffers blocks of
// channels x block size bytes and de-interleaves them. A block size of 0 reads mono files
// straight into the caller's array (the recording application's track files).
//
// Texts come from the "ID3 " chunk, or without one from the DIIN chunk's "DITI" and "DIAR";
// the first "COMT" comment gives the recording date and time. "MARK" chunks of the types 0
// (track start) and 4 (index) become markers.
//
// Header values are checked before they size or position anything: at most
// dsd_float_read::kMaxChannels channels (more is refused with 3) and sample data never
// beyond the file's real end. A file that ends before its sound chunk says it does reads
// what is there, then silence with the read-error flag set.
class CDsdiffFileRead : public CDsdFileReadBase, public CDsdiffFormat {
public:
    static constexpr uint32_t kDefaultBlockSize = 4096;

    explicit CDsdiffFileRead(uint32_t blockSize = kDefaultBlockSize);
    ~CDsdiffFileRead() override;

    int64_t ReadData(int byteCount) override;

    int OpenPostProc() override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sDsdiffID; }
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override;
    uint32_t GetAttachedPictureSize() const override { return m_pictureSize; }
    uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size) override;
    uint32_t GetLyricsSize() const override { return m_lyricsSize; }
    uint32_t ReadLyrics(wchar_t* buffer, uint32_t size) override;

    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    int64_t SetCurSamplePosition(int64_t position) override;

    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override;
    using CAudioPlayerInput::ReadAudioData;
    bool AudioDataReadErrorOccured() const override { return m_readError; }
    // Whether the file ends before its sound chunk does (only what is there is read).
    bool IsDataCutOff() const { return m_dataCutOff; }
    std::vector<uint64_t> GetMarkers() const override { return m_markers; }

    // Reads comment `index` of the COMT chunk: its fixed part into the header and at most
    // size - 1 bytes of its text, terminated, into the buffer. Returns the bytes of text
    // read; 0 (header and buffer cleared) when there is no such comment.
    uint32_t ReadComment(DsdiffCommentHeader* header, char* buffer, uint32_t size, uint16_t index);

    uint32_t GetBlockSize() const { return m_blockSize; }

private:
    void ResetState();
    int ReadPropertyChunk();
    void ReadTag();
    void ReadDiinText(const char* id, MetadataTag::MetadataText field);
    void ReadCommentDate();
    void BuildMarkers();
    // Moves to the start of comment `index`; false when it does not lie inside the chunk.
    bool SeekToComment(uint16_t index);
    bool ReadCommentHeaderHere(DsdiffCommentHeader& header);
    // Offset of the "ID3 " chunk's tag, 0 when there is none.
    int64_t FindID3TagOffset();
    bool DirectReading() const { return m_blockSize == 0 && m_numChannels == 1; }
    void EmptyBuffer();

    uint32_t m_blockSize;
    std::vector<uint8_t> m_buffer;  // file bytes, interleaved as in the file
    uint32_t m_validBytes = 0;
    uint32_t m_readPosition = 0;
    int64_t m_formStart = 0;
    uint32_t m_pictureSize = 0;
    uint32_t m_lyricsSize = 0;
    int64_t m_diinStart = 0;
    int64_t m_diinEnd = 0;
    int64_t m_firstComment = 0;
    int64_t m_comtEnd = 0;
    uint16_t m_numComments = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    int64_t m_filePosition = 0;  // next sample byte to read
    bool m_dataCutOff = false;    // the file ends before the sound chunk's end
    std::vector<uint64_t> m_markers;
    bool m_readError = false;
};
