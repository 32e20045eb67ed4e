#pragma once
// Fixtures and peers shared by the audio file service tests: deterministic PCM sources,
// decoding through ffmpeg and through the layer, and the tags ffprobe and mutagen see.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioToolbox.h"

namespace attest {

// Interleaved signed samples, left-justified to 32 bits.
struct Pcm {
    int rate = 44100;
    int channels = 2;
    std::vector<int32_t> samples;
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// A deterministic signal of sweeping tones and noise at the given bit depth.
Pcm MakeSignal(int rate, int channels, int bits, size_t frames, uint32_t seed = 1, double noise = 0.25);
// Writes a WAV file (16 or 24 bits) holding the signal.
bool WriteWav(const std::string& path, const Pcm& pcm, int bits);

// Runs ffmpeg with the given arguments (quoted by the caller); true on success.
bool Ffmpeg(const std::string& args);
// The file decoded by ffmpeg as signed 32-bit samples.
Pcm FfmpegDecode(const std::string& path, int channels);

// Everything the layer decodes from the file, read in blocks of `block` frames through
// a non-interleaved 32-bit integer client format.
platform::OSStatus LayerDecode(const std::string& path, Pcm& out, unsigned block = 4096);

// An open reader with the client format of the file readers set.
class Reader {
public:
    explicit Reader(const std::string& path);
    ~Reader();
    platform::OSStatus status() const { return m_status; }
    platform::ExtAudioFileRef ref() const { return m_ref; }
    const platform::AudioStreamBasicDescription& format() const { return m_format; }
    int64_t length() const { return m_length; }
    // Reads up to `frames` frames at the current position, interleaved.
    platform::OSStatus read(size_t frames, std::vector<int32_t>& out, platform::UInt32* got = nullptr);

private:
    platform::ExtAudioFileRef m_ref = nullptr;
    platform::OSStatus m_status = -1;
    platform::AudioStreamBasicDescription m_format;
    int64_t m_length = 0;
};

platform::AudioStreamBasicDescription ClientFormat(double rate, unsigned channels, unsigned bits, bool interleaved,
                                                   bool isFloat = false);

}  // namespace attest
