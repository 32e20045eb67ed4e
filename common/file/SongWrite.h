#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioRecorderOutput.h"
#include "ChannelGroupWrite.h"

// A whole song written through one sink: a sequence of sections, each a channel group
// (CChannelGroupWrite), a new one started whenever the first file of the current one has
// grown past the size limit. A song that never reaches the limit ends as B + E (or its
// ".trk" files); one cut into sections ends as B.001 + E, B.002 + E … (each possibly with
// ".trk" files). The files of a section are written under the names without number and
// take their numbered names when the section is closed.
//
// Every call between OpenAudioFile, EjectAllFiles, OpenNewSection and CloseCurrentSection
// goes through the virtual table, so that a subclass sees every section opened and closed.
// A write, close, rename or delete that fails is remembered (HasFileError) until the next
// OpenAudioFile, and EjectAllFiles reports it, so that a song is never reported written
// when one of its files is missing, damaged or misnamed.
class CSongWrite : public CAudioRecorderOutput {
public:
    CSongWrite(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
               uint16_t channelsPerFile, int option);
    ~CSongWrite() override;
    CSongWrite(const CSongWrite&) = delete;
    CSongWrite& operator=(const CSongWrite&) = delete;

    // Below 0: no limit; below 2 MiB: 1 MiB; otherwise the bytes less 1 MiB, which leaves
    // room for the block written after the check and for the file's closing chunks.
    void SetFileSizeLimit(int64_t bytes);
    int64_t GetFileSizeLimit() const { return m_sizeLimit; }

    // Ejects what was open, then opens the first section under base path B (without
    // extension) and extension E (with its dot).
    virtual bool OpenAudioFile(const std::wstring& basePath, const std::wstring& extension);
    // Closes the last section and returns to idle; true when every file of the song was
    // written whole and carries its final name.
    virtual bool EjectAllFiles();
    virtual bool OpenNewSection();
    // Closes the current section under its final names (numbered when more follow or
    // when it is not the first); false without a section or when a file was not completed.
    virtual bool CloseCurrentSection(bool moreSectionsFollow);
    // Abandons the song: the current section's files are dropped and the files of closed
    // sections deleted; files that existed at the paths before stay as they were.
    void RemoveFile() override;
    void SetMetaDataFixed() override;

    bool HasFileError() const { return m_failed; }
    int GetNumSections() const { return m_sectionCount; }
    // Frames written to the sections closed so far.
    uint64_t GetNumSamplesWritten() const { return m_samplesWritten; }
    CChannelGroupWrite* GetCurrentSectionPtr() const { return m_currentSection.get(); }

    uint32_t GetSampleRate() const override;
    uint16_t GetNumChannels() const override;
    uint16_t GetBitsPerSample() const override;
    bool IsFloatingPoint() const override;
    // The frames every file of the current section took; 0 without a section or when the
    // next section cannot be opened.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;

    // B + "." + the section number in three digits.
    static std::wstring SectionBasePath(const std::wstring& basePath, int section);

protected:
    const std::wstring& GetBasePath() const { return m_basePath; }
    const std::wstring& GetExtension() const { return m_extension; }
    const std::string& GetFormatID() const { return m_formatID; }
    // The song's channels and how many go into one file, as constructed.
    uint16_t GetSongChannels() const { return m_numChannels; }
    uint16_t GetChannelsPerFile() const { return m_channelsPerFile; }
    void NoteFailure() { m_failed = true; }

private:
    template <typename Sample>
    uint32_t WriteSection(const Sample* const* channels, uint32_t count);
    // The final names of the current section's files under the given base.
    std::vector<std::wstring> SectionFileNames(const std::wstring& basePath) const;

    std::string m_formatID;
    std::unique_ptr<CChannelGroupWrite> m_currentSection;
    int m_sectionCount = 0;
    std::wstring m_extension;
    uint32_t m_sampleRate;
    uint16_t m_bitsPerSample;
    uint16_t m_numChannels;
    int m_option;
    int64_t m_sizeLimit = -1;
    uint16_t m_channelsPerFile;
    uint64_t m_samplesWritten = 0;
    bool m_metadataFixed = false;
    std::wstring m_basePath;
    // Files of closed sections, under their final names: what RemoveFile deletes.
    std::vector<std::wstring> m_writtenFiles;
    bool m_failed = false;
};
