#pragma once
#include <cstdint>

// The header record of AIFF files: the FORM, COMM and SSND headers in file order. Second
// base of the AIFF reader and writer. Integers are big-endian in the file.
class CAiffFormat {
public:
    // The format ID of AIFF and AIFC files.
    static const char* const m_sAiffID;  // "AIFF"
    // Size in bytes of the rate field: an 80-bit extended float.
    static constexpr int kSampleRateBytes = 10;
    // The COMM data of AIFF; AIFC appends the compression type (and its name).
    static constexpr uint32_t kCommonChunkDataSize = 18;
    // FORM header (12) + COMM chunk (8 + 18) + SSND header with offset and block size (16).
    static constexpr uint32_t kHeaderSize = 54;

    CAiffFormat();
    virtual ~CAiffFormat() = default;

    // Returns every field to its default: "FORM", 46, "AIFF", "COMM", 18, 2 channels,
    // 0 frames, 16 bits, 44100 Hz, "SSND", 8, offset 0, block size 0.
    void Initialize();
    // Stores the rate as the 80-bit extended number AIFF keeps and returns the rate as it
    // decodes back.
    uint32_t SetSampleRate(uint32_t rate);
    uint32_t GetSampleRate() const;
    // Bytes per frame: bits per sample / 8 x channels.
    uint32_t GetBlockAlign() const;

    // The ten bytes written for a rate: for the eight PCM rates the table's four leading
    // bytes and six zero bytes; any other rate as its exact extended number (so that a rate
    // outside the table is never stored as zero). False only for rate 0 (ten zero bytes).
    static bool EncodeSampleRate(uint32_t rate, uint8_t* bytes);
    // The integer part of the stored rate; 0 for negative numbers, numbers below 1,
    // infinities, NaNs and numbers of 2^32 or more.
    static uint32_t DecodeSampleRate(const uint8_t* bytes);

    // Any 32-bit value as an 80-bit extended number, big-endian: sign and 15-bit exponent
    // (bias 16383), then the 64-bit mantissa with its explicit integer bit; 0 is ten zero
    // bytes.
    static void EncodeExtended(uint32_t value, uint8_t bytes[10]);
    // The integer part of an extended number, with the limits of DecodeSampleRate.
    static uint32_t DecodeExtended(const uint8_t bytes[10]);

    char m_formID[4];
    uint32_t m_formSize;
    char m_formType[4];
    char m_commID[4];
    uint32_t m_commSize;
    uint16_t m_numChannels;
    uint32_t m_numSampleFrames;
    uint16_t m_bitsPerSample;
    uint8_t m_sampleRate[kSampleRateBytes];
    char m_ssndID[4];
    uint32_t m_ssndSize;
    uint32_t m_offset;
    uint32_t m_blockSize;
};
