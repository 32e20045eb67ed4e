#include "ConverterDsdOutputSameRate.h"

#include "ConverterStage.h"
#include "DsdFilteredSdm.h"

CConverterDsdOutputSameRate::CConverterDsdOutputSameRate(int channels)
    : CConverterDsdOutputDspBase(RequireChannels(channels, kMaxChannels))
{
    SetModulator(std::make_unique<CDsdFilteredSdm>(m_numChannels));
}

unsigned CConverterDsdOutputSameRate::GetDelayOffsetInputSamples() { return converter_stage::Delay(m_sdm.get()); }

void CConverterDsdOutputSameRate::Reset() { m_sdm->Reset(); }

unsigned CConverterDsdOutputSameRate::Process(float* const* input, uint8_t* const* output, unsigned count)
{
    if (count == 0 || input == nullptr || output == nullptr)
        return 0;
    return converter_stage::Run(*m_sdm, input, output, count);
}
