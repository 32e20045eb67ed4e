#include "ConverterDsdOutputDspBase.h"

#include <climits>

#include "util/DsdUtil.h"

CConverterDsdOutputDspBase::~CConverterDsdOutputDspBase() = default;

void CConverterDsdOutputDspBase::ResetSdm()
{
    if (m_sdm)
        m_sdm->ResetSdm();
}

float CConverterDsdOutputDspBase::GetPeakLeveldB(int channel)
{
    return m_sdm ? m_sdm->GetPeakLeveldB(channel) : -200.0f;
}

bool CConverterDsdOutputDspBase::IsClipped()
{
    return m_sdm ? m_sdm->IsClipped() : false;
}

void CConverterDsdOutputDspBase::EnableSdmDither(bool enable)
{
    if (m_sdm)
        m_sdm->EnableDither(enable);
}

float CConverterDsdOutputDspBase::GetSdmDelayValue(int integrator, int channel)
{
    return m_sdm ? m_sdm->GetDelayValue(integrator, channel) : 0.0f;
}

unsigned CConverterDsdOutputDspBase::ProcessSdm(const float* const* input, uint8_t* const* output, unsigned count)
{
    if (output == nullptr)
        return 0;
    if (!m_sdm) {
        CDsdUtil::FillSilence(output, count / 8, static_cast<uint16_t>(m_numChannels), 0, false);
        return 0;
    }
    if (input == nullptr)
        return 0;
    // The modulator counts in int; a larger request is cut to whole bytes it can count.
    const int n = static_cast<int>(count > unsigned(INT_MAX) ? unsigned(INT_MAX) & ~7u : count);
    const int made = m_sdm->Process(input, output, n);
    return made > 0 ? static_cast<unsigned>(made) : 0;
}
