#include "NormalizeGainDetect.h"

#include "AudioFileConverterPcmOutput.h"
#include "NormalizeGainDetectDsdToPcm.h"
#include "NormalizeGainDetectPcm.h"
#include "NormalizeGainDetectPcmFsConversion.h"

namespace {

constexpr uint32_t kNormalizeDsdRate = 2822400;

}  // namespace

CNormalizeGainDetect::CNormalizeGainDetect() = default;

CNormalizeGainDetect::~CNormalizeGainDetect() = default;

bool CNormalizeGainDetect::SetInputFile(CAudioPlayerInput* input, uint32_t targetRate)
{
    std::unique_ptr<CNormalizeGainDetectProcessBase> next;
    uint32_t rate = targetRate;
    if (input != nullptr) {
        const uint32_t songRate = input->GetSampleRate();
        if (songRate >= kNormalizeDsdRate) {
            next = std::make_unique<CNormalizeGainDetectDsdToPcm>();
            if (rate >= kNormalizeDsdRate)
                rate /= 32;
        } else if (rate == songRate) {
            next = std::make_unique<CNormalizeGainDetectPcm>();
        } else if (rate >= kNormalizeDsdRate) {
            next = std::make_unique<CNormalizeGainDetectPcm>();
            rate = songRate;
        } else if (input->IsVBR()) {
            next = std::make_unique<CNormalizeGainDetectPcm>();
        } else {
            next = std::make_unique<CNormalizeGainDetectPcmFsConversion>();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_process = std::move(next);
    }
    return m_process != nullptr && m_process->SetInputFile(input, rate);
}

CAudioFileConverterPcmOutput* CNormalizeGainDetect::GetConverterPtr()
{
    return m_process != nullptr ? m_process->GetConverterPtr() : nullptr;
}

float CNormalizeGainDetect::StartDetection()
{
    if (m_process == nullptr)
        return 0.0f;
    m_process->WaitForFileToGetReady();
    // Cancelled while the song was getting ready: the song keeps its own gain.
    if (m_process->IsCancelled()) {
        CAudioFileConverterPcmOutput* converter = m_process->GetConverterPtr();
        return converter != nullptr ? converter->GetDynamicControlParamsPtr()->GetGaindB() : 0.0f;
    }
    return m_process->Process();
}

void CNormalizeGainDetect::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_process != nullptr)
        m_process->Cancel();
}

float CNormalizeGainDetect::GetProgressPercent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_process != nullptr ? m_process->GetProgressPercent() : 0.0f;
}
