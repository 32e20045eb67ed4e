#pragma once
#include <cstdint>

// The AIFF header record as the writer keeps it: the fields of the FORM header, the COMM
// chunk and the SSND chunk header, in file order. The sample rate is held as the 80-bit
// IEEE 754 extended number that AIFF stores.
class CAiffFormatWrite {
public:
    static constexpr const char* m_sAiffID = "AIFF";
    // FORM header (12) + COMM chunk (8 + 18) + SSND header with offset and block size (16).
    static constexpr uint32_t kHeaderSize = 54;
    static constexpr uint32_t kCommChunkSize = 18;

    CAiffFormatWrite();
    virtual ~CAiffFormatWrite() = default;

    // Defaults: "FORM", 46, "AIFF", "COMM", 18, 2 channels, 0 frames, 16 bits, 44100 Hz,
    // "SSND", 8, offset 0, block size 0.
    void Initialize();
    // Stores the rate as an extended number and returns the rate decoded back from it.
    uint32_t SetSampleRate(uint32_t rate);
    uint32_t GetSampleRate() const { return DecodeExtended(m_sampleRate); }
    // Bytes per sample frame.
    uint32_t GetBlockAlign() const { return static_cast<uint32_t>(m_bitsPerSample / 8) * m_numChannels; }

    // Any 32-bit rate as an 80-bit extended number, big-endian: sign and 15-bit exponent
    // (bias 16383), then the 64-bit mantissa with its explicit integer bit. 0 is ten zero
    // bytes. The common rates come out as 40 0E AC 44 (44100) ... 40 11 BB 80 (384000),
    // followed by six zero bytes.
    static void EncodeExtended(uint32_t rate, uint8_t bytes[10]);
    // The integer part of a stored extended number; 0 for negative numbers, numbers below
    // 1, infinities, NaNs and numbers of 2^32 or more.
    static uint32_t DecodeExtended(const uint8_t bytes[10]);

    char m_formID[4];
    uint32_t m_formSize;
    char m_formType[4];
    char m_commID[4];
    uint32_t m_commSize;
    uint16_t m_numChannels;
    uint32_t m_numSampleFrames;
    uint16_t m_bitsPerSample;
    uint8_t m_sampleRate[10];
    char m_ssndID[4];
    uint32_t m_ssndSize;
    uint32_t m_ssndOffset;
    uint32_t m_ssndBlockSize;
};
