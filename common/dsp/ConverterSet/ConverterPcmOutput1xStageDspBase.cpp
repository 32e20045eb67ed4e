#include "ConverterPcmOutput1xStageDspBase.h"

#include "ConverterStage.h"

CConverterPcmOutput1xStageDspBase::~CConverterPcmOutput1xStageDspBase() = default;

unsigned CConverterPcmOutput1xStageDspBase::GetDecimationRate() { return converter_stage::Decimation(m_stage1.get()); }

unsigned CConverterPcmOutput1xStageDspBase::GetOversamplingRate()
{
    return converter_stage::Oversampling(m_stage1.get());
}

unsigned CConverterPcmOutput1xStageDspBase::GetDelayOffsetInputSamples()
{
    return converter_stage::Delay(m_stage1.get());
}

void CConverterPcmOutput1xStageDspBase::Reset()
{
    if (m_stage1)
        m_stage1->Reset();
}

unsigned CConverterPcmOutput1xStageDspBase::Process(float* const* input, float* const* output, unsigned count)
{
    if (count == 0 || !m_stage1 || input == nullptr || output == nullptr)
        return 0;
    return converter_stage::Run(*m_stage1, input, output, count);
}
