#include "AudioFileConverterPcmOutput.h"

#include <algorithm>
#include <cmath>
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
bool IsPcmQualityFreeChain(int32_t index)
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
    if (IsPcmQualityFreeChain(m_chainIndex) || m_converter == nullptr)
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
    // The outputs that lie before input sample 0: the chain's exact delay in output samples
    // rounded to the nearest sample (each stage's share is counted whole, none rounded
    // down). Where no output lies exactly on input sample 0, the one nearest to it becomes
    // output sample 0.
    const double delay = m_converter->GetDelayOffsetOutputSamples();
    m_pendingDrop = delay > 0.0 ? uint64_t(std::llround(delay)) : 0;
    m_inputFrames = 0;
    m_outputFrames = 0;
    uint32_t done = 0;
    while (done < n && !IsCancelRequested()) {
        const uint32_t got = ReadInputFloats(in, std::min(n - done, m_blockSize));
        if (got == 0)
            break;
        // The delay line fills with the song's start rising from silence; the chain's
        // start-up output is dropped, so output sample 0 lines up with input sample 0.
        CPcmUtil::FadeIn(in, in, got, channels, n, done, 0);
        done += got;
        if (!ConvertAndWrite(in, out, got))
            return;
        WaitWhilePaused();
    }
}

uint32_t CAudioFileConverterPcmOutput::DropStartUp(float* const* out, uint32_t count)
{
    // The start-up outputs not dropped yet (the priming is counted in whole input samples,
    // and in whole bytes of a DSD input, so it may end short of the delay).
    const uint32_t drop = uint32_t(std::min<uint64_t>(count, m_pendingDrop));
    if (drop == 0)
        return count;
    for (uint16_t c = 0; c < m_input->GetNumChannels(); ++c)
        std::copy(out[c] + drop, out[c] + count, out[c]);
    m_pendingDrop -= drop;
    return count - drop;
}

bool CAudioFileConverterPcmOutput::ConvertAndWrite(float* const* in, float* const* out, uint32_t count)
{
    m_inputFrames += count;
    const uint32_t k = DropStartUp(out, Chain()->Process(in, out, count));
    if (k == 0)
        return true;  // a short block still inside the chain's delay
    m_dynamicControl->Process(out, k);
    WidenChannels(k);
    if (!WriteFloats(k))
        return false;
    m_outputFrames += k;
    return true;
}

uint32_t CAudioFileConverterPcmOutput::MainProcessSingleLoop()
{
    float* const* in = m_inputBuffer->GetBufferPointer();
    float* const* out = m_outputBuffer->GetBufferPointer();
    const uint32_t got = ReadInputFloats(in, m_blockSize);
    if (got == 0)
        return 0;
    return ConvertAndWrite(in, out, got) ? got : 0;
}

void CAudioFileConverterPcmOutput::PostProcess()
{
    // The output holds as many samples as the input at the output rate: the tail held in the
    // chain is flushed with silence (at least the chain's delay, in whole bytes of a DSD
    // input) and cut there.
    const uint64_t L = m_converter->GetOversamplingRate(), M = m_converter->GetDecimationRate();
    if (L == 0 || M == 0)
        return;
    const uint64_t target = (2 * m_inputFrames * L + M) / (2 * M);
    const uint64_t remaining = target > m_outputFrames ? target - m_outputFrames : 0;
    const double delay = m_converter->GetDelayOffsetOutputSamples();
    uint64_t tail = uint64_t(std::ceil(std::max(0.0, delay) * double(M) / double(L)));
    if (IsDsdInput())
        tail = (tail + 7) / 8 * 8;
    const uint32_t n = uint32_t(std::min<uint64_t>(std::max<uint64_t>(tail, ChainDelay(true)), UINT32_MAX));
    // Where the chain's last outputs need a little more input than its delay, a few short
    // blocks follow.
    const uint32_t extra = uint32_t(std::min<uint64_t>((M + L - 1) / L + 1, m_blockSize));
    const uint32_t limit = n + 4 * extra;
    float* const* in = m_inputBuffer->GetBufferPointer();
    float* const* out = m_outputBuffer->GetBufferPointer();
    const uint16_t channels = m_input->GetNumChannels();
    uint32_t done = 0;
    uint64_t written = 0;
    while (done < limit && written < remaining && !IsCancelRequested() && !HasWriteError()) {
        const uint32_t chunk = done < n ? std::min(n - done, m_blockSize) : extra;
        m_inputBuffer->Reset();
        const uint32_t k = uint32_t(std::min<uint64_t>(DropStartUp(out, Chain()->Process(in, out, chunk)),
                                                       remaining - written));
        m_dynamicControl->Process(out, k);
        // The tail held in the chain fades to silence over what is left of the output.
        CPcmUtil::FadeOut(out, out, k, channels, remaining, int64_t(written), 0);
        WidenChannels(k);
        if (!WriteFloats(k))
            break;
        written += k;
        done += chunk;
        WaitWhilePaused();
    }
    m_outputFrames += written;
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
