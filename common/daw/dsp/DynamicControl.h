#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "DcCutFilter.h"
#include "DynamicControlParams.h"
#include "FadeControl.h"
#include "GainControl.h"
#include "InvertControl.h"
#include "LatestValue.h"
#include "PanControl.h"
#include "PhonoEQControl.h"

// A song's level chain on float PCM (or DSD turned into floats), for up to four channels:
// phase invert, DC cut, gain, phono equalisation, balance and fades, in this order, with a
// peak level per channel.
//
// Threads. The settings (gain, pan, DC cut, fades, phono type, invert, sample rate, song
// length) may be set and read from any thread; they reach the processing side as one snapshot
// at the start of the next block, so a block never sees half of a change and Process never
// waits for a setter. (The phono equaliser takes its type and rate on the setting thread and
// publishes its filters to Process itself.) The processing side is the thread that runs Process (or the owner while
// nothing runs it): Process, ProcessInvertOnly, Reset, SetCurTimeSecond,
// SetDelayOffsetSeconds, GetCurrentSignalStatus, GetFadeInStopSample and
// GetFadeOutStartSample belong to it. Peaks may be read from any thread.
class CDynamicControl : public CDynamicControlParams {
public:
    static constexpr int kMaxChannels = 4;
    static constexpr float kNoPeakdB = -200.0f;

    explicit CDynamicControl(int numChannels);
    ~CDynamicControl() override;

    // Settings: any thread.
    void SetGaindB(float gaindB) override;  // non-finite: refused
    void SetPan(float pan) override;
    void SetDcCutMode(int mode) override;
    void SetFadeParams(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds) override;
    void SetPhonoEQType(int type) override;
    void SetInvert(bool invert) override;
    float GetGaindB() const override;
    float GetPan() const override;
    int GetDcCutMode() const override;
    void GetFadeParams(int& fadeInType, float& fadeInSeconds, int& fadeOutType, float& fadeOutSeconds) const override;
    int GetPhonoEQType() const override;
    bool GetInvert() const override;
    virtual void SetSampleRate(uint32_t rate);  // 0: refused
    void SetTotalTimeSecond(double seconds);
    // The shortest fade-out that fitting the fades into a short song may leave (the song fades
    // whole when it is shorter); 0, the default, leaves none.
    void SetMinimumFadeOutSeconds(float seconds);
    double GetFadeInTimeSecond() const;
    double GetFadeOutTimeSecond() const;
    // True when gain, pan, DC cut and phono equaliser all leave the signal alone; fades and
    // phase invert do not count (a caller on the direct path applies them itself).
    bool DirectModeIsSuggested() const;

    // Peaks: any thread. The channel's peak in dB since the last read-out, then -200.
    virtual float GetPeakLeveldB(int channel);
    void ResetPeakLeveldB();

    // Processing side.
    virtual uint32_t Process(float* const* data, uint32_t frames);
    virtual uint32_t Process(const float* const* input, float* const* output, uint32_t frames);
    uint32_t ProcessInvertOnly(uint8_t* const* dsd, uint32_t samples);
    uint32_t ProcessInvertOnly(float* const* data, uint32_t frames);
    uint32_t ProcessInvertOnly(int32_t* const* data, uint32_t frames);
    // Clears the DC cut's history and the peaks.
    void Reset();
    void SetCurTimeSecond(double seconds);
    void SetDelayOffsetSeconds(double seconds);
    // 0 outside the song (silence), 1 inside a fade or while a setting changes the signal,
    // 2 when the signal passes untouched.
    virtual int GetCurrentSignalStatus();
    int64_t GetFadeInStopSample();
    int64_t GetFadeOutStartSample();

    uint16_t GetNumChannels() const { return m_numChannels; }

private:
    struct Settings {
        float gaindB = 0.0f;
        float pan = 0.0f;
        int dcCutMode = 0;
        int fadeInType = 0, fadeOutType = 0;
        float fadeInSeconds = 0.0f, fadeOutSeconds = 0.0f;
        int phonoType = 0;
        bool invert = false;
        uint32_t sampleRate = 44100;
        double totalSeconds = 0.0;
        float minFadeOutSeconds = 0.0f;
    };

    template <typename Change>
    void ChangeSettings(Change change);
    void AdoptSettings();
    void RaisePeak(int channel, float peakdB);

    const uint16_t m_numChannels;

    // Writer side: the settings as set, and the exchange that hands them over.
    mutable std::mutex m_settingsLock;
    Settings m_settings;
    CLatestValue<Settings> m_exchange;

    // Processing side: the settings in force and the blocks they drive.
    Settings m_applied;
    CDcCutFilter m_dcCut;
    CGainControl m_gain;
    CPanControl m_pan;
    CFadeControl m_fade;
    CPhonoEQControl m_phono;  // set from the writer side (see above)
    CInvertControl m_invert;

    std::atomic<float> m_peakdB[kMaxChannels];
};
