/*
 * Makes known PCM, stores it as WAV, and decodes files along two routes, ffmpeg and the audio
 * layer, so that tests can compare them sample by sample. Both routes end in the same interleaved
 * 32-bit form, whatever the bit depth of the file. Reader does its setup in the constructor, so
 * callers must check status() before they read. LayerDecode builds on it, reading block after
 * block until no frames come back.
 */
#include "AudioToolboxTestSupport.h"

#include <cmath>

#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using namespace platform;

namespace attest {

// The noise comes from plain 32-bit integer arithmetic, so equal arguments give an equal signal.
// Nothing clamps the sum of tone and noise: with the tone at 0.55, a noise level up to 0.45 stays
// within full scale, and the default reaches 0.8 at most.
Pcm MakeSignal(int rate, int channels, int bits, size_t frames, uint32_t seed, double noiseLevel) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.samples.resize(frames * size_t(channels));
    uint32_t state = seed * 2654435761u + 12345u;
    const double full = std::ldexp(1.0, bits - 1) - 1;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int ch = 0; ch < channels; ++ch) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits of the state are scaled to the range from 0 up to 1, then
            // stretched to run from -1 up to 1.
            const double noise = (double(state >> 8) / double(1u << 24)) * 2 - 1;
            // The factor 1 + t/2 in the phase makes the pitch rise steadily as 220 * (1 + t): the
            // first channel goes from 220 Hz to 660 Hz in two seconds, the second from 440 Hz to
            // 1320 Hz. Different tones let a channel swap be noticed.
            const double tone = std::sin(2 * M_PI * (220.0 * (ch + 1)) * t * (1 + t * 0.5));
            const double v = 0.55 * tone + noiseLevel * noise;
            const auto q = static_cast<int64_t>(std::lrint(v * full));
            // Multiplies instead of shifting, because q can be negative. At 16 bits, -2 becomes
            // -131072.
            pcm.samples[i * size_t(channels) + size_t(ch)] = static_cast<int32_t>(q * (int64_t(1) << (32 - bits)));
        }
    }
    return pcm;
}

bool WriteWav(const std::string& path, const Pcm& pcm, int bits) {
    using testsupport::putLE;
    const int bytes = bits / 8;
    const uint32_t dataSize = uint32_t(pcm.samples.size()) * uint32_t(bytes);
    std::vector<uint8_t> out;
    testsupport::putText(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header contributes 36.
    putLE(out, 36 + dataSize, 4);
    testsupport::putText(out, "WAVEfmt ");
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, uint64_t(pcm.channels), 2);
    putLE(out, uint64_t(pcm.rate), 4);
    // Bytes per second, for example 44100 * 2 channels * 2 bytes = 176400.
    putLE(out, uint64_t(pcm.rate) * uint64_t(pcm.channels * bytes), 4);
    putLE(out, uint64_t(pcm.channels * bytes), 2);
    putLE(out, uint64_t(bits), 2);
    testsupport::putText(out, "data");
    putLE(out, dataSize, 4);
    // Undoes the left-justification. The shift is on an unsigned value and only the low bytes are
    // written, so the two's complement pattern survives: -65536 at 16 bits is stored as FF FF.
    for (int32_t s : pcm.samples) putLE(out, uint64_t(uint32_t(s) >> (32 - bits)), bytes);
    return testsupport::writeFile(path, out);
}

bool Ffmpeg(const std::string& args) { return testsupport::ffmpeg(args).exitCode == 0; }

Pcm FfmpegDecode(const std::string& path, int channels) {
    Pcm pcm;
    pcm.channels = channels;
    const auto decoded = testsupport::ffmpegDecodeRaw(path, "s32le");
    // On failure the samples stay empty. The rate keeps its default in either case, and the
    // channel count only serves to work out frames; it is not passed to ffmpeg.
    if (decoded.ok) pcm.samples = testsupport::valuesLE<int32_t>(decoded.bytes);
    return pcm;
}

AudioStreamBasicDescription ClientFormat(double rate, unsigned channels, unsigned bits, bool interleaved, bool isFloat) {
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked |
                     (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    // A non-interleaved frame describes one channel's buffer: 32-bit stereo has 4 bytes a frame,
    // where interleaved it would have 8.
    f.mBytesPerFrame = bits / 8 * (interleaved ? channels : 1);
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    return f;
}

Reader::Reader(const std::string& path) {
    m_status = ExtAudioFileOpenURL(path.c_str(), &m_ref);
    if (m_status != noErr) return;
    UInt32 size = sizeof m_format;
    m_status = ExtAudioFileGetProperty(m_ref, kExtAudioFileProperty_FileDataFormat, &size, &m_format);
    if (m_status != noErr) return;
    size = sizeof m_length;
    m_status = ExtAudioFileGetProperty(m_ref, kExtAudioFileProperty_FileLengthFrames, &size, &m_length);
    if (m_status != noErr) return;
    // The client format can only be built once the file's own rate and channel count are known, as
    // the layer refuses others.
    const auto client = ClientFormat(m_format.mSampleRate, m_format.mChannelsPerFrame, 32, false);
    m_status = ExtAudioFileSetProperty(m_ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
}

Reader::~Reader() {
    // The handle is tested rather than the status, because a later setup step can fail after the
    // file was opened.
    if (m_ref != nullptr) ExtAudioFileDispose(m_ref);
}

OSStatus Reader::read(size_t frames, std::vector<int32_t>& out, UInt32* got) {
    const unsigned channels = m_format.mChannelsPerFrame;
    std::vector<std::vector<int32_t>> planes(channels, std::vector<int32_t>(frames));
    std::vector<unsigned char> listBytes(AudioBufferListSize(channels));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = channels;
    AudioBuffer* buffers = AudioBufferListBuffers(list);
    for (unsigned ch = 0; ch < channels; ++ch) {
        buffers[ch].mNumberChannels = 1;
        buffers[ch].mDataByteSize = UInt32(frames * 4);
        buffers[ch].mData = planes[ch].data();
    }
    // Goes in as the frames wanted and comes back as the frames delivered, which is zero at the
    // end of the file.
    UInt32 n = UInt32(frames);
    const OSStatus s = ExtAudioFileRead(m_ref, &n, list);
    if (got != nullptr) *got = n;
    out.clear();
    if (s != noErr) return s;
    // Each channel's buffer must come back marked with exactly n samples of 4 bytes; a layer that
    // reports frames but sets other sizes is treated as an error.
    for (unsigned ch = 0; ch < channels; ++ch)
        if (buffers[ch].mDataByteSize != n * 4) return kAudio_ParamError;
    out.resize(size_t(n) * channels);
    // Frame 3 of the second channel in a stereo file lands at index 3 * 2 + 1 = 7.
    for (UInt32 i = 0; i < n; ++i)
        for (unsigned ch = 0; ch < channels; ++ch) out[size_t(i) * channels + ch] = planes[ch][i];
    return noErr;
}

OSStatus LayerDecode(const std::string& path, Pcm& out, unsigned block) {
    Reader reader(path);
    if (reader.status() != noErr) return reader.status();
    out.rate = int(reader.format().mSampleRate);
    out.channels = int(reader.format().mChannelsPerFrame);
    out.samples.clear();
    std::vector<int32_t> chunk;
    for (;;) {
        UInt32 got = 0;
        const OSStatus s = reader.read(block, chunk, &got);
        // Blocks decoded before an error remain in `out`, so a caller can still count them.
        if (s != noErr) return s;
        // Only an empty read ends the loop; a short block does not.
        if (got == 0) break;
        out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
    }
    return noErr;
}

}  // namespace attest
