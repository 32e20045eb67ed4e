#include "Converter352_8kHz_To_2_8MHz.h"

#include <algorithm>

#include "ConverterStage.h"
#include "OversamplingSdm.h"
#include "util/PcmUtil.h"

CConverter352_8kHz_To_2_8MHz::CConverter352_8kHz_To_2_8MHz(int channels)
    : CConverterDsdOutputDspBase(RequireChannels(channels, kMaxChannels)),
      m_chain(m_numChannels)
{
    auto sdm = std::make_unique<COversamplingSdm>(m_numChannels);
    sdm->SetOversamplingRate(8);
    SetModulator(std::move(sdm));
}

CConverter352_8kHz_To_2_8MHz::~CConverter352_8kHz_To_2_8MHz() = default;

unsigned CConverter352_8kHz_To_2_8MHz::GetDecimationRate() { return converter_stage::Decimation(m_sdm.get()); }

unsigned CConverter352_8kHz_To_2_8MHz::GetOversamplingRate() { return converter_stage::Oversampling(m_sdm.get()); }

unsigned CConverter352_8kHz_To_2_8MHz::GetDelayOffsetInputSamples() { return converter_stage::Delay(m_sdm.get()); }

void CConverter352_8kHz_To_2_8MHz::Reset() { m_sdm->Reset(); }

unsigned CConverter352_8kHz_To_2_8MHz::Process(float* const* input, uint8_t* const* output, unsigned count)
{
    if (count == 0 || input == nullptr || output == nullptr)
        return 0;
    float* const* buffer = m_chain.Buffer();
    const uint16_t channels = uint16_t(m_numChannels);
    return m_chain.Run(input, output, count, m_chain.kFrames, [&](float* const* in, uint8_t* const* out, unsigned n) {
        CPcmUtil::Reduce6dB(in, buffer, n, channels);
        for (uint16_t c = 0; c < channels; ++c)  // a missing input channel is modulated as silence
            if (in[c] == nullptr)
                std::fill_n(buffer[c], n, 0.0f);
        return converter_stage::Run(*m_sdm, buffer, out, n);
    });
}
