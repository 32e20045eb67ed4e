#include "PeakValueDetectVirtualFile.h"

#include <algorithm>
#include <cmath>

#include "util/PcmUtil.h"

namespace {

constexpr uint32_t kScratchSamples = 4096;

}  // namespace

CPeakValueDetectVirtualFile::CPeakValueDetectVirtualFile(uint32_t sampleRate, uint16_t bitsPerSample,
                                                         uint16_t channels)
    : m_sampleRate(sampleRate), m_bitsPerSample(bitsPerSample), m_numChannels(channels), m_peaks(channels)
{
}

CPeakValueDetectVirtualFile::~CPeakValueDetectVirtualFile() = default;

uint32_t CPeakValueDetectVirtualFile::WriteAudioData(const float* const* channels, uint32_t count)
{
    if (channels == nullptr)
        return count;
    const int64_t base = int64_t(m_samplesWritten);
    for (uint16_t c = 0; c < m_numChannels; ++c) {
        const float* x = channels[c];
        if (x == nullptr)
            continue;
        PeakChannelData& p = m_peaks[c];
        float maxValue = p.maxValue, minValue = p.minValue;
        int64_t maxAt = -1, minAt = -1;
        for (uint32_t j = 0; j < count; ++j) {
            const float v = x[j];
            if (v > maxValue) {
                maxValue = v;
                maxAt = j;
            } else if (v < minValue) {
                minValue = v;
                minAt = j;
            }
        }
        if (maxAt >= 0) {
            p.maxValue = maxValue;
            p.maxPosition = base + maxAt;
        }
        if (minAt >= 0) {
            p.minValue = minValue;
            p.minPosition = base + minAt;
        }
    }
    m_samplesWritten += count;
    return count;
}

uint32_t CPeakValueDetectVirtualFile::WriteAudioData(const int32_t* const* channels, uint32_t count)
{
    if (channels == nullptr || m_numChannels == 0)
        return WriteAudioData(static_cast<const float* const*>(nullptr), count);
    if (m_scratch.size() != m_numChannels)
        m_scratch.assign(m_numChannels, std::vector<float>(kScratchSamples));
    std::vector<float*> floats(m_numChannels);
    for (uint16_t c = 0; c < m_numChannels; ++c)
        floats[c] = channels[c] != nullptr ? m_scratch[c].data() : nullptr;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, kScratchSamples);
        CPcmUtil::SignedIntToFloat(channels, floats.data(), n, m_numChannels, done, 0);
        WriteAudioData(floats.data(), n);
        done += n;
    }
    return count;
}

uint32_t CPeakValueDetectVirtualFile::WriteAudioData(const uint8_t* const*, uint32_t) { return 0; }

void CPeakValueDetectVirtualFile::GetPeakData(PeakChannelData* data, uint16_t channel) const
{
    if (data == nullptr)
        return;
    *data = channel < m_numChannels ? m_peaks[channel] : PeakChannelData{};
}

void CPeakValueDetectVirtualFile::ResetPeakData() { std::fill(m_peaks.begin(), m_peaks.end(), PeakChannelData{}); }

void CPeakValueDetectVirtualFile::Reset()
{
    ResetPeakData();
    m_samplesWritten = 0;
}

void CPeakValueDetectVirtualFile::AbsPeak(float& value, int64_t& position) const
{
    value = 0.0f;
    position = 0;
    for (const PeakChannelData& p : m_peaks) {
        if (std::fabs(p.maxValue) >= value) {
            value = std::fabs(p.maxValue);
            position = p.maxPosition;
        }
        if (std::fabs(p.minValue) >= value) {
            value = std::fabs(p.minValue);
            position = p.minPosition;
        }
    }
}

float CPeakValueDetectVirtualFile::GetAbsPeakValue() const
{
    float value;
    int64_t position;
    AbsPeak(value, position);
    return value;
}

int64_t CPeakValueDetectVirtualFile::GetAbsPeakPosition() const
{
    float value;
    int64_t position;
    AbsPeak(value, position);
    return position;
}
