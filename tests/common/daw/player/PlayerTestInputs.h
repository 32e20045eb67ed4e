#pragma once
// Song readers for the player tests: a generated sine with switches for a stalled, failing or
// blocked reader.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "file/AudioPlayerInput.h"

namespace playertest {

constexpr double kPi = 3.14159265358979323846;

// Sample n of channel c: a sine of `frequency` at `amplitude`, channel 1 negated.
class SineInput : public CAudioPlayerInput {
public:
    SineInput(uint32_t rate, double seconds, uint16_t channels = 2, uint16_t bits = 32, double frequency = 1000.0,
              double amplitude = 0.5)
        : m_rate(rate), m_samples(int64_t(rate * seconds)), m_channels(channels), m_bits(bits),
          m_frequency(frequency), m_amplitude(amplitude)
    {
    }
    float Value(int64_t n, int channel) const
    {
        const float v = float(m_amplitude * std::sin(2.0 * kPi * m_frequency * double(n) / m_rate));
        return channel == 1 ? -v : v;
    }
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return m_bits; }
    uint16_t GetNumChannels() const override { return m_channels; }
    int64_t GetNumSamples() const override { return m_samples; }
    int64_t GetCurSamplePosition() const override { return m_position.load(); }
    int64_t SetCurSamplePosition(int64_t position) override
    {
        if (onSeek)
            onSeek();
        m_position.store(std::clamp<int64_t>(position, 0, m_samples));
        return m_position.load();
    }
    bool IsOnSlowDrive() const override { return slowDrive; }
    bool AudioDataReadErrorOccured() const override { return m_error.load(); }

    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        if (block.load() && m_position.load() >= blockFrom) {
            std::unique_lock<std::mutex> lock(m_mutex);
            blocked.store(true);
            m_cv.wait(lock, [&] { return !block.load(); });
            blocked.store(false);
        }
        if (stall.load() || m_error.load())
            return 0;
        const int64_t pos = m_position.load();
        if (errorAt >= 0 && pos >= errorAt) {
            m_error.store(true);
            return 0;
        }
        const auto n = uint32_t(std::clamp<int64_t>(m_samples - pos, 0, count));
        for (uint16_t c = 0; c < m_channels; ++c)
            if (channels[c] != nullptr)
                for (uint32_t i = 0; i < n; ++i)
                    channels[c][offset + i] = constant ? float(m_amplitude) : Value(pos + i, c);
        m_position.store(pos + n);
        reads.fetch_add(1);
        return n;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        block.store(false);
        m_cv.notify_all();
    }

    bool slowDrive = false;
    int64_t blockFrom = -1;      // with `block`, reads at or past this frame wait for Release
    bool constant = false;       // every sample is the amplitude (for fades)
    int64_t errorAt = -1;        // a read at or past this frame fails
    std::atomic<bool> stall{false};
    std::atomic<bool> block{false};
    std::atomic<bool> blocked{false};
    std::atomic<int> reads{0};
    // Called on every seek, on the thread that seeks; set it while no thread can seek.
    std::function<void()> onSeek;

private:
    uint32_t m_rate;
    int64_t m_samples;
    uint16_t m_channels;
    uint16_t m_bits;
    double m_frequency;
    double m_amplitude;
    std::atomic<int64_t> m_position{0};
    std::atomic<bool> m_error{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

inline bool WaitFor(const std::function<bool()>& done, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace playertest
