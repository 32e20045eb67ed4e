#pragma once
#include <cstdint>
#include <vector>

#include "MetadataTag.h"

// The interface of everything that delivers samples: file readers, the CD reader,
// multi-file songs, converters. Buffers are one pointer per channel (a null channel
// pointer skips that channel): 32-bit integers left-justified, floats of full scale
// +-1.0, or DSD bytes of eight 1-bit samples, the earliest in the most significant bit.
// PCM counts are per channel; DSD counts and offsets are in 1-bit samples.
class CAudioPlayerInput {
public:
    // The empty marker list of sources without markers.
    static const std::vector<uint64_t> m_nullMarker;

    CAudioPlayerInput() = default;
    virtual ~CAudioPlayerInput() = default;

    virtual uint32_t GetSampleRate() const = 0;
    virtual uint16_t GetBitsPerSample() const = 0;
    virtual uint16_t GetNumChannels() const = 0;
    // rate x bits x channels, as a 32-bit product.
    virtual uint32_t GetBitRate() const;
    virtual bool IsLossless() const { return true; }
    virtual bool IsCompressed() const { return false; }
    virtual bool IsVBR() const { return false; }
    virtual bool IsFloatingPoint() const { return false; }
    virtual int64_t GetNumSamples() const = 0;
    // Samples still to read; never negative, also when positioned past the end.
    virtual int64_t GetNumSamplesLeft() const;
    virtual int64_t GetCurSamplePosition() const = 0;
    // Returns the new position.
    virtual int64_t SetCurSamplePosition(int64_t position) = 0;
    // 0 when the rate is 0.
    virtual double GetTotalTimeSecond() const;
    virtual void GetTotalTime(int& hours, int& minutes, float& seconds) const;
    // 0 when the total time is not above 0.
    virtual double GetCurPositionPercent() const;
    virtual double GetCurTimeSecond() const;
    virtual void GetCurTime(int& hours, int& minutes, float& seconds) const;
    // Moves to percent x 0.01 x GetNumSamples (truncated); returns GetCurPositionPercent.
    virtual double SetCurPositionPercent(double percent);
    // Moves to rate x seconds (truncated); returns GetCurTimeSecond.
    virtual double SetCurTimeSecond(double seconds);
    virtual bool SetCurTrackIndex(int index);
    virtual int GetCurTrackIndex() const { return 0; }
    virtual int GetNumTrack() const { return 1; }
    virtual bool IncrementCurTrackIndex() { return false; }
    virtual double GetTrackTotalTimeSecond(int track) const;
    virtual double SetTrackCurTimeSecond(int track, double seconds);
    // Each read delivers up to count samples per channel from the current position into
    // the channels starting at offset and returns the count delivered. The defaults
    // deliver nothing: they fill the asked range with silence and return 0.
    virtual uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset);
    virtual uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset);
    // count and offset in 1-bit samples (multiples of 8); silence is the byte 0x96.
    virtual uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset);
    // Marker positions in samples from the start of the source.
    virtual std::vector<uint64_t> GetMarkers() const { return m_nullMarker; }
    virtual MetadataTag* GetMetadataTagPtr() { return &m_metadataTag; }
    virtual bool AudioDataReadErrorOccured() const { return false; }
    virtual bool IsProcessingInternally() const { return false; }
    virtual void GiveInternalProcessPriority() {}
    virtual double GetInternalProcessPercent() const { return 0.0; }
    virtual bool IsOnSlowDrive() const { return false; }
    virtual double GetPlayerMinBufferSizeSecond() const { return 0.0; }
    virtual void Reload() {}
    virtual bool NeedsReloadWhenAudioDeviceSampleRateChanged() const { return false; }

    // Set before opening: the file readers then read no tags, markers or pictures.
    bool m_skipMetaData = false;

protected:
    // Converts a computed sample position to an integer without undefined behaviour:
    // truncated toward zero, NaN as 0, clamped to the 64-bit range.
    static int64_t TruncateToSample(double value);

    MetadataTag m_metadataTag;
};
