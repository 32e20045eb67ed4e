#pragma once
#include <cstdint>
#include <vector>

#include "AudioFileFormatID.h"
#include "FlacFormat.h"
#include "JuceAudioFileWriteBase.h"

// Writes FLAC files through the GUI framework's FLAC codec (the option is the codec's
// quality index, which it takes as the FLAC compression level), then puts the tag's
// Vorbis comments and a front-cover picture into the finished file through libFLAC's
// metadata interface.
class CJuceFlacFileWrite : public CJuceAudioFileWriteBase, public CFlacFormat {
public:
    CJuceFlacFileWrite() = default;
    ~CJuceFlacFileWrite() override;

    static std::vector<uint32_t> GetPossibleSampleRates();
    static std::vector<uint16_t> GetPossibleBitsPerSamples();
    static std::vector<uint16_t> GetPossibleNumChannels();
    static std::vector<uint32_t> GetPossibleQualityOptions();

    const char* GetFormatUniqueID() const override { return CAudioFileFormatID::m_sFlacID; }

protected:
    juce::AudioFormat* CreateAudioFormat() override;
    // Appends the Vorbis comments and the picture. A file that libFLAC cannot read keeps
    // the framework's metadata; false only when rewriting the metadata failed.
    bool UpdateMetaData() override;
};
