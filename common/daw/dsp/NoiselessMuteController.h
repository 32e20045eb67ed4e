#pragma once
#include <atomic>
#include <cstdint>

// The noiseless mute: a 50 ms linear fade to or from silence. A mute asked for in the middle of
// a fade-in turns into a fade-out from the level reached (and the other way round), so the
// level never jumps.
//
// Threads. Mute, ForceMute and SetSampleRate may be called from any thread: they are published
// atomically and taken by the processing side at the start of its next block (or of the next
// GetCurrentStatus), in the order asked (a ForceMute drops the Mute requests before it; of
// several Mute requests between two blocks the last one decides, as applying them one by one
// would). Process and GetCurrentStatus belong to the processing side and never wait.
class CNoiselessMuteController {
public:
    enum Status { kMuted = 0, kPassing = 1, kFadingIn = 2, kFadingOut = 3 };
    static constexpr uint32_t kInitialSampleRate = 2822400;

    explicit CNoiselessMuteController(int channels);

    // A rate of 0 is refused. The fade is rate x 50 / 1000 samples.
    void SetSampleRate(uint32_t rate);
    // true: fade out (from where a fade-in stands); false: fade in.
    void Mute(bool mute);
    // Muted (true) or passing (false) at once, without a fade.
    void ForceMute(bool mute);
    static double GetNoiselessFadeTimeSecond() { return 0.05; }

    // Processing side.
    int GetCurrentStatus();
    uint32_t GetFadeLength();
    // In place; returns samples.
    uint32_t Process(float* const* block, uint32_t samples);

private:
    void TakeRequests();
    void StartFade(int reverse, int steady, int fade);

    // Pending requests: force asked, its value, mute asked, its value.
    static constexpr uint32_t kForce = 1, kForceValue = 2, kMute = 4, kMuteValue = 8;

    const uint16_t m_channels;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<uint32_t> m_requestedRate{kInitialSampleRate};
    uint32_t m_sampleRate = kInitialSampleRate;
    uint32_t m_fadeLength = kInitialSampleRate * 50 / 1000;
    uint32_t m_fadePosition = 0;
    int m_status = kMuted;
};
