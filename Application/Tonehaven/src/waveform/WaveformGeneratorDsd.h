#pragma once
#include <memory>

#include "WaveformGeneratorBase.h"
#include "daw/dsp/DsdToWaveformPeakValue.h"

namespace Tonehaven {

// Points of 14112 one-bit samples (1764 bytes); a point's levels are the FIR-filtered maximum
// and minimum that its DSD waveform peak reducer finds.
class WaveformGeneratorDsd : public WaveformGeneratorBase {
public:
    static constexpr uint32_t kSamplesPerPoint = 14112;
    static constexpr uint32_t kBlockBytes = 4096;
    static constexpr unsigned kHistoryBytes = 4096;

    WaveformGeneratorDsd(CAudioPlayerInput* source, const juce::String& pathBase);
    bool Process() override;
    // Turns one channel's packed bits (count in 1-bit samples) into points; answers the
    // samples consumed.
    uint32_t SetAudioData(const uint8_t* bytes, uint32_t count, unsigned channel);

private:
    std::array<std::unique_ptr<CDsdToWaveformPeakValue>, kMaxChannels> m_reducers;
};

}  // namespace Tonehaven
