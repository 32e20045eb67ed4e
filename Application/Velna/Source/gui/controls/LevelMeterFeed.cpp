/*
 * Each tick turns raw channel peaks into bar values that rise at once and fall slowly. The values
 * shown are the larger of the held value and the new peak, and the release is taken off only after
 * the panel has them.
 */
#include "gui/controls/LevelMeterFeed.h"

#include <algorithm>
#include <cmath>

namespace Velna {

namespace {
// NaN is tested first because std::clamp would hand it back unchanged; infinities end at the
// limits.
float sane(float dB)
{
    return std::isnan(dB) ? -200.0f : std::clamp(dB, -200.0f, 100.0f);
}
}  // namespace

LevelMeterFeed::LevelMeterFeed()
{
    m_displayLevels.fill(-200.0f);
    m_peakLevels.fill(-200.0f);
}

void LevelMeterFeed::update(Source& source, IPeakMeterContainer& panel)
{
    if (!source.hasOpenDevice())
        return;
    const bool playing = source.isPlaying();
    const int count = playing ? source.activeOutputChannels() : source.activeInputChannels();
    // Channels the source does not write count as silence instead of repeating the last tick.
    m_peakLevels.fill(-200.0f);
    if (!source.getPeakLeveldB(m_peakLevels.data(), kMaxLevels))
        return;
    for (auto& p : m_peakLevels)
        p = sane(p);
    if (playing) {
        const int n = std::clamp(source.numberOfTracks(), 0, kStrips);
        bool clipped[kStrips] = {};
        int types[kStrips] = {};
        for (int i = 0; i < n; ++i) {
            // With 0 dB shown last tick, the held value is now -1.5: a peak of -1 shows as -1, one
            // of -4 as -1.5.
            m_displayLevels[size_t(i)] = std::max(m_displayLevels[size_t(i)], m_peakLevels[size_t(i)]);
            clipped[i] = source.isClipped(i);
            types[i] = source.signalType(i);
        }
        panel.setValue(m_displayLevels.data(), clipped, types, n);
    } else {
        // Strips without an input channel drop straight to the floor, so no bar left from playback
        // keeps falling there.
        for (int i = 0; i < kStrips; ++i) {
            if (i < count)
                m_displayLevels[size_t(i)] = std::max(m_displayLevels[size_t(i)], m_peakLevels[size_t(i)]);
            else
                m_peakLevels[size_t(i)] = m_displayLevels[size_t(i)] = -200.0f;
        }
        panel.setValue(m_displayLevels.data(), m_peakLevels.data(), kStrips);
    }
    // The same release as the bars', ready for the next tick (and no lower than the floor).
    for (auto& d : m_displayLevels)
        d = std::max(-200.0f, d - (d < -6.0f ? 3.0f : 1.5f));
}

}  // namespace Velna
