#include "OversamplingSdm.h"

#include <algorithm>

COversamplingSdm::COversamplingSdm(int numChannels)
    : CSdm5thCIFB(numChannels),
      m_interpolation(GetNumChannels()),
      m_work(kWorkSamples, uint16_t(GetNumChannels()), false),
      m_in(size_t(GetNumChannels())),
      m_out(size_t(GetNumChannels())),
      m_workOut(size_t(GetNumChannels()))
{
}

COversamplingSdm::~COversamplingSdm() = default;

void COversamplingSdm::SetOversamplingRate(int factor)
{
    if (factor >= 1)
        m_interpolation.SetOversamplingRate(factor);
}

void COversamplingSdm::Reset()
{
    CSdm5thCIFB::Reset();
    m_interpolation.Reset();
}

int COversamplingSdm::Process(const float* const* input, uint8_t* const* output, int count)
{
    if (count <= 0 || input == nullptr)
        return 0;
    const int channels = GetNumChannels();
    const int factor = m_interpolation.GetOversamplingRate();
    const int chunkMax = int(kWorkSamples) / factor;
    float* const* work = m_work.GetBufferPointer();
    int64_t bits = 0;
    for (int done = 0; done < count;) {
        const int chunk = std::min(count - done, chunkMax);
        for (int c = 0; c < channels; ++c) {
            m_in[c] = input[c] != nullptr ? input[c] + done : nullptr;
            // A channel without input is modulated as silence.
            m_workOut[c] = input[c] != nullptr ? work[c] : nullptr;
            m_out[c] = output != nullptr && output[c] != nullptr ? output[c] + bits / 8 : nullptr;
        }
        const int samples = m_interpolation.Process(m_in.data(), m_workOut.data(), chunk);
        bits += CSdm5thCIFB::Process(m_workOut.data(), m_out.data(), samples);
        done += chunk;
    }
    return int(bits);
}
