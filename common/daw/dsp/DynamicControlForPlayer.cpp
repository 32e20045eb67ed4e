#include "DynamicControlForPlayer.h"

#include <algorithm>

#include "util/PcmUtil.h"

DynamicControlForPlayer::DynamicControlForPlayer(uint16_t numChannels)
    : CDynamicControl(numChannels), m_volume(numChannels)
{
}

DynamicControlForPlayer::~DynamicControlForPlayer() = default;

void DynamicControlForPlayer::SetSampleRate(uint32_t rate)
{
    m_volume.SetSampleRate(rate);
    CDynamicControl::SetSampleRate(rate);
}

void DynamicControlForPlayer::SetReplayGain(float gaindB)
{
    m_volume.SetReplayGain(gaindB);
}

void DynamicControlForPlayer::SetMasterVolume(float volumedB)
{
    m_volume.SetMasterVolume(volumedB);
}

float DynamicControlForPlayer::GetPeakLeveldB(int channel)
{
    const float peak = CDynamicControl::GetPeakLeveldB(channel);
    if (peak <= kNoPeakdB)
        return kNoPeakdB;
    return std::max(peak + m_volume.GetReplayGain() + m_volume.GetMasterVolume(), kNoPeakdB);
}

uint32_t DynamicControlForPlayer::Process(float* const* data, uint32_t frames)
{
    const uint32_t count = CDynamicControl::Process(data, frames);
    const bool run = !m_volume.CanBypass();
    if (run)
        m_volume.Process(data, count);
    m_volumeRan.store(run, std::memory_order_relaxed);
    return count;
}

uint32_t DynamicControlForPlayer::Process(const float* const* input, float* const* output, uint32_t frames)
{
    CPcmUtil::Copy(input, output, frames, GetNumChannels(), 0, 0);
    return Process(output, frames);
}

int DynamicControlForPlayer::GetCurrentSignalStatus()
{
    const int status = CDynamicControl::GetCurrentSignalStatus();
    return status == 2 && m_volumeRan.load(std::memory_order_relaxed) ? 1 : status;
}
