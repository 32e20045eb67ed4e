#pragma once
#include <cstdint>
#include <vector>

#include "AudioFileFormatID.h"
#include "CoreAudioFileWriteBase.h"

// Writes AAC in MPEG-4 audio files (".m4a"). The writer's option is the encoder's bit
// rate in bits per second; 0 asks for kDefaultBitRate. A rate the encoder refuses leaves
// the encoder's own choice.
class CCoreAudioFileWriteAac : public CCoreAudioFileWriteBase {
public:
    static constexpr const char* m_sAacID = CAudioFileFormatID::m_sAacID;
    static constexpr uint32_t kDefaultBitRate = 128000;

    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    // The bit rates offered for the channel count; empty for counts other than 1 and 2.
    static std::vector<uint32_t> GetPossibleQualityOptions(uint16_t numChannels);

    const char* GetFormatUniqueID() const override { return m_sAacID; }
    platform::AudioFormatID GetFormatID() const override { return platform::kAudioFormatMPEG4AAC; }
    platform::AudioFileTypeID GetFileType() const override { return platform::kAudioFileM4AType; }
    bool SetQualityOption(int option) override;
};
