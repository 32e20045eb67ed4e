#pragma once
// The ".prj" project file of the maker's QR hardware recorders as one song: its audio files
// lie in the project file's folder, one series of files (played as consecutive sections) or
// one series per track (one section whose tracks sound together).
#include <string>

#include "file/PlaylistFileReadBase.h"
#include "file/PlaylistFileWriteBase.h"

namespace QRPROJECT {
struct SSongParam;
}

// Reads a project file into a playlist of one song named after the file.
class CQRProjectFileRead : public CPlaylistFileReadBase {
public:
    static const char* const m_sQRProjectID;  // "QR_PROJ"

    CQRProjectFileRead() = default;
    ~CQRProjectFileRead() override;

    // 0 on success; 2 when the file cannot be opened; 4 when it is shorter than the record,
    // its parameters are refused, an index or count lies outside the record's tables, or a
    // file name in use is empty, "." or "..", or holds a folder separator (a project only
    // names files in its own folder).
    int OpenFile(const std::wstring& path) override;
    // Empties the playlist.
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sQRProjectID; }
};

// Writes song 0 of the playlist as a project file: the first piece of every section is one
// file of the series, the song's markers are the marks. The file appears at its path only
// when it was written whole.
class CQRProjectFileWrite : public CPlaylistFileWriteBase {
public:
    static const char* const m_sQRProjectID;  // "QR_PROJ"

    CQRProjectFileWrite() = default;
    ~CQRProjectFileWrite() override;

    // Finishes a file still open, then starts the new one: 0, or 2 when it cannot be created.
    int OpenFile(const std::wstring& path) override;
    // Writes the record from song 0 and closes the file. When the song cannot be opened
    // as one stream of files (no song, a file that cannot be read, more sections than
    // the table holds) no file is written; WasWritten tells.
    void CloseFile() override;
    // Closes the file without writing it: nothing appears at the path.
    void DiscardFile();
    // True when the last CloseFile wrote the project file whole.
    bool WasWritten() const { return m_written; }
    const char* GetFormatUniqueID() const override { return m_sQRProjectID; }

    // 0 for "WAV" and "BWF", 1 "MP3", 2 "DSDIFF", 3 "WSD", 4 "DSF", -1 for any other.
    static int GetAudioFormatIndex(const char* formatID);

private:
    // The record of the song, or false when the song cannot be written as a project.
    bool MakeRecord(QRPROJECT::SSongParam* record);

    bool m_open = false;
    bool m_written = false;
};
