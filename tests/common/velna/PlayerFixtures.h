#pragma once
// An in-memory take for the player's tests, a listener that counts the transport's events,
// and a device stand-in that drives the player's callback one block at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Sdm5thCIFBDsp.h"
#include "VelnaPlayer.h"

namespace playertest {

using Bytes = std::vector<uint8_t>;

inline Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// DSD as a recording holds it: a tone of its own per seed (300 Hz + 100 Hz x seed, at half
// scale) through the recording build's modulator. Made once per length and seed.
inline const Bytes& toneBytes(size_t n, unsigned seed)
{
    static std::mutex lock;
    static std::map<std::pair<size_t, unsigned>, Bytes> made;
    std::lock_guard<std::mutex> guard(lock);
    Bytes& out = made[{n, seed}];
    if (out.size() == n)
        return out;
    out.assign(n, 0x96);
    CSdm5thCIFBDsp kernel(1);
    constexpr int kBlock = 8192;
    std::vector<float> in(kBlock);
    const double step = 2.0 * M_PI * (300.0 + 100.0 * (seed % 64)) / 2822400.0;
    for (size_t at = 0; at < n; at += kBlock / 8) {
        const int bits = int(std::min<size_t>(kBlock / 8, n - at) * 8);
        for (int i = 0; i < bits; ++i)
            in[size_t(i)] = float(0.5 * std::sin(step * double(at * 8 + size_t(i))));
        const float* inputs[1] = {in.data()};
        uint8_t* outputs[1] = {out.data() + at};
        kernel.Process(inputs, outputs, bits);
    }
    return out;
}

// N channels of bytes held in memory. Reads can be held back (an allowance of bytes per
// channel, or a gate that blocks), and a seek that lands inside a read is counted.
class MemoryTake : public VelnaPlayerInput {
public:
    MemoryTake(uint16_t channels, size_t bytes, uint32_t rate = 2822400, unsigned seed = 7) : m_rate(rate)
    {
        for (uint16_t c = 0; c < channels; ++c)
            m_tracks.push_back(toneBytes(bytes, seed + c));
        m_length = int64_t(bytes) * 8;
    }
    MemoryTake(std::vector<Bytes> tracks, uint32_t rate) : m_tracks(std::move(tracks)), m_rate(rate)
    {
        m_length = int64_t(m_tracks.empty() ? 0 : m_tracks[0].size()) * 8;
    }

    uint16_t GetNumChannels() const override { return uint16_t(m_tracks.size()); }
    uint32_t GetSampleRate() const override { return m_rate; }
    int64_t GetNumSamples() const override { return m_length; }
    int64_t GetCurSamplePosition() const override { return m_position.load(); }
    int64_t SetCurSamplePosition(int64_t position) override
    {
        if (m_reading.load())
            m_overlaps.fetch_add(1);
        m_position.store(std::clamp<int64_t>(position, 0, m_length) / 8 * 8);
        return m_position.load();
    }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override
    {
        return Read(channels, count, offset);
    }
    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override { return Read(dest, samples, 0); }
    float GetDcOffsetLevel(uint16_t channel) const override { return 0.0f; }

    const Bytes& Track(uint16_t c) const { return m_tracks[c]; }
    // Only the first `bytes` of every track can be read until the allowance grows.
    // (a slow disk: a read beyond it waits).
    void SetAllowance(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_gateLock);
            m_allowance.store(bytes);
        }
        m_gate.notify_all();
    }
    // The data ends here although the length says more (a track cut short).
    void CutAt(size_t bytes) { m_cut.store(bytes); }
    // Reads block until Release while held.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_gateLock);
        m_held = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_gateLock);
            m_held = false;
        }
        m_gate.notify_all();
    }
    bool IsBlockedInRead() const { return m_blocked.load(); }
    // Each read dawdles this long, so that a seek would meet it.
    void SetReadDelay(std::chrono::microseconds delay) { m_delay = delay; }
    int Overlaps() const { return m_overlaps.load(); }

private:
    uint32_t Read(uint8_t* const* dest, uint32_t samples, uint32_t offset)
    {
        m_reading.store(true);
        {
            std::unique_lock<std::mutex> lock(m_gateLock);
            m_blocked.store(m_held);
            const size_t at = size_t(m_position.load() / 8);
            m_gate.wait(lock, [&] { return !m_held && (at < m_allowance.load() || 8 * int64_t(at) >= m_length); });
            m_blocked.store(false);
        }
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        const size_t at = size_t(m_position.load() / 8);
        const size_t limit = std::min({std::max(m_allowance.load(), at + 1), m_cut.load(), m_tracks.empty() ? 0 : m_tracks[0].size()});
        const size_t bytes = at < limit ? std::min<size_t>(samples / 8, limit - at) : 0;
        for (size_t c = 0; c < m_tracks.size(); ++c)
            if (dest[c] != nullptr)
                std::memcpy(dest[c] + offset / 8, m_tracks[c].data() + at, bytes);
        m_position.fetch_add(int64_t(bytes) * 8);
        m_reading.store(false);
        return uint32_t(bytes * 8);
    }

    std::vector<Bytes> m_tracks;
    uint32_t m_rate;
    int64_t m_length = 0;
    std::atomic<int64_t> m_position{0};
    std::atomic<size_t> m_allowance{SIZE_MAX};
    std::atomic<size_t> m_cut{SIZE_MAX};
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_held = false;
    std::atomic<bool> m_blocked{false};
    std::atomic<bool> m_reading{false};
    std::atomic<int> m_overlaps{0};
    std::chrono::microseconds m_delay{0};
};

struct EventCounter : AudioTransportListener {
    void OnAudioTransportPreBufferingStarted(AudioTransport*) override { ++started; }
    void OnAudioTransportPreBufferingCompleted(AudioTransport*) override { ++completed; }
    void OnAudioTransportPaused(AudioTransport*) override { ++paused; }
    void OnAudioTransportStopped(AudioTransport*) override { ++stopped; }
    std::atomic<int> started{0}, completed{0}, paused{0}, stopped{0};
};

// Waits (at most 30 s) until the condition holds.
inline bool waitFor(const std::function<bool()>& condition, int ms = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The device: every block calls the player's callback, then waits until the processing thread
// has prepared the next one, so that no block is late and the stream is the same every run.
class Device {
public:
    Device(VelnaPlayer& player, uint16_t outputs, uint32_t block)
        : m_player(player), m_block(block), m_buffers(outputs, Bytes(block / 8 + kGuard, kGuardByte))
    {
        for (auto& b : m_buffers)
            m_pointers.push_back(reinterpret_cast<float*>(b.data()));
    }
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0x5A;

    // One callback; returns its block per output.
    const std::vector<Bytes>& Cycle()
    {
        const uint64_t before = m_player.GetPreparedBlocks();
        m_player.Process(nullptr, m_pointers.data(), m_block);
        m_lastBlocks.assign(m_buffers.size(), Bytes());
        for (size_t c = 0; c < m_buffers.size(); ++c)
            m_lastBlocks[c].assign(m_buffers[c].begin(), m_buffers[c].begin() + m_block / 8);
        waitFor([&] { return m_player.GetPreparedBlocks() > before; });
        return m_lastBlocks;
    }
    // Cycles until the condition holds (at most limit blocks), keeping what was played.
    bool CycleUntil(const std::function<bool()>& condition, size_t limit = 20000)
    {
        for (size_t i = 0; i < limit; ++i) {
            if (condition())
                return true;
            Record(Cycle());
        }
        return condition();
    }
    void Record(const std::vector<Bytes>& blocks)
    {
        m_played.resize(blocks.size());
        for (size_t c = 0; c < blocks.size(); ++c)
            m_played[c].insert(m_played[c].end(), blocks[c].begin(), blocks[c].end());
    }
    // The bytes past each block that the player must never write.
    bool GuardsIntact() const
    {
        for (const auto& b : m_buffers)
            for (size_t i = m_block / 8; i < b.size(); ++i)
                if (b[i] != kGuardByte)
                    return false;
        return true;
    }
    std::vector<Bytes>& Played() { return m_played; }
    float** Pointers() { return m_pointers.data(); }
    uint32_t Block() const { return m_block; }

private:
    VelnaPlayer& m_player;
    uint32_t m_block;
    std::vector<Bytes> m_buffers;
    std::vector<float*> m_pointers;
    std::vector<Bytes> m_lastBlocks;
    std::vector<Bytes> m_played;
};

// Where the run of `needle` bytes starts in hay; SIZE_MAX when it does not occur.
inline size_t find(const Bytes& hay, const uint8_t* needle, size_t n)
{
    if (hay.size() < n)
        return SIZE_MAX;
    for (size_t i = 0; i + n <= hay.size(); ++i)
        if (std::memcmp(hay.data() + i, needle, n) == 0)
            return i;
    return SIZE_MAX;
}

}  // namespace playertest
