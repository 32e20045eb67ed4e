#pragma once
// Hand-built WAVE files for the impulse-response readers' tests.
#include <cstdint>
#include <string>
#include <vector>

namespace wavefixtures {

inline void le(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void text(std::vector<uint8_t>& out, const char* s) { out.insert(out.end(), s, s + 4); }

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 96000;
    uint16_t bits = 16;
    int align = -1;             // -1: channels x bits / 8
    int64_t dataSize = -1;      // -1: the payload's size
    bool listBeforeData = false;
};

// RIFF/WAVE with a 16-byte fmt chunk, an optional LIST chunk, and the data chunk.
inline std::vector<uint8_t> wave(const Format& f, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    text(out, "RIFF");
    le(out, 0, 4);
    text(out, "WAVE");
    text(out, "fmt ");
    le(out, 16, 4);
    const int align = f.align >= 0 ? f.align : f.channels * (f.bits / 8);
    le(out, f.tag, 2);
    le(out, f.channels, 2);
    le(out, f.rate, 4);
    le(out, uint64_t(f.rate) * uint64_t(align), 4);
    le(out, uint64_t(align), 2);
    le(out, f.bits, 2);
    if (f.listBeforeData) {
        text(out, "LIST");
        le(out, 16, 4);
        text(out, "INFO");
        text(out, "ISFT");
        le(out, 4, 4);
        text(out, "sox\0");
    }
    text(out, "data");
    le(out, f.dataSize >= 0 ? uint64_t(f.dataSize) : payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    const uint64_t riff = out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[4 + i] = uint8_t(riff >> (8 * i));
    return out;
}

// The messages a parse may end with.
inline const std::vector<std::string>& messages()
{
    static const std::vector<std::string> m = {"File too small",           "Not RIFF file",
                                               "Not WAVE file",            "Can't find fmt chunk",
                                               "Not linear PCM or Float",  "Unsupported numChannels",
                                               "Unsupported bitsPerSample", "Can't find data chunk",
                                               "Illegal file size"};
    return m;
}

}  // namespace wavefixtures
