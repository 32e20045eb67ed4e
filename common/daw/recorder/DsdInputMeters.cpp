/*
 * Keeps one DSD peak meter per channel, feeds them all in one call from packed bytes and reads
 * each level back separately.
 */
#include "DsdInputMeters.h"

#include "DsdPeakMeter.h"

CDsdInputMeters::CDsdInputMeters(uint16_t numChannels) : m_numChannels(numChannels)
{
    for (uint16_t c = 0; c < numChannels; ++c) {
        auto* meter = new CDsdPeakMeter(65536);
        meter->EnableMetering(true);
        m_meters.AddNewTrack(meter);
    }
}

void CDsdInputMeters::SetData(const uint8_t* const* bytes, uint32_t samples)
{
    // The array has two entries whatever the channel count; for mono the second stays null.
    const void* data[2] = {nullptr, nullptr};
    for (uint16_t c = 0; c < m_numChannels && c < 2; ++c)
        data[c] = bytes[c];
    m_meters.SetData(data, samples);
}

void CDsdInputMeters::GetPeakLeveldB(float* levels)
{
    for (uint16_t c = 0; c < m_numChannels; ++c) {
        CPeakMeterBase* meter = m_meters.GetPeakMeter(c);
        levels[c] = meter != nullptr ? meter->GetPeakLeveldB() : CPeakMeterBase::kSilencedB;
    }
}
