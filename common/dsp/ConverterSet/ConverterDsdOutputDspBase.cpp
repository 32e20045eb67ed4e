#include "ConverterDsdOutputDspBase.h"

#include <climits>

#include "util/DsdUtil.h"

CConverterDsdOutputDspBase::~CConverterDsdOutputDspBase() = default;

void CConverterDsdOutputDspBase::ResetSdm()
{
    if (m_sdm)
        m_sdm->ResetSdm();
}

double CConverterDsdOutputDspBase::GetDelayOffsetOutputSamples()
{
    return m_sdm ? m_sdm->GetSignalDelayOutputSamples() : 0.0;
}

uint64_t CConverterDsdOutputDspBase::GetSdmLoopInputSamples() const
{
    return m_sdm ? m_sdm->GetLoopInputSamples() : 0;
}

void CConverterDsdOutputDspBase::HoldSdmSilence(int samples)
{
    if (m_sdm)
        m_sdm->HoldSilence(samples);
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
    if (input == nullptr || count == 0)
        return 0;
    // The modulation alone: the modulator's own Process, not the filter or interpolator that
    // a subclass puts in front of it (an interpolating modulator would write count x factor
    // bits into a block sized for count).
    const int made = m_sdm->CSdm5thCIFB::Process(input, output, count > unsigned(INT_MAX) ? INT_MAX : int(count));
    return made > 0 ? unsigned(made) : 0;
}
