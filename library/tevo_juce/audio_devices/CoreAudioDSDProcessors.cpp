#include "CoreAudioDSDProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace juce {

namespace {

constexpr float kDopScale = 1.0f / 2147483648.0f;  // 2^-31: a DoP word is exact in a float
constexpr float kNative16Scale = 1.0f / 32768.0f;  // 2^-15

// v limited to [low, high], then rounded to the nearest integer, ties to even (the default
// rounding mode); NaN gives 0.
int64_t limitAndRound(double v, double low, double high) {
    if (std::isnan(v))
        return 0;
    return int64_t(std::nearbyint(std::clamp(v, low, high)));
}

}  // namespace

// ---- output -------------------------------------------------------------------------
CoreAudioDSDOutputProcessorDsdToDoPFrames::CoreAudioDSDOutputProcessorDsdToDoPFrames(int numChannels,
                                                                                     CoreAudioDSDDopFormat format)
    : m_format(format) {
    setNumChannels(numChannels);
}

void CoreAudioDSDOutputProcessorDsdToDoPFrames::setNumChannels(int numChannels) {
    m_counters.resize(size_t(std::max(numChannels, 0)), 0);
}

uint32_t CoreAudioDSDOutputProcessorDsdToDoPFrames::process(const uint8_t* dsd, float* device, uint16_t channel,
                                                            uint16_t stride, uint32_t numDsdSamples) {
    if (channel >= m_counters.size())
        return 0;
    const uint32_t frames = numDsdSamples / 16;
    uint8_t counter = m_counters[channel];
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t marker = (counter++ & 1) ? 0xFA : 0x05;
        const uint32_t word = (marker << 24) | (uint32_t(dsd[2 * i]) << 16) | (uint32_t(dsd[2 * i + 1]) << 8);
        device[size_t(i) * stride] = float(int32_t(word)) * kDopScale;
    }
    m_counters[channel] = counter;
    return frames;
}

uint32_t CoreAudioDSDOutputProcessorDsdToDoPFramesWithoutDsdMarker::process(const uint8_t* dsd, float* device,
                                                                            uint16_t, uint16_t stride,
                                                                            uint32_t numDsdSamples) {
    const uint32_t frames = numDsdSamples / 16;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t word = (uint32_t(dsd[2 * i]) << 16) | (uint32_t(dsd[2 * i + 1]) << 8);
        device[size_t(i) * stride] = float(int32_t(word)) * kDopScale;
    }
    return frames;
}

uint32_t CoreAudioDSDOutputProcessorDsdToNative16bitFrames::process(const uint8_t* dsd, float* device, uint16_t,
                                                                    uint16_t stride, uint32_t numDsdSamples) {
    const uint32_t frames = numDsdSamples / 16;
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t value = int16_t(uint16_t(dsd[2 * i]) | uint16_t(dsd[2 * i + 1]) << 8);
        device[size_t(i) * stride] = float(value) * kNative16Scale;
    }
    return frames;
}

uint32_t CoreAudioDSDOutputProcessorDsdToNative32bitIntegerFrames::process(const uint8_t* dsd, float* device,
                                                                           uint16_t, uint16_t stride,
                                                                           uint32_t numDsdSamples) {
    const uint32_t frames = numDsdSamples / 32;
    for (uint32_t i = 0; i < frames; ++i)
        std::memcpy(device + size_t(i) * stride, dsd + 4 * size_t(i), 4);
    return frames;
}

// ---- input --------------------------------------------------------------------------
uint32_t CoreAudioDSDInputProcessorDoPFramesToDsd::process(const float* device, uint8_t* dsd, uint16_t,
                                                           uint16_t stride, uint32_t numFrames) {
    for (uint32_t i = 0; i < numFrames; ++i) {
        const int64_t v = limitAndRound(double(device[size_t(i) * stride]) * 2147483648.0, -2147483648.0,
                                        2147483647.0);
        dsd[2 * i] = uint8_t(uint64_t(v) >> 16);
        dsd[2 * i + 1] = uint8_t(uint64_t(v) >> 8);
    }
    return numFrames * 16;
}

uint32_t CoreAudioDSDInputProcessorDsdNative16bitFramesToDsd::process(const float* device, uint8_t* dsd, uint16_t,
                                                                      uint16_t stride, uint32_t numFrames) {
    for (uint32_t i = 0; i < numFrames; ++i) {
        const int64_t v = limitAndRound(double(device[size_t(i) * stride]) * 32768.0, -32768.0, 32767.0);
        dsd[2 * i] = uint8_t(uint64_t(v));
        dsd[2 * i + 1] = uint8_t(uint64_t(v) >> 8);
    }
    return numFrames * 16;
}

uint32_t CoreAudioDSDInputProcessorDsdNative32bitIntegerFramesToDsd::process(const float* device, uint8_t* dsd,
                                                                             uint16_t, uint16_t stride,
                                                                             uint32_t numFrames) {
    for (uint32_t i = 0; i < numFrames; ++i)
        std::memcpy(dsd + 4 * size_t(i), device + size_t(i) * stride, 4);
    return numFrames * 32;
}

}  // namespace juce
