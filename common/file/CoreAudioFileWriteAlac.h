#pragma once
#include <cstdint>
#include <vector>

#include "AudioFileFormatID.h"
#include "CoreAudioFileWriteBase.h"

// Writes Apple Lossless in MPEG-4 audio files (".m4a"); the option is not used. The
// source depth travels in the format flags. The encoder keeps at most 24 bits, so a
// 32-bit file is refused at open (2) rather than written with its low bits lost.
class CCoreAudioFileWriteAlac : public CCoreAudioFileWriteBase {
public:
    static constexpr const char* m_sAlacID = CAudioFileFormatID::m_sAlacID;

    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    static std::vector<uint32_t> GetPossibleQualityOptions();

    const char* GetFormatUniqueID() const override { return m_sAlacID; }
    // The source depth code: 16 bits 1, 20 bits 2, 24 bits 3, 32 bits 4, any other 0.
    platform::AudioFormatFlags GetFormatFlags(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                                              int option) const override;
    platform::AudioFormatID GetFormatID() const override { return platform::kAudioFormatAppleLossless; }
    platform::AudioFileTypeID GetFileType() const override { return platform::kAudioFileM4AType; }
};
