#include "FadeControl.h"

#include <algorithm>
#include <cmath>

#include "util/PcmUtil.h"

CFadeControl::CFadeControl(int numChannels) : m_numChannels(uint16_t(std::max(numChannels, 0))) {}

int64_t CFadeControl::SecondsToSamples(double seconds, uint32_t rate)
{
    const double samples = seconds * double(rate);
    if (!(samples > 0.0))  // negative, zero or NaN
        return 0;
    constexpr double kLargest = 9.2e18;  // below 2^63
    return samples < kLargest ? int64_t(samples) : int64_t(kLargest);
}

void CFadeControl::FitFades(int64_t lengthSamples, uint32_t rate, int64_t& fadeIn, int64_t& fadeOut,
                            int64_t minFadeOut)
{
    const int64_t room = std::max<int64_t>(lengthSamples - int64_t(rate), 0);
    if (fadeIn + fadeOut > room) {
        // The smallest cut k with max(in - k, 0) + max(out - k, 0) <= room.
        const int64_t excess = fadeIn + fadeOut - room;
        int64_t cut = (excess + 1) / 2;
        if (std::min(fadeIn, fadeOut) < cut)
            cut = std::max(fadeIn, fadeOut) - room;  // the shorter fade vanishes, the longer fills the room
        fadeIn = std::max<int64_t>(fadeIn - cut, 0);
        fadeOut = std::max<int64_t>(fadeOut - cut, 0);
    }
    const int64_t floor = std::min(std::max<int64_t>(minFadeOut, 0), std::max<int64_t>(lengthSamples, 0));
    if (fadeOut < floor) {
        fadeOut = floor;
        fadeIn = std::min(fadeIn, std::max<int64_t>(lengthSamples, 0) - fadeOut);
    }
}

void CFadeControl::EffectiveFades(uint32_t rate, double totalSeconds, int fadeInType, double fadeInSeconds,
                                  int fadeOutType, double fadeOutSeconds, int64_t& fadeIn, int64_t& fadeOut,
                                  double minFadeOutSeconds)
{
    fadeIn = fadeInType >= 1 ? SecondsToSamples(fadeInSeconds, rate) : 0;
    fadeOut = fadeOutType >= 1 ? SecondsToSamples(fadeOutSeconds, rate) : 0;
    const int64_t minimum = fadeOutType >= 1 ? SecondsToSamples(minFadeOutSeconds, rate) : 0;
    FitFades(SecondsToSamples(totalSeconds, rate), rate, fadeIn, fadeOut, minimum);
}

void CFadeControl::Update()
{
    m_lengthSamples = SecondsToSamples(m_totalTime, m_sampleRate);
    EffectiveFades(m_sampleRate, m_totalTime, m_fadeInType, m_fadeInRequest, m_fadeOutType, m_fadeOutRequest,
                   m_fadeInSamples, m_fadeOutSamples, m_minFadeOut);
    m_fadeInTime = double(m_fadeInSamples) / double(m_sampleRate);
    m_fadeOutTime = double(m_fadeOutSamples) / double(m_sampleRate);
}

void CFadeControl::SetSampleRate(uint32_t rate)
{
    if (rate == 0 || rate == m_sampleRate)
        return;
    const double scale = double(rate) / double(m_sampleRate);
    m_position = int64_t(double(m_position) * scale);
    m_delayOffset = int64_t(double(m_delayOffset) * scale);
    m_sampleRate = rate;
    Update();
}

void CFadeControl::SetMinimumFadeOutSecond(double seconds)
{
    m_minFadeOut = seconds > 0.0 ? seconds : 0.0;
    Update();
}

void CFadeControl::SetTotalTimeSecond(double seconds)
{
    m_totalTime = seconds;
    Update();
}

void CFadeControl::SetFadeParams(int fadeInType, double fadeInSeconds, int fadeOutType, double fadeOutSeconds)
{
    m_fadeInType = fadeInType;
    m_fadeInRequest = fadeInSeconds;
    m_fadeOutType = fadeOutType;
    m_fadeOutRequest = fadeOutSeconds;
    Update();
}

void CFadeControl::SetCurTimeSecond(double seconds)
{
    m_position = std::isfinite(seconds) ? int64_t(std::clamp(double(m_sampleRate) * seconds, -9.2e18, 9.2e18)) : 0;
}

void CFadeControl::SetDelayOffsetSecond(double seconds)
{
    m_delayOffset = std::isfinite(seconds) ? int64_t(std::clamp(double(m_sampleRate) * seconds, -9.2e18, 9.2e18)) : 0;
}

uint32_t CFadeControl::Process(float* const* data, uint32_t frames)
{
    const int64_t c = m_position - m_delayOffset;
    if (data != nullptr && m_numChannels != 0) {
        if (m_fadeInSamples > 0 && c < m_fadeInSamples) {
            CPcmUtil::FadeIn(data, data, frames, m_numChannels, uint64_t(m_fadeInSamples), c, m_fadeInType - 1);
        } else if (m_fadeOutSamples > 0) {
            const int64_t start = c + m_fadeOutSamples - m_lengthSamples;
            if (start + int64_t(frames) > 0)
                CPcmUtil::FadeOut(data, data, frames, m_numChannels, uint64_t(m_fadeOutSamples), start,
                                  m_fadeOutType - 1);
        }
    }
    m_position += frames;
    return frames;
}

int CFadeControl::GetCurrentFadeStatus() const
{
    const int64_t c = m_position - m_delayOffset;
    if (m_fadeInSamples > 0 && c < m_fadeInSamples)
        return c >= 0 ? 1 : 0;
    if (m_fadeOutSamples == 0 || c < m_lengthSamples - m_fadeOutSamples)
        return 2;
    return c < m_lengthSamples ? 1 : 0;
}
