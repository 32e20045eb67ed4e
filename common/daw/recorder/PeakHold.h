#pragma once
#include <atomic>

// A peak in dB held between two readings: the audio or measuring thread raises it, the meter
// timer takes it and leaves -200 dB. No lock; a peak raised while it is taken may count in the
// next period.
inline constexpr float kPeakHoldSilencedB = -200.0f;

inline void RaisePeakHold(std::atomic<float>& held, float peakdB)
{
    float current = held.load(std::memory_order_relaxed);
    while (peakdB > current && !held.compare_exchange_weak(current, peakdB, std::memory_order_acq_rel)) {
    }
}

inline float TakePeakHold(std::atomic<float>& held)
{
    return held.exchange(kPeakHoldSilencedB, std::memory_order_acq_rel);
}
