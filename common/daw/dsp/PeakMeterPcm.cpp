#include "PeakMeterPcm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
int Mod(int v) { return ((v % PeakMeterBase::kMeterBufferLength) + PeakMeterBase::kMeterBufferLength) % PeakMeterBase::kMeterBufferLength; }

// The level of the largest magnitude, or silence for none, 0 and a piece holding NaN or Inf.
template <typename T>
float PieceLevel(const T* x, unsigned n)
{
    T peak = 0;
    bool finite = true;
    for (unsigned i = 0; i < n; ++i) {
        const T a = std::fabs(x[i]);
        finite &= a <= std::numeric_limits<T>::max();  // false for NaN and Inf
        peak = a > peak ? a : peak;
    }
    if (!finite)
        return PeakMeterBase::kSilencedB;
    const float p = float(peak);
    return p > 0.0f ? 20.0f * std::log10(p) : PeakMeterBase::kSilencedB;
}
}  // namespace

PeakMeterBase::PeakMeterBase(uint16_t channels) : m_channels(channels)
{
    Reset();
}

bool PeakMeterBase::LatencyFits(unsigned latency, int blockLength)
{
    return blockLength > 0 && 2 * (latency / unsigned(blockLength)) < unsigned(kMeterBufferLength);
}

bool PeakMeterBase::SetSampleRate(unsigned rate)
{
    const int block = int(uint64_t{rate} * 50 / 1000);
    if (block <= 0 || uint64_t{rate} * 50 / 1000 > uint64_t{INT32_MAX} || !LatencyFits(m_latencyLength, block))
        return false;
    m_sampleRate = rate;
    m_blockLength = block;
    Reset();
    return true;
}

bool PeakMeterBase::SetLatencyLength(unsigned samples)
{
    if (!LatencyFits(samples, m_blockLength))
        return false;
    m_latencyLength = samples;
    Reset();
    return true;
}

void PeakMeterBase::Reset()
{
    m_latencyBlocks = int(m_latencyLength / unsigned(m_blockLength));
    m_writeIndex.store(m_latencyBlocks + 1, std::memory_order_relaxed);
    m_fill = 0;
    CCriticalSectionLocker lock(m_lock);
    for (Channel& c : m_channels) {
        for (auto& slot : c.ring)
            slot.store(kSilencedB, std::memory_order_relaxed);
        c.held = kSilencedB;
        c.readIndex = 0;
    }
}

void PeakMeterBase::ProcessCarryOver()
{
    for (Channel& c : m_channels) {
        CCriticalSectionLocker lock(m_lock);
        const int n = Mod(m_writeIndex - m_latencyBlocks - 1 - c.readIndex);
        for (int i = 0; i < n; ++i)
            c.held = std::max(c.held, c.ring[Mod(c.readIndex + i)].load(std::memory_order_relaxed));
        c.readIndex = Mod(c.readIndex + n);
    }
}

float PeakMeterBase::GetPeakLeveldB(unsigned channel)
{
    if (channel >= m_channels.size())
        return kSilencedB;
    CCriticalSectionLocker lock(m_lock);
    Channel& c = m_channels[channel];
    if (Mod(m_writeIndex - c.readIndex - m_latencyBlocks - 1) != 0)
        c.readIndex = Mod(c.readIndex + 1);
    const float level = std::max(c.ring[c.readIndex].load(std::memory_order_relaxed), c.held);
    c.held = kSilencedB;
    return level;
}

PeakMeterPcm::PeakMeterPcm(uint16_t channels) : PeakMeterBase(channels) {}

template <typename T>
void PeakMeterPcm::WriteToBuffer(const T* const* channels, unsigned count)
{
    ProcessCarryOver();
    unsigned done = 0;
    while (done < count) {
        const unsigned n = std::min(count - done, unsigned(m_blockLength - m_fill));
        const int write = m_writeIndex.load(std::memory_order_relaxed);
        for (size_t c = 0; c < m_channels.size(); ++c) {
            const float level = channels != nullptr && channels[c] != nullptr ? PieceLevel(channels[c] + done, n)
                                                                                : kSilencedB;
            std::atomic<float>& slot = m_channels[c].ring[write];
            slot.store(std::max(slot.load(std::memory_order_relaxed), level), std::memory_order_relaxed);
        }
        m_fill += int(n);
        done += n;
        if (m_fill == m_blockLength) {
            m_fill = 0;
            const int next = Mod(write + 1);
            for (Channel& c : m_channels)
                c.ring[next].store(kSilencedB, std::memory_order_relaxed);
            m_writeIndex.store(next, std::memory_order_release);
        }
    }
}

template void PeakMeterPcm::WriteToBuffer<float>(const float* const*, unsigned);
template void PeakMeterPcm::WriteToBuffer<double>(const double* const*, unsigned);
