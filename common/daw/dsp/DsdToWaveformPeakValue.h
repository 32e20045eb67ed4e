#pragma once
#include "DsdToPeakValueBase.h"

// The signed maximum and minimum level of a stretch of packed DSD, for drawing waveforms.
// SetData keeps the running sum over six bytes and notes where it is largest and where it is
// smallest; GetPeakLevels evaluates the FIR at those two positions and starts a new stretch
// (the sums are cleared, the positions kept). One thread feeds and reads it.
class CDsdToWaveformPeakValue : public CDsdToPeakValueBase {
public:
    explicit CDsdToWaveformPeakValue(unsigned historyBytes);

    // Only after data was seen: the whole history silent, positions and sums cleared.
    void Reset() override;
    // Whole bytes only (samples / 8); fewer than 8 samples store nothing but count as seen.
    void SetData(const unsigned char* bytes, unsigned samples) override;
    void GetPeakLevels(float* maximum, float* minimum);

private:
    static constexpr float kNoMaximum = -48.0f;
    static constexpr float kNoMinimum = 48.0f;

    unsigned m_writePosition = 0;
    unsigned m_maximumPosition = 0;
    unsigned m_minimumPosition = 0;
    float m_maximumSum = kNoMaximum;
    float m_minimumSum = kNoMinimum;
    float m_runningSum = 0.0f;
    bool m_dataSeen = true;  // so that the constructor's Reset fills the history
};
