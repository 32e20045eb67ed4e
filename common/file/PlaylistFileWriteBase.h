#pragma once
#include <string>

#include "BinaryFile64.h"
#include "Playlist.h"
#include "TemporaryOutputFile.h"

// Base of a writer of a file that describes songs: the caller fills the playlist, and the
// concrete writer writes it out in CloseFile. The file is written under a temporary name
// beside the final path and takes that path only once it is complete, so an existing file
// is never lost to a write that fails half-way.
class CPlaylistFileWriteBase : private CBinaryFile64 {
public:
    CPlaylistFileWriteBase();
    ~CPlaylistFileWriteBase() override;

    // 0 when the file could be created.
    virtual int OpenFile(const std::wstring& path) = 0;
    virtual void CloseFile() = 0;
    virtual const char* GetFormatUniqueID() const = 0;

    CPlaylist* GetPlaylistPtr() { return &m_playlist; }

protected:
    // The file's operations for the concrete writer.
    CBinaryFile64& File() { return *this; }
    // Opens a new temporary file beside path; false when none can be created there.
    bool OpenOutputFile(const std::wstring& path);
    // Closes the file. With keep, and when every write of the file succeeded (the entity
    // remembers a short write), the file takes its final name (true); otherwise the
    // temporary file is removed (false).
    bool FinishOutputFile(bool keep);

    CPlaylist m_playlist;

private:
    CTemporaryOutputFile m_output;
};
