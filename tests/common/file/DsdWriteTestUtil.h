#pragma once
// Helpers of the DSD writer tests: field access in written files, DSD test signals and
// a file-size limit that makes writes fail part-way.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/DsdFileWriteBase.h"
#include "file/MetadataTag.h"
#include "support/TestSupport.h"

namespace dsdtest {

using Bytes = std::vector<uint8_t>;

// Fields of written files are read with testsupport::getLE, getBE and getText.
using testsupport::getBE;
using testsupport::getLE;
using testsupport::getText;

// Opens the writer, sets the tag (when given) and the markers, writes the channels' bytes in
// pieces of the given sizes (cycled), checking each write and the position after it, closes
// and returns the file.
inline Bytes writeDsd(CDsdFileWriteBase& writer, const std::string& path, uint32_t rate, const std::vector<Bytes>& channels,
                      const std::vector<size_t>& pieces = {1u << 20}, const MetadataTag* tag = nullptr,
                      const std::vector<uint64_t>& markers = {}) {
    EXPECT_EQ(writer.OpenFile(testsupport::widen(path), rate, 1, static_cast<uint16_t>(channels.size()), 0), 0);
    if (tag != nullptr) *writer.GetMetadataTagPtr() = *tag;
    writer.SetMarkers(markers);
    size_t done = 0, k = 0;
    const size_t total = channels.empty() ? 0 : channels[0].size();
    while (done < total) {
        const size_t n = std::min(pieces[k++ % pieces.size()], total - done);
        std::vector<const uint8_t*> ptrs;
        for (const auto& c : channels) ptrs.push_back(c.data() + done);
        EXPECT_EQ(writer.WriteAudioData(ptrs.data(), static_cast<uint32_t>(8 * n)), 8 * n);
        done += n;
        EXPECT_EQ(writer.GetCurSamplePosition(), static_cast<int64_t>(8 * done));
    }
    writer.CloseFile();
    EXPECT_FALSE(writer.HasWriteError());
    return testsupport::readFile(path);
}

inline uint8_t reverseBits(uint8_t x) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (x & (1u << k)) r |= static_cast<uint8_t>(0x80u >> k);
    return r;
}

// Bytes that differ per channel and position, so that misplaced bytes show.
inline Bytes pattern(size_t bytes, int channel) {
    Bytes out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(channel) * 101 + (i >> 8)) & 0xFF);
    return out;
}

// A sine of the given frequency through a first-order delta-sigma modulator: real DSD
// that a decoder turns into audible PCM. Packed most significant bit first.
inline Bytes sineDsd(size_t bytes, double frequency, double rate, double amplitude, double phase = 0.0) {
    Bytes out(bytes, 0);
    double integrator = 0.0;
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < bytes * 8; ++i) {
        const double x = amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate + phase);
        const double y = integrator >= 0.0 ? 1.0 : -1.0;
        integrator += x - y;
        if (y > 0) out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
    return out;
}

using testsupport::FileSizeLimit;

}  // namespace dsdtest
