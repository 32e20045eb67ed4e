/*
 * Designs and runs up to two filters in series, an optional decimator and a rational resampler.
 * RecalculateFilterCoeffs works out both designs from the stored rates and sets the flags that the
 * other methods read; m_designed becomes true only when the filters the pair needs were accepted.
 * Until then Process returns no frames for unequal rates; afterwards it passes the decimator's
 * output to the resampler through the input buffers.
 */
#include "RealTimeFsConverterPcmOutputRev2.h"

#include <numeric>

namespace {

constexpr double kDsdGainDb = 6.0206;  // a gain of 2
constexpr unsigned kDsdCutoffHz = 150000;

struct LowRateDesign {
    unsigned cutoff;
    unsigned tapsFactor;
};

// By the lower rate's multiple of its family, 2 to 8; every other multiple takes the default.
constexpr LowRateDesign kLowRateDesigns[] = {
    {31500, 20}, {22050, 32}, {50000, 16}, {22050, 32}, {22050, 32}, {22050, 32}, {50000, 32},
};
constexpr LowRateDesign kDefaultDesign = {22050, 32};

}  // namespace

CRealTimeFsConverterPcmOutputRev2::CRealTimeFsConverterPcmOutputRev2(uint16_t channels)
    : CRealTimeFsConverterPcmOutputBase(channels), m_resampler(std::make_unique<CFsConverter>(channels)),
      m_decimator(std::make_unique<CDecimationFilter>(channels))
{
    m_resampler->SetSideLobeAttenuation(kSideLobeAttenuationDb);
    m_decimator->SetSideLobeAttenuation(kSideLobeAttenuationDb);
}

CRealTimeFsConverterPcmOutputRev2::~CRealTimeFsConverterPcmOutputRev2() = default;

uint32_t CRealTimeFsConverterPcmOutputRev2::Family(uint32_t rate)
{
    if (rate % 44100 == 0)
        return 44100;
    if (rate % 48000 == 0)
        return 48000;
    return rate;
}

void CRealTimeFsConverterPcmOutputRev2::RecalculateFilterCoeffs()
{
    m_decimatorInUse = false;
    m_resamplerInUse = false;
    m_designed = false;
    m_decimatorDesign = Design{};
    m_resamplerDesign = Design{};
    if (!IsProcessRequired())
        return;
    uint32_t r = m_inputRate;
    const uint32_t o = m_outputRate;
    if (r == 0 || o == 0)
        return;

    if (r >= 2822400) {
        // The three base DSD rates land on one PCM rate: 2822400 / 8, 5644800 / 16 and 11289600 /
        // 32 all give 352800.
        const unsigned down = r >= 11289600 ? 32 : r >= 5644800 ? 16 : 8;
        const unsigned taps = r >= 11289600 ? 193 : r >= 5644800 ? 97 : 49;
        // Recorded before the filter is asked to take it, so GetDecimatorDesign also shows a
        // design that was refused.
        m_decimatorDesign = {taps, r, kDsdCutoffHz, 1, down, kDsdGainDb};
        if (!m_decimator->SetFilterCoeffs(int(taps), r, kDsdCutoffHz, down, kDsdGainDb))
            return;
        m_decimatorInUse = true;
        r /= down;
    }

    // The pair reduced by its gcd: for rates of the two families this is the same L/M as
    // o x 147 / r over 147 (and so on), and it stays exact where that would truncate.
    const uint32_t g = std::gcd(r, o);
    // 352800 to 48000 Hz has the divisor 2400, giving 20/147.
    const uint32_t up = o / g;
    const uint32_t down = r / g;

    const uint32_t lo = std::min(r, o);
    const uint32_t family = Family(lo);
    LowRateDesign design = kDefaultDesign;
    const uint32_t multiple = lo / family;
    // For 32000 Hz the first branch gives a cut-off of 14700 Hz; the 64-bit product keeps high
    // rates from overflowing.
    if (family == lo && family != 44100 && family != 48000) {
        // A rate of neither family: the 48 kHz family's cut-off in proportion to the rate.
        design.cutoff = unsigned(uint64_t{lo} * 22050 / 48000);
    } else if (multiple >= 2 && multiple <= 8) {
        // 96000 Hz is twice its family rate and takes entry 0.
        design = kLowRateDesigns[multiple - 2];
    }
    // up * r / lo equals the larger of up and down, so the length follows the ratio: 352800 to
    // 48000 Hz gives 32 * 147 = 4704 taps.
    const uint64_t taps = uint64_t{design.tapsFactor} * (uint64_t{up} * r / lo);
    m_resamplerDesign = {unsigned(taps), r, design.cutoff, up, down, 0.0};
    if (taps > 0x7FFFFFFF
        || !m_resampler->SetFilterCoeffs(int(taps), r, design.cutoff, up, down, 0.0)) {
        // The decimator alone would deliver a wrong rate, so its flag is cleared too.
        m_decimatorInUse = false;
        return;
    }
    m_resamplerInUse = true;
    m_designed = true;
}

void CRealTimeFsConverterPcmOutputRev2::Reset()
{
    m_resampler->Reset();
    m_decimator->Reset();
}

uint32_t CRealTimeFsConverterPcmOutputRev2::Process(float* const* input, float* const* output, uint32_t frames)
{
    if (!IsProcessRequired())
        return CopyThrough(input, output, frames);
    if (!m_designed)
        return 0;
    int count = int(frames);
    if (m_decimatorInUse)
        count = m_decimator->Process(input, input, count);
    if (m_resamplerInUse)
        return uint32_t(m_resampler->Process(input, output, count));
    return 0;
}

double CRealTimeFsConverterPcmOutputRev2::GetDelayOffsetSeconds()
{
    if (m_inputRate == 0)
        return 0.0;
    double delay = 0.0;
    double rate = m_inputRate;
    // The resampler sees the decimated stream, so its delay is counted at the lower rate.
    if (m_decimatorInUse) {
        delay = double(m_decimator->GetDelayOffsetInputSamples()) / m_inputRate;
        rate = double(m_inputRate) / m_decimator->GetDecimationRate();
    }
    if (m_resamplerInUse)
        delay += double(m_resampler->GetDelayOffsetInputSamples()) / rate;
    return delay;
}
