#include "AudioFileFormatID.h"

const char* const CAudioFileFormatID::m_sAllIDs[kNumFormatIDs] = {
    m_sWavID, m_sBwfID, m_sAiffID, m_sDsdiffID, m_sDsfID,   m_sWsdID,
    m_sFlacID, m_sAacID, m_sMp3ID, m_sAlacID,   m_sAudioCdID, m_sQRProjID};

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool CAudioFileFormatID::IsSameID(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (;; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
        if (*a == '\0') return true;
    }
}

const char* CAudioFileFormatID::FindID(const char* text) {
    for (const char* id : m_sAllIDs)
        if (IsSameID(id, text)) return id;
    return nullptr;
}
