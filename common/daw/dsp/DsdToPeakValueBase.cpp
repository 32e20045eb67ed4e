#include "DsdToPeakValueBase.h"

#include <cmath>

#include "KaiserWindowCoeffs.h"
#include "util/DsdUtil.h"

namespace {

std::array<float, CDsdToPeakValueBase::kFilterHalfLength> MakeDsdFilterCoeffs()
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kBeta = 4.3;
    constexpr int kTaps = 2 * CDsdToPeakValueBase::kFilterHalfLength;
    constexpr double kCentre = (kTaps - 1) / 2.0;
    const double ratio = 2.0 * 30000.0 / 2822400.0;  // 2 fc / fs
    const CKaiserWindowCoeffs bessel;  // its I0 series
    const double denom = bessel.BesselFunction(kBeta);
    std::array<float, CDsdToPeakValueBase::kFilterHalfLength> coeffs{};
    for (unsigned k = 0; k < coeffs.size(); ++k) {
        const double d = k - kCentre;
        const double t = d / kCentre;
        const double window = bessel.BesselFunction(kBeta * std::sqrt(1.0 - t * t)) / denom;
        const double x = kPi * ratio * d;
        coeffs[k] = float(2.0 * ratio * std::sin(x) / x * window);
    }
    return coeffs;
}

unsigned HistoryMask(unsigned bytes)
{
    unsigned length = 64;
    while (length < bytes && length < (1u << 31))
        length <<= 1;
    return length - 1;
}

}  // namespace

const std::array<float, CDsdToPeakValueBase::kFilterHalfLength> CDsdToPeakValueBase::sm_afDsdFilterCoeffs =
    MakeDsdFilterCoeffs();

CDsdToPeakValueBase::CDsdToPeakValueBase(unsigned historyBytes) : CDsdToPeakValueBase(historyBytes, sm_afDsdFilterCoeffs)
{
}

CDsdToPeakValueBase::CDsdToPeakValueBase(unsigned historyBytes, const std::array<float, kFilterHalfLength>& filterHalf)
    : m_history(new std::atomic<uint8_t>[HistoryMask(historyBytes) + 1]),
      m_historyMask(HistoryMask(historyBytes)),
      m_filterHalf(&filterHalf)
{
    FillHistory(0, m_historyMask + 1);
}

void CDsdToPeakValueBase::FillHistory(unsigned first, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        StoreHistory(first + i, kSilence);
}

float CDsdToPeakValueBase::Convolute(unsigned position) const
{
    // forward: the oldest 192 samples in time order (bytes position - 47 to position - 24);
    // backward: the newest 192 newest first (bytes position, position - 1, ... bit-reversed).
    float forward[kFilterHalfLength];
    float backward[kFilterHalfLength];
    const unsigned half = kFilterBytes / 2;
    for (unsigned j = 0; j < half; ++j) {
        const auto& older = CDsdUtil::m_afBitToFloatTable[HistoryAt(position - (kFilterBytes - 1) + j)];
        const auto& newer = CDsdUtil::m_afBitToFloatTable[CDsdUtil::m_aiDsdReverseTable[HistoryAt(position - j)]];
        for (unsigned b = 0; b < 8; ++b) {
            forward[8 * j + b] = older[b];
            backward[8 * j + b] = newer[b];
        }
    }
    const auto& coeffs = *m_filterHalf;
    float sum = 0.0f;
    for (unsigned i = 0; i < kFilterHalfLength; ++i)
        sum += coeffs[i] * (forward[i] + backward[i]);
    return sum;
}
