#include "ConverterPcmOutput3xStageDspBase.h"

#include "ConverterStage.h"

using namespace converter_stage;

CConverterPcmOutput3xStageDspBase::CConverterPcmOutput3xStageDspBase(int channels)
    : CConverterPcmOutputDspBase(channels),
      m_chain(m_numChannels)
{
}

CConverterPcmOutput3xStageDspBase::~CConverterPcmOutput3xStageDspBase() = default;

unsigned CConverterPcmOutput3xStageDspBase::GetDecimationRate()
{
    return Decimation(m_stage1.get()) * Decimation(m_stage2.get()) * Decimation(m_stage3.get());
}

unsigned CConverterPcmOutput3xStageDspBase::GetOversamplingRate()
{
    return Oversampling(m_stage1.get()) * Oversampling(m_stage2.get()) * Oversampling(m_stage3.get());
}

unsigned CConverterPcmOutput3xStageDspBase::GetDelayOffsetInputSamples()
{
    const unsigned d1 = Decimation(m_stage1.get()), o1 = Oversampling(m_stage1.get());
    const unsigned d2 = Decimation(m_stage2.get()), o2 = Oversampling(m_stage2.get());
    return Delay(m_stage1.get()) + Scale(Delay(m_stage2.get()), d1, o1) +
           Scale(Delay(m_stage3.get()), d1 * d2, o1 * o2);
}

double CConverterPcmOutput3xStageDspBase::GetDelayOffsetOutputSamples()
{
    const double r1 = Ratio(m_stage1.get()), r2 = Ratio(m_stage2.get()), r3 = Ratio(m_stage3.get());
    return (Delay(m_stage1.get()) * r1 * r2 + Delay(m_stage2.get()) * r2 + Delay(m_stage3.get())) * r3;
}

void CConverterPcmOutput3xStageDspBase::Reset()
{
    for (SignalProcessor* stage : {m_stage1.get(), m_stage2.get(), m_stage3.get()})
        if (stage != nullptr)
            stage->Reset();
}

unsigned CConverterPcmOutput3xStageDspBase::Process(float* const* input, float* const* output, unsigned count)
{
    if (count == 0 || !m_stage1 || !m_stage2 || !m_stage3 || input == nullptr || output == nullptr)
        return 0;
    const unsigned chunk = Scale(m_chain.kFrames, m_stage1->GetDecimationRate(), m_stage1->GetOversamplingRate());
    float* const* buffer = m_chain.Buffer();
    return m_chain.Run(input, output, count, chunk, [&](float* const* in, float* const* out, unsigned n) {
        const unsigned k = Run(*m_stage1, in, buffer, n);
        const unsigned j = Run(*m_stage2, buffer, buffer, k);
        return Run(*m_stage3, buffer, out, j);
    });
}
