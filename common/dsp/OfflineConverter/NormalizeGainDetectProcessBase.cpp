#include "NormalizeGainDetectProcessBase.h"

#include <cmath>

#include "Thread.h"

namespace {

constexpr int kReadyPollMs = 500;

}  // namespace

bool CNormalizeGainDetectProcessBase::SetInputFile(CAudioPlayerInput* input, uint32_t targetRate)
{
    m_input = input;
    m_targetRate = targetRate;
    return input != nullptr;
}

void CNormalizeGainDetectProcessBase::WaitForFileToGetReady()
{
    if (m_input == nullptr)
        return;
    m_input->GiveInternalProcessPriority();
    while (!IsCancelled() && m_input->IsProcessingInternally())
        CThread::Sleep(kReadyPollMs);
}

float CNormalizeGainDetectProcessBase::AbsPeakValueToNormalizeGaindB(float peak)
{
    // A peak that is not a number (or infinite) cannot be measured: the song keeps its level.
    if (!(peak > 0.0f) || !std::isfinite(peak))
        return 0.0f;
    return float(20.0 * std::log10(1.0 / double(peak))) - 0.25f;
}
