#pragma once
#include <cstdint>
#include <vector>

#include "DsdFileReadBase.h"
#include "DsfFormat.h"

// Sample source of DSF files. The samples lie in block sets of one 4096-byte block per
// channel, each byte holding its earliest sample in the least significant bit; the reader
// reads several whole block sets at a time (one read of at least 64 KiB) and bit-reverses the bytes into the in-memory order (earliest
// sample in the most significant bit). An ID3v2 tag at the header's metadata offset gives the
// texts, the front-cover picture and the lyrics. The reader has no markers.
//
// Header values are checked before they size or position anything: at most
// dsd_float_read::kMaxChannels channels (more is refused with 3), and the data never reaches
// further than the block set in which the file really ends, so a damaged or hostile header
// cannot cause a huge allocation or counts beyond the file. A cut-off file reads what every
// channel still has, then silence with the read-error flag set.
class CDsfFileRead : public CDsdFileReadBase, public CDsfFormat {
public:
    CDsfFileRead();
    ~CDsfFileRead() override;

    int64_t ReadData(int byteCount) override;

    int OpenPostProc() override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sDsfID; }
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override;
    uint32_t GetAttachedPictureSize() const override;
    uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size) override;
    uint32_t GetLyricsSize() const override { return m_lyricsSize; }
    uint32_t ReadLyrics(wchar_t* buffer, uint32_t size) override;

    uint16_t GetBitsPerSample() const override { return static_cast<uint16_t>(m_bitsPerSample); }
    uint32_t GetSampleRate() const override { return m_samplingFrequency; }
    uint16_t GetNumChannels() const override { return static_cast<uint16_t>(m_channelNum); }
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    int64_t SetCurSamplePosition(int64_t position) override;

    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override;
    using CAudioPlayerInput::ReadAudioData;
    bool AudioDataReadErrorOccured() const override { return m_readError; }

private:
    void ResetState();
    void ReadTag();
    // Sets the range of samples [start, stop) to read, both cut to the samples the file
    // holds (the header's count, never beyond the data); an empty range means all of them.
    void SetRange(int64_t start, int64_t stop);
    // Bytes per block set (one block per channel).
    int64_t BlockSetBytes() const { return static_cast<int64_t>(m_channelNum) * kBlockSizePerChannel; }
    // File offset of the block set that holds byte `byteInChannel` of each channel,
    // counted from `base`.
    int64_t BlockSetOffset(int64_t base, int64_t byteInChannel) const;
    // Samples the data holds (the last partial block set counted by its valid bytes).
    int64_t DataSampleCount() const;
    // Makes the block set at m_nextSetPos the buffered one, reading the next piece when the
    // set is not in the current one; false when nothing could be loaded.
    bool LoadBlockSet();
    void EmptyBuffer();

    std::vector<uint8_t> m_blockBuffer;  // a piece of whole block sets as in the file
    int64_t m_pieceStart = 0;            // file offset of the piece in m_blockBuffer
    uint32_t m_pieceBytes = 0;           // bytes of the piece that arrived
    size_t m_setOffset = 0;              // the buffered block set's offset in the piece
    uint32_t m_validBytes = 0;           // valid bytes of each channel's buffered block
    uint32_t m_readPosition = 0;         // read position in the buffered blocks
    uint32_t m_startOffset = 0;          // byte of the range's first sample within its block
    uint32_t m_pendingSkip = 0;          // byte at which reading resumes in the next block loaded
    int64_t m_dataStart = 0;             // first sample byte
    int64_t m_dataEnd = 0;               // end of the last complete block set
    int64_t m_rangeStart = 0;            // block set holding the range's first sample
    int64_t m_rangeEnd = 0;              // block set holding the range's end
    uint32_t m_lastBlockBytes = 0;       // valid bytes per channel in the block set at range end
    uint32_t m_dataLastBlockBytes = 0;   // the same for the whole data
    int64_t m_bufferSetPos = 0;          // block set held in the buffer (when m_validBytes > 0)
    int64_t m_nextSetPos = 0;            // block set loaded next
    uint32_t m_pictureSize = 0;
    uint32_t m_lyricsSize = 0;
    bool m_dataCutOff = false;           // the file ends before the data chunk says it does
    bool m_readError = false;
};
