#pragma once
#include <string>
#include <vector>

#include "CddbReadImp.h"

// Album and track titles from the names the system gives a mounted audio CD: the volume
// name is the album title, and each track file "NN Title.aiff" gives the text after its
// first blank. Artists and genres are unknown (empty).
class CCddbReadImpMac : public CCddbReadImp {
public:
    // 0 when the path's volume is a mounted audio CD (a folder under the volumes root with a
    // table-of-contents list) with at least one track file; 1 otherwise. Two or more
    // tracks with one and the same title are the system's generic names: no track titles.
    int OpenDrive(const wchar_t* volumePath) override;
    int GetAlbumTitle(wchar_t* dest, int size) override;
    int GetAlbumArtist(wchar_t* dest, int size) override;
    int GetTrackTitle(wchar_t* dest, int size, int track) override;
    int GetTrackArtist(wchar_t* dest, int size, int track) override;
    int GetTrackGenre(wchar_t* dest, int size, int track) override;
    int GetTrackAlbum(wchar_t* dest, int size, int track) override;

    bool IsOpened() const { return m_opened; }

private:
    std::wstring m_albumTitle;
    std::vector<std::wstring> m_trackTitles;
    bool m_opened = false;
};
