#pragma once
#include <cstdint>
#include <vector>

#include "MetadataTag.h"

// The interface of everything that accepts samples: file writers, multi-file song
// writers, disc burners, peak detectors. Buffers are one pointer per channel, as for
// CAudioPlayerInput; DSD counts are in 1-bit samples. Markers and metadata are handed
// over before the sink is closed; writers put them into the file at close.
class CAudioRecorderOutput {
public:
    CAudioRecorderOutput() = default;
    virtual ~CAudioRecorderOutput() = default;

    // Completes the sink and deletes what it wrote.
    virtual void RemoveFile() = 0;
    virtual uint32_t GetSampleRate() const = 0;
    virtual uint16_t GetNumChannels() const = 0;
    virtual uint16_t GetBitsPerSample() const = 0;
    virtual bool IsFloatingPoint() const { return false; }
    virtual bool CanDoGapless() const { return true; }
    // Each write returns the samples per channel accepted; the defaults accept none.
    virtual uint32_t WriteAudioData(const float* const* channels, uint32_t count);
    virtual uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count);
    virtual uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count);
    // Replaces the marker list (sample positions) by a copy.
    virtual void SetMarkers(const std::vector<uint64_t>& markers);
    virtual MetadataTag* GetMetadataTagPtr() { return &m_metadataTag; }
    // Lets a multi-file song writer finish its metadata; nothing here.
    virtual void SetMetaDataFixed() {}

protected:
    std::vector<uint64_t> m_markers;
    MetadataTag m_metadataTag;
};
