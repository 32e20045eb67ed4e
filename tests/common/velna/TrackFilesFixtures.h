#pragma once
// Track files for the tests of a take's track set: DSD bytes of a fixed seed per track, and
// DSDIFF files of other shapes written by the file layer's own writer.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "DsdiffFileWrite.h"
#include "support/TestSupport.h"

namespace trackfiles {

using Bytes = std::vector<uint8_t>;

inline Bytes dsdBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// A DSDIFF file of the given channels, each holding `bytes` of its own seed.
inline bool writeDsdiff(const std::string& path, uint32_t rate, uint16_t channels, size_t bytes, unsigned seed = 1)
{
    std::vector<Bytes> data;
    std::vector<const uint8_t*> pointers;
    for (uint16_t c = 0; c < channels; ++c)
        data.push_back(dsdBytes(bytes, seed + c));
    for (auto& d : data)
        pointers.push_back(d.data());
    CDsdiffFileWrite writer(4096);
    if (writer.OpenFile(testsupport::widen(path), rate, 1, channels, 0) != 0)
        return false;
    const bool ok = writer.WriteAudioData(pointers.data(), static_cast<uint32_t>(8 * bytes)) == 8 * bytes;
    writer.CloseFile();
    return ok && !writer.HasWriteError();
}

// Offset of the first occurrence of a four-character ID in the file's bytes; npos when none.
inline size_t findId(const Bytes& bytes, const std::string& id)
{
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::equal(id.begin(), id.end(), bytes.begin() + static_cast<long>(i)))
            return i;
    return std::string::npos;
}

// Offset of the body of a top-level chunk of a DSDIFF file (after its 12-byte header) and
// its size; {0, 0} when there is none.
inline std::pair<size_t, uint64_t> topChunk(const Bytes& file, const std::string& id)
{
    size_t at = 16;
    while (at + 12 <= file.size()) {
        const uint64_t size = testsupport::getBE(file, at + 4, 8);
        if (testsupport::getText(file, at) == id)
            return {at + 12, size};
        if (size > file.size())
            break;
        at += 12 + size + (size & 1);
    }
    return {0, 0};
}

// The sound data of a DSDIFF file as its sound chunk holds it (empty when the chunk reaches
// beyond the file).
inline Bytes soundData(const Bytes& file)
{
    const auto [start, size] = topChunk(file, "DSD ");
    if (start == 0 || start + size > file.size())
        return {};
    return Bytes(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + size));
}

// Sets the size of the file's sound chunk, keeping every byte: an odd size leaves the last
// byte as the chunk's pad byte, which is how a track of an odd number of bytes is stored.
inline bool setSoundChunkSize(const std::string& path, uint64_t size)
{
    Bytes file = testsupport::readFile(path);
    const auto [body, old] = topChunk(file, "DSD ");
    if (body == 0 || size > old)
        return false;
    for (int i = 0; i < 8; ++i)
        file[body - 8 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
    return testsupport::writeFile(path, file);
}

}  // namespace trackfiles
