#include "DsdFilteredSdm.h"

#include <algorithm>

CDsdFilteredSdm::CDsdFilteredSdm(int numChannels)
    : CSdm5thCIFB(numChannels),
      m_filter(GetNumChannels()),
      m_work(kWorkSamples, uint16_t(GetNumChannels()), false),
      m_in(size_t(GetNumChannels())),
      m_workOut(size_t(GetNumChannels())),
      m_out(size_t(GetNumChannels()))
{
}

CDsdFilteredSdm::~CDsdFilteredSdm() = default;

void CDsdFilteredSdm::SetDsdFilterSideLobeAttenuation(double dB) { m_filter.SetSideLobeAttenuation(dB); }

void CDsdFilteredSdm::SetDsdFilterCoeffs(int taps, int sampleRate, int cutoffHz, double gaindB)
{
    m_filter.SetFilterCoeffs(taps, sampleRate, cutoffHz, gaindB);
}

int CDsdFilteredSdm::GetDelayOffsetInputSamples() const
{
    return int(m_filter.GetDelayOffsetInputSamples()) + CSdm5thCIFB::GetDelayOffsetInputSamples();
}

double CDsdFilteredSdm::GetSignalDelayOutputSamples() const
{
    return double(m_filter.GetDelayOffsetInputSamples()) + kLoopDelay;
}

void CDsdFilteredSdm::Reset()
{
    CSdm5thCIFB::Reset();
    m_filter.Reset();
}

int CDsdFilteredSdm::Process(const float* const* input, uint8_t* const* output, int count)
{
    if (count <= 0 || input == nullptr)
        return 0;
    const int channels = GetNumChannels();
    float* const* work = m_work.GetBufferPointer();
    int64_t bits = 0;
    for (int done = 0; done < count;) {
        const int chunk = std::min(count - done, int(kWorkSamples));
        for (int c = 0; c < channels; ++c) {
            // The filter only reads its input.
            m_in[c] = input[c] != nullptr ? const_cast<float*>(input[c]) + done : nullptr;
            // A channel without input is modulated as silence.
            m_workOut[c] = input[c] != nullptr ? work[c] : nullptr;
            m_out[c] = output != nullptr && output[c] != nullptr ? output[c] + bits / 8 : nullptr;
        }
        const int filtered = m_filter.Process(m_in.data(), m_workOut.data(), chunk);
        bits += CSdm5thCIFB::Process(m_workOut.data(), m_out.data(), filtered);
        done += chunk;
    }
    return int(bits);
}
