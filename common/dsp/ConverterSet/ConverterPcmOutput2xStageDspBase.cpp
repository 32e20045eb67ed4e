#include "ConverterPcmOutput2xStageDspBase.h"

#include <algorithm>

#include "ConverterStage.h"

using namespace converter_stage;

CConverterPcmOutput2xStageDspBase::CConverterPcmOutput2xStageDspBase(int channels)
    : CConverterPcmOutputDspBase(channels),
      m_buffer(kBufferFrames, static_cast<uint16_t>(m_numChannels), false),
      m_inputCursors(m_numChannels, nullptr),
      m_outputCursors(m_numChannels, nullptr)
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
    const unsigned chunk = Scale(kBufferFrames, m_stage1->GetDecimationRate(), m_stage1->GetOversamplingRate());
    if (chunk == 0)
        return 0;  // a stage-1 ratio whose smallest block would not fit the buffer
    float* const* buffer = m_buffer.GetBufferPointer();
    unsigned done = 0, made = 0;
    while (done < count) {
        PointCursors(input, done, m_inputCursors);
        PointCursors(output, made, m_outputCursors);
        const unsigned n = std::min(count - done, chunk);
        const unsigned k = Run(*m_stage1, m_inputCursors.data(), buffer, n);
        made += Run(*m_stage2, buffer, m_outputCursors.data(), k);
        done += n;
    }
    return made;
}
