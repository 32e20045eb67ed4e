#include "ID3v2_4Read.h"

#include <cstring>

namespace {
constexpr int kId3v24FrameHeaderSize = 10;

bool isSynchsafe(const uint8_t* b) { return ((b[0] | b[1] | b[2] | b[3]) & 0x80) == 0; }

uint32_t synchsafe(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 21) | (static_cast<uint32_t>(b[1]) << 14) |
           (static_cast<uint32_t>(b[2]) << 7) | b[3];
}
}  // namespace

bool CID3v2_4Read::SkipExtendedHeader() {
    // Version 2.4: a synchsafe size that counts its own 4 bytes; the smallest extended
    // header is 6 bytes.
    if (m_frameEnd - m_frameStart < 4 || Seek(m_frameStart, 0) != m_frameStart) return false;
    uint8_t b[4];
    if (Read(b, 4) != 4 || !isSynchsafe(b)) return false;
    const int64_t size = synchsafe(b);
    if (size < 6 || size > m_frameEnd - m_frameStart) return false;
    m_frameStart += size;
    return true;
}

bool CID3v2_4Read::ReadFrameHeader(FrameHeader& header) {
    const int64_t pos = Tell();
    if (pos < 0 || pos + kId3v24FrameHeaderSize > m_frameEnd) return false;
    uint8_t b[kId3v24FrameHeaderSize];
    if (Read(b, kId3v24FrameHeaderSize) != kId3v24FrameHeaderSize) return false;
    std::memset(header.id, 0, sizeof header.id);
    std::memcpy(header.id, b, 4);
    // Some writers put plain big-endian sizes into 2.4 tags; a size with a high bit set
    // cannot be synchsafe, so it is taken in that form (and bounded by the tag like any).
    header.size = isSynchsafe(b + 4) ? synchsafe(b + 4)
                                     : (static_cast<uint32_t>(b[4]) << 24) | (static_cast<uint32_t>(b[5]) << 16) |
                                           (static_cast<uint32_t>(b[6]) << 8) | b[7];
    header.statusFlags = b[8];
    header.formatFlags = b[9];
    header.contentStart = pos + kId3v24FrameHeaderSize;
    return true;
}

int CID3v2_4Read::ReadRecDateFormatted(wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    wchar_t stamp[24];
    return DateFromTimestamp(stamp, ReadTimestamp(stamp), buffer, capacity);
}

int CID3v2_4Read::ReadRecTimeFormatted(wchar_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    wchar_t stamp[24];
    return TimeFromTimestamp(stamp, ReadTimestamp(stamp), buffer, capacity);
}
