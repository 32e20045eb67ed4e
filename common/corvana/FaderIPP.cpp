/*
 * Scales float channels in place by a gain that walks toward m_targetGain. Process compares the
 * current gain with the target: below it the fade runs with a positive step, above it with a
 * negative one, and at equality the constant gain is applied. ProcessFade stores the gain it
 * reached, and the next call picks up from there.
 */
#include "FaderIPP.h"

#include <algorithm>
#include <cmath>

FaderIPP::FaderIPP(uint16_t channels, float initialGain) : m_channels(channels), m_current(initialGain) {}

bool FaderIPP::SetSlope(float slope)
{
    // The negated comparison also refuses NaN, and isfinite refuses infinity.
    if (!(slope > 0.0f) || !std::isfinite(slope))
        return false;
    m_slope = slope;
    return true;
}

unsigned FaderIPP::Process(float* const* channels, unsigned count)
{
    if (count == 0 || channels == nullptr)
        return 0;
    if (m_current < m_targetGain) {
        ProcessFade(channels, m_slope, count);
    } else if (m_current > m_targetGain) {
        ProcessFade(channels, -m_slope, count);
    } else {
        m_fading = false;
        const float g = m_current;
        for (uint16_t c = 0; c < m_channels; ++c)
            if (channels[c] != nullptr)
                for (unsigned i = 0; i < count; ++i)
                    channels[c][i] *= g;
    }
    return count;
}

void FaderIPP::ProcessFade(float* const* channels, float step, unsigned count)
{
    const float target = m_targetGain;
    // A new fade starts from the current gain whenever its direction, slope or target changed.
    if (!m_fading || step != m_fadeStep || target != m_fadeTarget) {
        m_fading = true;
        m_fadeStart = m_current;
        m_fadeStep = step;
        m_fadeTarget = target;
        m_fadeDone = 0;
    }
    const bool rising = step > 0.0f;
    // The extra entry is the gain after the chunk, which becomes the current gain. Going from 0 to
    // 1 by 0.25 over 4 samples, they get 0, 0.25, 0.5 and 0.75, and 1 is kept.
    float ramp[kChunk + 1];
    unsigned done = 0;
    while (done < count) {
        const unsigned n = std::min(count - done, kChunk);
        for (unsigned i = 0; i <= n; ++i) {
            float v = float(double(m_fadeStart) + double(step) * double(m_fadeDone + i));
            if (rising ? v > target : v < target)
                v = target;
            ramp[i] = v;
        }
        for (uint16_t c = 0; c < m_channels; ++c)
            if (channels[c] != nullptr)
                for (unsigned i = 0; i < n; ++i)
                    channels[c][done + i] *= ramp[i];
        m_current = ramp[n];
        m_fadeDone += n;
        done += n;
    }
    if (m_current == target)
        m_fading = false;
}
