#pragma once
#include <memory>
#include <vector>

#include "PeakMeterBase.h"

// The meters of a multi-channel stream, one per track (channel), owned. Adding and removing
// tracks belongs to the owner while nothing feeds the meters; SetData runs on the audio thread
// and neither allocates, locks nor sleeps.
class CMultiTrackPeakMeter {
public:
    CMultiTrackPeakMeter() = default;
    // Deletes the meters, the last first.
    ~CMultiTrackPeakMeter();
    CMultiTrackPeakMeter(const CMultiTrackPeakMeter&) = delete;
    CMultiTrackPeakMeter& operator=(const CMultiTrackPeakMeter&) = delete;

    // Appends the meter and takes it over (a null meter is not added).
    void AddNewTrack(CPeakMeterBase* meter);
    // Deletes that track's meter; later tracks move down. An index out of range does nothing.
    void RemoveTrack(int index);
    // Null when out of range.
    CPeakMeterBase* GetPeakMeter(int index) const;
    int GetNumTracks() const { return int(m_meters.size()); }
    // Track i gets data[i]; a null pointer leaves its track alone.
    void SetData(const void** data, unsigned samples);
    void Reset();

private:
    std::vector<std::unique_ptr<CPeakMeterBase>> m_meters;
};
