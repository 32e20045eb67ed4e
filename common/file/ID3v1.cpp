/*
 * Keeps one 128-byte ID3v1 record in memory and turns its fixed-position fields into text on
 * request. SetID3v1Tag fills the shared buffer m_tag and clears it again when the signature is
 * missing, so the getters meet either a signed record or all zeros. Title, artist and album are
 * copied directly, while date, track and genre are first built or looked up.
 * CID3v1FileRead::OpenFile fetches the record from the end of a file and hands it to SetID3v1Tag;
 * the getters then work without the file.
 */
#include "ID3v1.h"

#include <cstdio>
#include <cstring>

#include "util/TextUtil.h"

// The position in the list is the genre number stored in records, so reordering or inserting names
// changes what existing files report. Each name must fit in 31 characters and a terminator.
const char CID3v1::sm_ID3v1GenreList[CID3v1::kNumGenres][32] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
};

namespace {
constexpr int kTitleOffset = 3;
constexpr int kArtistOffset = 33;
constexpr int kAlbumOffset = 63;
constexpr int kYearOffset = 93;
constexpr int kTextFieldSize = 30;
constexpr int kYearSize = 4;
constexpr int kTrackMarkerOffset = 125;
constexpr int kTrackOffset = 126;
constexpr int kGenreOffset = 127;

bool hasSignature(const uint8_t* record) { return std::memcmp(record, "TAG", 3) == 0; }
}  // namespace

CID3v1::CID3v1() { Reset(); }

void CID3v1::Reset() { std::memset(m_tag, 0, sizeof m_tag); }

// Copies the bytes before looking at them, so the caller must supply a full 128-byte record. A
// null or unsigned one leaves m_tag zeroed instead of keeping the previous record.
bool CID3v1::SetID3v1Tag(const void* record) {
    if (record == nullptr) {
        Reset();
        return false;
    }
    std::memcpy(m_tag, record, sizeof m_tag);
    if (!hasSignature(m_tag)) {
        Reset();
        return false;
    }
    return true;
}

namespace {
int copyField(const uint8_t* tag, int offset, int size, char* out, int capacity) {
    return CTextUtil::CopyText(out, capacity, reinterpret_cast<const char*>(tag + offset), size, true, true, 0);
}
}  // namespace

int CID3v1::GetSongTitle(char* out, int capacity) const {
    return copyField(m_tag, kTitleOffset, kTextFieldSize, out, capacity);
}

int CID3v1::GetArtist(char* out, int capacity) const {
    return copyField(m_tag, kArtistOffset, kTextFieldSize, out, capacity);
}

int CID3v1::GetAlbum(char* out, int capacity) const {
    return copyField(m_tag, kAlbumOffset, kTextFieldSize, out, capacity);
}

int CID3v1::GetRecDateFormatted(char* out, int capacity) const {
    char year[kYearSize + 1];
    const int yearLength = copyField(m_tag, kYearOffset, kYearSize, year, sizeof year);
    char date[32];
    // Only a full four-character year is used: "1999" gives "1999-" with blank month and day,
    // while a shorter one such as "99" leaves the year blank too.
    if (yearLength == kYearSize)
        std::snprintf(date, sizeof date, "%s-  -  ", year);
    else
        std::snprintf(date, sizeof date, "%s", "    -  -  ");
    return CTextUtil::CopyText(out, capacity, date, static_cast<int>(std::strlen(date)), true, true, 0);
}

int CID3v1::GetAlbumTrack(char* out, int capacity) const {
    if (out == nullptr || capacity <= 0) return 0;
    char text[8] = {};
    if (m_tag[kTrackMarkerOffset] == 0) {
        // ID3v1.1: a zero byte ends the comment and the next byte is the track as a number.
        if (m_tag[kTrackOffset] != 0) std::snprintf(text, sizeof text, "%u", m_tag[kTrackOffset]);
    } else {
        // With the characters "1" and "2" in these bytes the text is "12"; a zero second byte
        // leaves just the first character.
        text[0] = static_cast<char>(m_tag[kTrackMarkerOffset]);
        text[1] = static_cast<char>(m_tag[kTrackOffset]);
    }
    return CTextUtil::CopyText(out, capacity, text, static_cast<int>(std::strlen(text)), false, true, 0);
}

int CID3v1::GetGenre(char* out, int capacity) const {
    if (out == nullptr || capacity <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(capacity));
    const int index = m_tag[kGenreOffset];
    // Indexes 126 to 255 have no name and give an empty text; 17, for example, gives "Rock".
    if (index >= kNumGenres) return 0;
    const char* name = sm_ID3v1GenreList[index];
    return CTextUtil::CopyText(out, capacity, name, static_cast<int>(std::strlen(name)), false, true, 0);
}

int CID3v1FileRead::OpenFile(const wchar_t* path) {
    if (IsFileOpen()) Close();
    Reset();
    if (path == nullptr || Open(path) == -1) return 2;
    uint8_t record[kRecordSize];
    // The size test comes first because a shorter file has no position 128 bytes before its end.
    // The conditions run in order, so SetID3v1Tag sees only a completely read record.
    if (GetFileSize() >= kRecordSize && Seek(-kRecordSize, 2) >= 0 && Read(record, kRecordSize) == kRecordSize &&
        SetID3v1Tag(record))
        return 0;
    Close();
    Reset();
    return 4;
}
