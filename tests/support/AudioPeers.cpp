#include "support/AudioPeers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace testsupport {

CommandResult ffmpeg(const std::string& args) { return run("ffmpeg -nostdin -hide_banner -v error -y " + args); }

PeerDecode ffmpegDecodeRaw(const std::string& path, const std::string& sampleFormat) {
    TempDir scratch;
    const std::string raw = scratch.file("decoded.raw");
    PeerDecode result;
    const auto r = ffmpeg("-i " + shellQuote(path) + " -map 0:a:0 -f " + sampleFormat + " -c:a pcm_" + sampleFormat +
                          " " + shellQuote(raw));
    result.ok = r.exitCode == 0;
    result.output = r.output;
    if (result.ok) result.bytes = readFile(raw);
    return result;
}

template <typename T>
std::vector<T> valuesLE(const std::vector<uint8_t>& bytes) {
    static_assert(std::endian::native == std::endian::little, "raw samples are read in place");
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}
template std::vector<int32_t> valuesLE<int32_t>(const std::vector<uint8_t>&);
template std::vector<float> valuesLE<float>(const std::vector<uint8_t>&);

std::vector<int32_t> ffmpegDecodeS32(const std::string& path) {
    const PeerDecode d = ffmpegDecodeRaw(path, "s32le");
    if (!d.ok) ADD_FAILURE() << "ffmpeg could not decode " << path << "\n" << d.output;
    return valuesLE<int32_t>(d.bytes);
}

std::map<std::string, std::string> probeAudioStream(const std::string& path) {
    auto out = parseKeyValues(run("ffprobe -v error -select_streams a:0 -show_entries "
                                  "stream=codec_name,sample_rate,channels,bit_rate,bits_per_raw_sample:format_tags "
                                  "-of default=nw=1 " + shellQuote(path)).output);
    out["video_codecs"] = run("ffprobe -v error -select_streams v -show_entries stream=codec_name "
                              "-of default=nw=1:nk=1 " + shellQuote(path)).output;
    return out;
}

}  // namespace testsupport
