#pragma once
// Hand-built RIFF/WAVE files for the WAV and BWF reader tests: chunks with any sizes,
// format chunks that may disagree with themselves, INFO lists, cue lists and ID3 tags.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file/ID3v2_3Create.h"
#include "support/TestSupport.h"

namespace wavfix {

using Bytes = std::vector<uint8_t>;

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk with its stated size (the body's length unless given) and a pad byte after an
// odd-sized body.
inline Bytes chunk(const std::string& id, const Bytes& body, int64_t statedSize = -1) {
    Bytes out = text(id);
    testsupport::putLE(out, statedSize < 0 ? body.size() : static_cast<uint64_t>(statedSize), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) out.push_back(0);
    return out;
}

struct Fmt {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    int64_t blockAlign = -1;  // -1: the consistent value
    int64_t byteRate = -1;
};

inline Bytes fmtBody(const Fmt& f) {
    Bytes b;
    const uint64_t align = f.blockAlign >= 0 ? static_cast<uint64_t>(f.blockAlign) : f.bits / 8u * f.channels;
    const uint64_t rate = f.byteRate >= 0 ? static_cast<uint64_t>(f.byteRate) : uint64_t(f.bits / 8u) * f.rate * f.channels;
    testsupport::putLE(b, f.tag, 2);
    testsupport::putLE(b, f.channels, 2);
    testsupport::putLE(b, f.rate, 4);
    testsupport::putLE(b, rate, 4);
    testsupport::putLE(b, align, 2);
    testsupport::putLE(b, f.bits, 2);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format Data1 and either the standard GUID tail or a
// foreign one.
inline Bytes extensibleFmtBody(Fmt f, uint32_t data1, bool standardGuid = true) {
    f.tag = 0xFFFE;
    Bytes b = fmtBody(f);
    testsupport::putLE(b, 22, 2);      // extension size
    testsupport::putLE(b, f.bits, 2);  // valid bits
    testsupport::putLE(b, 3, 4);       // channel mask
    testsupport::putLE(b, data1, 4);
    testsupport::putLE(b, 0, 2);
    testsupport::putLE(b, 16, 2);
    const Bytes tail = standardGuid ? Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}
                                    : Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x72};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

inline Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body = text("WAVE");
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out = text("RIFF");
    testsupport::putLE(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// "LIST" of form "INFO" with text sub-chunks (each text followed by a zero byte).
inline Bytes listInfo(const std::vector<std::pair<std::string, std::string>>& texts, const Bytes& extra = {}) {
    Bytes body = text("INFO");
    for (const auto& [id, value] : texts) {
        Bytes t = text(value);
        t.push_back(0);
        const Bytes c = chunk(id, t);
        body.insert(body.end(), c.begin(), c.end());
    }
    body.insert(body.end(), extra.begin(), extra.end());
    return chunk("LIST", body);
}

inline Bytes cue(const std::vector<uint32_t>& sampleOffsets) {
    Bytes b;
    testsupport::putLE(b, sampleOffsets.size(), 4);
    uint32_t id = 1;
    for (uint32_t offset : sampleOffsets) {
        testsupport::putLE(b, id++, 4);
        testsupport::putLE(b, 0, 4);
        testsupport::putText(b, "data");
        testsupport::putLE(b, 0, 4);
        testsupport::putLE(b, 0, 4);
        testsupport::putLE(b, offset, 4);
    }
    return chunk("cue ", b);
}

inline Bytes samples16(const std::vector<int16_t>& interleaved) {
    Bytes b;
    for (int16_t s : interleaved) testsupport::putLE(b, static_cast<uint16_t>(s), 2);
    return b;
}

// A 16-bit stereo data body of n frames whose left sample is the frame index and whose
// right sample is its negation.
inline Bytes rampStereo16(uint32_t frames) {
    std::vector<int16_t> s;
    for (uint32_t i = 0; i < frames; ++i) {
        s.push_back(static_cast<int16_t>(i & 0x7FFF));
        s.push_back(static_cast<int16_t>(-static_cast<int32_t>(i & 0x7FFF)));
    }
    return samples16(s);
}

// An ID3v2.3 tag with the given title (and a front cover when given).
inline Bytes id3Tag(const std::wstring& title, const Bytes& cover = {}, const std::wstring& album = L"") {
    CID3v2_3Create creator;
    if (!title.empty()) creator.SetTitle(title.c_str());
    if (!album.empty()) creator.SetAlbum(album.c_str());
    if (!cover.empty()) creator.SetImageFrontCover(cover.data(), static_cast<uint32_t>(cover.size()));
    return Bytes(creator.GetBufferPtr(), creator.GetBufferPtr() + creator.GetBufFilledSize());
}

inline Bytes fakeJpeg(size_t size) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>((i * 37 + 11) & 0xFF));
    b.resize(size);
    return b;
}

}  // namespace wavfix
