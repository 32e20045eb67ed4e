#pragma once
#include <cstdint>

// The canonical 44-byte WAV header as the writers keep it: the fields in file order with
// the values of a 16-bit stereo 44.1 kHz file after construction and Initialize. The
// derived fields (format tag, bytes per second, block align) follow the rate, depth and
// channel count whenever one of them is set.
class CWavFormatWrite {
public:
    CWavFormatWrite() { Initialize(); }
    virtual ~CWavFormatWrite() = default;

    static const char* const m_sWavID;  // "WAV"
    static const char* const m_sBwfID;  // "BWF"

    static constexpr uint16_t kFormatTagPcm = 1;
    static constexpr uint16_t kFormatTagFloat = 3;
    static constexpr uint32_t kFormatChunkBodySize = 16;
    // RIFF header, format chunk and data chunk header.
    static constexpr uint32_t kCanonicalHeaderSize = 44;

    void Initialize();
    void SetSampleRate(uint32_t rate);
    // Picks integer PCM below 32 bits and IEEE float from 32 bits on.
    void SetBitsPerSample(uint16_t bits);
    void SetNumChannels(uint16_t channels);
    // Data chunk size / block align.
    uint32_t GetNumSamples() const;
    uint32_t CalcAvgBytesPerSec() const;
    uint16_t CalcBlockAlign() const;

protected:
    char m_riffChunkID[4];
    uint32_t m_riffChunkSize;
    char m_formType[4];
    char m_formatChunkID[4];
    uint32_t m_formatChunkSize;
    uint16_t m_formatTag;
    uint16_t m_numChannels;
    uint32_t m_sampleRate;
    uint32_t m_avgBytesPerSec;
    uint16_t m_blockAlign;
    uint16_t m_bitsPerSample;
    char m_dataChunkID[4];
    uint32_t m_dataChunkSize;
};
