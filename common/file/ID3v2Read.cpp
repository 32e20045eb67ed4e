/*
 * Finds frames in an ID3v2.2 tag and decodes their text, pictures and lyrics straight from the
 * open file. OpenFile reads the tag header through ReadID3v2Header, which sets the frame area,
 * m_frameStart to m_frameEnd, that bounds later scans. A read then goes from FindFrame, which
 * stops at a matching frame header, to ReadFrameHeader, which steps to the content, and on to a
 * decoder. The file position is shared state between these steps, so their order matters. Header
 * layout, identifier length and the readability test come from virtual methods, so derived readers
 * can reuse the scanning loops.
 */
#include "ID3v2Read.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "ID3v1.h"
#include "ImageUtil.h"
#include "util/TextUtil.h"

namespace {
constexpr int kHeaderSize = 10;
constexpr int kFrameHeaderSize22 = 6;
// Text frames are read into a buffer of 512 bytes; longer texts are cut.
constexpr size_t kMaxTextBytes = 511;
// URL frames are read into a buffer of 1024 bytes.
constexpr size_t kMaxURLBytes = 1023;

void clearText(wchar_t* buffer, int capacity) {
    if (buffer != nullptr && capacity > 0) std::wmemset(buffer, 0, static_cast<size_t>(capacity));
}

int boundedLength(const wchar_t* text, int capacity) {
    int n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return n;
}

// Copies exactly count characters; once the source ends, the rest are zeros.
void copyPart(wchar_t* dest, const wchar_t* source, int count) {
    // After the terminator the source is no longer read, so a two-character part may be taken from
    // a one-character or empty string.
    bool ended = false;
    for (int i = 0; i < count; ++i) {
        if (!ended && source[i] == 0) ended = true;
        dest[i] = ended ? 0 : source[i];
    }
}

int storeText(const wchar_t* text, wchar_t* buffer, int capacity) {
    return CTextUtil::CopyText(buffer, capacity, text, static_cast<int>(std::wcslen(text)), false, true, 0);
}
}  // namespace

// Clears the output first, so null data, an unknown encoding or UTF-16 too short for its mark
// leaves an empty text. printableOnly has an effect only on encoding 0.
int ID3v2DecodeText(int encoding, const uint8_t* data, size_t length, wchar_t* out, int capacity,
                    bool printableOnly) {
    if (out == nullptr || capacity <= 0) return 0;
    clearText(out, capacity);
    if (data == nullptr) return 0;
    switch (encoding) {
    case 0: {
        // The bytes are copied to append a zero: Latin1toWChar is given no length, and the frame's
        // text may have no terminator of its own.
        std::vector<char> latin1(data, data + length);
        latin1.push_back(0);
        return CTextUtil::Latin1toWChar(latin1.data(), out, capacity, printableOnly);
    }
    case 1:
    case 2: {
        size_t offset = 0;
        bool bigEndian = true;
        if (encoding == 1) {
            if (length < 2) return 0;
            // A mark that reads FE FF announces big-endian units; anything else is taken
            // as little-endian.
            bigEndian = ((data[0] << 8) | data[1]) == 0xFEFF;
            offset = 2;
        }
        std::vector<uint16_t> units;
        units.reserve((length - offset) / 2);
        // An odd byte left at the end is ignored. After the mark FF FE the bytes 41 00 form the
        // unit 0x0041; after FE FF the same unit is stored as 00 41.
        for (size_t i = offset; i + 1 < length; i += 2) {
            const uint16_t unit = bigEndian ? static_cast<uint16_t>((data[i] << 8) | data[i + 1])
                                            : static_cast<uint16_t>((data[i + 1] << 8) | data[i]);
            if (unit == 0) break;
            units.push_back(unit);
        }
        return CTextUtil::UTF16toWChar(units.data(), static_cast<int>(units.size()), out, capacity);
    }
    case 3: {
        const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, length));
        const size_t n = end != nullptr ? static_cast<size_t>(end - data) : length;
        return CTextUtil::UTF8toWChar(reinterpret_cast<const char*>(data), static_cast<int>(n), out, capacity);
    }
    default:
        return 0;
    }
}

// Rewrites the buffer only for a reference it can resolve: "(17)" becomes "Rock", and in
// "(4)Eurodisco" the text after the reference is dropped, leaving "Disco". A text that starts with
// "((" or has at most two characters stays as it is, as does a number outside the list.
int ID3v2TranslateGenre(wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    const int length = boundedLength(buffer, capacity);
    if (length <= 2 || buffer[0] != L'(' || buffer[1] == L'(') return length;
    if (buffer[1] == L'R' && buffer[2] == L'X') {
        clearText(buffer, capacity);
        return storeText(L"Remix", buffer, capacity);
    }
    if (buffer[1] == L'C' && buffer[2] == L'R') {
        clearText(buffer, capacity);
        return storeText(L"Cover", buffer, capacity);
    }
    int number = 0;
    for (int i = 1; i < length && buffer[i] >= L'0' && buffer[i] <= L'9'; ++i) {
        // For "(200)" the value runs 2, 20, 200 and stops there, which also keeps a long string of
        // digits from overflowing the int.
        number = number * 10 + (buffer[i] - L'0');
        if (number >= CID3v1::kNumGenres) break;  // out of the list whatever follows
    }
    if (number >= CID3v1::kNumGenres) return length;
    wchar_t name[32];
    CTextUtil::Latin1toWChar(CID3v1::sm_ID3v1GenreList[number], name, 32, true);
    clearText(buffer, capacity);
    return storeText(name, buffer, capacity);
}

CID3v2Read::CID3v2Read() : CBinaryFile64(false) { ResetTagState(); }

void CID3v2Read::ResetTagState() {
    std::memset(m_tagID, 0, sizeof m_tagID);
    m_version = 0;
    m_flags = 0;
    m_tagSize = 0;
    m_frameStart = 0;
    m_frameEnd = 0;
    m_tagOffset = 0;
}

int CID3v2Read::OpenFile(const wchar_t* path, int64_t offset) {
    if (IsFileOpen()) Close();
    ResetTagState();
    if (path == nullptr || Open(path) == -1) return 2;
    // Set after the reset and before the header is read, because ReadID3v2Header seeks to
    // m_tagOffset.
    m_tagOffset = offset;
    if (!ReadID3v2Header()) {
        Close();
        ResetTagState();
        return 2;
    }
    return 0;
}

bool CID3v2Read::ReadID3v2Header() {
    if (!IsFileOpen() || m_tagOffset < 0) return false;
    if (Seek(m_tagOffset, 0) != m_tagOffset) return false;
    uint8_t h[kHeaderSize];
    if (Read(h, kHeaderSize) != kHeaderSize || std::memcmp(h, "ID3", 3) != 0) return false;
    std::memcpy(m_tagID, h, 3);
    m_version = static_cast<uint16_t>((h[3] << 8) | h[4]);
    m_flags = h[5];
    // Synchsafe: 7 bits a byte. Stray high bits are dropped, as the published decoding
    // does; the frame area is bounded by the file's end below in any case.
    m_tagSize = (static_cast<uint32_t>(h[6] & 0x7F) << 21) | (static_cast<uint32_t>(h[7] & 0x7F) << 14) |
                (static_cast<uint32_t>(h[8] & 0x7F) << 7) | static_cast<uint32_t>(h[9] & 0x7F);
    m_frameStart = m_tagOffset + kHeaderSize;
    // The tag size does not count the ten header bytes. A size larger than the file is cut at the
    // file's end: with the tag at 0, a size of 5000 in a file of 3000 bytes ends the area at 3000.
    m_frameEnd = std::min<int64_t>(m_frameStart + m_tagSize, GetFileSize());
    if (m_frameEnd < m_frameStart) m_frameEnd = m_frameStart;
    return true;
}

// Expects the position at a frame header and leaves it at the first content byte. The six header
// bytes are not part of header.size, so contentEnd() is also where the next frame begins.
bool CID3v2Read::ReadFrameHeader(FrameHeader& header) {
    const int64_t pos = Tell();
    if (pos < 0 || pos + kFrameHeaderSize22 > m_frameEnd) return false;
    uint8_t b[kFrameHeaderSize22];
    if (Read(b, kFrameHeaderSize22) != kFrameHeaderSize22) return false;
    std::memset(header.id, 0, sizeof header.id);
    std::memcpy(header.id, b, 3);
    // Unlike the tag size, this one uses all eight bits of each byte, high byte first: 00 01 02
    // gives 258.
    header.size = (static_cast<uint32_t>(b[3]) << 16) | (static_cast<uint32_t>(b[4]) << 8) | b[5];
    header.statusFlags = 0;
    header.formatFlags = 0;
    header.contentStart = pos + kFrameHeaderSize22;
    return true;
}

// Walks from header to header without reading contents. When fromStart is false the walk begins at
// the current position, which must be a frame boundary; a caller that wants the next match has to
// move past the previous one first, or the same frame is found again.
bool CID3v2Read::ScanFrames(const char* id, bool fromStart) {
    const int idLength = FrameIdLength();
    if (id == nullptr || static_cast<int>(std::strlen(id)) != idLength) return false;
    int64_t pos = fromStart ? m_frameStart : Tell();
    if (pos < m_frameStart) return false;
    while (pos < m_frameEnd) {
        if (Seek(pos, 0) != pos) return false;
        FrameHeader header;
        if (!ReadFrameHeader(header)) return false;
        if (header.size == 0) return false;  // padding: the frame area ends here
        // A size that runs past the tag is damage: nothing from there on can be trusted.
        if (static_cast<int64_t>(header.size) > m_frameEnd - header.contentStart) return false;
        if (std::memcmp(header.id, id, static_cast<size_t>(idLength)) == 0) {
            // The header was consumed by the comparison; going back lets the caller read it again
            // with ReadFrameHeader.
            Seek(pos, 0);
            return true;
        }
        // Compression and encryption data lengths lie inside the frame's size.
        pos = header.contentEnd();
    }
    return false;
}

bool CID3v2Read::FindFrame(const char* id, bool fromStart) {
    // Unsynchronised (0x80) and, in version 2.2, compressed (0x40) tags are not decoded.
    if (!IsFileOpen() || (m_flags & 0xC0) != 0) return false;
    return ScanFrames(id, fromStart);
}

bool CID3v2Read::FindReadableFrame(const char* id, FrameHeader& header, bool firstOnly) {
    bool fromStart = true;
    while (FindFrame(id, fromStart)) {
        fromStart = false;
        if (!ReadFrameHeader(header)) return false;
        if (IsFrameReadable(header)) return true;
        if (firstOnly) return false;
        // Continues at the next frame's header, as the following FindFrame scans on from the
        // current position.
        if (Seek(header.contentEnd(), 0) < 0) return false;
    }
    return false;
}

int CID3v2Read::ReadTextWithEncoding(int64_t contentEnd, wchar_t* buffer, int capacity) {
    const int64_t pos = Tell();
    if (pos < 0 || contentEnd - pos < 1) return 0;
    uint8_t encoding = 0;
    if (Read(&encoding, 1) != 1) return 0;
    // UTF-16 with a mark: the mark, then at most as many text bytes as the others.
    const size_t limit = encoding == 1 ? kMaxTextBytes + 2 : kMaxTextBytes;
    // The encoding byte is taken off first: a content of 20 bytes leaves 19 to read, one of 2000
    // is cut to 511, or to 513 with encoding 1. The array below has room for the larger limit.
    const size_t n = static_cast<size_t>(std::min<int64_t>(contentEnd - pos - 1, static_cast<int64_t>(limit)));
    uint8_t data[kMaxTextBytes + 2] = {};
    const uint32_t got = Read(data, static_cast<uint32_t>(n));
    return ID3v2DecodeText(encoding, data, got, buffer, capacity, true);
}

bool CID3v2Read::SkipTerminatedString(int encoding, int64_t contentEnd) {
    int unit;
    if (encoding == 0 || encoding == 3)
        unit = 1;
    else if (encoding == 1 || encoding == 2)
        unit = 2;
    else
        return false;
    int64_t pos = Tell();
    uint8_t block[4096];
    while (pos >= 0 && contentEnd - pos >= unit) {
        int64_t chunk = std::min<int64_t>(contentEnd - pos, sizeof block);
        // Keeps the chunk a whole number of units, so that a two-byte terminator is not split
        // between blocks. The loop condition leaves at least one unit, so the chunk is not rounded
        // down to zero.
        chunk -= chunk % unit;
        if (Read(block, static_cast<uint32_t>(chunk)) != static_cast<uint32_t>(chunk)) return false;
        for (int64_t i = 0; i < chunk; i += unit) {
            // Two-byte units are tested on unit boundaries only: in the big-endian bytes 01 00 00
            // 41 the two zeros belong to different characters and do not end the string.
            if (block[i] == 0 && (unit == 1 || block[i + 1] == 0)) {
                Seek(pos + i + unit, 0);
                return true;
            }
        }
        pos += chunk;
    }
    return false;
}

int CID3v2Read::ReadStandardTextFrame(const char* id, wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    clearText(buffer, capacity);
    FrameHeader header;
    if (!FindReadableFrame(id, header, true)) return 0;
    return ReadTextWithEncoding(header.contentEnd(), buffer, capacity);
}

// Goes through the frames with the identifier until one has the wanted description, since a tag
// may hold several that differ only in it. The comparison is case-sensitive.
int CID3v2Read::ReadTextFrameWithDescription(const char* id, const char* description, wchar_t* buffer,
                                             int capacity) {
    if (buffer == nullptr || capacity <= 0 || description == nullptr) return 0;
    clearText(buffer, capacity);
    constexpr size_t kMaxDescription = 127;
    const size_t wantedLength = std::strlen(description);
    bool fromStart = true;
    while (FindFrame(id, fromStart)) {
        fromStart = false;
        FrameHeader header;
        if (!ReadFrameHeader(header)) return 0;
        uint8_t encoding = 0xFF;
        // Only Latin-1 descriptions are compared; a frame in another encoding is passed over.
        if (IsFrameReadable(header) && header.size >= 1 && Read(&encoding, 1) == 1 && encoding == 0) {
            const size_t n = std::min<size_t>(header.size - 1, kMaxTextBytes);
            char data[kMaxTextBytes + 1] = {};
            const uint32_t got = Read(data, static_cast<uint32_t>(n));
            const size_t descriptionLength = strnlen(data, got);
            const size_t kept = std::min(descriptionLength, kMaxDescription);
            if (kept == wantedLength && std::memcmp(data, description, kept) == 0) {
                // "REPLAYGAIN_TRACK_GAIN", a zero and "-6.5 dB" give "-6.5 dB"; without a zero
                // after the description the value is empty. The array has one byte more than is
                // read at most, so the value is terminated.
                const char* value = descriptionLength < got ? data + descriptionLength + 1 : "";
                return CTextUtil::Latin1toWChar(value, buffer, capacity, true);
            }
        }
        // The comparison may have stopped anywhere inside the frame, and the next scan needs a
        // frame boundary.
        if (Seek(header.contentEnd(), 0) < 0) return 0;
    }
    return 0;
}

bool CID3v2Read::ReadPictureFormatAndType(int64_t contentEnd, int type) {
    if (contentEnd - Tell() < 4) return false;
    uint8_t b[4];
    if (Read(b, 4) != 4) return false;
    if (std::memcmp(b, "JPG", 3) != 0 && std::memcmp(b, "PNG", 3) != 0) return false;
    return type == eID3v2PictureAny || b[3] == type;
}

// Callers can ask twice, first with a null buffer for the size, then with a buffer of exactly that
// size. Both calls walk the same frames, so with the same type they settle on the same picture.
uint32_t CID3v2Read::ReadAttachedPictureFrame(uint8_t* buffer, uint32_t capacity, int type) {
    bool fromStart = true;
    while (FindFrame(PictureFrameId(), fromStart)) {
        fromStart = false;
        FrameHeader header;
        if (!ReadFrameHeader(header)) break;
        const int64_t end = header.contentEnd();
        uint8_t encoding = 0;
        // Each condition reads on from where the last one stopped: encoding byte, format and type,
        // then the description. The order must stay, as whatever remains up to the end is taken as
        // the picture's bytes.
        if (IsFrameReadable(header) && header.size >= 1 && Read(&encoding, 1) == 1 &&
            ReadPictureFormatAndType(end, type) && SkipTerminatedString(encoding, end)) {
            const int64_t size = end - Tell();
            if (size > 0 && size <= static_cast<int64_t>(CImageUtil::kMaxImageBytes)) {
                const auto pictureSize = static_cast<uint32_t>(size);
                if (buffer == nullptr) return pictureSize;
                if (capacity == pictureSize && Read(buffer, pictureSize) == pictureSize) return pictureSize;
                // A picture that qualifies ends the search even when the capacity does not match
                // or the read falls short.
                std::memset(buffer, 0, capacity);
                return 0;
            }
        }
        if (Seek(end, 0) < 0) break;
    }
    if (buffer != nullptr) std::memset(buffer, 0, capacity);
    return 0;
}

uint32_t CID3v2Read::ReadImageFrontCover(uint8_t* buffer, uint32_t capacity) {
    return ReadAttachedPictureFrame(buffer, capacity, eID3v2PictureAny);
}

uint32_t CID3v2Read::ReadUnsynchronisedLyricsFrame(wchar_t* buffer, uint32_t capacity) {
    const int clearCapacity = static_cast<int>(std::min<uint32_t>(capacity, 0x7FFFFFFF));
    clearText(buffer, clearCapacity);
    FrameHeader header;
    if (!FindReadableFrame(LyricsFrameId(), header, false)) return 0;
    const int64_t end = header.contentEnd();
    if (end - Tell() < 4) return 0;
    uint8_t head[4];  // encoding and language
    if (Read(head, 4) != 4) return 0;
    const int encoding = head[0];
    // The description before the lyrics uses the same encoding and is dropped; an unknown encoding
    // ends the read here.
    if (!SkipTerminatedString(encoding, end)) return 0;
    const int64_t textBytes = end - Tell();
    if (textBytes <= 0 || textBytes > static_cast<int64_t>(kMaxLyricsBytes)) return 0;
    // The text need not end with a terminator: the size asked for leaves room for one, so
    // that a buffer of that size takes the whole text.
    const auto size = static_cast<uint32_t>(textBytes) + 1;
    if (buffer == nullptr) return size;

    std::vector<uint8_t> data(size - 1);
    const uint32_t got = Read(data.data(), size - 1);
    std::vector<wchar_t> text(size);
    // Unlike other texts, lyrics keep their control characters: line breaks matter.
    const int length = ID3v2DecodeText(encoding, data.data(), got, text.data(), static_cast<int>(size), false);
    // The size reported above is never smaller than the decoded text and its terminator.
    if (capacity < size && capacity <= static_cast<uint32_t>(length)) return 0;
    // Reached also with a buffer smaller than the reported size: ten text bytes of UTF-16 with a
    // mark report 11 but hold four characters, so a capacity of 5 is enough and 4 is not.
    return static_cast<uint32_t>(
        CTextUtil::CopyText(buffer, clearCapacity, text.data(), length, false, true, 0));
}

uint32_t CID3v2Read::ReadLyrics(wchar_t* buffer, uint32_t capacity) {
    return ReadUnsynchronisedLyricsFrame(buffer, capacity);
}

int CID3v2Read::ReadURLLinkFrame(const char* id, wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    clearText(buffer, capacity);
    FrameHeader header;
    if (!FindReadableFrame(id, header, true)) return 0;
    char data[kMaxURLBytes + 1] = {};
    // A URL frame has no encoding byte, so the text starts at the first content byte. The
    // zero-filled array is one byte longer than the limit and keeps the text terminated.
    Read(data, std::min<uint32_t>(header.size, kMaxURLBytes));
    return CTextUtil::Latin1toWChar(data, buffer, capacity, true);
}

int CID3v2Read::ReadRecDateFormatted(wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    wchar_t year[5];
    wchar_t date[16];
    const int yearLength = ReadRecYear(year, 5);
    const int dateLength = ReadRecDate(date, 16);
    clearText(buffer, capacity);
    if (yearLength == 0 && dateLength == 0) return 0;
    wchar_t result[11];
    std::wmemcpy(result, L"    -  -  ", 11);
    if (yearLength > 0) copyPart(result, year, 4);
    if (dateLength > 0) {  // DDMM
        // The frame has the day first: "2504" with the year 2003 gives "2003-04-25", and without a
        // year the first four places stay blank.
        copyPart(result + 5, dateLength >= 2 ? date + 2 : L"", 2);
        copyPart(result + 8, date, 2);
    }
    return storeText(result, buffer, capacity);
}

int CID3v2Read::ReadRecTimeFormatted(wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    wchar_t time[16];
    const int timeLength = ReadRecTime(time, 16);
    clearText(buffer, capacity);
    if (timeLength == 0) return 0;
    wchar_t result[9];
    std::wmemcpy(result, L"  :  :00", 9);  // HHMM: the seconds are not stored
    // The time "0930" gives "09:30:00".
    copyPart(result, time, 2);
    copyPart(result + 3, timeLength >= 2 ? time + 2 : L"", 2);
    return storeText(result, buffer, capacity);
}

int CID3v2Read::ReadGenre(wchar_t* buffer, int capacity) {
    if (ReadStandardTextFrame("TCO", buffer, capacity) == 0) return 0;
    return ID3v2TranslateGenre(buffer, capacity);
}

int CID3v2Read::ReadEncodingDevice(wchar_t* buffer, int capacity) {
    const int n = ReadStandardTextFrame("TSS", buffer, capacity);
    // TEN is read only when TSS gives no text, and that second call clears the buffer again.
    return n > 0 ? n : ReadStandardTextFrame("TEN", buffer, capacity);
}

// These accessors pass three-letter identifiers, which suit a FrameIdLength() of 3. ScanFrames
// turns away other lengths, so a derived reader with longer identifiers has to override them or
// map the identifier.
int CID3v2Read::ReadAlbum(wchar_t* b, int c) { return ReadStandardTextFrame("TAL", b, c); }
int CID3v2Read::ReadAlbumArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TP2", b, c); }
int CID3v2Read::ReadTitle(wchar_t* b, int c) { return ReadStandardTextFrame("TT2", b, c); }
int CID3v2Read::ReadArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TP1", b, c); }
int CID3v2Read::ReadComposer(wchar_t* b, int c) { return ReadStandardTextFrame("TCM", b, c); }
// The value has no frame identifier of its own: it sits in a TXX frame and is picked by its
// description, which must be Latin-1 and match exactly.
int CID3v2Read::ReadGuitarist(wchar_t* b, int c) { return ReadTextFrameWithDescription("TXX", "guitarist", b, c); }
int CID3v2Read::ReadSortGuitarist(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXX", "sort guitarist", b, c);
}
int CID3v2Read::ReadBPM(wchar_t* b, int c) { return ReadStandardTextFrame("TBP", b, c); }
int CID3v2Read::ReadGrouping(wchar_t* b, int c) { return ReadStandardTextFrame("TT1", b, c); }
int CID3v2Read::ReadTrackNumber(wchar_t* b, int c) { return ReadStandardTextFrame("TRK", b, c); }
int CID3v2Read::ReadDiscNumber(wchar_t* b, int c) { return ReadStandardTextFrame("TPA", b, c); }
int CID3v2Read::ReadCompilation(wchar_t* b, int c) { return ReadStandardTextFrame("TCP", b, c); }
int CID3v2Read::ReadSortArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TSP", b, c); }
int CID3v2Read::ReadSortAlbum(wchar_t* b, int c) { return ReadStandardTextFrame("TSA", b, c); }
int CID3v2Read::ReadSortAlbumArtist(wchar_t* b, int c) { return ReadStandardTextFrame("TS2", b, c); }
int CID3v2Read::ReadSortTitle(wchar_t* b, int c) { return ReadStandardTextFrame("TST", b, c); }
int CID3v2Read::ReadSortComposer(wchar_t* b, int c) { return ReadStandardTextFrame("TSC", b, c); }
// Year, date and time feed ReadRecDateFormatted and ReadRecTimeFormatted through virtual calls, so
// overriding one of them changes the formatted text too.
int CID3v2Read::ReadRecYear(wchar_t* b, int c) { return ReadStandardTextFrame("TYE", b, c); }
int CID3v2Read::ReadRecDate(wchar_t* b, int c) { return ReadStandardTextFrame("TDA", b, c); }
int CID3v2Read::ReadRecTime(wchar_t* b, int c) { return ReadStandardTextFrame("TIM", b, c); }
int CID3v2Read::ReadTrackReplayGain(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXX", "REPLAYGAIN_TRACK_GAIN", b, c);
}
int CID3v2Read::ReadAlbumReplayGain(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXX", "REPLAYGAIN_ALBUM_GAIN", b, c);
}
int CID3v2Read::ReadPeakTrackAmplitude(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXX", "REPLAYGAIN_TRACK_PEAK", b, c);
}
int CID3v2Read::ReadPeakAlbumAmplitude(wchar_t* b, int c) {
    return ReadTextFrameWithDescription("TXX", "REPLAYGAIN_ALBUM_PEAK", b, c);
}
