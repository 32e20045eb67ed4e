#pragma once
#include "AudioFileWriteBase.h"
#include "DsdFloatRead.h"

// Base of the DSD file writers: one bit per sample, fed with packed DSD bytes.
class CDsdFileWriteBase : public CAudioFileWriteBase {
public:
    // The most channels the DSF and DSDIFF readers take: their writers refuse more.
    static constexpr uint16_t kMaxReadableChannels = dsd_float_read::kMaxChannels;

    using CAudioRecorderOutput::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override = 0;
    // The depth of a DSD writer cannot change; always 1.
    virtual int SetBitsPerSample(uint16_t) const { return 1; }
    uint16_t GetBitsPerSample() const override { return 1; }
};
