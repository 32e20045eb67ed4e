#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileWriteBase.h"
#include "AudioRecorderOutput.h"

// One stretch of audio written into a set of files that together hold all channels: one
// file (B + E), or files B.trk1 + E, B.trk2 + E … of a given number of channels each, the
// last taking the channels that remain. Each file is written by the writer the factory
// makes for the group's format. The caller's channel buffers are handed on in order: file
// k gets the buffers that follow those of files 0 to k-1.
//
// Closing hands the group's markers and metadata to every writer. Every close, rename and
// delete tells whether it succeeded, so that a file that was not completed under its final
// name is never reported as written.
class CChannelGroupWrite : public CAudioRecorderOutput {
public:
    CChannelGroupWrite(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample, int option);
    ~CChannelGroupWrite() override;
    CChannelGroupWrite(const CChannelGroupWrite&) = delete;
    CChannelGroupWrite& operator=(const CChannelGroupWrite&) = delete;

    // Closes what was open, then opens the files of `totalChannels` channels split into files
    // of `channelsPerFile` (0: all in one file). Files of one channel are told their place
    // among the channels (multiple mono). On failure the files opened so far are removed.
    bool OpenMultipleAudioFiles(const std::wstring& basePath, const std::wstring& extension, uint16_t totalChannels,
                                uint16_t channelsPerFile);
    // Appends one file of `channels` channels; false when the factory cannot open it.
    bool AddAudioFile(const std::wstring& path, uint16_t channels);
    // Closes every file under the name the naming rule gives for the new base; true when
    // every file was completed and now carries that name.
    bool RenameAndEjectMultipleAudioFiles(const std::wstring& basePath, const std::wstring& extension);
    // Closes file k under names[k] (an empty name, or a missing entry, keeps its name).
    bool RenameAndEjectAudioFiles(const std::vector<std::wstring>& names);
    // Closes every file under its name; true when every file was completed.
    bool EjectAllFiles();
    // Abandons every file: a file that existed at a path stays as it was.
    void RemoveFile() override;
    void SetMetaDataFixed() override;

    // Frames written to the first file, and its size in bytes (0 without files).
    int64_t GetCurSamplePosition() const;
    int64_t GetEachFileSize() const;
    unsigned int GetNumFiles() const { return static_cast<unsigned int>(m_writers.size()); }
    CAudioFileWriteBase* GetFilePtr(unsigned int index) const;

    uint32_t GetSampleRate() const override;
    uint16_t GetNumChannels() const override;
    uint16_t GetBitsPerSample() const override;
    bool IsFloatingPoint() const override;
    // Each file takes its buffers and the full count. The result is what every file took
    // (the smallest count), so that a file that failed shows; 0 without files.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;

    // The number of files: total ÷ channels per file rounded up, at least 1 (1 when
    // channels per file is 0).
    static uint16_t GetNumFilesToBeCreated(uint16_t totalChannels, uint16_t channelsPerFile);
    // The channels that file `index` holds: channels per file, the last file the rest.
    static uint16_t GetNumChannelsOfFile(uint16_t totalChannels, uint16_t channelsPerFile, int index);
    // The name of file `index` of `numFiles`: B + E for a single file, else B + ".trk" +
    // (index + 1) + E; empty when the index is outside the files.
    static std::wstring GetFileNameToBeCreated(const std::wstring& basePath, const std::wstring& extension,
                                               int numFiles, int index);
    // Deletes the files the rule names; true when none of them is left.
    static bool RemoveMultipleAudioFiles(const std::wstring& basePath, const std::wstring& extension,
                                         uint16_t totalChannels, uint16_t channelsPerFile);

private:
    // Hands markers and metadata to the writer before its file is closed.
    void PrepareClose(CAudioFileWriteBase* writer);
    template <typename Sample>
    uint32_t WriteAll(const Sample* const* channels, uint32_t count);

    std::vector<std::unique_ptr<CAudioFileWriteBase>> m_writers;
    std::string m_formatID;
    uint32_t m_sampleRate;
    uint16_t m_bitsPerSample;
    int m_option;
    bool m_metadataFixed = false;
};
