#pragma once
#include <cstdint>
#include <vector>

#include "AudioRecorderOutput.h"

// The extremes of one channel and where they occurred (sample positions from the start of what
// the sink was given).
struct PeakChannelData {
    float maxValue = 0.0f;
    int64_t maxPosition = 0;
    float minValue = 0.0f;
    int64_t minPosition = 0;
};

// A sample sink that stores nothing: it records, per channel, the largest and the smallest
// value written and where each first occurred. The normalisation detection connects it behind
// an offline converter and reads the peak that a real export would have.
//
// Every channel given to the constructor is tracked (a song's loudest channel may be any of
// them). The records start at zero, so the first maximum must exceed 0 and the first minimum
// lie below 0; comparisons are strict, so a repeated peak keeps its first position.
class CPeakValueDetectVirtualFile : public CAudioRecorderOutput {
public:
    CPeakValueDetectVirtualFile(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels);
    ~CPeakValueDetectVirtualFile() override;

    void RemoveFile() override {}
    void SetMetaDataFixed() override {}
    bool IsFloatingPoint() const override { return false; }
    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    // Analyses count frames; a null channel pointer is passed over. Returns count.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    // Left-justified integers, read at full scale 2^31 = 1.0 (the caller's buffers stay as
    // they are). Returns count.
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    // DSD is not taken here: 0.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;

    // The channel's record; all zero for a channel not below the channel count or a null record.
    virtual void GetPeakData(PeakChannelData* data, uint16_t channel) const;
    // Zeroes the records and the samples written.
    virtual void Reset();

    // The largest absolute value among every channel's maximum and minimum (channels in order,
    // maximum before minimum; a tie goes to the later candidate); 0 without channels.
    float GetAbsPeakValue() const;
    // The position belonging to GetAbsPeakValue.
    int64_t GetAbsPeakPosition() const;
    // Zeroes the records only: positions of new peaks continue from the samples written.
    void ResetPeakData();
    uint64_t GetSamplesWritten() const { return m_samplesWritten; }

protected:
    // The unscaled record of a channel the sink has.
    const PeakChannelData& Record(uint16_t channel) const { return m_peaks[channel]; }
    PeakChannelData& Record(uint16_t channel) { return m_peaks[channel]; }
    void AdvanceSamplesWritten(uint64_t samples) { m_samplesWritten += samples; }

private:
    void AbsPeak(float& value, int64_t& position) const;

    uint32_t m_sampleRate;
    uint16_t m_bitsPerSample;
    uint16_t m_numChannels;
    std::vector<PeakChannelData> m_peaks;
    uint64_t m_samplesWritten = 0;
    // Integer blocks are turned into floats here, a piece at a time.
    std::vector<std::vector<float>> m_scratch;
};
