/*
 * Builds MPEG-4 metadata boxes in memory and splices them into a file that has already been
 * written. BuildUserData turns a dictionary and artwork into the bytes of one complete udta box;
 * ReplaceUserData copies the movie box without its old udta, appends the bytes it is given and
 * writes the result back. Both assemble a growing byte vector in which boxes nest, so an inner box
 * must be closed before the one around it. Numbers are stored big-endian, and file access uses
 * explicit positions, so the descriptor's own offset neither matters nor moves.
 */
#include "platform/audiotoolbox/Mp4Metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/TextUtil.h"

namespace platform::mp4 {

namespace {

// The movie box is loaded whole and rebuilt in a second buffer, so its size is limited before
// anything is allocated for it.
constexpr uint64_t kMaxMovieBoxBytes = uint64_t(512) << 20;

void PutU16(std::vector<UInt8>& out, uint32_t v) {
    out.push_back(UInt8(v >> 8));
    out.push_back(UInt8(v));
}
void PutU32(std::vector<UInt8>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(UInt8(v >> s));
}
void PutType(std::vector<UInt8>& out, const char* type) { out.insert(out.end(), type, type + 4); }

// Opens a box; CloseBox writes its size once its contents are in.
size_t OpenBox(std::vector<UInt8>& out, const char* type) {
    // An offset is kept rather than a pointer, because later appends may reallocate the vector.
    const size_t start = out.size();
    PutU32(out, 0);
    PutType(out, type);
    return start;
}
void CloseBox(std::vector<UInt8>& out, size_t start) {
    // The size includes the 8 header bytes: the text "abc" makes a data box of 8 + 8 + 3 = 19
    // bytes, and the item around it is 27.
    const uint32_t size = uint32_t(out.size() - start);
    for (int i = 0; i < 4; ++i) out[start + size_t(i)] = UInt8(size >> (24 - 8 * i));
}

// A data box: type indicator (1 UTF-8 text, 0 binary, 13 JPEG, 14 PNG, 27 BMP), locale 0.
void PutData(std::vector<UInt8>& out, uint32_t typeIndicator, const UInt8* bytes, size_t size) {
    const size_t box = OpenBox(out, "data");
    PutU32(out, typeIndicator);
    PutU32(out, 0);
    out.insert(out.end(), bytes, bytes + size);
    CloseBox(out, box);
}

void PutText(std::vector<UInt8>& out, const char* type, const std::string& utf8) {
    if (utf8.empty()) return;
    const size_t item = OpenBox(out, type);
    PutData(out, 1, reinterpret_cast<const UInt8*>(utf8.data()), utf8.size());
    CloseBox(out, item);
}

std::string Lookup(const AudioFileInfoDictionary& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : CTextUtil::ConvertToString(it->second);
}

// "3", "3/12" or "3/0": the number and the total, both 1 to 65535 (total 0 for none).
bool ParseTrack(const std::string& text, uint32_t* number, uint32_t* total) {
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(p, &end, 10);
    // Rejects text without leading digits, numbers too large for a long, and values that would not
    // fit the 16-bit field.
    if (end == p || errno != 0 || n <= 0 || n > 65535) return false;
    long t = 0;
    while (*end == ' ') ++end;
    if (*end == '/') {
        const char* q = end + 1;
        t = std::strtol(q, &end, 10);
        // A bad total does not spoil the number: "3/x" and "3/70000" both give 3 with total 0.
        if (end == q || t < 0 || t > 65535) t = 0;
    }
    *number = uint32_t(n);
    *total = uint32_t(t);
    return true;
}

// Picks the type indicator from the leading bytes of the picture, checking the length before each
// comparison. GIF gives 12, and unrecognised data falls back to 0, binary.
uint32_t ArtworkType(const AudioFileArtworkData& a) {
    if (a.size() >= 3 && a[0] == 0xFF && a[1] == 0xD8 && a[2] == 0xFF) return 13;
    if (a.size() >= 8 && std::memcmp(a.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return 14;
    if (a.size() >= 2 && a[0] == 'B' && a[1] == 'M') return 27;
    if (a.size() >= 4 && std::memcmp(a.data(), "GIF8", 4) == 0) return 12;
    return 0;
}

bool ReadAt(int fd, uint64_t pos, void* buf, size_t size) {
    auto* p = static_cast<UInt8*>(buf);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the requested bytes were complete, which counts as
        // failure: callers get the whole range or nothing they may use.
        if (n <= 0) return false;
        p += n;
        pos += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t pos, const void* buf, size_t size) {
    const auto* p = static_cast<const UInt8*>(buf);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        pos += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

uint64_t GetU32(const UInt8* p) { return (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3]; }
uint64_t GetU64(const UInt8* p) { return (GetU32(p) << 32) | GetU32(p + 4); }

// The box at `pos` of a region ending at `end`: header and total size; false when the
// header does not fit or the box runs past the end.
bool BoxAt(const UInt8* header, size_t available, uint64_t pos, uint64_t end, uint64_t* size, size_t* headerSize) {
    if (available < 8) return false;
    uint64_t s = GetU32(header);
    size_t h = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits; 0 means that the
    // box reaches to the end of its region.
    if (s == 1) {
        if (available < 16) return false;
        s = GetU64(header + 8);
        h = 16;
    } else if (s == 0) {
        s = end - pos;
    }
    // A size below the header's would stall or misalign the callers' walks, which advance by it.
    // Comparing with end - pos avoids the overflow that pos + s could have with a huge 64-bit
    // size; callers keep pos below end.
    if (s < h || s > end - pos) return false;
    *size = s;
    *headerSize = h;
    return true;
}

}  // namespace

std::vector<UInt8> BuildUserData(const AudioFileInfoDictionary& info, const AudioFileArtworkData& artwork) {
    std::vector<UInt8> out;
    const size_t udta = OpenBox(out, "udta");
    const size_t meta = OpenBox(out, "meta");
    PutU32(out, 0);  // version and flags
    const size_t hdlr = OpenBox(out, "hdlr");
    PutU32(out, 0);
    PutU32(out, 0);
    PutType(out, "mdir");
    PutType(out, "appl");
    PutU32(out, 0);
    PutU32(out, 0);
    out.push_back(0);
    CloseBox(out, hdlr);

    const size_t ilst = OpenBox(out, "ilst");
    PutText(out, "\xA9nam", Lookup(info, "title"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the A
    // of ART is one; "alb", "day" and "cmt" need the same.
    PutText(out, "\xA9" "ART", Lookup(info, "artist"));
    PutText(out, "\xA9" "alb", Lookup(info, "album"));
    PutText(out, "\xA9gen", Lookup(info, "genre"));
    PutText(out, "\xA9wrt", Lookup(info, "composer"));
    std::string date = Lookup(info, "recorded date");
    if (date.empty()) date = Lookup(info, "year");
    PutText(out, "\xA9" "day", date);
    uint32_t track = 0, total = 0;
    if (ParseTrack(Lookup(info, "track number"), &track, &total)) {
        const size_t trkn = OpenBox(out, "trkn");
        std::vector<UInt8> value;
        // The value is 8 bytes, with number and total between two zero fields: "3/12" becomes 00
        // 00 00 03 00 0C 00 00.
        PutU16(value, 0);
        PutU16(value, track);
        PutU16(value, total);
        PutU16(value, 0);
        PutData(out, 0, value.data(), value.size());
        CloseBox(out, trkn);
    }
    PutText(out, "\xA9" "cmt", Lookup(info, "comments"));
    PutText(out, "cprt", Lookup(info, "copyright"));
    PutText(out, "\xA9too", Lookup(info, "encoding application"));
    const std::string isrc = Lookup(info, "ISRC");
    if (!isrc.empty()) {
        // A freeform item is identified by its mean and name boxes, each starting with 4 bytes of
        // version and flags, and then carries an ordinary data box.
        const size_t item = OpenBox(out, "----");
        const size_t mean = OpenBox(out, "mean");
        PutU32(out, 0);
        const std::string domain = "com.apple.iTunes";
        out.insert(out.end(), domain.begin(), domain.end());
        CloseBox(out, mean);
        const size_t name = OpenBox(out, "name");
        PutU32(out, 0);
        out.insert(out.end(), {'I', 'S', 'R', 'C'});
        CloseBox(out, name);
        PutData(out, 1, reinterpret_cast<const UInt8*>(isrc.data()), isrc.size());
        CloseBox(out, item);
    }
    if (!artwork.empty()) {
        const size_t covr = OpenBox(out, "covr");
        PutData(out, ArtworkType(artwork), artwork.data(), artwork.size());
        CloseBox(out, covr);
    }
    CloseBox(out, ilst);
    CloseBox(out, meta);
    CloseBox(out, udta);
    return out;
}

OSStatus ReplaceUserData(int fd, const std::vector<UInt8>& userData) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return kAudioFileUnspecifiedError;
    const uint64_t fileSize = uint64_t(st.st_size);

    uint64_t moovPos = 0, moovSize = 0;
    size_t moovHeader = 0;
    bool found = false;
    // Walks the top-level boxes by their headers alone, so sample data is never read. The whole
    // chain must be well formed up to the end of the file, and if several movie boxes exist, the
    // last one is used.
    for (uint64_t pos = 0; pos < fileSize;) {
        UInt8 header[16] = {};
        const size_t available = size_t(std::min<uint64_t>(16, fileSize - pos));
        if (!ReadAt(fd, pos, header, available)) return kAudioFileUnspecifiedError;
        uint64_t size = 0;
        size_t headerSize = 0;
        if (!BoxAt(header, available, pos, fileSize, &size, &headerSize)) return kAudioFileInvalidFileError;
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            moovPos = pos;
            moovSize = size;
            moovHeader = headerSize;
            found = true;
        }
        pos += size;
    }
    if (!found || moovSize > kMaxMovieBoxBytes) return kAudioFileInvalidFileError;

    std::vector<UInt8> moov(static_cast<size_t>(moovSize));
    if (!ReadAt(fd, moovPos, moov.data(), moov.size())) return kAudioFileUnspecifiedError;
    std::vector<UInt8> rebuilt;
    rebuilt.reserve(moov.size() + userData.size() + 16);
    // The new header is the 8-byte form even if the old one was 16 bytes long; the size stays 0
    // until CloseBox fills it in.
    PutU32(rebuilt, 0);
    PutType(rebuilt, "moov");
    for (uint64_t pos = moovHeader; pos < moovSize;) {
        uint64_t size = 0;
        size_t headerSize = 0;
        if (!BoxAt(moov.data() + pos, size_t(moovSize - pos), pos, moovSize, &size, &headerSize))
            return kAudioFileInvalidFileError;
        // Only direct children are compared, so user data nested inside a track is copied along
        // with its track.
        if (std::memcmp(moov.data() + pos + 4, "udta", 4) != 0)
            rebuilt.insert(rebuilt.end(), moov.begin() + ptrdiff_t(pos), moov.begin() + ptrdiff_t(pos + size));
        pos += size;
    }
    rebuilt.insert(rebuilt.end(), userData.begin(), userData.end());
    // CloseBox stores 32 bits, so a larger box would get a truncated size.
    if (rebuilt.size() > 0xFFFFFFFFu) return kAudioFileInvalidFileError;
    CloseBox(rebuilt, 0);

    // With nothing after the movie box, it can grow or shrink freely. A box of 600 bytes at 1000
    // rebuilt as 500 leaves a file of 1500 bytes; without the truncation, 100 stale bytes would
    // follow and be parsed as a box.
    if (moovPos + moovSize == fileSize) {
        if (!WriteAt(fd, moovPos, rebuilt.data(), rebuilt.size())) return kAudioFileUnspecifiedError;
        if (::ftruncate(fd, off_t(moovPos + rebuilt.size())) != 0) return kAudioFileUnspecifiedError;
    } else {
        // The type sits at offset 4 in both header forms. Only it changes, so the old size still
        // leads a reader over the same bytes to the next box.
        if (!WriteAt(fd, moovPos + 4, "free", 4)) return kAudioFileUnspecifiedError;
        if (!WriteAt(fd, fileSize, rebuilt.data(), rebuilt.size())) return kAudioFileUnspecifiedError;
    }
    return noErr;
}

}  // namespace platform::mp4
