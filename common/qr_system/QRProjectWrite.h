#pragma once
#include <cstdint>
#include <string>

#include "QRProjectFile.h"
#include "file/SongWrite.h"

// A song exported in the project layout of the maker's QR recorders: for an output folder
// F and a project name P, the folder F/P holds the project file P.prj and the audio, S + E
// or, when the song is cut at the size limit, S.001 + E, S.002 + E …, where S is the start
// of P and E the format's extension. Each finished piece becomes one section of the song
// that the project file lists; ejecting writes the project file.
//
// P is cleaned of the letters file names must not hold, so that the project stays inside
// F, and S is cut so that every piece's name fits the 20 bytes the project file has for it.
// The project file holds at most 99 pieces: a song that would need a 100th stops writing.
class CQRProjectWrite : public CSongWrite {
public:
    // The project file names at most 12 characters of P for its pieces.
    static constexpr size_t kShortNameCharacters = 12;

    CQRProjectWrite(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                    uint16_t channelsPerFile, int option);
    ~CQRProjectWrite() override;

    // Creates F/P (an existing folder is used), opens the first piece and the project file.
    // False for a name that is empty (or only ".", "..") once cleaned, for channels spread
    // over several files per piece (the project names one file per piece), or when a file
    // cannot be created; nothing opened is left behind.
    bool OpenProject(const std::wstring& outputFolder, const std::wstring& projectName);

    bool OpenAudioFile(const std::wstring& basePath, const std::wstring& extension) override;
    // Finishes the audio and writes the project file; true when both are complete.
    bool EjectAllFiles() override;
    bool OpenNewSection() override;
    bool CloseCurrentSection(bool moreSectionsFollow) override;
    // Discards the audio and the project file, and the project folder when it is empty.
    void RemoveFile() override;

    const std::wstring& GetShortName() const { return m_shortName; }
    const std::wstring& GetProjectFolder() const { return m_projectFolder; }
    const std::wstring& GetProjectFilePath() const { return m_projectFilePath; }

    // S for a cleaned project name and an extension: at most 12 characters of the name,
    // and no more UTF-8 bytes than let S + ".%03d" + extension fit a project-file name.
    static std::wstring MakeShortName(const std::wstring& projectName, const std::wstring& extension);

private:
    void ClearProject();

    CQRProjectFileWrite m_projectFile;
    std::wstring m_shortName;
    std::wstring m_projectFolder;
    std::wstring m_projectFilePath;
};
