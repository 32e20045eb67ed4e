#include "WaveformGeneratorPcm.h"

#include <algorithm>

#include "dsp/SampleBuffer.h"
#include "file/AudioPlayerInput.h"

namespace Tonehaven {

WaveformGeneratorPcm::WaveformGeneratorPcm(CAudioPlayerInput* source, const juce::String& pathBase)
    : WaveformGeneratorBase(source, pathBase, kSamplesPerPoint)
{
}

bool WaveformGeneratorPcm::Process()
{
    if (m_source == nullptr)
        return true;
    CSimpleBufferPcm buffer(kBlockFrames, kMaxChannels, false);
    // One pointer per source channel; channels past the second are skipped by the reader.
    std::vector<float*> pointers(std::max<unsigned>(m_source->GetNumChannels(), 1), nullptr);
    for (unsigned c = 0; c < kMaxChannels && c < pointers.size(); ++c)
        pointers[c] = buffer.GetBufferPointer()[c];
    m_maximum.fill(0.0f);
    m_minimum.fill(0.0f);
    return Run([&] { return m_source->ReadAudioData(pointers.data(), kBlockFrames, 0); },
               [&](unsigned c, uint32_t n) { return SetAudioData(pointers[c], n, c); });
}

uint32_t WaveformGeneratorPcm::SetAudioData(const float* samples, uint32_t count, unsigned channel)
{
    Channel& ch = m_channels[channel];
    float maximum = m_maximum[channel];
    float minimum = m_minimum[channel];
    uint32_t consumed = 0;
    while (consumed < count) {
        const uint32_t k = std::min(count - consumed, kSamplesPerPoint - ch.samplesInPoint);
        for (uint32_t i = 0; i < k; ++i) {
            const float s = samples[consumed + i];
            maximum = s > maximum ? s : maximum;
            minimum = s < minimum ? s : minimum;
        }
        consumed += k;
        ch.samplesInPoint += k;
        if (ch.samplesInPoint == kSamplesPerPoint) {
            AppendPoint(channel, minimum, maximum);
            maximum = minimum = 0.0f;
            ch.samplesInPoint = 0;
        }
    }
    m_maximum[channel] = maximum;
    m_minimum[channel] = minimum;
    return consumed;
}

}  // namespace Tonehaven
