/*
 * Builds an ID3v2.3 tag in a memory buffer that starts with a 10-byte header and grows by one
 * frame at a time. The public setters choose a frame identifier and pass their text to
 * SetTextFrame or SetUserTextFrame, or assemble the content themselves for URLs and pictures. All
 * of them end in AppendFrame, which writes the frame and then updates the size field in the tag
 * header, so the buffer is a complete tag after each call. Clear puts the header back, because
 * AppendFrame refuses to work without it.
 */
#include "ID3v2_3Create.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "ID3v2Read.h"
#include "ImageUtil.h"
#include "util/TextUtil.h"

namespace {
// Frame headers are also 10 bytes long, so AppendFrame uses this constant for both.
constexpr uint32_t kId3v23HeaderSize = 10;
// A synchsafe tag size holds 28 bits.
constexpr uint32_t kMaxTagBodySize = 0x0FFFFFFF;
// Longer texts are cut to this many characters (UTF-16 units).
constexpr int kMaxTextCharacters = 511;

// Empty text counts as printable, which lets an empty TXXX description go out as Latin-1. The text
// must not be null.
bool isPrintableAscii(const wchar_t* text) {
    for (; *text != 0; ++text)
        if (*text < 0x20 || *text > 0x7E) return false;
    return true;
}

bool isEmpty(const wchar_t* text) { return text == nullptr || *text == 0; }

// Callers check the text with isPrintableAscii first, since the cast keeps just the low byte of a
// character.
void appendLatin1(std::vector<uint8_t>& out, const wchar_t* text) {
    for (int i = 0; i < kMaxTextCharacters && text[i] != 0; ++i) out.push_back(static_cast<uint8_t>(text[i]));
    out.push_back(0);
}

// The low byte goes first to agree with the mark from appendMark: U+00E9 becomes E9 00. The two
// zero bytes at the end are the UTF-16 terminator.
void appendUTF16LE(std::vector<uint8_t>& out, const wchar_t* text) {
    uint16_t units[kMaxTextCharacters + 1];
    const int n = CTextUtil::WChartoUTF16(text, units, kMaxTextCharacters + 1);
    for (int i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(units[i] & 0xFF));
        out.push_back(static_cast<uint8_t>(units[i] >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

void appendMark(std::vector<uint8_t>& out) {
    out.push_back(0xFF);
    out.push_back(0xFE);
}
}  // namespace

CID3v2_3Create::CID3v2_3Create() { WriteHeader(); }

void CID3v2_3Create::WriteData(int64_t value, int byteCount) { WriteDataBigEndian(value, byteCount); }

void CID3v2_3Create::Clear() {
    CBinaryFileWriteBuffer::Clear();
    WriteHeader();
}

// The last four bytes are the tag size. They stay zero until AppendFrame fills them in.
void CID3v2_3Create::WriteHeader() {
    static const uint8_t header[kId3v23HeaderSize] = {'I', 'D', '3', 0x03, 0x00, 0x00, 0, 0, 0, 0};
    Write(header, kId3v23HeaderSize);
}

// A bare header counts as an empty tag. AppendFrame therefore calls the base version by name: with
// this one it would see 0 bytes and refuse the first frame.
uint32_t CID3v2_3Create::GetBufFilledSize() const {
    const uint32_t filled = CBinaryFileWriteBuffer::GetBufFilledSize();
    return filled > kId3v23HeaderSize ? filled : 0;
}

// Returns 0 and leaves the buffer untouched if the frame would not fit. The identifier must supply
// at least 4 characters.
uint32_t CID3v2_3Create::AppendFrame(const char* id, uint8_t statusFlags, const std::vector<uint8_t>& content) {
    const uint32_t filled = CBinaryFileWriteBuffer::GetBufFilledSize();
    const uint64_t frameSize = kId3v23HeaderSize + static_cast<uint64_t>(content.size());
    // The first test keeps the unsigned subtraction from wrapping, and the 64-bit frameSize keeps
    // the sum from overflowing.
    if (filled < kId3v23HeaderSize || filled - kId3v23HeaderSize + frameSize > kMaxTagBodySize) return 0;
    MoveToEnd();
    Write(id, 4);
    // A 2.3 frame size is plain big-endian and leaves out the frame's own header, unlike the 7-bit
    // form of the tag size below.
    WriteData(static_cast<int64_t>(content.size()), 4);
    const uint8_t flags[2] = {statusFlags, 0x00};
    Write(flags, 2);
    Write(content.data(), static_cast<uint32_t>(content.size()));
    // The tag size counts everything after the header, 7 bits a byte.
    const uint32_t body = CBinaryFileWriteBuffer::GetBufFilledSize() - kId3v23HeaderSize;
    // A body of 300 bytes gives 00 00 02 2C: 300 >> 7 is 2, and the remaining 44 is 0x2C.
    const uint8_t size[4] = {static_cast<uint8_t>((body >> 21) & 0x7F), static_cast<uint8_t>((body >> 14) & 0x7F),
                             static_cast<uint8_t>((body >> 7) & 0x7F), static_cast<uint8_t>(body & 0x7F)};
    // Offset 6 is the size field, after "ID3", two version bytes and the flags.
    Seek(6);
    Write(size, 4);
    MoveToEnd();
    return static_cast<uint32_t>(frameSize);
}

// The first content byte tells readers the encoding: 0 for Latin-1, 1 for UTF-16 with a mark.
// "Abc" becomes 00 41 62 63 00, so the result is 10 + 5 = 15.
uint32_t CID3v2_3Create::SetTextFrame(const char* id, const wchar_t* text) {
    if (isEmpty(text)) return 0;
    std::vector<uint8_t> content;
    if (isPrintableAscii(text)) {
        content.push_back(0);
        appendLatin1(content, text);
    } else {
        content.push_back(1);
        appendMark(content);
        appendUTF16LE(content, text);
    }
    return AppendFrame(id, 0x00, content);
}

uint32_t CID3v2_3Create::SetUserTextFrame(const char* description, const wchar_t* value) {
    if (isEmpty(value) || description == nullptr) return 0;
    const std::wstring wideDescription = CTextUtil::ConvertToWString(description);
    std::vector<uint8_t> content;
    // One encoding byte covers both strings, so a single character outside ASCII in either one
    // moves both to UTF-16.
    if (isPrintableAscii(wideDescription.c_str()) && isPrintableAscii(value)) {
        content.push_back(0);
        appendLatin1(content, wideDescription.c_str());
        appendLatin1(content, value);
    } else {
        // Every UTF-16 string of the frame carries its own mark, so that readers that
        // decode the strings one by one get the byte order of the value too.
        content.push_back(1);
        appendMark(content);
        appendUTF16LE(content, wideDescription.c_str());
        appendMark(content);
        appendUTF16LE(content, value);
    }
    // Status flag 0x40: discard the frame when the file is altered.
    return AppendFrame("TXXX", 0x40, content);
}

namespace {
// Only the parts of a date or time that hold digits become frames: a blank template, or
// its blank parts, would otherwise be written as text frames of spaces.
bool digitsAt(const wchar_t* text, size_t from, size_t count) {
    // Does not look for the end of the text, so callers check the length first.
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < L'0' || text[i] > L'9') return false;
    return true;
}
}  // namespace

// "2023-05-17" gives TYER "2023" and TDAT "1705", 16 bytes each, so 32 is returned. The two parts
// are independent: "2023" alone still writes TYER, and a blank year does not hold back TDAT.
uint32_t CID3v2_3Create::SetRecDateFormatted(const wchar_t* date) {
    if (date == nullptr) return 0;
    const size_t length = std::wcslen(date);
    uint32_t written = 0;
    if (length >= 4 && digitsAt(date, 0, 4)) written += SetTextFrame("TYER", std::wstring(date, 4).c_str());
    if (length >= 10 && digitsAt(date, 5, 2) && digitsAt(date, 8, 2)) {
        const wchar_t ddmm[5] = {date[8], date[9], date[5], date[6], 0};
        written += SetTextFrame("TDAT", ddmm);
    }
    return written;
}

// "07:45:30" is stored as "0745", as TIME has no room for seconds.
uint32_t CID3v2_3Create::SetRecTimeFormatted(const wchar_t* time) {
    if (time == nullptr || std::wcslen(time) < 5 || !digitsAt(time, 0, 2) || !digitsAt(time, 3, 2)) return 0;
    const wchar_t hhmm[5] = {time[0], time[1], time[3], time[4], 0};
    return SetTextFrame("TIME", hhmm);
}

// URL frames have no encoding byte and are Latin-1 by definition, hence the refusal of other
// characters.
uint32_t CID3v2_3Create::SetPublisherOfficialWebsite(const wchar_t* url) {
    if (isEmpty(url) || !isPrintableAscii(url)) return 0;
    std::vector<uint8_t> content;
    appendLatin1(content, url);
    return AppendFrame("WPUB", 0x00, content);
}

uint32_t CID3v2_3Create::SetImageFrontCover(const uint8_t* data, uint32_t size) {
    const char* mime = nullptr;
    if (CImageUtil::IsJPEG(data, size))
        mime = "image/jpeg";
    else if (CImageUtil::IsPNG(data, size))
        mime = "image/png";
    else
        return 0;
    std::vector<uint8_t> content;
    // At most 14 bytes precede the picture: the encoding, "image/jpeg" with its zero, the type and
    // the empty description. The reserve thus spares a reallocation.
    content.reserve(size + 16);
    content.push_back(0);  // encoding of the (empty) description
    // The extra byte copies the terminating zero that separates the MIME type from the picture
    // type.
    content.insert(content.end(), mime, mime + std::strlen(mime) + 1);
    // Front cover: the type other programs look for. Our readers take the first picture
    // of any type as the cover.
    content.push_back(static_cast<uint8_t>(eID3v2PictureFrontCover));
    content.push_back(0);  // empty description
    content.insert(content.end(), data, data + size);
    return AppendFrame("APIC", 0x00, content);
}

// Setters append and never replace, so calling one twice leaves two frames with the same
// identifier.
uint32_t CID3v2_3Create::SetTitle(const wchar_t* t) { return SetTextFrame("TIT2", t); }
uint32_t CID3v2_3Create::SetArtist(const wchar_t* t) { return SetTextFrame("TPE1", t); }
uint32_t CID3v2_3Create::SetAlbum(const wchar_t* t) { return SetTextFrame("TALB", t); }
uint32_t CID3v2_3Create::SetAlbumArtist(const wchar_t* t) { return SetTextFrame("TPE2", t); }
// The sort identifiers are not part of the 2.3 standard, but CID3v2_3Read looks for these same
// ones.
uint32_t CID3v2_3Create::SetSortTitle(const wchar_t* t) { return SetTextFrame("TSOT", t); }
uint32_t CID3v2_3Create::SetSortArtist(const wchar_t* t) { return SetTextFrame("TSOP", t); }
uint32_t CID3v2_3Create::SetSortAlbum(const wchar_t* t) { return SetTextFrame("TSOA", t); }
uint32_t CID3v2_3Create::SetSortAlbumArtist(const wchar_t* t) { return SetTextFrame("TSO2", t); }
uint32_t CID3v2_3Create::SetGenre(const wchar_t* t) { return SetTextFrame("TCON", t); }
uint32_t CID3v2_3Create::SetEncodingDevice(const wchar_t* t) { return SetTextFrame("TSSE", t); }
uint32_t CID3v2_3Create::SetTrackNumber(const wchar_t* t) { return SetTextFrame("TRCK", t); }
uint32_t CID3v2_3Create::SetDiscNumber(const wchar_t* t) { return SetTextFrame("TPOS", t); }
uint32_t CID3v2_3Create::SetPublisher(const wchar_t* t) { return SetTextFrame("TPUB", t); }
uint32_t CID3v2_3Create::SetISRC(const wchar_t* t) { return SetTextFrame("TSRC", t); }
// CID3v2_3Read finds the gain and peak values by these descriptions, so change them in both
// places.
uint32_t CID3v2_3Create::SetTrackReplayGain(const wchar_t* t) { return SetUserTextFrame("REPLAYGAIN_TRACK_GAIN", t); }
uint32_t CID3v2_3Create::SetAlbumReplayGain(const wchar_t* t) { return SetUserTextFrame("REPLAYGAIN_ALBUM_GAIN", t); }
uint32_t CID3v2_3Create::SetPeakTrackAmplitude(const wchar_t* t) {
    return SetUserTextFrame("REPLAYGAIN_TRACK_PEAK", t);
}
uint32_t CID3v2_3Create::SetPeakAlbumAmplitude(const wchar_t* t) {
    return SetUserTextFrame("REPLAYGAIN_ALBUM_PEAK", t);
}
