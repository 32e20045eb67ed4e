#include "DsdPlayerDynamicControl.h"

#include <algorithm>
#include <cmath>

CDsdPlayerDynamicControl::CDsdPlayerDynamicControl(int channels)
    : DynamicControlForPlayer(uint16_t(std::clamp(channels, 0, int(kMaxChannels)))), m_mute(GetNumChannels())
{
    m_mute.ForceMute(true);
    // Even a song without a fade-out ends with the minimum one, also a song too short for the
    // second that fades otherwise leave (it fades whole when shorter than the minimum).
    DynamicControlForPlayer::SetFadeParams(0, 0.0f, 1, kMinimumFadeOutSeconds);
    SetMinimumFadeOutSeconds(kMinimumFadeOutSeconds);
}

CDsdPlayerDynamicControl::~CDsdPlayerDynamicControl() = default;

template <typename Store>
void CDsdPlayerDynamicControl::Announce(float replayGain, float gain, float master, bool changed, Store store)
{
    if (changed)
        for (CDynamicControlListener* listener : m_listeners)
            listener->OnGainChanged(replayGain + gain + master);
    store();
}

void CDsdPlayerDynamicControl::SetGaindB(float gaindB)
{
    if (!std::isfinite(gaindB))
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    Announce(GetReplayGain(), gaindB, GetMasterVolume(), gaindB != GetGaindB(),
             [&] { DynamicControlForPlayer::SetGaindB(gaindB); });
}

void CDsdPlayerDynamicControl::SetReplayGain(float gaindB)
{
    if (!std::isfinite(gaindB))
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    Announce(gaindB, GetGaindB(), GetMasterVolume(), gaindB != GetReplayGain(),
             [&] { DynamicControlForPlayer::SetReplayGain(gaindB); });
}

void CDsdPlayerDynamicControl::SetMasterVolume(float volumedB)
{
    if (std::isnan(volumedB))
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    Announce(GetReplayGain(), GetGaindB(), volumedB, volumedB != GetMasterVolume(),
             [&] { DynamicControlForPlayer::SetMasterVolume(volumedB); });
}

void CDsdPlayerDynamicControl::SetFadeParams(int fadeInType, float fadeInSeconds, int fadeOutType,
                                             float fadeOutSeconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_requestedFadeOutType.store(fadeOutType, std::memory_order_relaxed);
    m_requestedFadeOutSeconds.store(fadeOutSeconds, std::memory_order_relaxed);
    // No fade-out (a type below 1), a short one, or a time that is not a number: the minimum.
    if (fadeOutType < 1 || !(fadeOutSeconds > kMinimumFadeOutSeconds))
        DynamicControlForPlayer::SetFadeParams(fadeInType, fadeInSeconds, 1, kMinimumFadeOutSeconds);
    else
        DynamicControlForPlayer::SetFadeParams(fadeInType, fadeInSeconds, fadeOutType, fadeOutSeconds);
}

void CDsdPlayerDynamicControl::GetFadeParams(int& fadeInType, float& fadeInSeconds, int& fadeOutType,
                                             float& fadeOutSeconds) const
{
    int playedOutType;
    float playedOutSeconds;
    DynamicControlForPlayer::GetFadeParams(fadeInType, fadeInSeconds, playedOutType, playedOutSeconds);
    fadeOutType = m_requestedFadeOutType.load(std::memory_order_relaxed);
    fadeOutSeconds = m_requestedFadeOutSeconds.load(std::memory_order_relaxed);
}

void CDsdPlayerDynamicControl::SetSampleRate(uint32_t rate)
{
    if (rate == 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_mute.SetSampleRate(rate);
    DynamicControlForPlayer::SetSampleRate(rate);
}

void CDsdPlayerDynamicControl::AddListener(CDynamicControlListener* listener)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_listeners.push_back(listener);
}

void CDsdPlayerDynamicControl::RemoveListener(CDynamicControlListener* listener)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void CDsdPlayerDynamicControl::Mute(bool mute)
{
    m_mute.Mute(mute);
}

void CDsdPlayerDynamicControl::ForceMute(bool mute)
{
    m_mute.ForceMute(mute);
}

int CDsdPlayerDynamicControl::GetCurrentSignalStatus()
{
    switch (m_mute.GetCurrentStatus()) {
    case CNoiselessMuteController::kMuted:
        return kSilent;
    case CNoiselessMuteController::kPassing:
        return DynamicControlForPlayer::GetCurrentSignalStatus();
    default:
        return DynamicControlForPlayer::GetCurrentSignalStatus() != kSilent ? kChanged : kSilent;
    }
}

uint32_t CDsdPlayerDynamicControl::Process(float* const* block, SignalStatus* status, uint32_t samples)
{
    const int before = GetCurrentSignalStatus();
    const uint32_t passed = m_mute.Process(block, samples);
    const uint32_t result = DynamicControlForPlayer::Process(block, passed);
    const int after = GetCurrentSignalStatus();
    if (status != nullptr)
        *status = SignalStatus(after == before ? before : kChanged);
    return result;
}
