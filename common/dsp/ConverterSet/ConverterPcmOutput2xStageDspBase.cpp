#include "ConverterPcmOutput2xStageDspBase.h"

#include "ConverterStage.h"

using namespace converter_stage;

CConverterPcmOutput2xStageDspBase::CConverterPcmOutput2xStageDspBase(int channels)
    : CConverterPcmOutputDspBase(channels),
      m_chain(m_numChannels)
{
}

CConverterPcmOutput2xStageDspBase::~CConverterPcmOutput2xStageDspBase() = default;

unsigned CConverterPcmOutput2xStageDspBase::GetDecimationRate()
{
    return Decimation(m_stage1.get()) * Decimation(m_stage2.get());
}

unsigned CConverterPcmOutput2xStageDspBase::GetOversamplingRate()
{
    return Oversampling(m_stage1.get()) * Oversampling(m_stage2.get());
}

unsigned CConverterPcmOutput2xStageDspBase::GetDelayOffsetInputSamples()
{
    return Delay(m_stage1.get()) + Scale(Delay(m_stage2.get()), Decimation(m_stage1.get()), Oversampling(m_stage1.get()));
}

double CConverterPcmOutput2xStageDspBase::GetDelayOffsetOutputSamples()
{
    const double r1 = Ratio(m_stage1.get()), r2 = Ratio(m_stage2.get());
    return Delay(m_stage1.get()) * r1 * r2 + Delay(m_stage2.get()) * r2;
}

void CConverterPcmOutput2xStageDspBase::Reset()
{
    if (m_stage1)
        m_stage1->Reset();
    if (m_stage2)
        m_stage2->Reset();
}

unsigned CConverterPcmOutput2xStageDspBase::Process(float* const* input, float* const* output, unsigned count)
{
    if (count == 0 || !m_stage1 || !m_stage2 || input == nullptr || output == nullptr)
        return 0;
    // The most input whose stage-1 output fits the buffer; 0 (refused) for a ratio that
    // leaves no such block.
    const unsigned chunk = Scale(m_chain.kFrames, m_stage1->GetDecimationRate(), m_stage1->GetOversamplingRate());
    float* const* buffer = m_chain.Buffer();
    return m_chain.Run(input, output, count, chunk, [&](float* const* in, float* const* out, unsigned n) {
        const unsigned k = Run(*m_stage1, in, buffer, n);
        return Run(*m_stage2, buffer, out, k);
    });
}
