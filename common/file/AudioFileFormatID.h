#pragma once

// The short texts that name an audio format wherever readers, writers and the export
// settings meet. Every reader and writer reports one of them through GetFormatUniqueID;
// the format header records re-export the ones they own (CWavFormat::m_sWavID ...).
class CAudioFileFormatID {
public:
    static constexpr const char* m_sWavID = "WAV";
    static constexpr const char* m_sBwfID = "BWF";
    static constexpr const char* m_sAiffID = "AIFF";
    static constexpr const char* m_sDsdiffID = "DSDIFF";
    static constexpr const char* m_sDsfID = "DSF";
    static constexpr const char* m_sWsdID = "WSD";
    static constexpr const char* m_sFlacID = "FLAC";
    static constexpr const char* m_sAacID = "AAC";
    static constexpr const char* m_sMp3ID = "MP3";
    static constexpr const char* m_sAlacID = "ALAC";
    static constexpr const char* m_sAudioCdID = "CD";
    static constexpr const char* m_sQRProjID = "QR_PROJ";

    static constexpr int kNumFormatIDs = 12;
    // Every ID above, in this order.
    static const char* const m_sAllIDs[kNumFormatIDs];

    // Format IDs are compared ignoring the letter case of ASCII letters ("wav" names
    // "WAV"); a null text equals nothing.
    static bool IsSameID(const char* a, const char* b);
    // The ID of the list that the text names, in its own spelling, or null.
    static const char* FindID(const char* text);
};
