#pragma once
#include <atomic>
#include <cstdint>

#include "DsdToPeakValueBase.h"
#include "PeakMeterBase.h"

// The peak level of one DSD channel since the previous reading. SetData keeps a running sum
// over six bytes and notes where its magnitude is largest (the first occurrence wins); a
// reading evaluates the FIR there once. A reading clears the largest magnitude but keeps the
// position, so a second reading without new data repeats the level. There is no hold and no
// decay.
//
// The largest magnitude and its position travel between the audio thread and the reading
// thread as one 64-bit atomic word, so a reading never takes the position of one peak with the
// magnitude of another. SetData neither allocates, locks nor sleeps.
class CDsdPeakMeter : public CDsdToPeakValueBase, public CPeakMeterBase {
public:
    explicit CDsdPeakMeter(unsigned historyBytes);

    // Clears one filter window: the first 48 history bytes, write position 48, peak position 47.
    void Reset() override;
    // The whole history, write and peak positions 0.
    void FullReset() override;
    // Nothing while the meter does not work or for fewer than 8 samples; whole bytes only.
    void SetData(const unsigned char* bytes, unsigned samples) override;
    void SetData(const void* data, unsigned samples) override
    {
        SetData(static_cast<const unsigned char*>(data), samples);
    }
    float GetPeakLeveldB() override;

    // The state a reading would use, for the owner's checks.
    unsigned GetWritePosition() const { return m_writePosition; }
    unsigned GetPeakPosition() const { return Unpack(m_peak.load(std::memory_order_acquire)).position; }
    float GetLargestMagnitude() const { return Unpack(m_peak.load(std::memory_order_acquire)).magnitude; }

private:
    struct Peak {
        unsigned position;
        float magnitude;  // -1.0: nothing seen since the last reading
    };
    static uint64_t Pack(Peak peak);
    static Peak Unpack(uint64_t word);
    void ResetState(unsigned writePosition, unsigned peakPosition);

    // Audio thread.
    unsigned m_writePosition = 0;
    float m_runningSum = 0.0f;
    // Both threads: position and magnitude of the largest running sum.
    std::atomic<uint64_t> m_peak;
};
