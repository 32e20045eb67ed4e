#pragma once
#include <cstdint>
#include <string>

#include "AudioFileFormatID.h"

// The DSDIFF header as the writer puts it at the start of a file: FRM8 form header,
// FVER, the PROP chunk with FS, CHNL and CMPR, and the header of the "DSD " sound chunk
// (all big-endian on disk). The writer keeps its own copy of the reader's header record
// so that the two sides can evolve apart; both describe the same layout.
class CDsdiffFormatWrite {
public:
    static constexpr const char* m_sDsdiffID = CAudioFileFormatID::m_sDsdiffID;

    CDsdiffFormatWrite();
    virtual ~CDsdiffFormatWrite() = default;

    // Restores the defaults of a stereo 2822400 Hz file without samples.
    void Initialize();
    // Channel count, CHNL size (2 + 4 per channel), the channel IDs of that layout and
    // the PROP size that follows from them.
    void SetNumChannels(uint16_t numChannels);
    // Gives a mono file the channel ID of its place in a recording of numChannels
    // channels; returns the index.
    int SetMultipleMonoChIndex(int index, uint16_t numChannels);

    // Bytes from the start of the file to the first sample.
    uint64_t GetHeaderSize() const { return 16 + (m_fverSize + 12) + (m_propSize + 12) + 12; }

    char m_frm8ID[4];
    uint64_t m_frm8Size;
    char m_formType[4];
    char m_fverID[4];
    uint64_t m_fverSize;
    uint32_t m_version;
    char m_propID[4];
    uint64_t m_propSize;
    char m_propType[4];
    char m_fsID[4];
    uint64_t m_fsSize;
    uint32_t m_sampleRate;
    char m_chnlID[4];
    uint64_t m_chnlSize;
    uint16_t m_numChannels;
    std::string m_channelIDs;  // 4 characters per channel
    char m_cmprID[4];
    uint64_t m_cmprSize;
    char m_compressionType[4];
    uint8_t m_compressionNameLength;
    char m_compressionName[14];
    char m_dsdID[4];
    uint64_t m_dsdSize;

private:
    void RecomputeSizes();
};
