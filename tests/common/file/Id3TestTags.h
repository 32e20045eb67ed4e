#pragma once
// Hand-built ID3v2 tags for the tag tests: frames in the form of each version, text
// contents in each encoding, and whole tags with any header flags and sizes.
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace id3test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes synchsafe(uint32_t n) {
    return {static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
            static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

// Text frame contents.
inline Bytes latin1Text(const std::string& latin1) { return concat({{0}, bytesOf(latin1), {0}}); }
inline Bytes utf8Text(const std::string& utf8) { return concat({{3}, bytesOf(utf8), {0}}); }
inline Bytes utf16Units(const std::u16string& text, bool bigEndian) {
    Bytes out;
    for (char16_t u : text) {
        const uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        if (bigEndian) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}
inline Bytes utf16Text(const std::u16string& text, bool bigEndianMark = false) {
    const Bytes mark = bigEndianMark ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    return concat({{1}, mark, utf16Units(text, bigEndianMark)});
}
inline Bytes utf16beText(const std::u16string& text) { return concat({{2}, utf16Units(text, true)}); }

// A frame in the form of the major version (2, 3 or 4); size < 0 writes the content's
// length, else the given number (as stored, for damaged sizes).
inline Bytes frame(int major, const std::string& id, const Bytes& content, uint8_t formatFlags = 0,
                   uint8_t statusFlags = 0, int64_t size = -1) {
    const uint32_t n = size < 0 ? static_cast<uint32_t>(content.size()) : static_cast<uint32_t>(size);
    Bytes out = bytesOf(id);
    if (major == 2) {
        testsupport::putBE(out, n, 3);
    } else if (major == 3 || size >= 0) {
        testsupport::putBE(out, n, 4);
    } else {
        const Bytes s = synchsafe(n);
        out.insert(out.end(), s.begin(), s.end());
    }
    if (major != 2) {
        out.push_back(statusFlags);
        out.push_back(formatFlags);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A whole tag: "ID3", version, flags, synchsafe size of the body (or the given raw size
// bytes), then the body.
inline Bytes tag(int major, const Bytes& body, uint8_t flags = 0, uint8_t revision = 0) {
    return concat({bytesOf("ID3"), {static_cast<uint8_t>(major), revision, flags},
                   synchsafe(static_cast<uint32_t>(body.size())), body});
}
inline Bytes tagWithRawSize(int major, const Bytes& body, const Bytes& rawSize, uint8_t flags = 0) {
    return concat({bytesOf("ID3"), {static_cast<uint8_t>(major), 0, flags}, rawSize, body});
}

// The start of a JPEG (JFIF) file followed by filler, and of a PNG file.
inline Bytes fakeJpeg(size_t size) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>((i * 37 + 11) & 0xFF));
    b.resize(size);
    return b;
}
inline Bytes fakePng(size_t size) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>((i * 53 + 7) & 0xFF));
    b.resize(size);
    return b;
}

}  // namespace id3test
