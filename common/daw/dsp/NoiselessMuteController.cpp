#include "NoiselessMuteController.h"

#include <algorithm>

#include "util/PcmUtil.h"

CNoiselessMuteController::CNoiselessMuteController(int channels)
    : m_channels(uint16_t(std::clamp(channels, 0, 0xFFFF)))
{
}

void CNoiselessMuteController::SetSampleRate(uint32_t rate)
{
    if (rate != 0)
        m_requestedRate.store(rate, std::memory_order_release);
}

void CNoiselessMuteController::Mute(bool mute)
{
    uint32_t old = m_requests.load(std::memory_order_relaxed);
    while (!m_requests.compare_exchange_weak(old, (old & (kForce | kForceValue)) | kMute | (mute ? kMuteValue : 0),
                                             std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void CNoiselessMuteController::ForceMute(bool mute)
{
    m_requests.store(kForce | (mute ? kForceValue : 0), std::memory_order_release);
}

void CNoiselessMuteController::TakeRequests()
{
    const uint32_t rate = m_requestedRate.load(std::memory_order_acquire);
    if (rate != m_sampleRate) {
        m_sampleRate = rate;
        m_fadeLength = rate * 50u / 1000u;
    }
    if (m_requests.load(std::memory_order_relaxed) == 0)
        return;
    const uint32_t requests = m_requests.exchange(0, std::memory_order_acquire);
    if (requests & kForce) {
        m_status = (requests & kForceValue) ? kMuted : kPassing;
        m_fadePosition = 0;
    }
    if (requests & kMute) {
        if (requests & kMuteValue)
            StartFade(kFadingIn, kPassing, kFadingOut);
        else
            StartFade(kFadingOut, kMuted, kFadingIn);
    }
}

// A fade running the other way turns round where its level stands; a steady state starts the
// fade from its beginning; anything else is left alone.
void CNoiselessMuteController::StartFade(int reverse, int steady, int fade)
{
    if (m_status == reverse) {
        m_status = fade;
        m_fadePosition = m_fadeLength - std::min(m_fadePosition, m_fadeLength);
    } else if (m_status == steady) {
        m_status = fade;
        m_fadePosition = 0;
    }
}

int CNoiselessMuteController::GetCurrentStatus()
{
    TakeRequests();
    return m_status;
}

uint32_t CNoiselessMuteController::GetFadeLength()
{
    TakeRequests();
    return m_fadeLength;
}

uint32_t CNoiselessMuteController::Process(float* const* block, uint32_t samples)
{
    TakeRequests();
    if (block == nullptr || samples == 0)
        return samples;
    switch (m_status) {
    case kMuted:
        CPcmUtil::FillSilence(block, samples, m_channels, 0);
        break;
    case kFadingIn:
    case kFadingOut: {
        const bool in = m_status == kFadingIn;
        // A fade of no length (a very low rate) ends at once.
        if (m_fadeLength > 0) {
            if (in)
                CPcmUtil::FadeIn(block, block, samples, m_channels, m_fadeLength, m_fadePosition, 0);
            else
                CPcmUtil::FadeOut(block, block, samples, m_channels, m_fadeLength, m_fadePosition, 0);
        } else if (!in) {
            CPcmUtil::FillSilence(block, samples, m_channels, 0);
        }
        const uint64_t position = uint64_t(m_fadePosition) + samples;
        if (position >= m_fadeLength) {
            m_fadePosition = 0;
            m_status = in ? kPassing : kMuted;
        } else {
            m_fadePosition = uint32_t(position);
        }
        break;
    }
    default:
        break;
    }
    return samples;
}
