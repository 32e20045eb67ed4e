#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "LatestValue.h"

// The player-wide gain stage: the user's master volume and the song's ReplayGain, applied in
// place to the first four channels (further channels pass unscaled).
//
// A new target is reached by a ramp of 20 / sample rate per sample in linear gain (a change of
// 1.0 takes 50 ms) after a change of master volume or sample rate; a ReplayGain change jumps
// to its target at once. A master volume of -200 dB or lower is silence (gain exactly 0.0).
// The stage starts at its unity target, so the first change ramps from 1.0.
//
// The gain of frame n after a retarget is a function of n alone (the start gain moved n steps,
// bounded by the target), so a block of four frames, processed with four multipliers at once,
// gives exactly the samples that four single frames give.
//
// Threads. The setters and getters belong to the setting side (any thread; they serialise
// among themselves); a change reaches Process as one snapshot at the start of the next block,
// so Process never waits. CanBypass, Process and the gain queries belong to the processing side.
class AudioPlayerVolume {
public:
    static constexpr int kMaxScaledChannels = 4;
    static constexpr float kMutedB = -200.0f;

    explicit AudioPlayerVolume(int numChannels);
    virtual ~AudioPlayerVolume();

    // Each returns the value stored afterwards and acts only when the value changes. A rate of
    // 0 and non-finite decibels are refused.
    uint32_t SetSampleRate(uint32_t rate);
    float SetReplayGain(float gaindB);
    float SetMasterVolume(float volumedB);
    uint32_t GetSampleRate() const { return m_rate.load(std::memory_order_relaxed); }
    float GetReplayGain() const { return m_replayGaindB.load(std::memory_order_relaxed); }
    float GetMasterVolume() const { return m_masterdB.load(std::memory_order_relaxed); }

    // Processing side. True while the stage stands at unity with nothing to ramp.
    bool CanBypass();
    void Process(float* const* data, uint32_t frames);
    float GetCurrentGain();
    float GetTargetGain();

    int GetNumChannels() const { return m_numChannels; }

private:
    struct Settings {
        uint32_t rate = 44100;
        float replayGaindB = 0.0f;
        float masterdB = 0.0f;
        uint32_t replayGainChanges = 0;  // a change since the last snapshot makes the gain jump
    };

    void Publish();
    void AdoptSettings();
    // The gain of frame `n` of the current ramp.
    float GainAt(int64_t n) const;

    const int m_numChannels;

    // Setting side.
    std::mutex m_settingsLock;
    Settings m_settings;
    CLatestValue<Settings> m_exchange;
    std::atomic<uint32_t> m_rate{44100};
    std::atomic<float> m_replayGaindB{0.0f};
    std::atomic<float> m_masterdB{0.0f};

    // Processing side.
    Settings m_applied;
    float m_start = 1.0f;    // the gain at the last retarget
    float m_target = 1.0f;
    double m_step = 0.0;     // signed: negative ramps down
    int64_t m_rampFrame = 0; // frames since the last retarget
    bool m_ramping = false;
};
