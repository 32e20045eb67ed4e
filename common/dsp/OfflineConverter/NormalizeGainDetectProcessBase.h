#pragma once
#include <atomic>
#include <cstdint>

#include "file/AudioPlayerInput.h"

class CAudioFileConverterPcmOutput;

// Base of the normalisation strategies: one song, the rate of the export it is measured for, a
// cancel flag and the progress, and the rule that turns a peak into a gain.
//
// Threads. Process runs in the normalisation thread; Cancel and GetProgressPercent may be called
// from any other (both are atomics). Process clears the flag when it starts.
class CNormalizeGainDetectProcessBase {
public:
    CNormalizeGainDetectProcessBase() = default;
    virtual ~CNormalizeGainDetectProcessBase() = default;
    CNormalizeGainDetectProcessBase(const CNormalizeGainDetectProcessBase&) = delete;
    CNormalizeGainDetectProcessBase& operator=(const CNormalizeGainDetectProcessBase&) = delete;

    // Stores the song (not owned) and the target rate; false for a null song.
    virtual bool SetInputFile(CAudioPlayerInput* input, uint32_t targetRate);
    // Measures the song; returns the gain in dB that puts its peak at GetNormalizePeakLeveldB.
    virtual float Process() = 0;
    virtual CAudioFileConverterPcmOutput* GetConverterPtr() = 0;

    void Cancel() { m_cancelled.store(true); }
    bool IsCancelled() const { return m_cancelled.load(); }
    float GetProgressPercent() const { return m_progress.load(); }
    // Lets a song reader that still prepares its files go first, and waits (500 ms steps) until it
    // is ready or the detection is cancelled.
    void WaitForFileToGetReady();

    // 0 for a peak that is not above 0 or not finite; else 20 x log10(1 / peak) - 0.25.
    static float AbsPeakValueToNormalizeGaindB(float peak);
    // The level the peak is put at: -0.25 dBFS.
    static float GetNormalizePeakLeveldB() { return -0.25f; }

protected:
    void SetProgress(double percent) { m_progress.store(float(percent)); }
    void ClearCancelAndProgress()
    {
        m_cancelled.store(false);
        m_progress.store(0.0f);
    }

    CAudioPlayerInput* m_input = nullptr;
    uint32_t m_targetRate = 44100;

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<float> m_progress{0.0f};
};
