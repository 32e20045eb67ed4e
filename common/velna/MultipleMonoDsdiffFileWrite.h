#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioRecorderOutput.h"

class CDsdiffFileWrite;

// An N-channel DSD stream written as N mono DSDIFF track files, channel i into the i-th file
// opened. Each track file is written under a temporary name beside its path and takes the
// path when CloseAllFiles completes it. A track whose write failed (a full disk) is kept as a
// valid file of the sound data written before the failure; one without any is removed.
// RemoveFile leaves nothing.
class MultipleMonoDsdiffFileWrite : public CAudioRecorderOutput {
public:
    explicit MultipleMonoDsdiffFileWrite(uint32_t sampleRate);
    ~MultipleMonoDsdiffFileWrite() override;

    // Adds a track file at path as the next channel. False, keeping the channels opened so
    // far and leaving no file of this track behind, when it cannot be created; GetLastError
    // then names the path.
    bool OpenNewChannel(const std::wstring& path);
    const std::wstring& GetLastError() const { return m_lastError; }

    // Writer i takes count samples of channels[i]. Returns the smallest count a track file
    // took: less than count means a track could not store all of it (a full disk), and that
    // track takes nothing more.
    using CAudioRecorderOutput::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;

    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return 1; }
    uint16_t GetNumChannels() const override { return static_cast<uint16_t>(m_writers.size()); }

    // Completes every track file, last first. False when any of them could not be kept
    // whole (a write, the completion or the rename failed); a track whose write failed then
    // holds what was written before (or is removed when nothing was), one whose completion
    // or rename failed is not left.
    bool CloseAllFiles();
    // Deletes every track file, last first.
    void RemoveFile() override;

private:
    const uint32_t m_sampleRate;
    std::vector<std::unique_ptr<CDsdiffFileWrite>> m_writers;
    std::wstring m_lastError;
};
