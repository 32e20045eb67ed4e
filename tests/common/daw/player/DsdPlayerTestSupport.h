#pragma once
// DSD songs for the DSD-output player's tests: a tone modulated to DSD and an in-memory song
// with the faults a reader may show.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "file/AudioPlayerInput.h"

namespace dsdplayertest {

inline constexpr uint32_t kDsd64 = 2822400;
constexpr uint32_t kBlock = 4096;  // samples per channel and callback

// A tone modulated to DSD by a first-order loop: a valid 1-bit signal whose bytes the test can
// look for in the output (a little noise keeps the pattern from repeating).
inline std::vector<uint8_t> DsdTone(uint32_t rate, double seconds, double hz, double amplitude)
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
        if (onSeek)
            onSeek();
        m_position = std::clamp<int64_t>(p, 0, GetNumSamples()) / 8 * 8;
        return m_position;
    }
    bool IsOnSlowDrive() const override { return slowDrive; }
    bool AudioDataReadErrorOccured() const override { return m_failed.load(); }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override
    {
        while (m_position >= hangAt && hang.load()) {
            hanging = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        hanging = false;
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
    std::atomic<bool> hanging{false};  // a read is waiting in the hang now
    int64_t hangAt = 0;
    bool slowDrive = false;
    int64_t failAt = INT64_MAX;
    // Called on every seek, on the thread that seeks; set it while no thread can seek.
    std::function<void()> onSeek;

private:
    uint32_t m_rate;
    std::vector<std::vector<uint8_t>> m_bytes;
    int64_t m_position = 0;
    std::atomic<bool> m_failed{false};
};

}  // namespace dsdplayertest
