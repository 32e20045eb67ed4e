#include "DynamicControl.h"

#include <algorithm>
#include <cmath>

#include "util/PcmUtil.h"

CDynamicControl::CDynamicControl(int numChannels)
    : m_numChannels(uint16_t(std::clamp(numChannels, 0, kMaxChannels))),
      m_exchange(Settings{}),
      m_dcCut(m_numChannels),
      m_gain(m_numChannels),
      m_pan(m_numChannels),
      m_fade(m_numChannels),
      m_phono(m_numChannels),
      m_invert(m_numChannels)
{
    for (auto& p : m_peakdB)
        p.store(kNoPeakdB, std::memory_order_relaxed);
}

CDynamicControl::~CDynamicControl() = default;

template <typename Change>
void CDynamicControl::ChangeSettings(Change change)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    change(m_settings);
    m_exchange.Publish(m_settings);
}

void CDynamicControl::SetGaindB(float gaindB)
{
    if (std::isfinite(gaindB))
        ChangeSettings([&](Settings& s) { s.gaindB = gaindB; });
}

void CDynamicControl::SetPan(float pan)
{
    ChangeSettings([&](Settings& s) { s.pan = CPanControl::StoredPan(pan, m_numChannels); });
}

void CDynamicControl::SetMinimumFadeOutSeconds(float seconds)
{
    ChangeSettings([&](Settings& s) { s.minFadeOutSeconds = seconds > 0.0f ? seconds : 0.0f; });
}

void CDynamicControl::SetDcCutMode(int mode)
{
    ChangeSettings([&](Settings& s) { s.dcCutMode = mode; });
}

void CDynamicControl::SetFadeParams(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds)
{
    ChangeSettings([&](Settings& s) {
        s.fadeInType = fadeInType;
        s.fadeInSeconds = fadeInSeconds;
        s.fadeOutType = fadeOutType;
        s.fadeOutSeconds = fadeOutSeconds;
    });
}

// The phono equaliser builds its filters on the setting thread and hands them to Process
// itself, so that the processing side never allocates for it.
void CDynamicControl::SetPhonoEQType(int type)
{
    ChangeSettings([&](Settings& s) {
        s.phonoType = type;
        m_phono.SetPhonoEQType(type);
    });
}

void CDynamicControl::SetInvert(bool invert)
{
    ChangeSettings([&](Settings& s) { s.invert = invert; });
}

void CDynamicControl::SetSampleRate(uint32_t rate)
{
    if (rate != 0)
        ChangeSettings([&](Settings& s) {
            s.sampleRate = rate;
            m_phono.SetSampleRate(rate);
        });
}

void CDynamicControl::SetTotalTimeSecond(double seconds)
{
    ChangeSettings([&](Settings& s) { s.totalSeconds = seconds; });
}

float CDynamicControl::GetGaindB() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_settings.gaindB;
}

float CDynamicControl::GetPan() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_settings.pan;
}

int CDynamicControl::GetDcCutMode() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_settings.dcCutMode;
}

int CDynamicControl::GetPhonoEQType() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_settings.phonoType;
}

bool CDynamicControl::GetInvert() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_settings.invert;
}

void CDynamicControl::GetFadeParams(int& fadeInType, float& fadeInSeconds, int& fadeOutType,
                                    float& fadeOutSeconds) const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    const Settings& s = m_settings;
    int64_t in = 0, out = 0;
    CFadeControl::EffectiveFades(s.sampleRate, s.totalSeconds, s.fadeInType, s.fadeInSeconds, s.fadeOutType,
                                 s.fadeOutSeconds, in, out, s.minFadeOutSeconds);
    fadeInType = s.fadeInType;
    fadeOutType = s.fadeOutType;
    fadeInSeconds = float(double(in) / double(s.sampleRate));
    fadeOutSeconds = float(double(out) / double(s.sampleRate));
}

double CDynamicControl::GetFadeInTimeSecond() const
{
    int inType, outType;
    float in, out;
    GetFadeParams(inType, in, outType, out);
    return in;
}

double CDynamicControl::GetFadeOutTimeSecond() const
{
    int inType, outType;
    float in, out;
    GetFadeParams(inType, in, outType, out);
    return out;
}

bool CDynamicControl::DirectModeIsSuggested() const
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    const Settings& s = m_settings;
    return s.gaindB == 0.0f && s.pan == 0.0f && s.dcCutMode == 0 && s.phonoType == 0;
}

// Brings the blocks up to the newest settings: the rate first, so that a new rate rescales the
// fade's position before anything else is recomputed at it.
void CDynamicControl::AdoptSettings()
{
    Settings next;
    if (!m_exchange.Take(next))
        return;
    Settings& now = m_applied;
    if (next.sampleRate != now.sampleRate) {
        m_dcCut.SetSampleRate(next.sampleRate);
        m_fade.SetSampleRate(next.sampleRate);
    }
    if (next.gaindB != now.gaindB)
        m_gain.SetGaindB(next.gaindB);
    if (next.pan != now.pan)
        m_pan.SetPan(next.pan);
    m_dcCut.SetDcCutMode(next.dcCutMode);
    if (next.totalSeconds != now.totalSeconds)
        m_fade.SetTotalTimeSecond(next.totalSeconds);
    if (next.minFadeOutSeconds != now.minFadeOutSeconds)
        m_fade.SetMinimumFadeOutSecond(next.minFadeOutSeconds);
    if (next.fadeInType != now.fadeInType || next.fadeInSeconds != now.fadeInSeconds ||
        next.fadeOutType != now.fadeOutType || next.fadeOutSeconds != now.fadeOutSeconds)
        m_fade.SetFadeParams(next.fadeInType, next.fadeInSeconds, next.fadeOutType, next.fadeOutSeconds);
    m_invert.SetEnable(next.invert);
    now = next;
}

void CDynamicControl::RaisePeak(int channel, float peakdB)
{
    float current = m_peakdB[channel].load(std::memory_order_relaxed);
    while (peakdB > current &&
           !m_peakdB[channel].compare_exchange_weak(current, peakdB, std::memory_order_relaxed)) {
    }
}

float CDynamicControl::GetPeakLeveldB(int channel)
{
    if (channel < 0 || channel >= m_numChannels)
        return kNoPeakdB;
    return m_peakdB[channel].exchange(kNoPeakdB, std::memory_order_relaxed);
}

void CDynamicControl::ResetPeakLeveldB()
{
    for (int c = 0; c < m_numChannels; ++c)
        m_peakdB[c].store(kNoPeakdB, std::memory_order_relaxed);
}

void CDynamicControl::Reset()
{
    AdoptSettings();
    m_dcCut.Reset();
    ResetPeakLeveldB();
}

uint32_t CDynamicControl::Process(float* const* data, uint32_t frames)
{
    AdoptSettings();
    if (data == nullptr || m_numChannels == 0)
        return frames;
    float* channels[kMaxChannels] = {};
    std::copy(data, data + m_numChannels, channels);
    m_invert.Process(channels, frames);
    m_dcCut.Process(channels, frames);
    m_gain.Process(channels, frames);
    m_phono.Process(channels, frames);
    m_pan.Process(channels, frames);
    m_fade.Process(channels, frames);
    for (int c = 0; c < m_numChannels; ++c)
        if (channels[c] != nullptr)
            RaisePeak(c, CPcmUtil::GetPeakLeveldB(channels[c], frames));
    return frames;
}

uint32_t CDynamicControl::Process(const float* const* input, float* const* output, uint32_t frames)
{
    CPcmUtil::Copy(input, output, frames, m_numChannels, 0, 0);
    return Process(output, frames);
}

uint32_t CDynamicControl::ProcessInvertOnly(uint8_t* const* dsd, uint32_t samples)
{
    AdoptSettings();
    if (dsd == nullptr || m_numChannels == 0)
        return samples;
    unsigned char* channels[kMaxChannels] = {};
    std::copy(dsd, dsd + m_numChannels, channels);
    return m_invert.Process(channels, samples);
}

uint32_t CDynamicControl::ProcessInvertOnly(float* const* data, uint32_t frames)
{
    AdoptSettings();
    if (data == nullptr || m_numChannels == 0)
        return frames;
    float* channels[kMaxChannels] = {};
    std::copy(data, data + m_numChannels, channels);
    return m_invert.Process(channels, frames);
}

uint32_t CDynamicControl::ProcessInvertOnly(int32_t* const* data, uint32_t frames)
{
    AdoptSettings();
    if (data == nullptr || m_numChannels == 0)
        return frames;
    int* channels[kMaxChannels] = {};
    std::copy(data, data + m_numChannels, channels);
    return m_invert.Process(channels, frames);
}

void CDynamicControl::SetCurTimeSecond(double seconds)
{
    AdoptSettings();
    m_fade.SetCurTimeSecond(seconds);
}

void CDynamicControl::SetDelayOffsetSeconds(double seconds)
{
    AdoptSettings();
    m_fade.SetDelayOffsetSecond(seconds);
}

int CDynamicControl::GetCurrentSignalStatus()
{
    AdoptSettings();
    const int fade = m_fade.GetCurrentFadeStatus();
    if (fade != 2)
        return fade;
    const bool active = m_gain.GetAmplitude() != 1.0f || !m_pan.IsBypassed() || m_dcCut.GetDcCutMode() != 0 ||
                        m_applied.phonoType != 0;
    return active ? 1 : 2;
}

int64_t CDynamicControl::GetFadeInStopSample()
{
    AdoptSettings();
    return m_fade.GetFadeInStopSample();
}

int64_t CDynamicControl::GetFadeOutStartSample()
{
    AdoptSettings();
    return m_fade.GetFadeOutStartSample();
}
