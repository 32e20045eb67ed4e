#include "ConverterDsdOutput3xStageDspBase.h"

#include "ConverterStage.h"

using namespace converter_stage;

CConverterDsdOutput3xStageDspBase::CConverterDsdOutput3xStageDspBase(int channels)
    : CConverterDsdOutputDspBase(channels),
      m_chain(m_numChannels),
      m_region2(m_numChannels, nullptr)
{
}

CConverterDsdOutput3xStageDspBase::~CConverterDsdOutput3xStageDspBase() = default;

unsigned CConverterDsdOutput3xStageDspBase::GetDecimationRate()
{
    return Decimation(m_stage1.get()) * Decimation(m_stage2.get()) * Decimation(m_sdm.get());
}

unsigned CConverterDsdOutput3xStageDspBase::GetOversamplingRate()
{
    return Oversampling(m_stage1.get()) * Oversampling(m_stage2.get()) * Oversampling(m_sdm.get());
}

unsigned CConverterDsdOutput3xStageDspBase::GetDelayOffsetInputSamples()
{
    const unsigned d1 = Decimation(m_stage1.get()), o1 = Oversampling(m_stage1.get());
    const unsigned d2 = Decimation(m_stage2.get()), o2 = Oversampling(m_stage2.get());
    return Delay(m_stage1.get()) + Scale(Delay(m_stage2.get()), d1, o1) + Scale(Delay(m_sdm.get()), d1 * d2, o1 * o2);
}

double CConverterDsdOutput3xStageDspBase::GetDelayOffsetOutputSamples()
{
    const double r1 = Ratio(m_stage1.get()), r2 = Ratio(m_stage2.get()), rm = Ratio(m_sdm.get());
    return (Delay(m_stage1.get()) * r1 * r2 + Delay(m_stage2.get()) * r2) * rm +
           CConverterDsdOutputDspBase::GetDelayOffsetOutputSamples();
}

void CConverterDsdOutput3xStageDspBase::Reset()
{
    if (m_stage1)
        m_stage1->Reset();
    if (m_stage2)
        m_stage2->Reset();
    if (m_sdm)
        m_sdm->Reset();
}

unsigned CConverterDsdOutput3xStageDspBase::GetFirstRegionFrames()
{
    const unsigned d2 = Decimation(m_stage2.get());
    return Scale(m_chain.kFrames, d2, d2 + Oversampling(m_stage2.get()));
}

unsigned CConverterDsdOutput3xStageDspBase::Process(float* const* input, uint8_t* const* output, unsigned count)
{
    if (count == 0 || !m_stage1 || !m_stage2 || !m_sdm || input == nullptr || output == nullptr)
        return 0;
    const unsigned first = GetFirstRegionFrames();
    const unsigned chunk = Scale(first, m_stage1->GetDecimationRate(), m_stage1->GetOversamplingRate());
    float* const* buffer = m_chain.Buffer();
    for (size_t c = 0; c < m_region2.size(); ++c)
        m_region2[c] = buffer[c] + first;
    return m_chain.Run(input, output, count, chunk, [&](float* const* in, uint8_t* const* out, unsigned n) {
        const unsigned k = Run(*m_stage1, in, buffer, n);
        const unsigned j = Run(*m_stage2, buffer, m_region2.data(), k);
        return Run(*m_sdm, m_region2.data(), out, j);
    });
}
