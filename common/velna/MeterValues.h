#pragma once
// What the audio side hands to the meters on the message thread: the latest peak level of each
// channel (dB) and the longest audio callback since the last reading (percent of the block's
// time). Both are atomics: the audio thread writes while the 50 ms timer reads.
#include <algorithm>
#include <array>
#include <atomic>

class MeterValues {
public:
    static constexpr int kMaxChannels = 32;

    MeterValues()
    {
        for (auto& p : m_peaks)
            p.store(-200.0f, std::memory_order_relaxed);
    }

    // Audio or writer thread: count levels (at most kMaxChannels are kept).
    void storePeaks(const float* levels, int count) noexcept
    {
        count = std::clamp(count, 0, kMaxChannels);
        for (int i = 0; i < count; ++i)
            m_peaks[size_t(i)].store(levels[i], std::memory_order_relaxed);
        m_count.store(count, std::memory_order_release);
    }
    // Message thread: the levels into out (capacity entries; -200 beyond those stored).
    // Returns how many were stored.
    int loadPeaks(float* out, int capacity) const noexcept
    {
        const int count = m_count.load(std::memory_order_acquire);
        for (int i = 0; i < capacity; ++i)
            out[i] = i < count && i < kMaxChannels ? m_peaks[size_t(i)].load(std::memory_order_relaxed) : -200.0f;
        return count;
    }
    // Audio thread: keeps the largest load since the last take.
    void raiseCallbackLoad(float percent) noexcept
    {
        float seen = m_maxLoad.load(std::memory_order_relaxed);
        while (percent > seen && !m_maxLoad.compare_exchange_weak(seen, percent, std::memory_order_relaxed)) {
        }
    }
    // Message thread: the largest load since the last take, and back to 0.
    float takeCallbackLoad() noexcept { return m_maxLoad.exchange(0.0f, std::memory_order_relaxed); }

private:
    std::array<std::atomic<float>, kMaxChannels> m_peaks;
    std::atomic<int> m_count{0};
    std::atomic<float> m_maxLoad{0.0f};
};
