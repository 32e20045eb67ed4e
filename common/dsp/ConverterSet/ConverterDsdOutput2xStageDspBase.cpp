#include "ConverterDsdOutput2xStageDspBase.h"

#include "ConverterStage.h"

using namespace converter_stage;

CConverterDsdOutput2xStageDspBase::CConverterDsdOutput2xStageDspBase(int channels)
    : CConverterDsdOutputDspBase(channels),
      m_chain(m_numChannels)
{
}

CConverterDsdOutput2xStageDspBase::~CConverterDsdOutput2xStageDspBase() = default;

unsigned CConverterDsdOutput2xStageDspBase::GetDecimationRate()
{
    return Decimation(m_stage1.get()) * Decimation(m_sdm.get());
}

unsigned CConverterDsdOutput2xStageDspBase::GetOversamplingRate()
{
    return Oversampling(m_stage1.get()) * Oversampling(m_sdm.get());
}

unsigned CConverterDsdOutput2xStageDspBase::GetDelayOffsetInputSamples()
{
    return Delay(m_stage1.get()) + Scale(Delay(m_sdm.get()), Decimation(m_stage1.get()), Oversampling(m_stage1.get()));
}

double CConverterDsdOutput2xStageDspBase::GetDelayOffsetOutputSamples()
{
    return Delay(m_stage1.get()) * Ratio(m_stage1.get()) * Ratio(m_sdm.get()) +
           CConverterDsdOutputDspBase::GetDelayOffsetOutputSamples();
}

void CConverterDsdOutput2xStageDspBase::Reset()
{
    if (m_stage1)
        m_stage1->Reset();
    if (m_sdm)
        m_sdm->Reset();
}

unsigned CConverterDsdOutput2xStageDspBase::Process(float* const* input, uint8_t* const* output, unsigned count)
{
    if (count == 0 || !m_stage1 || !m_sdm || input == nullptr || output == nullptr)
        return 0;
    const unsigned chunk = Scale(m_chain.kFrames, m_stage1->GetDecimationRate(), m_stage1->GetOversamplingRate());
    float* const* buffer = m_chain.Buffer();
    return m_chain.Run(input, output, count, chunk, [&](float* const* in, uint8_t* const* out, unsigned n) {
        const unsigned k = Run(*m_stage1, in, buffer, n);
        return Run(*m_sdm, buffer, out, k);
    });
}
