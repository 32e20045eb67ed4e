#pragma once
#include <cstdint>

#include "AudioFileFormatID.h"

// In-memory image of the canonical 44-byte WAV header (RIFF header, format chunk and the
// data chunk's header), shared by the WAV and BWF readers and writers. The fields keep
// the file's order and widths; they are read and written field by field through the
// file entity's byte-order operations, never by copying the structure.
class CWavFormat {
public:
    static constexpr const char* m_sWavID = CAudioFileFormatID::m_sWavID;
    static constexpr const char* m_sBwfID = CAudioFileFormatID::m_sBwfID;

    // Format tags of the format chunk.
    static constexpr uint16_t kFormatTagPcm = 1;
    static constexpr uint16_t kFormatTagFloat = 3;
    static constexpr uint16_t kFormatTagExtensible = 0xFFFE;
    static constexpr uint32_t kFormatChunkBodySize = 16;
    // RIFF header, format chunk and data chunk header.
    static constexpr uint32_t kCanonicalHeaderSize = 44;

    // One entry of a "cue " chunk, six 32-bit values in file order (24 bytes).
    struct CuePointData {
        uint32_t dwIdentifier = 0;
        uint32_t dwPosition = 0;
        char fccChunk[4] = {};
        uint32_t dwChunkStart = 0;
        uint32_t dwBlockStart = 0;
        uint32_t dwSampleOffset = 0;
    };
    static constexpr int kCuePointDataSize = 24;

    CWavFormat();
    virtual ~CWavFormat() = default;
    CWavFormat(const CWavFormat&) = default;
    CWavFormat& operator=(const CWavFormat&) = default;

    // Back to a 16-bit stereo 44.1 kHz integer header with an empty data chunk.
    void Initialize();
    // Each setter recomputes the fields that derive from it.
    void SetSampleRate(uint32_t rate);
    void SetBitsPerSample(uint16_t bits);
    void SetNumChannels(uint16_t channels);
    // Whole frames of the data chunk (0 when the block align is 0).
    uint32_t GetNumSamples() const;
    uint32_t CalcAvgBytesPerSec() const;
    uint16_t CalcBlockAlign() const;

    // The header fields, in file order.
    char m_riffChunkID[4];
    uint32_t m_riffChunkSize;
    char m_formType[4];
    char m_fmtChunkID[4];
    uint32_t m_fmtChunkSize;
    uint16_t m_formatTag;
    uint16_t m_numChannels;
    uint32_t m_sampleRate;
    uint32_t m_avgBytesPerSec;
    uint16_t m_blockAlign;
    uint16_t m_bitsPerSample;
    char m_dataChunkID[4];
    uint32_t m_dataChunkSize;
};
