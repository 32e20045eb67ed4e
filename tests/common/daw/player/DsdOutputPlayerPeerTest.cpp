// The DSD-output player against the outside peers: sox makes the PCM tone, the player's output
// is written as DSF by our writer, ffmpeg decodes it, and the 1 kHz tone's level is compared.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <thread>

#include "AudioFilePlayerDsdOutputX.h"
#include "DsdPlayerDynamicControl.h"
#include "DsdPlayerTestSupport.h"
#include "file/DsfFileWrite.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using namespace dsdplayertest;
using namespace testsupport;

namespace {

// Floats of a stereo song in memory (what sox decoded).
class FloatSong : public CAudioPlayerInput {
public:
    FloatSong(uint32_t rate, std::vector<float> interleaved) : m_rate(rate), m_samples(std::move(interleaved)) {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return 32; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return int64_t(m_samples.size() / 2); }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t p) override { return m_position = std::clamp<int64_t>(p, 0, GetNumSamples()); }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        const auto n = uint32_t(std::min<int64_t>(count, GetNumSamples() - m_position));
        for (uint32_t i = 0; i < n; ++i) {
            channels[0][offset + i] = m_samples[size_t(m_position + i) * 2];
            channels[1][offset + i] = m_samples[size_t(m_position + i) * 2 + 1];
        }
        m_position += n;
        return n;
    }

private:
    uint32_t m_rate;
    std::vector<float> m_samples;
    int64_t m_position = 0;
};

// Plays the song to its end on a device of the rate and returns the left channel's bytes.
std::vector<uint8_t> PlayToTheEnd(CAudioPlayerInput& song, uint32_t deviceRate)
{
    struct Stopped : CAudioFileTransportListener {
        void OnAudioFileTransportStopped(CAudioFileTransport*) override { done = true; }
        std::atomic<bool> done{false};
    } stopped;
    CAudioFilePlayerDsdOutputX player(2);
    player.AddListener(&stopped);
    player.SetOutputSampleRate(float(deviceRate));
    EXPECT_TRUE(player.SetPlayerInput(&song));
    player.Play();
    std::vector<uint8_t> out, l(kBlock / 8), r(kBlock / 8);
    uint8_t* ptrs[2] = {l.data(), r.data()};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopped.done && std::chrono::steady_clock::now() < end) {
        player.Process(nullptr, reinterpret_cast<float* const*>(ptrs), kBlock);
        out.insert(out.end(), l.begin(), l.end());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_TRUE(stopped.done);
    player.EjectInputFile();
    return out;
}

// The 1 kHz tone's amplitude in ffmpeg's decode of the bytes written as a mono DSF, over whole
// cycles of the middle of the tone (from..to seconds of the capture).
// The bytes written as a mono DSF by our writer and decoded by ffmpeg (at an eighth of the
// rate: one float per byte).
std::vector<float> DecodedByFfmpeg(const TempDir& dir, const std::vector<uint8_t>& bytes, uint32_t rate)
{
    const std::string path = dir.file("wiedergabe " + std::to_string(rate) + ".dsf");
    {
        CDsfFileWrite writer;
        EXPECT_EQ(writer.OpenFile(widen(path), rate, 1, 1, 0), 0);
        const uint8_t* channels[1] = {bytes.data()};
        writer.WriteAudioData(channels, uint32_t(bytes.size() * 8));
        writer.CloseFile();
    }
    const PeerDecode decode = ffmpegDecodeRaw(path, "f32le");
    EXPECT_TRUE(decode.ok) << decode.output;
    return valuesLE<float>(decode.bytes);
}

double ToneAmplitude(const TempDir& dir, const std::vector<uint8_t>& bytes, uint32_t rate, double from, double to)
{
    const std::vector<float> x = DecodedByFfmpeg(dir, bytes, rate);
    const double decoded = rate / 8.0;
    const auto first = size_t(from * decoded);
    const auto cycles = size_t((to - from) * 1000.0);
    const auto n = size_t(double(cycles) * decoded / 1000.0);
    if (first + n > x.size())
        return 0.0;
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += double(x[first + i]) * std::polar(1.0, -2.0 * M_PI * 1000.0 * double(i) / decoded);
    return 2.0 * std::abs(sum) / double(n);
}

TEST(DsdOutputPlayerPeer, SoxToneOnDsd128IsSixDecibelsDown)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    TempDir dir;
    const auto r = run("sox -n -r 44100 -c 2 -t f32 -e floating-point - synth 1.5 sine 1000 gain -6");
    ASSERT_EQ(r.exitCode, 0);
    const std::vector<float> samples = valuesLE<float>(std::vector<uint8_t>(r.output.begin(), r.output.end()));
    ASSERT_EQ(samples.size(), size_t(44100 * 3 / 2 * 2));
    double source = 0.0;
    for (float v : samples)
        source = std::max(source, double(std::fabs(v)));
    FloatSong song(44100, samples);
    const std::vector<uint8_t> out = PlayToTheEnd(song, 5644800);
    // The tone starts in the capture after the silence before play.
    size_t start = 0;
    while (start < out.size() && out[start] == 0x96)
        ++start;
    const double offset = double(start) * 8 / 5644800;
    const double amplitude = ToneAmplitude(dir, out, 5644800, offset + 0.5, offset + 1.0);
    const double dB = 20.0 * std::log10(amplitude / source);
    std::printf("sox tone on DSD128: %+.3f dB\n", dB);
    EXPECT_NEAR(dB, -6.02, 0.1);
}

TEST(DsdOutputPlayerPeer, Dsd64SongKeepsItsLevelOnFasterDevices)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::vector<uint8_t> tone = DsdTone(kDsd64, 1.5, 1000.0, 0.5);
    const double reference = ToneAmplitude(dir, tone, kDsd64, 0.4, 0.9);
    ASSERT_GT(reference, 0.4);
    for (uint32_t device : {5644800u, 11289600u}) {
        DsdSong song(kDsd64, {tone, tone});
        const std::vector<uint8_t> out = PlayToTheEnd(song, device);
        // Find where the song starts in the capture: the first byte that is not silence.
        size_t start = 0;
        while (start < out.size() && out[start] == 0x96)
            ++start;
        const double offset = double(start) * 8 / device;
        const double amplitude = ToneAmplitude(dir, out, device, offset + 0.4, offset + 0.9);
        const double dB = 20.0 * std::log10(amplitude / reference);
        std::printf("DSD64 song on %u Hz: %+.3f dB\n", device, dB);
        EXPECT_NEAR(dB, 0.0, 0.1) << device;
    }
}

// Around a gain change, a pause (and play again) and a seek, no step between two samples of
// ffmpeg's decode is larger than the largest step of the steady tone elsewhere.
TEST(DsdOutputPlayerPeer, NoClickAroundGainPauseAndSeek)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    TempDir dir;
    const auto r = run("sox -n -r 44100 -c 2 -t f32 -e floating-point - synth 4 sine 1000 gain -6");
    ASSERT_EQ(r.exitCode, 0);
    FloatSong song(44100, valuesLE<float>(std::vector<uint8_t>(r.output.begin(), r.output.end())));
    constexpr uint32_t kRate = 5644800;
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(kRate));
    ASSERT_TRUE(player.SetPlayerInput(&song));
    std::vector<uint8_t> out, l(kBlock / 8), rr(kBlock / 8);
    uint8_t* ptrs[2] = {l.data(), rr.data()};
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            player.Process(nullptr, reinterpret_cast<float* const*>(ptrs), kBlock);
            out.insert(out.end(), l.begin(), l.end());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    const int perSecond = int(kRate / kBlock);
    player.Play();
    const auto playBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.GetState() != 1 && std::chrono::steady_clock::now() < playBy)
        blocks(1);
    ASSERT_EQ(player.GetState(), 1);
    blocks(perSecond / 2);
    std::vector<size_t> events;  // capture byte offsets of the requests
    events.push_back(out.size());
    player.GetDsdDynamicControl()->SetGaindB(-3.0f);
    blocks(perSecond / 2);
    events.push_back(out.size());
    player.Pause();
    blocks(perSecond / 4);
    events.push_back(out.size());
    player.Play();
    blocks(perSecond / 2);
    events.push_back(out.size());
    player.SetCurTimeSecond(0.5);
    blocks(perSecond);
    const size_t end = out.size();

    const std::vector<float> x = DecodedByFfmpeg(dir, out, kRate);
    ASSERT_GT(x.size(), out.size() / 2);
    // Decoded frames per capture byte: 8 DSD samples a byte, ffmpeg decodes at an eighth.
    auto frameOf = [](size_t byte) { return byte; };
    const size_t window = size_t(kRate / 8 * 0.3);  // 0.3 s of decoded frames
    std::vector<bool> nearEvent(x.size(), false);
    for (size_t e : events)
        for (size_t i = frameOf(e); i < std::min(x.size(), frameOf(e) + window); ++i)
            nearEvent[i] = true;
    double around = 0.0, elsewhere = 0.0;
    for (size_t i = frameOf(events[0]) - window; i < std::min(x.size(), frameOf(end)); ++i) {
        const double step = std::fabs(double(x[i]) - double(x[i - 1]));
        (nearEvent[i] ? around : elsewhere) = std::max(nearEvent[i] ? around : elsewhere, step);
    }
    std::printf("largest step around the changes %.5f, elsewhere %.5f\n", around, elsewhere);
    EXPECT_GT(elsewhere, 0.0);
    // Each largest step is a peak of the decode's modulator noise, which lands anywhere in a
    // stretch and varies by a few percent with the modulator's state; a click stands far
    // above it (the tone of 0.5 cut or restarted steps by up to 1.0).
    EXPECT_LE(around, elsewhere * 1.05);
}

}  // namespace
