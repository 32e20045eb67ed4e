#include "WaveformGeneratorDsd.h"

#include <algorithm>

#include "dsp/SampleBuffer.h"
#include "file/AudioPlayerInput.h"

namespace Tonehaven {

WaveformGeneratorDsd::WaveformGeneratorDsd(CAudioPlayerInput* source, const juce::String& pathBase)
    : WaveformGeneratorBase(source, pathBase, kSamplesPerPoint)
{
    for (auto& reducer : m_reducers)
        reducer = std::make_unique<CDsdToWaveformPeakValue>(kHistoryBytes);
}

bool WaveformGeneratorDsd::Process()
{
    if (m_source == nullptr)
        return true;
    CSimpleBufferDsd buffer(kBlockBytes, kMaxChannels, false);
    std::vector<uint8_t*> pointers(std::max<unsigned>(m_source->GetNumChannels(), 1), nullptr);
    for (unsigned c = 0; c < kMaxChannels && c < pointers.size(); ++c)
        pointers[c] = buffer.GetBufferPointer(uint16_t(c));
    for (auto& reducer : m_reducers)
        reducer->Reset();
    return Run([&] { return m_source->ReadAudioData(pointers.data(), kBlockBytes * 8, 0); },
               [&](unsigned c, uint32_t n) { return SetAudioData(pointers[c], n, c); });
}

uint32_t WaveformGeneratorDsd::SetAudioData(const uint8_t* bytes, uint32_t count, unsigned channel)
{
    Channel& ch = m_channels[channel];
    CDsdToWaveformPeakValue& reducer = *m_reducers[channel];
    uint32_t consumed = 0;
    while (consumed < count) {
        const uint32_t k = std::min(count - consumed, kSamplesPerPoint - ch.samplesInPoint);
        reducer.SetData(bytes + consumed / 8, k);
        consumed += k;
        ch.samplesInPoint += k;
        if (ch.samplesInPoint == kSamplesPerPoint) {
            float maximum = 0.0f, minimum = 0.0f;
            reducer.GetPeakLevels(&maximum, &minimum);
            AppendPoint(channel, minimum, maximum);
            ch.samplesInPoint = 0;
        }
    }
    return consumed;
}

}  // namespace Tonehaven
