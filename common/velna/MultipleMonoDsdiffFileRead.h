#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioPlayerInput.h"
#include "VelnaPlayerInput.h"

class CDsdiffFileRead;

// A take's tracks, one mono DSDIFF file each, read as one N-channel DSD source. Channel i is
// the i-th file opened; every file after the first must have the first one's rate and length,
// except where a file was cut short (it ends before its sound data does): it is read as far as
// it reaches, and the source is as long as its shortest track. Positions follow the first
// track: a seek lands where its reader lands (whole bytes, within the length) and every other
// track is put on the same place.
class MultipleMonoDsdiffFileRead : public CAudioPlayerInput, public VelnaPlayerInput {
public:
    static constexpr uint32_t kEmptySampleRate = 2822400;

    MultipleMonoDsdiffFileRead();
    ~MultipleMonoDsdiffFileRead() override;

    // Adds the track file at path as the next channel with the DC offset level measured when
    // it was recorded. False, keeping the channels opened so far, when the file cannot be
    // opened as DSDIFF, is not mono, or differs from the first track in rate or length;
    // GetLastError then says why, naming the file.
    bool OpenNewChannel(const std::wstring& path, float dcOffsetLevel);
    void CloseAllFiles();
    const std::wstring& GetLastError() const { return m_lastError; }
    // The opened tracks that were cut short, as paths.
    std::vector<std::wstring> GetCutOffTracks() const;

    uint32_t GetSampleRate() const override;
    uint16_t GetBitsPerSample() const override { return 1; }
    uint16_t GetNumChannels() const override { return static_cast<uint16_t>(m_readers.size()); }
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    int64_t SetCurSamplePosition(int64_t position) override;

    // Channel i reads count samples into channels[i] from sample offset `offset` of that
    // array; returns the smallest count any track delivered (each pads the rest with the
    // silence pattern 0x96, or 0.0 for floats). 0 with no track.
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    using CAudioPlayerInput::ReadAudioData;
    // True when a track ended before its sound chunk said it would (a track known to be cut
    // short when it was opened ends where the source does, which is no error).
    bool AudioDataReadErrorOccured() const override;

    // Every track plays only the samples from start to end (clamped to the file).
    virtual void ExtractData(int64_t start, int64_t end);
    // The level given for the channel; throws std::out_of_range beyond the channels.
    float GetDcOffsetLevel(uint16_t channel) const override;
    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override;

private:
    template <typename T>
    uint32_t ReadAll(T** channels, uint32_t count, uint32_t offset);

    std::vector<std::unique_ptr<CDsdiffFileRead>> m_readers;
    std::vector<std::wstring> m_paths;
    std::vector<float> m_dcOffsets;
    std::wstring m_lastError;
};
