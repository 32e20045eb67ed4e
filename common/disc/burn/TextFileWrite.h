#pragma once
// Text files written as UTF-8 (no byte-order mark), and the DSD disc's playlist on top.
#include <string>

#include "BinaryFile64.h"

class CTextFileWrite : public CBinaryFile64 {
public:
    CTextFileWrite() : CBinaryFile64(true) {}
    ~CTextFileWrite() override;
    // Closes an open file first; creates or truncates the file (mode 0644). 0 opened, 2 not.
    int OpenFile(const std::wstring& path);
    // False when the bytes did not all reach the file.
    bool WriteText(const std::wstring& text);
    // CR LF.
    bool Return();
};

// The playlist ".ddp" of a DSD disc album: one line "./<file>" CR LF per track.
class CDsdDiscPlaylistWrite : public CTextFileWrite {
public:
    void SetAlbumRootPath(const std::wstring& root) { m_root = root; }
    bool AddTrack(const std::wstring& fileName);

private:
    std::wstring m_root;
};
