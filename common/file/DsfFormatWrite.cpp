#include "DsfFormatWrite.h"

#include <cstring>

CDsfFormatWrite::CDsfFormatWrite() { Initialize(); }

void CDsfFormatWrite::Initialize() {
    std::memcpy(m_dsdChunkID, "DSD ", 4);
    m_dsdChunkSize = 28;
    m_totalFileSize = kHeaderSize;
    m_metadataOffset = 0;
    std::memcpy(m_fmtChunkID, "fmt ", 4);
    m_fmtChunkSize = 52;
    m_formatVersion = 1;
    m_formatID = 0;  // DSD raw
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

void CDsfFormatWrite::SetNumChannels(uint32_t numChannels) {
    m_channelNum = numChannels;
    // 1 mono, 2 stereo, 3 three channels, 4 quad, 6 five channels, 7 5.1; 0 is "unknown".
    switch (numChannels) {
        case 1:
        case 2:
        case 3:
        case 4:
            m_channelType = numChannels;
            break;
        case 5:
            m_channelType = 6;
            break;
        case 6:
            m_channelType = 7;
            break;
        default:
            m_channelType = 0;
            break;
    }
}
