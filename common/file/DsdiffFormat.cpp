#include "DsdiffFormat.h"

#include <cstdio>
#include <cstring>

namespace {
std::string numberedID(int index) {
    char id[16];
    std::snprintf(id, sizeof id, "C%03d", index);
    return std::string(id, 4);
}
}  // namespace

CDsdiffFormat::CDsdiffFormat() { Initialize(); }

void CDsdiffFormat::Initialize() {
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
    m_compressionName = "not compressed";
    m_compressionNameLength = static_cast<uint8_t>(m_compressionName.size());
    std::memcpy(m_dsdID, "DSD ", 4);
    m_dsdSize = 0;
    SetNumChannels(2);
    m_frm8Size = m_fverSize + m_fsSize + m_chnlSize + m_cmprSize + 80;
}

void CDsdiffFormat::UpdatePropSize() { m_propSize = m_fsSize + m_chnlSize + m_cmprSize + 40; }

void CDsdiffFormat::SetNumChannels(uint16_t count) {
    m_numChannels = count;
    m_chnlSize = 2 + 4 * static_cast<uint64_t>(count);
    switch (count) {
    case 2:
        m_channelIDs = "SLFTSRGT";
        break;
    case 3:
        m_channelIDs = "MLFTMRGTC   ";
        break;
    case 4:
        m_channelIDs = "MLFTMRGTLS  RS  ";
        break;
    case 5:
        m_channelIDs = "MLFTMRGTC   LS  RS  ";
        break;
    case 6:
        m_channelIDs = "MLFTMRGTC   LFE LS  RS  ";
        break;
    default:
        m_channelIDs = numberedID(0);
        for (int i = 1; i < count; ++i) m_channelIDs += numberedID(i);
        break;
    }
    UpdatePropSize();
}

int CDsdiffFormat::SetMultipleMonoChIndex(int index, uint16_t count) {
    std::string id = numberedID(index);
    if (count >= 2 && count <= 6) {
        switch (index) {
        case 0:
            id = count == 2 ? "SLFT" : "MLFT";
            break;
        case 1:
            id = count == 2 ? "SRGT" : "MRGT";
            break;
        case 2:
            id = count == 4 ? "LS  " : "C   ";
            break;
        case 3:
            if (count == 6) id = "LFE ";
            else if (count == 5) id = "LS  ";
            else if (count == 4) id = "RS  ";
            break;
        case 4:
            if (count == 6) id = "LS  ";
            else if (count == 5) id = "RS  ";
            break;
        case 5:
            if (count == 6) id = "RS  ";
            break;
        default:
            break;
        }
    }
    m_channelIDs = id;
    return index;
}

std::string CDsdiffFormat::GetChannelID(uint16_t index) const {
    const size_t at = static_cast<size_t>(index) * 4;
    if (at + 4 > m_channelIDs.size()) return std::string();
    return m_channelIDs.substr(at, 4);
}
