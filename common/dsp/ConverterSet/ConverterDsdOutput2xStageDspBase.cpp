#include "ConverterDsdOutput2xStageDspBase.h"

#include <algorithm>

#include "ConverterStage.h"

using namespace converter_stage;

CConverterDsdOutput2xStageDspBase::CConverterDsdOutput2xStageDspBase(int channels)
    : CConverterDsdOutputDspBase(channels),
      m_buffer(kBufferFrames, static_cast<uint16_t>(m_numChannels), false),
      m_inputCursors(m_numChannels, nullptr),
      m_outputCursors(m_numChannels, nullptr)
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
    const unsigned chunk = Scale(kBufferFrames, m_stage1->GetDecimationRate(), m_stage1->GetOversamplingRate());
    if (chunk == 0)
        return 0;
    float* const* buffer = m_buffer.GetBufferPointer();
    unsigned done = 0, made = 0;
    while (done < count) {
        PointCursors(input, done, m_inputCursors);
        PointCursors(output, made / 8, m_outputCursors);
        const unsigned n = std::min(count - done, chunk);
        const unsigned k = Run(*m_stage1, m_inputCursors.data(), buffer, n);
        made += Run(*m_sdm, buffer, m_outputCursors.data(), k);
        done += n;
    }
    return made;
}
