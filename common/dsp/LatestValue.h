#pragma once
#include <atomic>
#include <cstdint>

// Hands the newest value of a record from one writer to one reader without a lock (a triple
// buffer): the writer fills its own slot and swaps it with the middle one; the reader, when the
// middle slot holds something new, swaps its own slot with it. Neither side ever waits, and the
// reader always sees a whole record, never one half-written. Several writers must serialise
// their Publish calls themselves.
template <typename T>
class CLatestValue {
public:
    explicit CLatestValue(const T& initial) : m_slots{initial, initial, initial} {}

    // Writer side.
    void Publish(const T& value)
    {
        m_slots[m_back] = value;
        m_back = m_middle.exchange(uint8_t(m_back | kFresh), std::memory_order_acq_rel) & kIndex;
    }

    // Reader side: copies the newest record into `value` and returns true when one was
    // published since the last call.
    bool Take(T& value)
    {
        if ((m_middle.load(std::memory_order_relaxed) & kFresh) == 0)
            return false;
        m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & kIndex;
        value = m_slots[m_front];
        return true;
    }

private:
    static constexpr uint8_t kIndex = 3;
    static constexpr uint8_t kFresh = 4;

    T m_slots[3];
    std::atomic<uint8_t> m_middle{1};
    uint8_t m_back = 2;   // the writer's slot
    uint8_t m_front = 0;  // the reader's slot
};
