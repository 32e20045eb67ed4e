/*
 * Designs the low-pass shared by the converters once, at construction, from one of two constant
 * parameter sets.
 */
#include "FsConverterDsdBase.h"

#include <algorithm>

namespace {
struct DsdFilterDesign {
    double attenuationdB;
    int taps;
    int cutoff;
};
constexpr DsdFilterDesign kNormal{27.0, 33, 68900};
constexpr DsdFilterDesign kHighQuality{35.0, 73, 68000};
}  // namespace

// m_channels is declared before m_dsdFilter, so the filter is built with the clamped count: a
// request for 12 channels gives 8.
CFsConverterDsdBase::CFsConverterDsdBase(int channels, bool highQuality)
    : m_channels(std::clamp(channels, 0, kMaxChannels)), m_highQuality(highQuality), m_dsdFilter(m_channels)
{
    const DsdFilterDesign& d = highQuality ? kHighQuality : kNormal;
    m_dsdFilter.SetSideLobeAttenuation(d.attenuationdB);
    m_dsdFilter.SetFilterCoeffs(d.taps, kDesignRate, d.cutoff, 0.0);
}

CFsConverterDsdBase::~CFsConverterDsdBase() = default;

void CFsConverterDsdBase::Reset()
{
    m_dsdFilter.Reset();
}
