#include "AudioPlayerVolume.h"

#include <algorithm>
#include <cmath>

AudioPlayerVolume::AudioPlayerVolume(int numChannels)
    : m_numChannels(std::max(numChannels, 0)), m_exchange(Settings{})
{
}

AudioPlayerVolume::~AudioPlayerVolume() = default;

void AudioPlayerVolume::Publish()
{
    m_exchange.Publish(m_settings);
}

uint32_t AudioPlayerVolume::SetSampleRate(uint32_t rate)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (rate != 0 && rate != m_settings.rate) {
        m_settings.rate = rate;
        m_rate.store(rate, std::memory_order_relaxed);
        Publish();
    }
    return m_settings.rate;
}

float AudioPlayerVolume::SetReplayGain(float gaindB)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (std::isfinite(gaindB) && gaindB != m_settings.replayGaindB) {
        m_settings.replayGaindB = gaindB;
        ++m_settings.replayGainChanges;
        m_replayGaindB.store(gaindB, std::memory_order_relaxed);
        Publish();
    }
    return m_settings.replayGaindB;
}

float AudioPlayerVolume::SetMasterVolume(float volumedB)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (!std::isnan(volumedB) && volumedB != m_settings.masterdB) {
        // -infinity is the deepest mute; +infinity is no gain at all.
        if (std::isinf(volumedB) && volumedB > 0.0f)
            return m_settings.masterdB;
        m_settings.masterdB = std::max(volumedB, -1.0e30f);
        m_masterdB.store(m_settings.masterdB, std::memory_order_relaxed);
        Publish();
    }
    return m_settings.masterdB;
}

float AudioPlayerVolume::GainAt(int64_t n) const
{
    if (!m_ramping)
        return m_target;
    const float g = float(double(m_start) + m_step * double(n));
    return m_step >= 0.0 ? std::min(g, m_target) : std::max(g, m_target);
}

void AudioPlayerVolume::AdoptSettings()
{
    Settings next;
    if (!m_exchange.Take(next))
        return;
    const bool jump = next.replayGainChanges != m_applied.replayGainChanges;
    const bool retarget = jump || next.masterdB != m_applied.masterdB || next.rate != m_applied.rate;
    m_applied = next;
    if (!retarget)
        return;
    const float current = GainAt(m_rampFrame);
    m_target = next.masterdB <= kMutedB
                   ? 0.0f
                   : float(std::pow(10.0, (double(next.masterdB) + double(next.replayGaindB)) * 0.05));
    if (!std::isfinite(m_target))
        m_target = 0.0f;
    m_start = jump ? m_target : current;
    const double step = 20.0 / double(next.rate);
    m_step = m_target >= m_start ? step : -step;
    m_rampFrame = 0;
    m_ramping = m_start != m_target;
}

bool AudioPlayerVolume::CanBypass()
{
    AdoptSettings();
    return !m_ramping && m_target == 1.0f;
}

float AudioPlayerVolume::GetCurrentGain()
{
    AdoptSettings();
    return GainAt(m_rampFrame);
}

float AudioPlayerVolume::GetTargetGain()
{
    AdoptSettings();
    return m_target;
}

void AudioPlayerVolume::Process(float* const* data, uint32_t frames)
{
    AdoptSettings();
    const int channels = data == nullptr ? 0 : std::min(m_numChannels, kMaxScaledChannels);
    uint32_t i = 0;
    if (!m_ramping) {
        for (int c = 0; c < channels; ++c)
            if (float* d = data[c])
                for (uint32_t k = 0; k < frames; ++k)
                    d[k] *= m_target;
        return;
    }
    // Four frames at a time with one multiplier per lane.
    for (; i + 4 <= frames && m_ramping; i += 4) {
        float lanes[4];
        for (int k = 0; k < 4; ++k)
            lanes[k] = GainAt(m_rampFrame + k);
        for (int c = 0; c < channels; ++c)
            if (float* d = data[c])
                for (int k = 0; k < 4; ++k)
                    d[i + k] *= lanes[k];
        m_rampFrame += 4;
        if (GainAt(m_rampFrame) == m_target)
            m_ramping = false;
    }
    // The rest one by one (the ramp may have ended: then the target holds).
    for (; i < frames; ++i) {
        const float g = GainAt(m_rampFrame);
        for (int c = 0; c < channels; ++c)
            if (float* d = data[c])
                d[i] *= g;
        if (m_ramping) {
            ++m_rampFrame;
            if (GainAt(m_rampFrame) == m_target)
                m_ramping = false;
        }
    }
}
