#include "DsdiffFormatWrite.h"

#include <cstdio>
#include <cstring>

namespace {

// "C%03d", cut to the 4 characters of a channel ID (indexes from 1000 on share IDs).
std::string numberedID(int index) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "C%03d", index);
    std::string id(buf);
    id.resize(4, ' ');
    return id;
}

}  // namespace

CDsdiffFormatWrite::CDsdiffFormatWrite() { Initialize(); }

void CDsdiffFormatWrite::Initialize() {
    std::memcpy(m_frm8ID, "FRM8", 4);
    std::memcpy(m_formType, "DSD ", 4);
    std::memcpy(m_fverID, "FVER", 4);
    m_fverSize = 4;
    m_version = 0x01040000;
    std::memcpy(m_propID, "PROP", 4);
    std::memcpy(m_propType, "SND ", 4);
    std::memcpy(m_fsID, "FS  ", 4);
    m_fsSize = 4;
    m_sampleRate = 2822400;
    std::memcpy(m_chnlID, "CHNL", 4);
    std::memcpy(m_cmprID, "CMPR", 4);
    m_cmprSize = 20;
    std::memcpy(m_compressionType, "DSD ", 4);
    m_compressionNameLength = 14;
    std::memcpy(m_compressionName, "not compressed", 14);
    std::memcpy(m_dsdID, "DSD ", 4);
    m_dsdSize = 0;
    SetNumChannels(2);
}

void CDsdiffFormatWrite::RecomputeSizes() {
    m_chnlSize = 2 + 4ull * m_numChannels;
    m_propSize = m_fsSize + m_chnlSize + m_cmprSize + 40;
    m_frm8Size = m_fverSize + m_fsSize + m_chnlSize + m_cmprSize + 80;
}

void CDsdiffFormatWrite::SetNumChannels(uint16_t numChannels) {
    static const char* const kLayouts[7] = {
        nullptr,
        nullptr,
        "SLFTSRGT",
        "MLFTMRGTC   ",
        "MLFTMRGTLS  RS  ",
        "MLFTMRGTC   LS  RS  ",
        "MLFTMRGTC   LFE LS  RS  ",
    };
    m_numChannels = numChannels;
    if (numChannels >= 2 && numChannels <= 6) {
        m_channelIDs = kLayouts[numChannels];
    } else {
        // Numbered IDs; a count of 0 still names one channel, as the layout needs one.
        m_channelIDs = numberedID(0);
        for (int i = 1; i < numChannels; ++i) m_channelIDs += numberedID(i);
    }
    m_channelIDs.resize(4ull * (numChannels == 0 ? 1 : numChannels), ' ');
    RecomputeSizes();
}

int CDsdiffFormatWrite::SetMultipleMonoChIndex(int index, uint16_t numChannels) {
    std::string id = numberedID(index);
    if (numChannels >= 2 && numChannels <= 6) {
        const int n = numChannels;
        switch (index) {
            case 0:
                id = n == 2 ? "SLFT" : "MLFT";
                break;
            case 1:
                id = n == 2 ? "SRGT" : "MRGT";
                break;
            case 2:
                id = n == 4 ? "LS  " : "C   ";
                break;
            case 3:
                if (n == 6) id = "LFE ";
                else if (n == 5) id = "LS  ";
                else if (n == 4) id = "RS  ";
                break;
            case 4:
                if (n == 6) id = "LS  ";
                else if (n == 5) id = "RS  ";
                break;
            case 5:
                if (n == 6) id = "RS  ";
                break;
            default:
                break;
        }
    }
    m_channelIDs = id;
    return index;
}
