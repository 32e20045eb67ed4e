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

    CAiffFormat();
    virtual ~CAiffFormat() = default;

    // Returns every field to its default: "FORM", 46, "AIFF", "COMM", 18, 2 channels,
    // 0 frames, 16 bits, 44100 Hz, "SSND", 8, offset 0, block size 0.
    void Initialize();
    // Sets the rate bytes for one of the eight PCM rates (any other rate clears all ten
    // bytes) and returns the rate as it decodes back.
    uint32_t SetSampleRate(uint32_t rate);
    uint32_t GetSampleRate() const;
    // Bytes per frame: bits per sample / 8 x channels.
    uint32_t GetBlockAlign() const;

    // The ten bytes written for a rate: the table's four leading bytes and six zero bytes;
    // all ten zero for a rate outside the table. Returns false for such a rate.
    static bool EncodeSampleRate(uint32_t rate, uint8_t* bytes);
    // The rate of ten bytes: with a first byte 0x40 and an exponent byte e of at most 28,
    // the big-endian 32-bit value of bytes 2 to 5 shifted right by 30 - e (fractions
    // dropped); anything else is 0.
    static uint32_t DecodeSampleRate(const uint8_t* bytes);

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
