#pragma once
#include <cstdint>

// The texts of an audio CD from a disc-information source: album and track titles, artists
// and genres. Texts are copied with at most size - 1 characters into a destination the
// caller has zeroed; the answer is the number of characters copied.
class CCddbReadImp {
public:
    virtual ~CCddbReadImp() = default;
    // 0 when the source knows the disc of the volume path; non-zero otherwise.
    virtual int OpenDrive(const wchar_t* volumePath) = 0;
    virtual int GetAlbumTitle(wchar_t* dest, int size) = 0;
    virtual int GetAlbumArtist(wchar_t* dest, int size) = 0;
    virtual int GetTrackTitle(wchar_t* dest, int size, int track) = 0;
    virtual int GetTrackArtist(wchar_t* dest, int size, int track) = 0;
    virtual int GetTrackGenre(wchar_t* dest, int size, int track) = 0;
    virtual int GetTrackAlbum(wchar_t* dest, int size, int track) = 0;
};
