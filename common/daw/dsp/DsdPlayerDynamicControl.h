#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "DynamicControlForPlayer.h"
#include "DynamicControlListener.h"
#include "NoiselessMuteController.h"

// The DSD-output player's level chain: the player's chain (song controls, ReplayGain, master
// volume) behind a noiseless mute. It tells its gain listeners the total gain before a change
// takes effect, makes every song end with at least 50 ms of fade-out, and reports per block
// whether the signal is silent (0), changed (1) or untouched (2), which decides whether the
// song's own DSD bits may be sent.
//
// Threads. Setters, AddListener and RemoveListener take the chain's lock, so the listener list
// never changes while a change is announced (listeners are called under it, in the order they
// were added). Mute and ForceMute may come from any thread, the audio thread among them. The
// processing side (Process, GetCurrentSignalStatus) never takes the lock: settings and mute
// requests are published atomically and taken at the start of a block.
class CDsdPlayerDynamicControl : public DynamicControlForPlayer {
public:
    enum SignalStatus : int { kSilent = 0, kChanged = 1, kUntouched = 2 };
    static constexpr float kMinimumFadeOutSeconds = 0.05f;

    explicit CDsdPlayerDynamicControl(int channels);
    ~CDsdPlayerDynamicControl() override;

    // Each announces replay gain + gain + master volume to the listeners when its value changes,
    // then stores it. A non-finite value is refused.
    void SetGaindB(float gaindB) override;
    void SetReplayGain(float gaindB) override;
    void SetMasterVolume(float volumedB) override;
    // The caller's fade-out is kept for GetFadeParams; a fade-out of 50 ms or less (or none) is
    // played as a 50 ms type-1 fade.
    void SetFadeParams(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds) override;
    void GetFadeParams(int& fadeInType, float& fadeInSeconds, int& fadeOutType, float& fadeOutSeconds) const override;
    // The noiseless mute's rate, then the chain's.
    void SetSampleRate(uint32_t rate) override;

    // Appends (duplicates allowed); removes every entry equal to the listener.
    void AddListener(CDynamicControlListener* listener);
    void RemoveListener(CDynamicControlListener* listener);

    static double GetNoiselessFadeTimeSecond() { return CNoiselessMuteController::GetNoiselessFadeTimeSecond(); }
    void Mute(bool mute);
    void ForceMute(bool mute);

    // Processing side. Muted: 0; passing: the chain's status; fading: 1 unless the chain is
    // silent there.
    int GetCurrentSignalStatus() override;
    // Mute, then the chain, in place. status: the block's signal status, 1 when it changed
    // within the block.
    uint32_t Process(float* const* block, SignalStatus* status, uint32_t samples);
    using DynamicControlForPlayer::Process;

    CNoiselessMuteController& GetNoiselessMute() { return m_mute; }

private:
    template <typename Store>
    void Announce(float replayGain, float gain, float master, bool changed, Store store);

    mutable std::mutex m_lock;
    std::vector<CDynamicControlListener*> m_listeners;
    CNoiselessMuteController m_mute;
    std::atomic<int> m_requestedFadeOutType{0};
    std::atomic<float> m_requestedFadeOutSeconds{0.0f};
};
