#include "AudioFileConverterBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Thread.h"

namespace {

constexpr uint32_t kInputBufferSamples = 8192;
constexpr int kPreparePollMs = 500;
constexpr int kPausePollMs = 200;
constexpr uint32_t kDsdRate = 2822400;

}  // namespace

CAudioFileConverterBase::CAudioFileConverterBase(int channels)
    : m_inputBuffer(std::make_unique<CSimpleBufferPcm>(kInputBufferSamples, uint16_t(std::clamp(channels, 0, 0xFFFF)),
                                                       false)),
      m_dynamicControl(std::make_unique<CDynamicControl>(channels)),
      m_numChannels(uint16_t(std::clamp(channels, 0, 0xFFFF)))
{
}

CAudioFileConverterBase::~CAudioFileConverterBase() = default;

uint16_t CAudioFileConverterBase::GetMaxSongChannels() const
{
    return std::min<uint16_t>(m_numChannels, CDynamicControl::kMaxChannels);
}

bool CAudioFileConverterBase::SetAudioFiles(CAudioPlayerInput* input, CAudioRecorderOutput* output,
                                            bool moreFilesFollow)
{
    m_input = input;
    m_output = output;
    m_directMode.store(false);
    m_joinedToPrevious.store(m_moreFilesFollow.load());
    m_moreFilesFollow.store(moreFilesFollow);
    m_result.store(kProcessNotRun);
    NotePosition();

    // Every buffer is sized for the construction channel count: a song or sink with more
    // channels would be read or written through pointers the converter does not have.
    const bool fits = input != nullptr && output != nullptr && input->GetNumChannels() >= 1 &&
                      input->GetNumChannels() <= GetMaxSongChannels() && output->GetNumChannels() >= 1 &&
                      output->GetNumChannels() <= m_numChannels;
    if (!fits) {
        m_moreFilesFollow.store(false);
        m_joinedToPrevious.store(false);
        return false;
    }

    if (input->GetNumChannels() != m_dynamicControl->GetNumChannels()) {
        // A song with another channel count never continues the stream. Its level chain
        // carries the settings written into the old one.
        m_joinedToPrevious.store(false);
        int fadeInType = 0, fadeOutType = 0;
        float fadeInSeconds = 0.0f, fadeOutSeconds = 0.0f;
        m_dynamicControl->GetFadeParams(fadeInType, fadeInSeconds, fadeOutType, fadeOutSeconds);
        auto next = std::make_unique<CDynamicControl>(input->GetNumChannels());
        next->SetFadeParams(fadeInType, fadeInSeconds, fadeOutType, fadeOutSeconds);
        next->SetDcCutMode(m_dynamicControl->GetDcCutMode());
        next->SetGaindB(m_dynamicControl->GetGaindB());
        next->SetInvert(m_dynamicControl->GetInvert());
        next->SetPan(m_dynamicControl->GetPan());
        next->SetPhonoEQType(m_dynamicControl->GetPhonoEQType());
        m_dynamicControl = std::move(next);
    }

    SetupDynamicControl();
    if (!SetupConverter()) {
        m_moreFilesFollow.store(false);
        m_joinedToPrevious.store(false);
        return false;
    }
    m_blockSize = GetBufferInputSamples();
    m_directMode.store(DirectModeApplies());
    return true;
}

void CAudioFileConverterBase::EjectAudioFiles()
{
    m_input = nullptr;
    m_output = nullptr;
    NotePosition();
}

bool CAudioFileConverterBase::DirectModeApplies() const
{
    return m_input != nullptr && m_output != nullptr && m_input->GetSampleRate() == m_output->GetSampleRate() &&
           m_input->IsLossless() && m_dynamicControl->DirectModeIsSuggested();
}

void CAudioFileConverterBase::Process()
{
    if (m_input == nullptr || m_output == nullptr || m_converter == nullptr)
        return;
    if (DirectModeApplies())
        m_directMode.store(true);
    m_cancelRequested.store(false);
    m_paused.store(false);
    m_readError.store(false);
    m_writeError.store(false);
    m_result.store(kProcessNotRun);

    // A song reader may still be preparing its files.
    m_input->GiveInternalProcessPriority();
    while (!m_cancelRequested.load() && m_input->IsProcessingInternally())
        CThread::Sleep(kPreparePollMs);
    if (m_cancelRequested.load()) {
        m_result.store(kProcessCancelled);
        return;
    }

    m_input->SetCurSamplePosition(0);
    NotePosition();
    m_dynamicControl->SetCurTimeSecond(m_input->GetCurTimeSecond());
    m_dynamicControl->Reset();
    m_output->SetMetaDataFixed();

    if (m_directMode.load()) {
        DirectProcess();
    } else {
        if (!m_joinedToPrevious.load())
            PreProcess();
        while (ShouldContinue()) {
            if (MainProcessSingleLoop() == 0)
                break;
            WaitWhilePaused();
        }
        // A joined song leaves the chain's state and its delayed tail to the next song.
        // (A cancel clears the flag, so a cancelled song always reaches PostProcess, which
        // then writes nothing.)
        if (!m_moreFilesFollow.load() && !m_writeError.load())
            PostProcess();
    }

    if (m_writeError.load())
        m_result.store(kProcessWriteError);
    else if (m_readError.load())
        m_result.store(kProcessReadError);
    else if (m_cancelRequested.load())
        m_result.store(kProcessCancelled);
    else
        m_result.store(kProcessComplete);
}

void CAudioFileConverterBase::Cancel()
{
    m_cancelRequested.store(true);
    m_paused.store(false);
    m_moreFilesFollow.store(false);
    m_joinedToPrevious.store(false);
}

bool CAudioFileConverterBase::IsDsdInput() const { return m_input != nullptr && m_input->GetSampleRate() >= kDsdRate; }

uint32_t CAudioFileConverterBase::ChainDelay(bool roundUp) const
{
    if (m_converter == nullptr)
        return 0;
    uint32_t n = m_converter->GetDelayOffsetInputSamples();
    if (IsDsdInput())
        n = roundUp ? (n + 7) / 8 * 8 : n / 8 * 8;
    return n;
}

void CAudioFileConverterBase::WaitWhilePaused()
{
    while (m_paused.load() && !m_cancelRequested.load())
        CThread::Sleep(kPausePollMs);
}

void CAudioFileConverterBase::NotePosition()
{
    if (m_input == nullptr) {
        m_rate.store(0);
        m_length.store(0);
        m_position.store(0);
        return;
    }
    m_rate.store(m_input->GetSampleRate());
    m_length.store(m_input->GetNumSamples());
    m_position.store(m_input->GetCurSamplePosition());
}

void CAudioFileConverterBase::GetCurTime(int& hours, int& minutes, float& seconds) const
{
    hours = 0;
    minutes = 0;
    seconds = 0.0f;
    const uint32_t rate = m_rate.load();
    if (rate == 0)
        return;
    const double total = double(m_position.load()) / double(rate);
    if (!(total > 0.0))
        return;
    const int64_t whole = int64_t(total);
    hours = int(whole / 3600);
    minutes = int(whole / 60 % 60);
    seconds = float(total - double(whole - whole % 60));
}

double CAudioFileConverterBase::GetCurPositionPercent() const
{
    const int64_t length = m_length.load();
    if (length <= 0)
        return 0.0;
    return std::clamp(double(m_position.load()) * 100.0 / double(length), 0.0, 100.0);
}

CConverterDspBase::ConverterQuality CAudioFileConverterBase::SetConverterQuality(int quality)
{
    const auto next = CConverterDspBase::SelectQuality(quality, m_quality);
    if (next != m_quality) {
        m_quality = next;
        UpdateConverterQuality();
    }
    return m_quality;
}

int64_t CAudioFileConverterBase::GetExportDataSize(int64_t inputSamples, int inputRate, int outputRate,
                                                   int bitsPerSample, int channels, int bitRate)
{
    if (inputRate <= 0)
        return 0;
    const int64_t bytesPerSecond =
        bitRate > 0 ? int64_t(bitRate)
                    : int64_t(int32_t(uint32_t(outputRate) * uint32_t(bitsPerSample) * uint32_t(channels)));
    return bytesPerSecond * (inputSamples >> 3) / inputRate + 2048;
}

void CAudioFileConverterBase::ReplaceNonFinite(float* const* channels, uint32_t count, uint32_t offset) const
{
    const uint16_t n = m_input->GetNumChannels();
    for (uint16_t c = 0; c < n; ++c) {
        float* p = channels[c];
        if (p == nullptr)
            continue;
        p += offset;
        // A quick scan first: the exponent bits all set mark NaN and infinity.
        uint32_t bad = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, p + i, 4);
            bad |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
        }
        if (bad == 0)
            continue;
        for (uint32_t i = 0; i < count; ++i)
            if (std::isnan(p[i]))
                p[i] = 0.0f;
            else if (std::isinf(p[i]))
                p[i] = p[i] > 0.0f ? 1.0f : -1.0f;
    }
}

uint32_t CAudioFileConverterBase::ReadInputFloats(float* const* channels, uint32_t count, uint32_t offset)
{
    const uint32_t got = m_input->ReadAudioData(const_cast<float**>(channels), count, offset);
    ReplaceNonFinite(channels, got, offset);
    if (got < count && m_input->AudioDataReadErrorOccured())
        m_readError.store(true);
    NotePosition();
    return got;
}

template <typename T>
uint32_t CAudioFileConverterBase::ReadInput(T* const* channels, uint32_t count)
{
    const uint32_t got = m_input->ReadAudioData(const_cast<T**>(channels), count, 0);
    if (got < count && m_input->AudioDataReadErrorOccured())
        m_readError.store(true);
    NotePosition();
    return got;
}

uint32_t CAudioFileConverterBase::ReadInputInts(int32_t* const* channels, uint32_t count)
{
    return ReadInput(channels, count);
}

uint32_t CAudioFileConverterBase::ReadInputBytes(uint8_t* const* channels, uint32_t count)
{
    return ReadInput(channels, count);
}
