#include "MultiTrackPeakMeter.h"

CMultiTrackPeakMeter::~CMultiTrackPeakMeter()
{
    while (!m_meters.empty())
        m_meters.pop_back();
}

void CMultiTrackPeakMeter::AddNewTrack(CPeakMeterBase* meter)
{
    if (meter != nullptr)
        m_meters.emplace_back(meter);
}

void CMultiTrackPeakMeter::RemoveTrack(int index)
{
    if (index < 0 || index >= GetNumTracks())
        return;
    m_meters.erase(m_meters.begin() + index);
}

CPeakMeterBase* CMultiTrackPeakMeter::GetPeakMeter(int index) const
{
    return index >= 0 && index < GetNumTracks() ? m_meters[size_t(index)].get() : nullptr;
}

void CMultiTrackPeakMeter::SetData(const void** data, unsigned samples)
{
    if (data == nullptr)
        return;
    for (size_t i = 0; i < m_meters.size(); ++i)
        if (data[i] != nullptr)
            m_meters[i]->SetData(data[i], samples);
}

void CMultiTrackPeakMeter::Reset()
{
    for (auto& meter : m_meters)
        meter->Reset();
}
