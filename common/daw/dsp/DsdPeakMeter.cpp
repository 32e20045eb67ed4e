#include "DsdPeakMeter.h"

#include <cmath>
#include <cstring>

#include "util/DsdUtil.h"

CDsdPeakMeter::CDsdPeakMeter(unsigned historyBytes)
    : CDsdToPeakValueBase(historyBytes), m_peak(Pack({0, -1.0f}))
{
    FullReset();
}

uint64_t CDsdPeakMeter::Pack(Peak peak)
{
    uint32_t bits;
    std::memcpy(&bits, &peak.magnitude, sizeof bits);
    return (uint64_t(peak.position) << 32) | bits;
}

CDsdPeakMeter::Peak CDsdPeakMeter::Unpack(uint64_t word)
{
    const uint32_t bits = uint32_t(word);
    Peak peak{unsigned(word >> 32), 0.0f};
    std::memcpy(&peak.magnitude, &bits, sizeof bits);
    return peak;
}

void CDsdPeakMeter::ResetState(unsigned writePosition, unsigned peakPosition)
{
    m_writePosition = writePosition;
    m_runningSum = 0.0f;
    m_peak.store(Pack({peakPosition, -1.0f}), std::memory_order_release);
}

void CDsdPeakMeter::Reset()
{
    // Every byte the running sum and the FIR read from here on is one of these or a new one.
    FillHistory(0, kFilterBytes);
    ResetState(kFilterBytes, kFilterBytes - 1);
}

void CDsdPeakMeter::FullReset()
{
    FillHistory(0, GetHistoryLength());
    ResetState(0, 0);
}

void CDsdPeakMeter::SetData(const unsigned char* bytes, unsigned samples)
{
    if (IsDisabled() || samples < 8 || bytes == nullptr)
        return;
    const auto& byteSum = CDsdUtil::m_afByteSumTable;
    const unsigned count = samples / 8;
    unsigned position = m_writePosition;
    float sum = m_runningSum;
    float largest = -1.0f;
    unsigned largestAt = 0;
    for (unsigned i = 0; i < count; ++i, ++position) {
        StoreHistory(position, bytes[i]);
        const unsigned d = position - kSumDelay;
        sum += byteSum[HistoryAt(d)] - byteSum[HistoryAt(d - kSumBytes)];
        const float magnitude = std::fabs(sum);
        if (magnitude > largest) {
            largest = magnitude;
            largestAt = position;
        }
    }
    m_writePosition = position;
    m_runningSum = sum;
    // Publish this block's largest sum when it beats what the reader has not yet taken; the
    // reader only ever lowers the magnitude to -1, so this ends after at most two tries.
    uint64_t current = m_peak.load(std::memory_order_relaxed);
    while (largest > Unpack(current).magnitude) {
        if (m_peak.compare_exchange_weak(current, Pack({largestAt, largest}), std::memory_order_release,
                                         std::memory_order_relaxed))
            break;
    }
}

float CDsdPeakMeter::GetPeakLeveldB()
{
    if (IsDisabled())
        return kSilencedB;
    // Take the peak and leave its position with a cleared magnitude.
    uint64_t current = m_peak.load(std::memory_order_acquire);
    while (!m_peak.compare_exchange_weak(current, Pack({Unpack(current).position, -1.0f}),
                                         std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    const float x = Convolute(Unpack(current).position);
    return x != 0.0f ? 20.0f * std::log10(std::fabs(x)) : kSilencedB;
}
