#pragma once
#include <cstdint>

// Fade-in and fade-out of a song, applied by position: the owner tells the song's length and
// where the stream stands, and Process advances the position by every block it fades.
//
// Lengths and positions are 64-bit sample counts, so fades of any length at DSD rates stay
// exact. Fade types: 0 none, 1 linear, 2 and up the squared ramp. When the two fades do not
// fit into the song less one second, both are shortened by the same number of samples (never
// below 0) so that together they fit. A minimum fade-out, where one is set, survives that: a
// song too short for it fades whole.
class CFadeControl {
public:
    explicit CFadeControl(int numChannels);

    // A new rate rescales the position and the delay offset; a rate of 0 is refused.
    void SetSampleRate(uint32_t rate);
    void SetTotalTimeSecond(double seconds);
    void SetFadeParams(int fadeInType, double fadeInSeconds, int fadeOutType, double fadeOutSeconds);
    // The shortest fade-out that fitting the fades into the song may leave (0, the default:
    // none); the fade-in gives way to it.
    void SetMinimumFadeOutSecond(double seconds);
    // Position of the next processed sample in the stream, and how far the stream runs ahead of
    // the song (a converter's delay, for example).
    void SetCurTimeSecond(double seconds);
    void SetDelayOffsetSecond(double seconds);

    uint32_t GetSampleRate() const { return m_sampleRate; }
    int64_t GetPosition() const { return m_position; }
    int64_t GetDelayOffset() const { return m_delayOffset; }
    int GetFadeInType() const { return m_fadeInType; }
    int GetFadeOutType() const { return m_fadeOutType; }
    double GetFadeInTimeSecond() const { return m_fadeInTime; }
    double GetFadeOutTimeSecond() const { return m_fadeOutTime; }
    int64_t GetFadeInStopSample() const { return m_fadeInSamples; }
    int64_t GetFadeOutStartSample() const { return m_lengthSamples - m_fadeOutSamples; }

    uint32_t Process(float* const* data, uint32_t frames);
    // 0 outside the song (silence), 1 inside a fade, 2 elsewhere.
    int GetCurrentFadeStatus() const;

    // Samples of `seconds` at `rate` (truncated); 0 for negative or non-finite times.
    static int64_t SecondsToSamples(double seconds, uint32_t rate);
    // Shortens both fades by one amount, never below 0, until they fit the song less one second.
    // Then a fade-out shorter than minFadeOut (or than the song, when that is shorter) is
    // lengthened to it, and the fade-in shortened so that the two fit into the song.
    static void FitFades(int64_t lengthSamples, uint32_t rate, int64_t& fadeIn, int64_t& fadeOut,
                         int64_t minFadeOut = 0);
    // The fades' effective lengths in samples for the given settings.
    static void EffectiveFades(uint32_t rate, double totalSeconds, int fadeInType, double fadeInSeconds,
                               int fadeOutType, double fadeOutSeconds, int64_t& fadeIn, int64_t& fadeOut,
                               double minFadeOutSeconds = 0.0);

private:
    void Update();

    uint16_t m_numChannels;
    uint32_t m_sampleRate = 44100;
    double m_totalTime = 0.0;
    int64_t m_position = 0;
    int64_t m_delayOffset = 0;
    int m_fadeInType = 0, m_fadeOutType = 0;
    double m_fadeInRequest = 0.0, m_fadeOutRequest = 0.0;
    double m_minFadeOut = 0.0;
    int64_t m_lengthSamples = 0;
    int64_t m_fadeInSamples = 0, m_fadeOutSamples = 0;
    double m_fadeInTime = 0.0, m_fadeOutTime = 0.0;
};
