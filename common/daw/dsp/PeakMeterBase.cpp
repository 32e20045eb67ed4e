#include "PeakMeterBase.h"

void CPeakMeterBase::EnableMetering(bool enable)
{
    if (m_enabled.load(std::memory_order_relaxed) == enable)
        return;
    m_enabled.store(enable, std::memory_order_relaxed);
    UpdateWorking();
}

void CPeakMeterBase::Mute(bool mute)
{
    if (m_muted.load(std::memory_order_relaxed) == mute)
        return;
    m_muted.store(mute, std::memory_order_relaxed);
    UpdateWorking();
}

void CPeakMeterBase::UpdateWorking()
{
    const bool disabled = !m_enabled.load(std::memory_order_relaxed) || m_muted.load(std::memory_order_relaxed);
    if (disabled == m_disabled.load(std::memory_order_relaxed))
        return;
    if (disabled) {
        // Stop first, so that no new data lands in the state being cleared.
        m_disabled.store(true, std::memory_order_release);
        Reset();
    } else {
        m_disabled.store(false, std::memory_order_release);
    }
}
