#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioRecorderOutput.h"
#include "MetadataTag.h"

class CAudioFileWriteBase;

// The export sink: one stream's channels fanned out to several files of one format ("dff",
// "dsf" or "wsd" for DSD), each file taking the next channelsPerFile channels in the order the
// files were opened.
class MultipleAudioRecorderOutput : public CAudioRecorderOutput {
public:
    MultipleAudioRecorderOutput(const char* formatId, uint32_t sampleRate, uint16_t bitsPerSample,
                                uint16_t channelsPerFile, int option);
    ~MultipleAudioRecorderOutput() override;

    // Asks the writer factory for an opened writer of the path; false (and nothing kept) when
    // the factory cannot make one.
    bool OpenNewFile(const std::wstring& path);

    // File k takes the channels after those of files 0 … k-1, and the count file k-1 took
    // (file 0 the count asked for): the result is what every file took, the count asked for
    // when no file is open.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;

    void SetMetadataText(MetadataTag::MetadataText field, const std::string& text, bool trim);
    void SetMetadataTextW(MetadataTag::MetadataText field, const std::wstring& text, bool trim);

    uint16_t GetNumChannels() const override;
    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    bool IsFloatingPoint() const override;
    bool CanDoGapless() const override;
    // Deletes every file, last first.
    void RemoveFile() override;
    // Completes and closes every file, last first. False when any of them could not be kept
    // whole (a write, the completion or the rename failed): that file is then not left.
    bool CloseAllFiles();
    int GetNumFiles() const { return static_cast<int>(m_writers.size()); }

private:
    template <typename T>
    uint32_t WriteAll(const T* const* channels, uint32_t count);

    std::vector<std::unique_ptr<CAudioFileWriteBase>> m_writers;
    std::string m_formatId;
    uint32_t m_sampleRate;
    uint16_t m_bitsPerSample;
    uint16_t m_channelsPerFile;
    int m_option;
};
