#include "DsfFormat.h"

#include <cstring>

CDsfFormat::CDsfFormat() { Initialize(); }

void CDsfFormat::Initialize() {
    std::memcpy(m_dsdChunkID, "DSD ", 4);
    m_dsdChunkSize = 28;
    m_totalFileSize = kHeaderSize;
    m_metadataOffset = 0;
    std::memcpy(m_fmtChunkID, "fmt ", 4);
    m_fmtChunkSize = 52;
    m_formatVersion = 1;
    m_formatID = 0;
    m_channelType = 2;
    m_channelNum = 2;
    m_samplingFrequency = 2822400;
    m_bitsPerSample = 1;
    m_sampleCount = 0;
    m_blockSizePerChannel = kBlockSizePerChannel;
    m_reserved = 0;
    std::memcpy(m_dataChunkID, "data", 4);
    m_dataChunkSize = 12;
}

uint32_t CDsfFormat::ChannelTypeForCount(uint32_t count) {
    switch (count) {
    case 1:
    case 2:
    case 3:
    case 4:
        return count;
    case 5:
        return 6;
    case 6:
        return 7;
    default:
        return 0;
    }
}

void CDsfFormat::SetNumChannels(uint32_t count) {
    m_channelNum = count;
    m_channelType = ChannelTypeForCount(count);
}
