#pragma once
#include "WaveformGeneratorBase.h"

namespace Tonehaven {

// Points of 220 samples; each point's minimum and maximum start at 0, so a point's minimum is
// never above 0 and its maximum never below 0.
class WaveformGeneratorPcm : public WaveformGeneratorBase {
public:
    static constexpr uint32_t kSamplesPerPoint = 220;
    static constexpr uint32_t kBlockFrames = 4096;

    WaveformGeneratorPcm(CAudioPlayerInput* source, const juce::String& pathBase);
    bool Process() override;
    // Turns one channel's samples into points; answers the samples consumed.
    uint32_t SetAudioData(const float* samples, uint32_t count, unsigned channel);

private:
    std::array<float, kMaxChannels> m_maximum{};
    std::array<float, kMaxChannels> m_minimum{};
};

}  // namespace Tonehaven
