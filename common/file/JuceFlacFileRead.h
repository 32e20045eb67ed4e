#pragma once
#include <cstdint>

#include "FlacFormat.h"
#include "JuceAudioFileReadBase.h"

// Reader of FLAC files through the GUI framework's FLAC codec (16 or 24 bits, mono or
// stereo). Tags come from the file's Vorbis comments, the picture from its first PICTURE
// block, both read with libFLAC's metadata interface.
class CJuceFlacFileRead : public CJuceAudioFileReadBase, public CFlacFormat {
public:
    CJuceFlacFileRead() = default;
    ~CJuceFlacFileRead() override = default;

    const char* GetFormatUniqueID() const override { return m_sFlacID; }
    // The data of the first PICTURE block (any type). Null buffer: only its size. A buffer
    // smaller than the data receives nothing and the result is 0.
    uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size) override;

protected:
    juce::AudioFormat* CreateAudioFormat() override;
    void SetupMetaData() override;
};
