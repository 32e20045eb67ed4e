#include "NormalizeGainDetectPcm.h"

#include <algorithm>
#include <cmath>
#include <limits>

CNormalizeGainDetectPcm::CNormalizeGainDetectPcm() = default;

CNormalizeGainDetectPcm::~CNormalizeGainDetectPcm() = default;

bool CNormalizeGainDetectPcm::SetInputFile(CAudioPlayerInput* input, uint32_t targetRate)
{
    m_bound = false;
    if (!CNormalizeGainDetectProcessBase::SetInputFile(input, targetRate))
        return false;
    const uint16_t channels = input->GetNumChannels();
    m_peakFile = std::make_unique<CPeakValueDetectVirtualFile>(targetRate, 32, channels);
    m_converter = std::make_unique<CNormalizeGainDetectConverter>(std::max<int>(channels, 2));
    m_bound = m_converter->SetAudioFiles(input, m_peakFile.get(), false);
    return m_bound;
}

void CNormalizeGainDetectPcm::SeekInput(int64_t sample)
{
    m_input->SetCurSamplePosition(sample);
    m_converter->GetDynamicControlParamsPtr()->SetCurTimeSecond(m_input->GetCurTimeSecond());
}

float CNormalizeGainDetectPcm::BeginMeasurement()
{
    ClearCancelAndProgress();
    m_peakFile->Reset();
    CDynamicControl* level = m_converter->GetDynamicControlParamsPtr();
    const float gain = level->GetGaindB();
    level->SetGaindB(0.0f);
    return gain;
}

float CNormalizeGainDetectPcm::EndMeasurement(float rememberedGain, float peak)
{
    if (!IsCancelled())
        SetProgress(100.0);
    SeekInput(0);
    if (IsCancelled())
        return rememberedGain;
    return AbsPeakValueToNormalizeGaindB(peak);
}

float CNormalizeGainDetectPcm::SinkPeak() const
{
    float peak = 0.0f;
    for (uint16_t c = 0; c < m_peakFile->GetNumChannels(); ++c) {
        PeakChannelData d;
        m_peakFile->GetPeakData(&d, c);
        peak = std::max({peak, std::fabs(d.maxValue), std::fabs(d.minValue)});
    }
    return peak;
}

void CNormalizeGainDetectPcm::ConvertStretch(int64_t end, bool withProgress)
{
    if (IsCancelled())
        return;
    m_converter->Prime();
    while (!IsCancelled() && m_input->GetCurSamplePosition() < end) {
        if (m_converter->ConvertBlock() == 0)
            break;
        if (withProgress)
            SetProgress(m_input->GetCurPositionPercent());
    }
    if (!IsCancelled() && end >= m_input->GetNumSamples())
        m_converter->Flush();
}

float CNormalizeGainDetectPcm::Process()
{
    if (m_input == nullptr || !IsBound())
        return 0.0f;
    const float remembered = BeginMeasurement();
    SeekInput(0);
    m_converter->GetDynamicControlParamsPtr()->Reset();
    m_converter->ResetChain();

    // Primed and flushed as the export is, so that the first and last samples of the song pass
    // through the chain the way they will in the file.
    ConvertStretch(std::numeric_limits<int64_t>::max(), true);

    const float peak = SinkPeak();
    float gain = EndMeasurement(remembered, peak);
    if (IsCancelled())
        return gain;
    // A song already between -0.25 dBFS and full scale at its own rate is left alone, unless
    // the DC cut changes it.
    if (m_input->GetSampleRate() == m_peakFile->GetSampleRate() &&
        m_converter->GetDynamicControlParamsPtr()->GetDcCutMode() == 0 && gain > -0.25f && gain <= 0.0f)
        gain = 0.0f;
    return gain;
}
