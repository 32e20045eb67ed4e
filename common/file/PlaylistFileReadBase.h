#pragma once
#include <string>

#include "BinaryFile64.h"
#include "Playlist.h"

// Base of a reader of a file that describes songs (a recorder project, for example): one
// binary file, read privately by the concrete reader, and the playlist that OpenFile fills
// and CloseFile empties.
class CPlaylistFileReadBase : private CBinaryFile64 {
public:
    CPlaylistFileReadBase() : CBinaryFile64(false) {}
    ~CPlaylistFileReadBase() override = default;

    // 0 when the file was read into the playlist.
    virtual int OpenFile(const std::wstring& path) = 0;
    virtual void CloseFile() = 0;
    virtual const char* GetFormatUniqueID() const = 0;

    CPlaylist* GetPlaylistPtr() { return &m_playlist; }

protected:
    // The file's operations for the concrete reader.
    CBinaryFile64& File() { return *this; }

    CPlaylist m_playlist;
};
