#pragma once
#include <atomic>
#include <cstdint>

#include "AudioPlayerVolume.h"
#include "DynamicControl.h"

// The player's level chain: a song's level chain followed by the player-wide gains, master
// volume and ReplayGain (AudioPlayerVolume). The volume stage is skipped while it stands at
// unity. Threads as for the two parts: settings from any thread, Process and the signal status
// on the processing side, peaks from any thread.
class DynamicControlForPlayer : public CDynamicControl {
public:
    explicit DynamicControlForPlayer(uint16_t numChannels);
    ~DynamicControlForPlayer() override;

    // The volume stage's rate first, then the chain's.
    void SetSampleRate(uint32_t rate) override;
    // The chain's peak in dB plus the ReplayGain and the master volume as set (not as ramped),
    // never below -200 dB (no peak).
    float GetPeakLeveldB(int channel) override;
    // Both return the chain's count; the volume stage runs over that many frames (of the
    // output buffers for the second form).
    uint32_t Process(float* const* data, uint32_t frames) override;
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;
    // The chain's status, except that "untouched" (2) becomes "changed" (1) when the volume
    // stage ran in the last block.
    int GetCurrentSignalStatus() override;

    virtual void SetReplayGain(float gaindB);
    virtual void SetMasterVolume(float volumedB);
    float GetReplayGain() const { return m_volume.GetReplayGain(); }
    float GetMasterVolume() const { return m_volume.GetMasterVolume(); }

protected:
    AudioPlayerVolume& GetVolume() { return m_volume; }

private:
    AudioPlayerVolume m_volume;
    std::atomic<bool> m_volumeRan{false};  // in the last block
};
