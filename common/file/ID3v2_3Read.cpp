/*
 * Reads ID3v2.3 tags by supplying the version-specific steps that the base reader needs: skipping
 * the extended header, decoding a frame header and mapping each field to its 4-character
 * identifier. Most field methods are a single lookup by identifier, or by description for TXXX
 * frames. Dates and times prefer the 2.3 frames and fall back to a TDRC time stamp, whose parts
 * are copied into a blank template. CID3v2_4Read derives from this class and reuses the lookups
 * and the template code, so changes here affect 2.4 tags too.
 */
#include "ID3v2_3Read.h"

#include <cstring>
#include <cwchar>

#include "util/TextUtil.h"

namespace {
constexpr int kFrameHeaderSize = 10;

// The TDRC form YYYY-MM-DDTHH:MM:SS; each part is taken only when the text reaches it.
struct StampPart {
    int from;   // position in the time stamp
    int to;     // position in the result
    int count;  // characters, taken only when the time stamp holds all of them
};

// Parts the stamp does not reach keep the template's spaces. "2023-05" has 7 characters, enough
// for the year (0 + 4) and month (5 + 2) but not the day (8 + 2), so the date becomes "2023-05-
// ".
int fillFromTimestamp(const wchar_t* stamp, int stampLength, const wchar_t* blank, const StampPart* parts,
                      int numParts, wchar_t* buffer, int capacity) {
    // Holds a template of up to 15 characters and its terminator; the date template needs 11
    // places in all.
    wchar_t result[16];
    const size_t n = std::wcslen(blank) + 1;
    std::wmemcpy(result, blank, n);
    for (int i = 0; i < numParts; ++i)
        if (stampLength >= parts[i].from + parts[i].count)
            std::wmemcpy(result + parts[i].to, stamp + parts[i].from, static_cast<size_t>(parts[i].count));
    return CTextUtil::CopyText(buffer, capacity, result, static_cast<int>(n - 1), false, true, 0);
}
}  // namespace

// A damaged extended header does not make the call fail; it leaves an empty frame range instead.
// SkipExtendedHeader is virtual, so 2.4 tags pass through here with their own size rule.
bool CID3v2_3Read::ReadID3v2Header() {
    if (!CID3v2Read::ReadID3v2Header()) return false;
    if ((m_flags & 0x40) != 0 && !SkipExtendedHeader()) m_frameStart = m_frameEnd;  // no frames can be found
    return true;
}

bool CID3v2_3Read::SkipExtendedHeader() {
    // Version 2.3: a 4-byte big-endian size that does not count itself.
    if (m_frameEnd - m_frameStart < 4 || Seek(m_frameStart, 0) != m_frameStart) return false;
    // A stored size of 6 moves the frame start by 10, because the 4 size bytes come on top.
    // m_frameStart changes only after the size is known to fit in the tag.
    const int64_t size = ReadDataBigEndian(4);
    if (size > m_frameEnd - m_frameStart - 4) return false;
    m_frameStart += 4 + size;
    return true;
}

// Reads at the current file position, which must be the start of a frame. Returns false when fewer
// than 10 bytes remain before m_frameEnd.
bool CID3v2_3Read::ReadFrameHeader(FrameHeader& header) {
    const int64_t pos = Tell();
    if (pos < 0 || pos + kFrameHeaderSize > m_frameEnd) return false;
    uint8_t b[kFrameHeaderSize];
    if (Read(b, kFrameHeaderSize) != kFrameHeaderSize) return false;
    std::memset(header.id, 0, sizeof header.id);
    std::memcpy(header.id, b, 4);
    // All 8 bits of each byte count: 00 00 01 2C is 300, where the synchsafe reading of 2.4 would
    // give 172.
    header.size = (static_cast<uint32_t>(b[4]) << 24) | (static_cast<uint32_t>(b[5]) << 16) |
                  (static_cast<uint32_t>(b[6]) << 8) | b[7];
    header.statusFlags = b[8];
    // IsFrameReadable accepts only zero here, which rules out compressed, encrypted and grouped
    // frames.
    header.formatFlags = b[9];
    header.contentStart = pos + kFrameHeaderSize;
    return true;
}

// CID3v2_4Read inherits this check, so it applies to both versions.
bool CID3v2_3Read::FindFrame(const char* id, bool fromStart) {
    // Unsynchronised tags are not decoded.
    if (!IsFileOpen() || (m_flags & 0x80) != 0) return false;
    return ScanFrames(id, fromStart);
}

// Expects the file position at the MIME type. That string is Latin-1 whatever the encoding of the
// description, hence the fixed 0. On success the position is just after the picture type byte,
// where the description starts.
bool CID3v2_3Read::ReadPictureFormatAndType(int64_t contentEnd, int type) {
    // Any MIME type is accepted.
    if (!SkipTerminatedString(0, contentEnd) || contentEnd - Tell() < 1) return false;
    uint8_t pictureType = 0;
    if (Read(&pictureType, 1) != 1) return false;
    return type == eID3v2PictureAny || pictureType == type;
}

// The genre text is translated in place, so the buffer serves as both input and output.
int CID3v2_3Read::ReadGenre(wchar_t* buffer, int capacity) {
    if (ReadStandardTextFrame("TCON", buffer, capacity) == 0) return 0;
    return ID3v2TranslateGenre(buffer, capacity);
}

// TENC is consulted only if TSSE yields no text; ReadRecYear falls back from TYER to TDRC in the
// same way.
int CID3v2_3Read::ReadEncodingDevice(wchar_t* buffer, int capacity) {
    const int n = ReadStandardTextFrame("TSSE", buffer, capacity);
    return n > 0 ? n : ReadStandardTextFrame("TENC", buffer, capacity);
}

int CID3v2_3Read::ReadRecYear(wchar_t* buffer, int capacity) {
    const int n = ReadStandardTextFrame("TYER", buffer, capacity);
    return n > 0 ? n : ReadStandardTextFrame("TDRC", buffer, capacity);
}

// The 24 must match the stamp arrays of the callers, here and in CID3v2_4Read. A full stamp takes
// 19 characters.
int CID3v2_3Read::ReadTimestamp(wchar_t* stamp) { return ReadStandardTextFrame("TDRC", stamp, 24); }

// The buffer is cleared before the length test, so a missing time stamp leaves an empty string,
// not a blank template.
int CID3v2_3Read::DateFromTimestamp(const wchar_t* stamp, int length, wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    std::wmemset(buffer, 0, static_cast<size_t>(capacity));
    if (length <= 0) return 0;
    static const StampPart parts[] = {{0, 0, 4}, {5, 5, 2}, {8, 8, 2}};
    return fillFromTimestamp(stamp, length, L"    -  -  ", parts, 3, buffer, capacity);
}

// Positions count from the start of the whole stamp. "2023-05-17T07:45" has 16 characters, which
// reaches the hours (11 + 2) and minutes (14 + 2) but not the seconds, giving "07:45:  ".
int CID3v2_3Read::TimeFromTimestamp(const wchar_t* stamp, int length, wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    std::wmemset(buffer, 0, static_cast<size_t>(capacity));
    if (length <= 0) return 0;
    static const StampPart parts[] = {{11, 0, 2}, {14, 3, 2}, {17, 6, 2}};
    return fillFromTimestamp(stamp, length, L"  :  :  ", parts, 3, buffer, capacity);
}

// The probe only shows whether a frame has text; its content is dropped. Either TYER or TDAT is
// enough to keep TDRC out of the result.
int CID3v2_3Read::ReadRecDateFormatted(wchar_t* buffer, int capacity) {
    wchar_t probe[8];
    if (ReadStandardTextFrame("TYER", probe, 8) > 0 || ReadStandardTextFrame("TDAT", probe, 8) > 0)
        return CID3v2Read::ReadRecDateFormatted(buffer, capacity);
    wchar_t stamp[24];
    // ReadTimestamp runs while the arguments are evaluated, so the stamp is filled before
    // DateFromTimestamp reads it.
    return DateFromTimestamp(stamp, ReadTimestamp(stamp), buffer, capacity);
}

int CID3v2_3Read::ReadRecTimeFormatted(wchar_t* buffer, int capacity) {
    wchar_t probe[8];
    if (ReadStandardTextFrame("TIME", probe, 8) > 0) return CID3v2Read::ReadRecTimeFormatted(buffer, capacity);
    wchar_t stamp[24];
    return TimeFromTimestamp(stamp, ReadTimestamp(stamp), buffer, capacity);
}

int CID3v2_3Read::ReadAlbum(wchar_t* b, int c) { return ReadStandardTextFrame("TALB", b, c); }
int CID3v2_3Read::ReadAlbumArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TPE2", b, c); }
int CID3v2_3Read::ReadTitle(wchar_t* b, int c) { return ReadStandardTextFrame("TIT2", b, c); }
int CID3v2_3Read::ReadArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TPE1", b, c); }
int CID3v2_3Read::ReadComposer(wchar_t* b, int c) { return ReadStandardTextFrame("TCOM", b, c); }
// ID3v2.3 has no guitarist frame, so the value is kept in a TXXX frame found by its description.
int CID3v2_3Read::ReadGuitarist(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXXX", "guitarist", b, c);
}
int CID3v2_3Read::ReadSortGuitarist(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXXX", "sort guitarist", b, c);
}
int CID3v2_3Read::ReadBPM(wchar_t* b, int c) { return ReadStandardTextFrame("TBPM", b, c); }
int CID3v2_3Read::ReadGrouping(wchar_t* b, int c) { return ReadStandardTextFrame("TIT1", b, c); }
int CID3v2_3Read::ReadTrackNumber(wchar_t* b, int c) { return ReadStandardTextFrame("TRCK", b, c); }
int CID3v2_3Read::ReadDiscNumber(wchar_t* b, int c) { return ReadStandardTextFrame("TPOS", b, c); }
// TCMP, like TSO2 and TSOC below, is a widespread convention and not a frame of the standard.
int CID3v2_3Read::ReadCompilation(wchar_t* b, int c) { return ReadStandardTextFrame("TCMP", b, c); }
int CID3v2_3Read::ReadSortArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TSOP", b, c); }
int CID3v2_3Read::ReadSortAlbum(wchar_t* b, int c) { return ReadStandardTextFrame("TSOA", b, c); }
int CID3v2_3Read::ReadSortAlbumArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TSO2", b, c); }
int CID3v2_3Read::ReadSortTitle(wchar_t* b, int c) { return ReadStandardTextFrame("TSOT", b, c); }
int CID3v2_3Read::ReadSortComposer(wchar_t* b, int c) { return ReadStandardTextFrame("TSOC", b, c); }
// Returns the raw digits, day before month, as CID3v2_3Create writes them; ReadRecDateFormatted
// gives the readable form.
int CID3v2_3Read::ReadRecDate(wchar_t* b, int c) { return ReadStandardTextFrame("TDAT", b, c); }
int CID3v2_3Read::ReadRecTime(wchar_t* b, int c) { return ReadStandardTextFrame("TIME", b, c); }
int CID3v2_3Read::ReadTrackReplayGain(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXXX", "REPLAYGAIN_TRACK_GAIN", b, c);
}
int CID3v2_3Read::ReadAlbumReplayGain(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXXX", "REPLAYGAIN_ALBUM_GAIN", b, c);
}
int CID3v2_3Read::ReadPeakTrackAmplitude(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXXX", "REPLAYGAIN_TRACK_PEAK", b, c);
}
int CID3v2_3Read::ReadPeakAlbumAmplitude(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXXX", "REPLAYGAIN_ALBUM_PEAK", b, c);
}
int CID3v2_3Read::ReadPublisher(wchar_t* b, int c) { return ReadStandardTextFrame("TPUB", b, c); }
int CID3v2_3Read::ReadISRC(wchar_t* b, int c) { return ReadStandardTextFrame("TSRC", b, c); }
// URL frames lack the encoding byte of text frames, so they need a reading method of their own.
int CID3v2_3Read::ReadAudioFileOfficialWebsite(wchar_t* b, int c) { return ReadURLLinkFrame("WOAF", b, c); }
int CID3v2_3Read::ReadArtistOfficialWebsite(wchar_t* b, int c) { return ReadURLLinkFrame("WOAR", b, c); }
int CID3v2_3Read::ReadPublisherOfficialWebsite(wchar_t* b, int c) { return ReadURLLinkFrame("WPUB", b, c); }
