#pragma once
#include <cstdint>

#include "AudioFileFormatID.h"

// The 92-byte header of a DSF file: the "DSD ", "fmt " and "data" chunks, one member per
// field in file order and with the file's widths. Shared by the DSF reader and writer; all
// fields are little-endian in the file and are read and written field by field.
class CDsfFormat {
public:
    static constexpr const char* m_sDsfID = CAudioFileFormatID::m_sDsfID;

    // Layout constants of the format.
    static constexpr uint32_t kHeaderSize = 92;
    static constexpr uint32_t kFmtChunkOffset = 28;
    static constexpr uint32_t kDataChunkOffset = 80;
    static constexpr uint32_t kBlockSizePerChannel = 4096;
    static constexpr uint32_t kSamplesPerBlock = kBlockSizePerChannel * 8;

    CDsfFormat();
    virtual ~CDsfFormat() = default;

    // Restores the defaults of a stereo 2.8224 MHz file without data or tag.
    void Initialize();
    // Channel number and the channel type that goes with it (1 to 4 as they are, 5 -> 6,
    // 6 -> 7, any other count -> 0).
    void SetNumChannels(uint32_t count);
    static uint32_t ChannelTypeForCount(uint32_t count);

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
