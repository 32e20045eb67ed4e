// The DSD-output player driven as the host drives it: the test thread is the audio thread and
// calls Process block by block while the player's reader thread fills the ring.
#include "AudioFilePlayerDsdOutputX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "AudioFilePlayerDsdOutputPcmBufferingRev2.h"
#include "DsdPlayerDynamicControl.h"
#include "RealTimeProbe.h"
#include "file/AudioPlayerInput.h"
#include "platform/system/RealTime.h"

namespace {

constexpr uint32_t kDsd64 = 2822400;
constexpr uint32_t kBlock = 4096;  // samples per channel and callback

// A tone modulated to DSD by a first-order loop: a valid 1-bit signal whose bytes the test can
// look for in the output (a little noise keeps the pattern from repeating).
std::vector<uint8_t> DsdTone(uint32_t rate, double seconds, double hz, double amplitude)
{
    const auto bytes = size_t(rate * seconds / 8);
    std::vector<uint8_t> out(bytes);
    double integ = 0.0, y = 1.0;
    std::mt19937 rng{uint32_t(hz)};
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    for (size_t i = 0; i < bytes * 8; ++i) {
        const double x = amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate) + noise(rng);
        integ += x - y;
        y = integ >= 0.0 ? 1.0 : -1.0;
        if (y > 0)
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return out;
}

// A DSD song in memory, with the faults a reader may show: a read error from a position on, a
// read that hangs while held, a slow drive.
class DsdSong : public CAudioPlayerInput {
public:
    DsdSong(uint32_t rate, std::vector<std::vector<uint8_t>> bytes) : m_rate(rate), m_bytes(std::move(bytes)) {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return 1; }
    uint16_t GetNumChannels() const override { return uint16_t(m_bytes.size()); }
    int64_t GetNumSamples() const override { return int64_t(m_bytes[0].size()) * 8; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t p) override
    {
        m_position = std::clamp<int64_t>(p, 0, GetNumSamples()) / 8 * 8;
        return m_position;
    }
    bool IsOnSlowDrive() const override { return slowDrive; }
    bool AudioDataReadErrorOccured() const override { return m_failed.load(); }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override
    {
        while (hang.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_position >= failAt) {
            m_failed = true;
            return 0;
        }
        const auto n = uint32_t(std::clamp<int64_t>(GetNumSamples() - m_position, 0, count / 8 * 8));
        for (size_t c = 0; c < m_bytes.size(); ++c)
            std::memcpy(channels[c] + offset / 8, m_bytes[c].data() + m_position / 8, n / 8);
        m_position += n;
        return n;
    }

    std::atomic<bool> hang{false};
    bool slowDrive = false;
    int64_t failAt = INT64_MAX;

private:
    uint32_t m_rate;
    std::vector<std::vector<uint8_t>> m_bytes;
    int64_t m_position = 0;
    std::atomic<bool> m_failed{false};
};

class Listener : public CAudioFileTransportListener {
public:
    void OnAudioFileTransportStopped(CAudioFileTransport*) override { ++stopped; }
    void OnAudioFileTransportErrorOccured(CAudioFileTransport*) override { ++errors; }
    std::atomic<int> stopped{0}, errors{0};
};

// The audio side: calls Process and keeps what reached the device.
struct Device {
    explicit Device(CAudioFilePlayerDsdOutputX& p) : player(p) {}

    // One callback; returns what Process returned.
    uint32_t Block()
    {
        std::vector<uint8_t> l(kBlock / 8, 0), r(kBlock / 8, 0);
        uint8_t* ptrs[2] = {l.data(), r.data()};
        const uint32_t n = player.Process(nullptr, reinterpret_cast<float* const*>(ptrs), kBlock);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        return n;
    }
    // Plays blocks until done() holds (checked between blocks) or the time runs out; a block
    // that made nothing waits a little, as a real device would run on.
    bool RunUntil(const std::function<bool()>& done, double seconds = 10.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                std::printf("DBG state %d buffering %d filled %u time %f muted %d\n", player.GetState(), player.IsBuffering(),
                            player.GetRing().GetBufferFilledSizePerCh(), player.GetCurTimeSecond(), player.AllChannelsMuted());
                return false;
            }
            // Paced a little, so that the reader thread is never outrun.
            std::this_thread::sleep_for(std::chrono::microseconds(Block() == 0 ? 200 : 50));
        }
        return true;
    }
    void Blocks(int n)
    {
        for (int i = 0; i < n; ++i)
            Block();
    }
    size_t BytesSoFar() const { return left.size(); }

    CAudioFilePlayerDsdOutputX& player;
    std::vector<uint8_t> left, right;
};

// The longest stretch of the song's bytes found unchanged, in song bytes [first, last).
struct Match {
    size_t first = 0, last = 0;
};

Match FindSong(const std::vector<uint8_t>& song, const std::vector<uint8_t>& out, size_t probe)
{
    Match m;
    const auto it = std::search(out.begin(), out.end(), song.begin() + probe, song.begin() + probe + 32);
    if (it == out.end())
        return m;
    const size_t at = size_t(it - out.begin());
    size_t first = probe, last = probe;
    while (first > 0 && at - (probe - first) > 0 && out[at - (probe - first) - 1] == song[first - 1])
        --first;
    while (last < song.size() && at + (last - probe) < out.size() && out[at + (last - probe)] == song[last])
        ++last;
    return {first, last};
}

struct Fixture {
    explicit Fixture(double seconds, uint32_t songRate = kDsd64, uint32_t deviceRate = kDsd64)
        : songL(DsdTone(songRate, seconds, 1000.0, 0.5)),
          songR(DsdTone(songRate, seconds, 1500.0, 0.5)),
          song(songRate, {songL, songR}),
          player(2),
          device(player)
    {
        player.AddListener(&listener);
        player.SetOutputSampleRate(float(deviceRate));
        EXPECT_TRUE(player.SetPlayerInput(&song));
    }
    ~Fixture()
    {
        song.hang = false;
        player.EjectInputFile();
    }
    bool WaitForState(int32_t state, double seconds = 5.0)
    {
        return device.RunUntil([&] { return player.GetState() == state; }, seconds);
    }

    std::vector<uint8_t> songL, songR;
    DsdSong song;
    CAudioFilePlayerDsdOutputX player;
    Listener listener;
    Device device;
};

TEST(AudioFilePlayerDsdOutputX, ConstructionValues)
{
    CAudioFilePlayerDsdOutputX player(2);
    EXPECT_EQ(player.GetRelocationDelay(), 197568u);
    EXPECT_EQ(player.GetPrefillThreshold(), 0x100000u);
    EXPECT_EQ(player.GetRing().GetBufferSizePerCh(), 0x400000u);
    EXPECT_TRUE(player.AllChannelsMuted());
    EXPECT_EQ(player.GetCurTimeSecond(), 0.0);
    EXPECT_FALSE(player.IsPlaying());
    // Without a reader thread every block is the silence pattern.
    Device device(player);
    EXPECT_EQ(device.Block(), 0u);
    EXPECT_TRUE(std::all_of(device.left.begin(), device.left.end(), [](uint8_t b) { return b == 0x96; }));
}

TEST(AudioFilePlayerDsdOutputX, UnitySongPassesBitExactBetweenFadeInAndFadeOut)
{
    Fixture f(3.0);
    EXPECT_TRUE(f.player.GetBuffering() != nullptr);
    f.player.Play();
    ASSERT_TRUE(f.device.RunUntil([&] { return f.listener.stopped.load() > 0; }, 20.0));
    EXPECT_EQ(f.player.GetState(), 0);
    EXPECT_EQ(f.player.GetCurTimeSecond(), 0.0);  // back at the start
    const size_t bytesPerSecond = kDsd64 / 8;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& song = c == 0 ? f.songL : f.songR;
        const Match m = FindSong(song, c == 0 ? f.device.left : f.device.right, song.size() / 2);
        // From the change to the direct path after the fade-in (the switch waits for a long bit
        // match) until the fade-out of the last 50 ms.
        EXPECT_LT(m.first, bytesPerSecond * 3 / 10);
        EXPECT_GT(m.last, song.size() - bytesPerSecond / 10);
        EXPECT_LE(m.last, song.size() - bytesPerSecond / 20 + 512);
    }
}

}  // namespace
