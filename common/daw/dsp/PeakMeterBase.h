#pragma once
#include <atomic>

// The interface every level meter is handed around as.
class CPeakMeterController {
public:
    virtual ~CPeakMeterController() = default;
};

// A level meter that works only while metering is enabled and the meter is not muted; it is
// created disabled. Whenever it stops working it resets itself, so that it starts afresh when
// it works again.
//
// Threads: SetData runs on the audio thread and GetPeakLeveldB on the thread that polls the
// meters, without a lock between them. EnableMetering, Mute, Reset and FullReset belong to the
// owner; they reset the state that SetData writes, so the owner calls them on the audio thread
// or while nothing feeds the meter.
class CPeakMeterBase : public CPeakMeterController {
public:
    static constexpr float kSilencedB = -200.0f;

    virtual void Reset() = 0;
    // The peak level in dB since the previous reading; kSilencedB while the meter does not work.
    virtual float GetPeakLeveldB() = 0;
    virtual void EnableMetering(bool enable);
    ~CPeakMeterBase() override = default;
    virtual void SetData(const void* data, unsigned samples) = 0;
    virtual void FullReset() = 0;

    void Mute(bool mute);
    bool IsMeteringEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    bool IsMuted() const { return m_muted.load(std::memory_order_relaxed); }
    // True while the meter does not work (not enabled, or muted).
    bool IsDisabled() const { return m_disabled.load(std::memory_order_acquire); }

private:
    void UpdateWorking();

    std::atomic<bool> m_disabled{true};
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_muted{false};
};
