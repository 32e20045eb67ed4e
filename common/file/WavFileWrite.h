#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "BinaryFileWriteBuffer.h"
#include "PcmFileWriteBase.h"
#include "WavFormat.h"

// Writes RIFF/WAVE files of 16- or 24-bit integer PCM or 32-bit IEEE float samples. The
// header goes out with placeholder sizes at open and is rewritten with the real sizes at
// close, after the footer: a "cue " chunk of the markers, a LIST/INFO chunk of the
// printable-ASCII texts and an "id3 " chunk (ID3v2.3 with the texts and the front cover).
//
// Every write is checked. After a failed or short write the writer takes no more samples
// (WriteAudioData returns 0) and HasWriteError stays true after CloseFile so that callers
// do not report the file as written. The file is written under a temporary name and
// replaces the file at the path only when CloseFile completed it without a failure. Samples, chunks and pad bytes that would take the RIFF size past its
// 32-bit field are refused rather than described by wrapped sizes.
class CWavFileWrite : public CPcmFileWriteBase, public CWavFormat {
public:
    // An in-memory LIST chunk of form "INFO", built before it goes to the file.
    class CListInfoChunkCreate : public CBinaryFileWriteBuffer {
    public:
        CListInfoChunkCreate() { CListInfoChunkCreate::Clear(); }
        ~CListInfoChunkCreate() override = default;

        void WriteData(int64_t value, int byteCount) override { WriteDataLittleEndian(value, byteCount); }
        // Empties the buffer and writes the head: "LIST", a size of 4, "INFO".
        void Clear() override;
        // Appends a text sub-chunk when the text is not empty and printable ASCII only:
        // the ID, the size (text + 1 zero, + 1 more for an even length) and the padded text.
        void CreateLocalChunk(const char* utf8, const char* id);
        // True when sub-chunks follow the 12-byte head.
        bool HasSubChunks() const { return GetBufFilledSize() > kHeadSize; }

        static constexpr uint32_t kHeadSize = 12;

    private:
        void UpdateListSize();
    };

    CWavFileWrite();
    // Completes an open file.
    ~CWavFileWrite() override;

    // Creates the file (under a temporary name until CloseFile completes it) and writes
    // the provisional header. 0 on success,
    // 2 when the file cannot be created, the header cannot be written, or the parameters
    // cannot be described (depth other than 16, 24 or 32 bits, no channels, a rate of 0,
    // or a frame or byte rate too large for its field). The option is not used.
    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    // Flushes the samples, writes the footer, rewrites the header and closes the file.
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sWavID; }
    int64_t GetCurSamplePosition() const override;

    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    bool IsFloatingPoint() const override { return m_formatTag == kFormatTagFloat; }
    // Both forms convert through the writer's own scratch arrays, never the caller's:
    // floats become left-justified integers for 16 and 24 bits (clamped), integers become
    // floats for a float file. A null channel pointer writes silence for that channel.
    // Returns the frames taken: fewer than count when the size limit is reached, 0 once a
    // write has failed.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    using CAudioRecorderOutput::WriteAudioData;
    // Each returns true when every seek and write succeeded.
    virtual bool WriteHeader();
    virtual bool WriteFooter();

protected:
    bool WriteRiffHeader();
    bool WriteFormatChunk();
    bool WriteDataChunkHeader();
    bool WriteCuePointsChunk();
    bool WriteListInfoChunk();
    // Builds the "id3 " chunk (header included, pad byte excluded) into the buffer; false
    // when the tag holds nothing.
    bool CreateID3v2LocalChunk(const char* id, CBinaryFileWriteBuffer& chunk) const;

    // The largest value the RIFF size field may carry. Tests lower it to reach the limit.
    virtual uint64_t GetMaxRiffSize() const { return 0xFFFFFFFFull; }

    // Writes the whole block at the current position; a short write marks the error.
    bool WriteBlock(const void* data, uint32_t count);
    bool SeekTo(int64_t position);
    void MarkWriteError() { NoteWrite(1, 0); }

    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    // The position after the last chunk written: the file's logical end.
    int64_t m_fileEnd = 0;
    bool m_noID3 = false;

private:
    bool FlushWriteBuffer();
    // Appends a whole chunk (with its pad byte) after the logical end, when it fits.
    bool AppendChunk(const uint8_t* bytes, uint32_t size);
    // Frames of this call that still fit below the size limit.
    uint32_t FramesWithinLimit(uint32_t count) const;
    void ResetState();
    // Points the per-channel scratch pointers of one form at the scratch arrays (null for
    // the caller's null channels).
    void PrepareScratch(const void* const* channels, bool asFloat);

    std::vector<uint8_t> m_writeBuffer;
    uint32_t m_fillCount = 0;
    uint32_t m_framesPerBuffer = 0;
    // Conversion scratch: one block of frames per channel, in either sample form.
    std::vector<int32_t> m_intScratch;
    std::vector<float> m_floatScratch;
    std::vector<int32_t*> m_intPtrs;
    std::vector<float*> m_floatPtrs;
};
