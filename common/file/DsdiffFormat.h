#pragma once
#include <cstdint>
#include <string>

#include "AudioFileFormatID.h"

// One comment of a "COMT" chunk: its fixed part (the text follows in the file).
struct DsdiffCommentHeader {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minutes = 0;
    uint16_t commentType = 0;
    uint16_t commentReference = 0;
    uint32_t textLength = 0;
};

// The header chunks of a DSDIFF file as the writer lays them out: FRM8 with form type
// "DSD ", FVER, PROP of type "SND " holding FS, CHNL and CMPR, then the "DSD " sound chunk.
// Shared by the DSDIFF reader and writer; every integer is big-endian in the file.
class CDsdiffFormat {
public:
    static constexpr const char* m_sDsdiffID = CAudioFileFormatID::m_sDsdiffID;

    CDsdiffFormat();
    virtual ~CDsdiffFormat() = default;

    // Restores the defaults of a stereo 2.8224 MHz file without samples.
    void Initialize();
    // Channel count, CHNL size and the standard channel IDs of the count; recomputes the
    // PROP size.
    void SetNumChannels(uint16_t count);
    // Gives a mono file the channel ID of its place `index` in a recording of `count`
    // channels; returns the index.
    int SetMultipleMonoChIndex(int index, uint16_t count);
    // The ID of channel `index` (4 characters; empty when there is no such channel).
    std::string GetChannelID(uint16_t index) const;
    // Bytes from the start of a file laid out as this record (FRM8 header, FVER, PROP and
    // the "DSD " chunk header, in that order) to its first sample.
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
    std::string m_compressionName;
    char m_dsdID[4];
    uint64_t m_dsdSize;

protected:
    void UpdatePropSize();
};
