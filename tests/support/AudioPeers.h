#pragma once
// Decoding and probing through the outside audio peers (ffmpeg, ffprobe), so that what the
// code under test reads or writes can be compared with what the peers make of the same file.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

// Runs ffmpeg quietly on the given arguments (quoted by the caller): no input from the
// terminal, outputs overwritten, only errors printed.
CommandResult ffmpeg(const std::string& args);

struct PeerDecode {
    bool ok = false;
    std::vector<uint8_t> bytes;  // the raw samples, interleaved
    std::string output;          // ffmpeg's messages
};

// The file's first audio stream as ffmpeg decodes it to raw samples of the given format
// ("s16le", "s24le", "s32le", "f32le").
PeerDecode ffmpegDecodeRaw(const std::string& path, const std::string& sampleFormat);

// ffmpeg's decode of the file as interleaved, left-justified signed 32-bit samples. A decode
// that fails is a (non-fatal) test failure and gives no samples.
std::vector<int32_t> ffmpegDecodeS32(const std::string& path);

// Little-endian values of type T (int32_t, float) from raw bytes; a partial last value is dropped.
template <typename T>
std::vector<T> valuesLE(const std::vector<uint8_t>& bytes);

// Interleaved samples split into one vector per channel; a partial last frame is dropped.
template <typename T>
std::vector<std::vector<T>> deinterleave(const std::vector<T>& interleaved, int channels) {
    std::vector<std::vector<T>> out(channels > 0 ? static_cast<size_t>(channels) : 0);
    if (channels <= 0) return out;
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    for (auto& c : out) c.reserve(frames);
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i)
        out[i % static_cast<size_t>(channels)].push_back(interleaved[i]);
    return out;
}

// ffprobe's view of the file: the first audio stream ("codec_name", "sample_rate",
// "channels", "bit_rate", "bits_per_raw_sample"), the container's tags ("TAG:title" …) and,
// under "video_codecs", the codecs of any picture streams, one a line.
std::map<std::string, std::string> probeAudioStream(const std::string& path);

}  // namespace testsupport
