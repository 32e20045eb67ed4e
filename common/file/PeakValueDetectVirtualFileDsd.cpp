#include "PeakValueDetectVirtualFileDsd.h"

#include "util/DsdUtil.h"

CPeakValueDetectVirtualFileDsd::CPeakValueDetectVirtualFileDsd(uint32_t sampleRate, uint16_t bitsPerSample,
                                                               uint16_t channels)
    : CPeakValueDetectVirtualFile(sampleRate, bitsPerSample, channels), m_windows(channels)
{
}

CPeakValueDetectVirtualFileDsd::~CPeakValueDetectVirtualFileDsd() = default;

uint32_t CPeakValueDetectVirtualFileDsd::WriteAudioData(const uint8_t* const* channels, uint32_t count)
{
    const uint32_t bytes = count / 8;
    const int64_t base = int64_t(GetSamplesWritten()) - 24;
    for (uint16_t c = 0; channels != nullptr && c < GetNumChannels(); ++c) {
        const uint8_t* x = channels[c];
        if (x == nullptr)
            continue;
        Window& w = m_windows[c];
        PeakChannelData& p = Record(c);
        float sum = w.sum;
        for (uint32_t j = 0; j < bytes; ++j) {
            const uint64_t k = m_bytesWritten + j;
            const float v = CDsdUtil::m_afByteSumTable[x[j]];
            w.ring[k & kWindowMask] = v;
            sum = sum + v - w.ring[(k - kWindowBytes) & kWindowMask];
            if (sum >= p.maxValue) {
                p.maxValue = sum;
                p.maxPosition = base + 8 * int64_t(j);
            } else if (sum <= p.minValue) {
                p.minValue = sum;
                p.minPosition = base + 8 * int64_t(j);
            }
        }
        w.sum = sum;
    }
    m_bytesWritten += bytes;
    AdvanceSamplesWritten(uint64_t(bytes) * 8);
    return bytes * 8;
}

void CPeakValueDetectVirtualFileDsd::GetPeakData(PeakChannelData* data, uint16_t channel) const
{
    CPeakValueDetectVirtualFile::GetPeakData(data, channel);
    if (data == nullptr)
        return;
    data->maxValue *= kScale;
    data->minValue *= kScale;
}

void CPeakValueDetectVirtualFileDsd::Reset()
{
    CPeakValueDetectVirtualFile::Reset();
    for (Window& w : m_windows)
        w = Window{};
    m_bytesWritten = 0;
}
