#include "AudioFileConverterPcmOutput.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "AudioRecorderOutputProcessNoiseShapedDither.h"
#include "AudioRecorderOutputProcessNone.h"
#include "AudioRecorderOutputProcessTpdfDither.h"
#include "ConverterChainTables.h"
#include "util/PcmUtil.h"

namespace {

constexpr uint32_t kOutputBufferSamples = 4096;

// The same-rate chains that no quality changes (44.1 to 192 kHz).
bool IsQualityFreeChain(int32_t index)
{
    return index == 0 || index == 9 || index == 18 || index == 27 || index == 36 || index == 45;
}

std::unique_ptr<CAudioRecorderOutputProcessBase> MakeOutputProcess(int type)
{
    switch (type) {
    case CAudioFileConverterPcmOutput::kOutputProcessNoiseShapedDither:
        return std::make_unique<CAudioRecorderOutputProcessNoiseShapedDither>();
    case CAudioFileConverterPcmOutput::kOutputProcessTpdfDither:
        return std::make_unique<CAudioRecorderOutputProcessTpdfDither>();
    default:
        return std::make_unique<CAudioRecorderOutputProcessNone>();
    }
}

}  // namespace

CAudioFileConverterPcmOutput::CAudioFileConverterPcmOutput(int channels)
    : CAudioFileConverterBase(channels),
      m_outputBuffer(std::make_unique<CSimpleBufferPcm>(kOutputBufferSamples, m_numChannels, false))
{
}

CAudioFileConverterPcmOutput::~CAudioFileConverterPcmOutput() = default;

uint32_t CAudioFileConverterPcmOutput::GetConvertModeIndex(uint32_t sourceRate, uint32_t destinationRate)
{
    const int index = converter_chains::PcmChainIndex(sourceRate, destinationRate);
    return index < 0 ? kNoConvertMode : uint32_t(index);
}

void CAudioFileConverterPcmOutput::DeleteChain()
{
    if (m_converter != nullptr)
        ClearJoined();
    m_converter.reset();
    m_chainIndex = -1;
}

int CAudioFileConverterPcmOutput::SetDsdOutbandFilterType(int type)
{
    if (type != m_dsdOutbandFilterType)
        m_dsdOutbandFilterType = type;
    if (m_converter != nullptr && converter_chains::PcmChainDependsOnFilterType(m_chainIndex)) {
        DeleteChain();
        SetupConverter();
        if (m_converter != nullptr)
            m_blockSize = GetBufferInputSamples();
    }
    return m_dsdOutbandFilterType;
}

int CAudioFileConverterPcmOutput::SetOutputProcessType(int type)
{
    if (type != m_outputProcessType) {
        m_outputProcess.reset();
        m_outputProcessType = type;
    }
    return m_outputProcessType;
}

void CAudioFileConverterPcmOutput::UpdateConverterQuality()
{
    if (IsQualityFreeChain(m_chainIndex) || m_converter == nullptr)
        return;
    DeleteChain();
    SetupConverter();
    if (m_converter != nullptr)
        m_blockSize = GetBufferInputSamples();
}

bool CAudioFileConverterPcmOutput::SetupConverter()
{
    if (m_input == nullptr || m_output == nullptr)
        return false;
    if (m_outputProcess == nullptr)
        m_outputProcess = MakeOutputProcess(m_outputProcessType);
    m_outputProcess->SetAudioRecorderOutput(m_output);
    m_outputProcess->SetInputOriginalBitsPerSample(m_input->GetBitsPerSample());

    const uint32_t index = GetConvertModeIndex(m_input->GetSampleRate(), m_output->GetSampleRate());
    const int channels = m_input->GetNumChannels();
    if (m_converter != nullptr && m_chainIndex >= 0 && uint32_t(m_chainIndex) == index &&
        m_converter->GetNumChannels() == channels) {
        // The stream (and its dither) runs on across the songs of a joined stream.
        if (!IsJoinedToPrevious()) {
            m_converter->Reset();
            m_outputProcess->Reset();
        }
        return true;
    }
    DeleteChain();
    m_outputProcess->Reset();
    if (index >= uint32_t(converter_chains::kPcmChainCount))
        return false;
    m_converter = converter_chains::CreatePcmOutputChain(int(index), channels, m_quality, m_dsdOutbandFilterType);
    if (m_converter == nullptr)
        return false;
    m_chainIndex = int32_t(index);
    ++m_chainBuilds;
    return true;
}

void CAudioFileConverterPcmOutput::SetupDynamicControl()
{
    m_dynamicControl->SetSampleRate(m_output->GetSampleRate());
    m_dynamicControl->SetTotalTimeSecond(m_input->GetTotalTimeSecond());
    if (!IsJoinedToPrevious())
        m_dynamicControl->Reset();
}

uint32_t CAudioFileConverterPcmOutput::GetBufferInputSamples()
{
    if (m_converter == nullptr)
        return 0;
    const unsigned L = m_converter->GetOversamplingRate(), M = m_converter->GetDecimationRate();
    const uint32_t bySink = L != 0 ? kOutputBufferSamples * M / L : 0;
    return std::min(bySink, m_inputBuffer->GetBufferLength()) / 4 * 4;
}

void CAudioFileConverterPcmOutput::WidenChannels(uint32_t count)
{
    const uint16_t in = m_input->GetNumChannels(), out = m_output->GetNumChannels();
    float* const* buffer = m_outputBuffer->GetBufferPointer();
    // Bytes, not floats: the buffer may hold integers of a direct copy.
    for (uint16_t c = in; c < out; ++c)
        std::memcpy(buffer[c], buffer[0], size_t(count) * sizeof(float));
}

bool CAudioFileConverterPcmOutput::WriteFloats(uint32_t count)
{
    if (count == 0)
        return true;
    const uint32_t written = m_outputProcess->WriteAudioData(m_outputBuffer->GetBufferPointer(), count);
    if (written < count) {
        NoteWriteError();
        return false;
    }
    return true;
}

bool CAudioFileConverterPcmOutput::WriteInts(uint32_t count)
{
    if (count == 0)
        return true;
    auto* const* ints = reinterpret_cast<int32_t* const*>(m_outputBuffer->GetBufferPointer());
    const uint32_t written = m_outputProcess->WriteAudioData(ints, count);
    if (written < count) {
        NoteWriteError();
        return false;
    }
    return true;
}

void CAudioFileConverterPcmOutput::PreProcess()
{
    const uint32_t n = ChainDelay(false);
    float* const* in = m_inputBuffer->GetBufferPointer();
    float* const* out = m_outputBuffer->GetBufferPointer();
    const uint16_t channels = m_input->GetNumChannels();
    // The outputs of the priming that lie before input sample 0: n x L / M rounded to the
    // nearest sample. Where the ratio puts no output exactly on input sample 0 (L / M not a
    // whole number), the chain's last priming output may lie nearer to it than the first
    // output after the priming; it is then kept, so output sample 0 is the nearest one.
    const uint64_t L = m_converter->GetOversamplingRate(), M = m_converter->GetDecimationRate();
    const uint64_t before = M != 0 ? (2 * uint64_t(n) * L + M) / (2 * M) : 0;
    uint64_t produced = 0;
    uint32_t done = 0;
    while (done < n && !IsCancelRequested()) {
        const uint32_t got = ReadInputFloats(in, std::min(n - done, m_blockSize));
        if (got == 0)
            break;
        // The delay line fills with the song's start rising from silence; the chain's
        // start-up output is dropped, so output sample 0 lines up with input sample 0.
        CPcmUtil::FadeIn(in, in, got, channels, n, done, 0);
        done += got;
        const uint32_t k = Chain()->Process(in, out, got);
        produced += k;
        const uint32_t keep = uint32_t(std::min<uint64_t>(k, produced > before ? produced - before : 0));
        if (keep > 0 && done == n) {
            for (uint16_t c = 0; c < channels; ++c)
                std::copy(out[c] + (k - keep), out[c] + k, out[c]);
            m_dynamicControl->Process(out, keep);
            WidenChannels(keep);
            if (!WriteFloats(keep))
                return;
        }
        WaitWhilePaused();
    }
}

uint32_t CAudioFileConverterPcmOutput::MainProcessSingleLoop()
{
    float* const* in = m_inputBuffer->GetBufferPointer();
    float* const* out = m_outputBuffer->GetBufferPointer();
    const uint32_t got = ReadInputFloats(in, m_blockSize);
    if (got == 0)
        return 0;
    const uint32_t k = Chain()->Process(in, out, got);
    if (k == 0)
        return got;  // a short block still inside the chain's delay
    m_dynamicControl->Process(out, k);
    WidenChannels(k);
    return WriteFloats(k) ? k : 0;
}

void CAudioFileConverterPcmOutput::PostProcess()
{
    const uint32_t n = ChainDelay(true);
    const uint64_t fadeLength = uint64_t(n) * m_converter->GetOversamplingRate() / m_converter->GetDecimationRate();
    float* const* in = m_inputBuffer->GetBufferPointer();
    float* const* out = m_outputBuffer->GetBufferPointer();
    const uint16_t channels = m_input->GetNumChannels();
    uint32_t done = 0;
    uint64_t written = 0;
    while (done < n && !IsCancelRequested() && !HasWriteError()) {
        const uint32_t chunk = std::min(n - done, m_blockSize);
        m_inputBuffer->Reset();
        const uint32_t k = Chain()->Process(in, out, chunk);
        m_dynamicControl->Process(out, k);
        // The tail held in the chain fades to silence over the chain's delay.
        CPcmUtil::FadeOut(out, out, k, channels, fadeLength, int64_t(written), 0);
        WidenChannels(k);
        if (!WriteFloats(k))
            break;
        written += k;
        done += chunk;
        WaitWhilePaused();
    }
}

void CAudioFileConverterPcmOutput::DirectProcess()
{
    float* const* out = m_outputBuffer->GetBufferPointer();
    auto* const* outInts = reinterpret_cast<int32_t* const*>(out);
    const uint32_t block = std::min<uint32_t>(m_blockSize, m_outputBuffer->GetBufferLength());

    // Fade-in: through the level chain.
    while (m_input->GetCurSamplePosition() < m_dynamicControl->GetFadeInStopSample() && ShouldContinue())
        if (!LevelChainBlock(block))
            return;

    // The middle: a copy with the polarity applied, as integers unless either side is float.
    // It reaches up to the fade-out's first sample, and to the end of a song without fade-out,
    // so that nothing of an unfaded song passes through floats or dither.
    const bool floats = m_input->IsFloatingPoint() || m_output->IsFloatingPoint();
    const int64_t middleEnd = m_dynamicControl->GetFadeOutTimeSecond() > 0.0
                                  ? m_dynamicControl->GetFadeOutStartSample()
                                  : std::numeric_limits<int64_t>::max();
    while (m_input->GetCurSamplePosition() < middleEnd && ShouldContinue()) {
        const uint32_t want =
            uint32_t(std::min<int64_t>(block, middleEnd - m_input->GetCurSamplePosition()));
        if (floats) {
            const uint32_t got = ReadInputFloats(out, want);
            if (got == 0)
                return;
            m_dynamicControl->ProcessInvertOnly(out, got);
            WidenChannels(got);
            if (!WriteFloats(got))
                return;
        } else {
            const uint32_t got = ReadInputInts(outInts, want);
            if (got == 0)
                return;
            m_dynamicControl->ProcessInvertOnly(outInts, got);
            WidenChannels(got);
            if (!WriteInts(got))
                return;
        }
        WaitWhilePaused();
    }

    // Fade-out: through the level chain again, from the input's position.
    m_dynamicControl->SetCurTimeSecond(m_input->GetCurTimeSecond());
    while (ShouldContinue())
        if (!LevelChainBlock(block))
            return;
}

bool CAudioFileConverterPcmOutput::LevelChainBlock(uint32_t block)
{
    const uint32_t got = ReadInputFloats(m_inputBuffer->GetBufferPointer(), block);
    if (got == 0)
        return false;
    m_dynamicControl->Process(m_inputBuffer->GetBufferPointer(), m_outputBuffer->GetBufferPointer(), got);
    WidenChannels(got);
    if (!WriteFloats(got))
        return false;
    WaitWhilePaused();
    return true;
}

void CAudioFileConverterPcmOutput::GetPeakLeveldB(float* levels, int& status)
{
    status = 0;
    if (levels == nullptr)
        return;
    if (m_input == nullptr || m_output == nullptr || m_dynamicControl == nullptr) {
        std::fill(levels, levels + m_numChannels, CDynamicControl::kNoPeakdB);
        return;
    }
    if (IsDirectProcessMode()) {
        std::fill(levels, levels + m_numChannels, 0.0f);
        return;
    }
    const uint16_t songChannels = std::min<uint16_t>(m_dynamicControl->GetNumChannels(), m_numChannels);
    for (uint16_t c = 0; c < songChannels; ++c)
        levels[c] = m_dynamicControl->GetPeakLeveldB(c);
    for (uint16_t c = songChannels; c < m_numChannels; ++c)
        levels[c] = songChannels > 0 ? levels[0] : CDynamicControl::kNoPeakdB;
    const float loudest = m_numChannels > 0 ? *std::max_element(levels, levels + m_numChannels) : -200.0f;
    if (loudest > 0.0f && !m_output->IsFloatingPoint())
        status = 2;
}
