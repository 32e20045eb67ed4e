/*
 * Gathers input into blocks of L samples while handing out the previous block's result from the
 * same positions. Each full block goes through ProcessBuffer, which trims it, turns a running peak
 * maximum into a required gain, follows that with an envelope and smooths the envelope with the
 * window. Peaks and envelopes keep L + 1 values of history in front of the L new ones, so both
 * windows run across block edges. There is no lock here, so the caller has to serialise calls to
 * one object.
 */
#include "MasteringLimiter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

MasteringLimiter::MasteringLimiter(uint16_t channels) : m_channels(channels)
{
    // Everything is sized for the largest block, so a later rate change only refills the buffers.
    m_input.assign(channels, std::vector<double>(kMaxBlock, 0.0));
    m_output.assign(channels, std::vector<double>(kMaxBlock, 0.0));
    m_required.assign(kMaxBlock, 0.0f);
    m_gain.assign(kMaxBlock, 0.0);
    m_peaks.assign(2 * kMaxBlock + 1, 0.0f);
    m_envelopes.assign(2 * kMaxBlock + 1, 0.0f);
    m_suffixMax.assign(kMaxBlock + 1, 0.0f);
    m_window.assign(kMaxBlock + 1, 0.0);
    SetupCoefficients();
}

double MasteringLimiter::GaindBToLevel(float dB)
{
    // The comparison is also false for NaN, which therefore becomes level 0.
    return dB > kFloorDb ? std::pow(10.0, double(dB) / 20.0) : 0.0;
}

bool MasteringLimiter::SetSampleRate(unsigned rate)
{
    if (rate != 352800 && rate != 384000)
        return false;
    // Returning here keeps the audio in the buffers, which SetupCoefficients would clear through
    // Reset.
    if (rate == m_sampleRate)
        return true;
    m_sampleRate = rate;
    SetupCoefficients();
    return true;
}

void MasteringLimiter::SetupCoefficients()
{
    m_blockLength = m_sampleRate == 352800 ? 470 : 512;
    const unsigned L = m_blockLength;
    std::fill(m_window.begin(), m_window.end(), 0.0);
    // t + 1 runs from 1 to L + 1, which leaves out the zero at the start of the period of L + 2.
    // The cosine sums to 0 over that period, so the taps add up to (L + 2) / (L + 2) = 1. At L =
    // 470 taps 471 and up stay 0.
    for (unsigned t = 0; t <= L; ++t)
        m_window[t] = (1.0 - std::cos(2.0 * std::numbers::pi * double(t + 1) / double(L + 2))) / double(L + 2);
    CalcRelease();
    // The history layout depends on L, and m_fill must stay below it: a fill of 500 kept from
    // blocks of 512 would make 470 - 500 wrap around in Process.
    Reset();
}

void MasteringLimiter::CalcRelease()
{
    // Chosen so that r^N = 0.1 after N samples of release time. At 384000 Hz and 100 ms N is 38400
    // and r is about 0.99994.
    m_release = float(std::pow(0.1, 1000.0 / (double(m_sampleRate) * double(m_releaseMs))));
}

void MasteringLimiter::SetInputTrim(float dB)
{
    if (dB == m_inputTrimDb)
        return;
    m_inputTrimDb = dB;
    m_inputTrim = GaindBToLevel(dB);
}

void MasteringLimiter::SetCeiling(float dB)
{
    if (dB == m_ceilingDb)
        return;
    m_ceilingDb = dB;
    m_ceiling = GaindBToLevel(dB);
}

void MasteringLimiter::SetThreshold(float dB)
{
    if (dB == m_thresholdDb)
        return;
    m_thresholdDb = dB;
    // A threshold of 0 would make the required gain unbounded on silence.
    m_threshold = std::max(float(GaindBToLevel(dB)), kThresholdFloor);
}

void MasteringLimiter::SetReleaseTime(float ms)
{
    // Written as !(ms > 0) so that NaN is refused as well.
    if (ms == m_releaseMs || !(ms > 0.0f) || !std::isfinite(ms))
        return;
    m_releaseMs = ms;
    CalcRelease();
}

void MasteringLimiter::Reset()
{
    // Starting from 0 makes the gain fade in after a reset: under a constant required gain the
    // envelope reaches 0.9 of it after one release time.
    m_envelope = 0.0f;
    m_fill = 0;
    for (auto& b : m_input)
        std::fill(b.begin(), b.end(), 0.0);
    for (auto& b : m_output)
        std::fill(b.begin(), b.end(), 0.0);
    std::fill(m_required.begin(), m_required.end(), 0.0f);
    std::fill(m_gain.begin(), m_gain.end(), 0.0);
    std::fill(m_peaks.begin(), m_peaks.end(), 0.0f);
    std::fill(m_envelopes.begin(), m_envelopes.end(), 0.0f);
}

void MasteringLimiter::Process(double* const* channels, unsigned count)
{
    if (channels == nullptr)
        return;
    unsigned done = 0;
    while (done < count) {
        // Stops at the end of the call or of the block. With L = 512, a fill of 500 and 100
        // samples to do, the pieces are 12 and 88.
        const unsigned n = std::min(count - done, m_blockLength - m_fill);
        for (uint16_t c = 0; c < m_channels; ++c) {
            double* io = channels[c] + done;
            double* in = m_input[c].data() + m_fill;
            const double* out = m_output[c].data() + m_fill;
            for (unsigned i = 0; i < n; ++i) {
                // The input has to be saved first, because the delayed output overwrites the same
                // sample.
                in[i] = io[i];
                io[i] = out[i];
            }
        }
        m_fill += n;
        done += n;
        if (m_fill == m_blockLength) {
            ProcessBuffer();
            m_fill = 0;
        }
    }
}

void MasteringLimiter::ProcessBuffer()
{
    const unsigned L = m_blockLength;
    float* peaks = m_peaks.data();
    float* envelopes = m_envelopes.data();

    // 1, 2. Trim and the block's peaks across channels (non-finite samples count as silence).
    std::fill(peaks + L + 1, peaks + 2 * L + 1, 0.0f);
    for (uint16_t c = 0; c < m_channels; ++c) {
        double* x = m_input[c].data();
        for (unsigned k = 0; k < L; ++k) {
            double v = x[k] * m_inputTrim;
            // Tested after the trim, so a product that overflows is zeroed too. One infinite peak
            // would otherwise force the gain to 0.
            if (!std::isfinite(v))
                v = 0.0;
            x[k] = v;
            peaks[L + 1 + k] = std::max(peaks[L + 1 + k], float(std::fabs(v)));
        }
    }
    // 3. Maximum over peak-history positions k .. k + L: the maximum of the suffix k .. L and
    // the prefix L .. k + L.
    float* suffix = m_suffixMax.data();
    suffix[L] = peaks[L];
    for (int k = int(L) - 1; k >= 0; --k)
        suffix[k] = std::max(suffix[k + 1], peaks[k]);
    float prefix = peaks[L];
    // 4, 5. Required gain and the envelope.
    const float r = m_release, oneMinusR = 1.0f - m_release, threshold = m_threshold;
    float e = m_envelope;
    for (unsigned k = 0; k < L; ++k) {
        // For L = 3 and k = 1 the window is positions 1 to 4: suffix[1] covers 1 to 3 and the
        // prefix covers 3 and 4. This costs a few comparisons per sample instead of a scan over L
        // + 1 peaks.
        prefix = std::max(prefix, peaks[k + L]);
        const float m = std::max(suffix[k], prefix);
        // With a threshold of 0.5 a peak of 0.25 gives gain 2, while a peak of 0.8 gives 1.25,
        // which brings it to exactly full scale.
        const float h = 1.0f / std::max(m, threshold);
        m_required[k] = h;
        // The minimum lets the envelope drop to h at once, while a rise follows the release
        // coefficient.
        e = std::min(r * e + oneMinusR * h, h);
        if (std::fabs(e) < 1.17549435e-38f)
            e = 0.0f;
        envelopes[L + 1 + k] = e;
    }
    m_envelope = e;
    // Moves the newest L + 1 peaks to the front as history. Source and target share position L,
    // which a forward copy reads before it writes.
    std::copy(peaks + L, peaks + 2 * L + 1, peaks);
    // 6. Smoothed gain.
    const double* w = m_window.data();
    for (unsigned k = 0; k < L; ++k) {
        const float* h = envelopes + k;
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        unsigned t = 0;
        // Four partial sums take the taps in groups: 513 taps leave one for the loop below, 471
        // leave three.
        for (; t + 4 <= L + 1; t += 4) {
            a0 += double(h[t]) * w[t];
            a1 += double(h[t + 1]) * w[t + 1];
            a2 += double(h[t + 2]) * w[t + 2];
            a3 += double(h[t + 3]) * w[t + 3];
        }
        for (; t <= L; ++t)
            a0 += double(h[t]) * w[t];
        m_gain[k] = (a0 + a1) + (a2 + a3);
    }
    std::copy(envelopes + L, envelopes + 2 * L + 1, envelopes);
    // 7. Output.
    for (uint16_t c = 0; c < m_channels; ++c) {
        const double* x = m_input[c].data();
        double* out = m_output[c].data();
        // Clipping comes before the ceiling, so the output never exceeds m_ceiling in magnitude,
        // whatever the smoothed gain is.
        for (unsigned k = 0; k < L; ++k)
            out[k] = std::clamp(x[k] * m_gain[k], -1.0, 1.0) * m_ceiling;
    }
}
