#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "BinaryFileWriteBuffer.h"
#include "DsdFileWriteBase.h"
#include "DsdiffFormat.h"

// Sample sink that writes DSDIFF files: a provisional header at open (FRM8, FVER, PROP
// with FS, CHNL and CMPR, and the "DSD " chunk header), interleaved sample data while
// samples arrive, and at close a 0x96 pad byte for odd data, the "COMT", "DIIN" and
// "ID3 " chunks and the header rewritten with the final sizes.
//
// A block size of 0 selects direct writing for mono files: the bytes of the one channel
// go straight to the file without a buffer. A failed or short write is remembered by the
// file entity (HasWriteError) and the file is then not kept (unless SetKeepWrittenOnFailure):
// it is written under a temporary name that replaces the file at the path only when CloseFile
// completed it.
class CDsdiffFileWrite : public CDsdFileWriteBase, public CDsdiffFormat {
public:
    // The "COMT" chunk: count, then comments with time stamp, type, reference and text.
    class CCommentsChunkCreate : public CBinaryFileWriteBuffer {
    public:
        CCommentsChunkCreate() { Clear(); }
        void WriteData(int64_t value, int byteCount) override { WriteDataBigEndian(value, byteCount); }
        // "COMT", size 4, count 0.
        void Clear() override;
        // Appends one comment; false, adding nothing, for an empty text, a text with a
        // character outside printable ASCII, or one that would not fit its fields. A
        // year of 0 writes the whole time stamp as zeros.
        bool AddComment(const std::wstring& text, uint16_t type, uint16_t reference, uint16_t year, uint8_t month,
                        uint8_t day, uint8_t hour, uint8_t minutes);
        uint16_t GetNumComments() const { return m_numComments; }

    private:
        uint16_t m_numComments = 0;
    };

    // The "DIIN" chunk: artist and title texts and markers.
    class CEditedMasterInformationChunkCreate : public CBinaryFileWriteBuffer {
    public:
        CEditedMasterInformationChunkCreate() { Clear(); }
        void WriteData(int64_t value, int byteCount) override { WriteDataBigEndian(value, byteCount); }
        // "DIIN", size 0.
        void Clear() override;
        // Appends a text chunk ("DIAR", "DITI"); false, adding nothing, for an empty text,
        // a text with a character outside printable ASCII, or one too long for the chunk.
        bool CreateTextChunk(const std::wstring& text, const char* chunkID);
        // Appends a "MARK" chunk; false when it would not fit.
        bool SetMarker(uint16_t hours, uint8_t minutes, uint8_t seconds, uint32_t samples, int32_t offset,
                       uint16_t markerType, uint16_t markerChannel, uint16_t trackFlags, const std::string& text);

    private:
        void UpdateSize();
    };

    explicit CDsdiffFileWrite(uint32_t blockSize);
    ~CDsdiffFileWrite() override;

    // Capabilities for the writer factory.
    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    static std::vector<uint32_t> GetPossibleQualityOptions();

    // 0, or 2 when the file cannot be created or its header cannot be written, when
    // there is no channel or more than the readers take (kMaxReadableChannels), when direct writing (block size 0) is asked of more than one
    // channel, or when the block buffer would not fit in memory or its 32-bit fill level.
    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sDsdiffID; }
    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetCurSamplePosition() const override;

    using CDsdFileWriteBase::WriteAudioData;
    // Takes count div 8 bytes from the start of each channel array; returns 8 times the
    // bytes taken (buffered) or written (direct). When a buffer fails to reach the file,
    // only the bytes of this call stored before it count, and later calls take nothing.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;

    // For a mono writer and 0 <= index < numChannels: the channel ID of that place in a
    // recording of numChannels channels, written at close; returns the index, else -1.
    int SetMultipleMonoChIndex(int index, uint16_t numChannels) override;

    uint32_t GetBlockSize() const { return m_blockSize; }

    // After a failed or short write of sound data (a full disk), CloseFile keeps what reached
    // the file instead of removing it: the header already on the disk is rewritten with the
    // sizes of the sound data written, nothing is appended (that would need space the disk
    // may not have), and the file takes its path. HasWriteError still reports the failure. A
    // file without sound data, or whose header cannot be rewritten, is removed as before.
    // Set before OpenFile; it stays until changed.
    void SetKeepWrittenOnFailure(bool keep) { m_keepWrittenOnFailure = keep; }

protected:
    // Writes the header with the sizes of a file that ends at fileEnd (-1: where the file ends).
    void WriteHeader(int64_t fileEnd = -1);
    void WritePropertyChunk(CBinaryFileWriteBuffer& out) const;
    void WriteCommentsChunk();
    void WriteEditedMasterInformationChunk();
    void WriteID3v2Chunk();

private:
    void ResetState();
    void KeepWrittenPart();

    const uint32_t m_blockSize;
    int64_t m_fverOffset = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    std::vector<uint8_t> m_blockBuffer;  // interleaved, channels x block size
    uint32_t m_fillLevel = 0;            // interleaved bytes in the buffer
    bool m_keepWrittenOnFailure = false;
};
