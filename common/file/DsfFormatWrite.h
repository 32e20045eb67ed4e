#pragma once
#include <cstdint>

#include "AudioFileFormatID.h"

// The 92-byte DSF header as the writer fills it in: one member per field, in file order
// and with the file's widths (all little-endian on disk). The writer keeps its own copy
// of the reader's header record so that the two sides can evolve apart; both describe the
// same layout.
class CDsfFormatWrite {
public:
    static constexpr const char* m_sDsfID = CAudioFileFormatID::m_sDsfID;
    static constexpr uint32_t kHeaderSize = 92;
    static constexpr uint32_t kBlockSizePerChannel = 4096;

    CDsfFormatWrite();
    virtual ~CDsfFormatWrite() = default;

    // Restores the defaults of a stereo 2822400 Hz file without samples or tag.
    void Initialize();
    // Channel number and the channel type that belongs to it.
    void SetNumChannels(uint32_t numChannels);

    char m_dsdChunkID[4];
    uint64_t m_dsdChunkSize;
    uint64_t m_totalFileSize;
    uint64_t m_metadataOffset;
    char m_fmtChunkID[4];
    uint64_t m_fmtChunkSize;
    uint32_t m_formatVersion;
    uint32_t m_formatID;
    uint32_t m_channelType;
    uint32_t m_channelNum;
    uint32_t m_samplingFrequency;
    uint32_t m_bitsPerSample;
    uint64_t m_sampleCount;
    uint32_t m_blockSizePerChannel;
    uint32_t m_reserved;
    char m_dataChunkID[4];
    uint64_t m_dataChunkSize;
};
