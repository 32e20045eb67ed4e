#pragma once
#include <cstdint>

#include "BinaryFile64.h"

// One 128-byte ID3v1 record as found at the end of MP3 and AAC files ("TAG", title,
// artist, album, year, comment, track in ID3v1.1, genre index).
class CID3v1 {
public:
    static constexpr int kRecordSize = 128;
    static constexpr int kNumGenres = 126;
    // The ID3v1 genre names with their common extensions, 0 "Blues" to 125 "Dance Hall".
    static const char sm_ID3v1GenreList[kNumGenres][32];

    CID3v1();
    virtual ~CID3v1() = default;

    // Keeps the record; a record that does not begin with "TAG" is cleared (false).
    bool SetID3v1Tag(const void* record);
    void Reset();
    const uint8_t* GetID3v1Tag() const { return m_tag; }

    // Each getter takes an output buffer and its capacity in bytes and returns the length
    // of the text stored (always terminated).
    int GetSongTitle(char* out, int capacity) const;
    int GetArtist(char* out, int capacity) const;
    int GetAlbum(char* out, int capacity) const;
    // "YYYY-  -" when the year field holds 4 characters, else "    -  -".
    int GetRecDateFormatted(char* out, int capacity) const;
    // The ID3v1.1 track number as a decimal text; for an ID3v1.0 record the two bytes
    // that stand where ID3v1.1 keeps it.
    int GetAlbumTrack(char* out, int capacity) const;
    int GetGenre(char* out, int capacity) const;

protected:
    uint8_t m_tag[kRecordSize];
};

// Finds the ID3v1 record at the end of a file.
class CID3v1FileRead : public CBinaryFile64, public CID3v1 {
public:
    CID3v1FileRead() : CBinaryFile64(false) {}

    // 0 when the last 128 bytes begin with "TAG" (the file stays open), 2 when the file
    // cannot be opened, 4 when it holds no record (closed, record cleared).
    int OpenFile(const wchar_t* path);
};
