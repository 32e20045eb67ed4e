#pragma once
#include <cstdint>

#include "MultiTrackPeakMeter.h"

// The DSD meters of a recorder or monitor: one CDsdPeakMeter (65536-byte history, metering on)
// per channel.
class CDsdInputMeters {
public:
    explicit CDsdInputMeters(uint16_t numChannels);
    // Audio thread: `samples` bits of every channel.
    void SetData(const uint8_t* const* bytes, uint32_t samples);
    void GetPeakLeveldB(float* levels);
    void Reset() { m_meters.Reset(); }

private:
    uint16_t m_numChannels;
    CMultiTrackPeakMeter m_meters;
};
