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

protected:
    // Writes interleaved frames of frameBytes bytes at dataEnd and moves dataEnd by the whole
    // frames that reached the file: a partial frame left behind would shift every later byte
    // onto the next channel. False, with the position back on dataEnd, after a short write.
    bool WriteFrames(const uint8_t* bytes, uint32_t count, uint32_t frameBytes, int64_t& dataEnd) {
        const uint32_t written = Write(bytes, count);
        dataEnd += written - written % frameBytes;
        if (written == count) return true;
        SeekForWrite(dataEnd);
        return false;
    }
};
