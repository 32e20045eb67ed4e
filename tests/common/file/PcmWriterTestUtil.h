#pragma once
// Shared pieces of the PCM writer tests: deterministic sample blocks, the bytes that a
// peer decoder must give back for them, decoding through ffmpeg and sox, and small
// pictures made by the GUI framework's image encoders.
#include <dirent.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file/AudioFileWriteBase.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace pcmtest {

using Bytes = std::vector<uint8_t>;
using Channels = std::vector<std::vector<int32_t>>;

// Left-justified samples of the bit depth covering its whole range, extremes included.
inline Channels makeSamples(int channels, uint32_t frames, int bits, uint32_t seed) {
    Channels out(channels, std::vector<int32_t>(frames));
    uint32_t state = seed * 2654435761u + 1;
    for (int c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            int32_t v = static_cast<int32_t>(state);
            if (i == 0) v = INT32_MIN;
            if (i == 1) v = INT32_MAX;
            out[c][i] = static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << (32 - bits)) - 1));
        }
    return out;
}

inline std::vector<const int32_t*> pointers(const Channels& channels) {
    std::vector<const int32_t*> p;
    for (const auto& c : channels) p.push_back(c.data());
    return p;
}

// Writes the channels in pieces of the given sizes (cycled), so that the writer's buffers
// wrap and fill in uneven steps; every piece must be taken whole.
inline void writeInPieces(CAudioFileWriteBase& w, const Channels& samples, const std::vector<uint32_t>& pieces) {
    const uint32_t frames = static_cast<uint32_t>(samples[0].size());
    uint32_t done = 0;
    for (size_t i = 0; done < frames; ++i) {
        const uint32_t n = std::min(pieces[i % pieces.size()], frames - done);
        std::vector<const int32_t*> p;
        for (const auto& c : samples) p.push_back(c.data() + done);
        ASSERT_EQ(w.WriteAudioData(p.data(), n), n);
        done += n;
    }
}

// The samples interleaved, bits / 8 bytes each, little-endian (what the peers print).
inline Bytes interleavedLE(const Channels& channels, int bits) {
    Bytes out;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    for (size_t i = 0; i < frames; ++i)
        for (const auto& c : channels) testsupport::putLE(out, static_cast<uint32_t>(c[i]) >> (32 - bits), bits / 8);
    return out;
}

// The file decoded by ffmpeg to signed little-endian samples of the given width.
inline Bytes decodeWithFfmpeg(const std::string& path, int bits) {
    auto decoded = testsupport::ffmpegDecodeRaw(path, bits == 16 ? "s16le" : "s24le");
    if (!decoded.ok) return Bytes{'E', 'R', 'R'};
    return std::move(decoded.bytes);
}

inline Bytes decodeWithSox(const testsupport::TempDir& dir, const std::string& path, int bits) {
    const std::string out = dir.file("sox.raw");
    const auto r = testsupport::run("sox " + testsupport::shellQuote(path) + " -t raw -e signed-integer -b " +
                                    std::to_string(bits) + " -L " + testsupport::shellQuote(out));
    if (r.exitCode != 0) return Bytes{'E', 'R', 'R'};
    return testsupport::readFile(out);
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

using testsupport::namesIn;

inline Bytes encodeImage(juce::ImageFileFormat& format, int width, int height) {
    juce::Image image(juce::Image::RGB, width, height, true);
    image.setPixelAt(1, 1, juce::Colours::red);
    juce::MemoryOutputStream out;
    format.writeImageToStream(image, out);
    const auto* p = static_cast<const uint8_t*>(out.getData());
    return Bytes(p, p + out.getDataSize());
}

inline Bytes makeJpeg(int width, int height) {
    juce::JPEGImageFormat format;
    return encodeImage(format, width, height);
}

inline Bytes makePng(int width, int height) {
    juce::PNGImageFormat format;
    return encodeImage(format, width, height);
}

// A 1x1 GIF.
inline Bytes makeGif() {
    return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0, 1, 0,
            1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

}  // namespace pcmtest
