#include "AudioFileConverterDsdOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ConverterChainTables.h"
#include "util/DsdUtil.h"
#include "util/PcmUtil.h"

namespace {

// Same DSD rate in and out: the chain does not depend on the quality.
bool IsQualityFreeChain(int32_t index) { return index == 24 || index == 28 || index == 32; }

// The modulator's delay line holds two bytes: a re-modulated block runs two bytes behind the
// bits it was made from.
constexpr uint32_t kModulatorLagBytes = 2;
// The silence pattern written after the switch into it: longer than the low-pass of a DSD
// decoder (ffmpeg's spans 48 bytes).
constexpr uint32_t kRestBytes = 128;

}  // namespace

CAudioFileConverterDsdOutput::CAudioFileConverterDsdOutput(int channels)
    : CAudioFileConverterBase(channels),
      m_dsdBuffer(std::make_unique<CSimpleBufferDsd>(kDsdBufferBytes, m_numChannels, false)),
      m_carryBuffer(std::make_unique<CSimpleBufferDsd>(2, m_numChannels, false)),
      m_offsetPointers(m_numChannels, nullptr),
      m_peaks(std::make_unique<std::atomic<float>[]>(m_numChannels))
{
    for (uint16_t c = 0; c < m_numChannels; ++c)
        m_peaks[c].store(CDynamicControl::kNoPeakdB);
}

CAudioFileConverterDsdOutput::~CAudioFileConverterDsdOutput() = default;

int32_t CAudioFileConverterDsdOutput::GetConvertModeIndex(uint32_t sourceRate, uint32_t destinationRate)
{
    return converter_chains::DsdChainIndex(sourceRate, destinationRate);
}

void CAudioFileConverterDsdOutput::DeleteChain()
{
    if (m_converter != nullptr)
        ClearJoined();
    m_converter.reset();
    m_chainIndex = -1;
}

void CAudioFileConverterDsdOutput::UpdateConverterQuality()
{
    if (IsQualityFreeChain(m_chainIndex) || m_converter == nullptr)
        return;
    DeleteChain();
    SetupConverter();
    if (m_converter != nullptr)
        m_blockSize = GetBufferInputSamples();
}

bool CAudioFileConverterDsdOutput::SetupConverter()
{
    if (m_input == nullptr || m_output == nullptr)
        return false;
    const int32_t index = GetConvertModeIndex(m_input->GetSampleRate(), m_output->GetSampleRate());
    const int channels = m_input->GetNumChannels();
    bool ok = true;
    if (m_converter != nullptr && index >= 0 && m_chainIndex == index && m_converter->GetNumChannels() == channels) {
        if (!IsJoinedToPrevious())
            m_converter->Reset();
    } else {
        DeleteChain();
        if (index >= 0 && index < converter_chains::kDsdChainCount)
            m_converter = converter_chains::CreateDsdOutputChain(index, channels, m_quality);
        ok = m_converter != nullptr;
        if (ok) {
            m_chainIndex = index;
            ++m_chainBuilds;
        }
    }
    // A held byte belongs to the stream it was held in: a song that starts a new stream
    // (another sink, a failed join) never receives it.
    if (!IsJoinedToPrevious())
        m_carryPending = false;
    return ok;
}

void CAudioFileConverterDsdOutput::SetupDynamicControl()
{
    m_dynamicControl->SetSampleRate(m_input->GetSampleRate());
    m_dynamicControl->SetTotalTimeSecond(m_input->GetTotalTimeSecond());
    if (!IsJoinedToPrevious())
        m_dynamicControl->Reset();
    PlanSongLength();
}

void CAudioFileConverterDsdOutput::PlanSongLength()
{
    if (!IsJoinedToPrevious()) {
        m_streamLength = 0;
        m_written = 0;
    }
    m_songStart = m_streamLength;
    m_inputIndex = 0;
    m_inTail = false;
    m_lengthBudget = m_signalEnd = m_fadeEnd = -1;
    m_fadeLength = 0;
    const uint64_t inRate = m_input->GetSampleRate(), outRate = m_output->GetSampleRate();
    const int64_t songSamples = m_input->GetNumSamples();
    if (inRate == 0 || outRate == 0 || songSamples <= 0)
        return;
    m_streamLength += uint64_t((unsigned __int128)uint64_t(songSamples) * outRate / inRate);
    if (IsMoreFilesFollow())
        return;
    // The stream ends with this song: its whole length in bytes, the ramp and the switch
    // inside it, and the song's signal faded out just before them.
    const uint64_t budget = m_streamLength / 8 * 8;
    const uint64_t tail = MuteTailSamples();
    if (budget < m_songStart + tail)
        return;
    m_lengthBudget = int64_t(budget);
    m_signalEnd = int64_t(budget - tail);
    m_fadeEnd = int64_t((unsigned __int128)uint64_t(m_signalEnd - int64_t(m_songStart)) * inRate / outRate);
    m_fadeLength = std::min<int64_t>(m_fadeEnd, int64_t(inRate * kEndFadeMilliseconds / 1000));
}

void CAudioFileConverterDsdOutput::ApplyEndFade(float* const* in, uint32_t got)
{
    const int64_t first = m_inputIndex;
    m_inputIndex += got;
    if (m_fadeEnd < 0 || IsDirectProcessMode())
        return;
    const int64_t fadeStart = m_fadeEnd - m_fadeLength;
    if (first + int64_t(got) <= fadeStart)
        return;
    const uint16_t channels = InputChannels();
    for (uint32_t i = uint32_t(std::max<int64_t>(0, fadeStart - first)); i < got; ++i) {
        const int64_t index = first + int64_t(i);
        // A raised cosine from full level to silence at the fade's end.
        float gain = 0.0f;
        if (index < m_fadeEnd)
            gain = float(0.5 - 0.5 * std::cos(M_PI * double(m_fadeEnd - index) / double(m_fadeLength)));
        for (uint16_t c = 0; c < channels; ++c)
            if (in[c] != nullptr)
                in[c][i] *= gain;
    }
}

uint32_t CAudioFileConverterDsdOutput::MuteBlock() const
{
    return std::min(m_inputBuffer->GetBufferLength(), kDsdBufferBytes * 8);
}

uint64_t CAudioFileConverterDsdOutput::MuteTailSamples() const
{
    return kSettleSamples + uint64_t(MuteBlock() / 8 + kRestBytes) * 8;
}

uint32_t CAudioFileConverterDsdOutput::GetBufferInputSamples()
{
    if (m_converter == nullptr)
        return 0;
    const unsigned L = m_converter->GetOversamplingRate(), M = m_converter->GetDecimationRate();
    const uint32_t byBuffer = L != 0 ? kDsdBufferBytes * 8 * M / L : 0;
    return std::min(byBuffer, m_inputBuffer->GetBufferLength()) / 4 * 4;
}

bool CAudioFileConverterDsdOutput::WriteToSink(uint8_t* const* buffers, uint32_t byteOffset, uint32_t samples)
{
    if (samples == 0)
        return true;
    if (IsLengthBounded()) {
        // The signal stops where the end's ramp begins, and the ramp where the stream's
        // length ends.
        const int64_t limit = m_inTail ? m_lengthBudget : m_signalEnd;
        const int64_t room = std::max<int64_t>(0, limit - int64_t(m_written));
        if (room == 0)
            return true;
        samples = uint32_t(std::min<int64_t>(samples, room));
    }
    const uint16_t channels = m_output->GetNumChannels();
    for (uint16_t c = 0; c < channels; ++c)
        m_offsetPointers[c] = buffers[c] != nullptr ? buffers[c] + byteOffset : nullptr;
    const uint32_t taken = m_output->WriteAudioData(m_offsetPointers.data(), samples);
    m_written += taken;
    if (taken < samples) {
        NoteWriteError();
        return false;
    }
    return true;
}

uint32_t CAudioFileConverterDsdOutput::WriteAudioData(uint8_t* const* buffers, uint32_t samples, uint16_t inputChannels)
{
    if (samples < 8 || buffers == nullptr || m_output == nullptr)
        return 0;
    uint32_t bytes = samples / 8;
    const uint16_t sinkChannels = m_output->GetNumChannels();
    for (uint16_t c = inputChannels; c < sinkChannels; ++c)
        if (buffers[c] != nullptr && buffers[0] != nullptr)
            std::memcpy(buffers[c], buffers[0], bytes);

    uint8_t* const* carry = m_carryBuffer->GetBufferPointer();
    uint32_t written = 0, offset = 0;
    if (m_carryPending) {
        // The held byte and the block's first byte go together: an even write.
        for (uint16_t c = 0; c < sinkChannels; ++c)
            carry[c][1] = buffers[c] != nullptr ? buffers[c][0] : CDsdUtil::kSilence96;
        m_carryPending = false;
        if (!WriteToSink(carry, 0, 16))
            return 0;
        written = 16;
        offset = 1;
        --bytes;
    }
    if (bytes % 2 == 1 && IsMoreFilesFollow()) {
        --bytes;
        for (uint16_t c = 0; c < sinkChannels; ++c)
            carry[c][0] = buffers[c] != nullptr ? buffers[c][offset + bytes] : CDsdUtil::kSilence96;
        m_carryPending = true;
    }
    if (!WriteToSink(buffers, offset, bytes * 8))
        return written;
    return written + bytes * 8 + (m_carryPending ? 8 : 0);
}

void CAudioFileConverterDsdOutput::CollectPeaks()
{
    auto* chain = Chain();
    const uint16_t channels = std::min<uint16_t>(InputChannels(), m_numChannels);
    for (uint16_t c = 0; c < channels; ++c) {
        const float peak = chain->GetPeakLeveldB(c);
        float seen = m_peaks[c].load();
        while (peak > seen && !m_peaks[c].compare_exchange_weak(seen, peak)) {
        }
    }
    if (chain->IsClipped())
        m_clipped.store(true);
}

void CAudioFileConverterDsdOutput::GetPeakLeveldB(float* levels, int& status)
{
    status = 0;
    if (levels == nullptr)
        return;
    if (m_converter == nullptr || m_input == nullptr) {
        std::fill(levels, levels + m_numChannels, CDynamicControl::kNoPeakdB);
        return;
    }
    if (IsDirectProcessMode()) {
        std::fill(levels, levels + m_numChannels, 0.0f);
        return;
    }
    const uint16_t songChannels = std::min<uint16_t>(m_input->GetNumChannels(), m_numChannels);
    for (uint16_t c = 0; c < songChannels; ++c)
        levels[c] = m_peaks[c].exchange(CDynamicControl::kNoPeakdB);
    for (uint16_t c = songChannels; c < m_numChannels; ++c)
        levels[c] = songChannels > 0 ? levels[0] : CDynamicControl::kNoPeakdB;
    if (m_clipped.exchange(false))
        status = 2;
}

void CAudioFileConverterDsdOutput::PreProcess()
{
    // A new stream modulates as a fresh converter would: the end of the previous stream
    // switched the modulator's dither off.
    Chain()->EnableSdmDither(true);
    const uint32_t n = ChainDelay(false);
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    const uint16_t channels = InputChannels();
    uint32_t done = 0;
    while (done < n && !IsCancelRequested()) {
        const uint32_t got = ReadInputFloats(in, std::min(n - done, m_blockSize));
        if (got == 0)
            break;
        // The delay line fills with the song's start rising from silence; the bits of the
        // start-up are dropped.
        CPcmUtil::FadeIn(in, in, got, channels, n, done, 0);
        ApplyEndFade(in, got);
        done += got;
        m_dynamicControl->Process(in, got);
        Chain()->Process(in, out, got);
        WaitWhilePaused();
    }
    // The filters keep the primed history; the modulator starts from rest.
    Chain()->ResetSdm();
    AlignStart();
    CollectPeaks();
}

void CAudioFileConverterDsdOutput::AlignStart()
{
    // The bit that carries input sample 0 lies at the chain's delay (in DSD samples, nothing
    // rounded) in the modulator's stream, of which the loop has taken its count so far. The
    // bits up to it are dropped: whole bytes from the first blocks, the rest by starting the
    // loop that many samples late, so that output bit 0 carries input sample 0 to the nearest
    // bit.
    auto* chain = Chain();
    const double lead = chain->GetDelayOffsetOutputSamples() - double(chain->GetSdmLoopInputSamples());
    const int64_t bits = lead > 0.0 ? std::llround(lead) : 0;
    m_pendingDropBytes = uint32_t((bits + 7) / 8);
    chain->HoldSdmSilence(int(8 * int64_t(m_pendingDropBytes) - bits));
}

uint32_t CAudioFileConverterDsdOutput::DropStartUp(uint8_t* const* out, uint32_t samples)
{
    const uint32_t drop = std::min(samples / 8, m_pendingDropBytes);
    if (drop == 0)
        return samples;
    for (uint16_t c = 0; c < InputChannels(); ++c)
        if (out[c] != nullptr)
            std::memmove(out[c], out[c] + drop, samples / 8 - drop);
    m_pendingDropBytes -= drop;
    return samples - 8 * drop;
}

uint32_t CAudioFileConverterDsdOutput::MainProcessSingleLoop()
{
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    const uint32_t got = ReadInputFloats(in, m_blockSize);
    if (got == 0)
        return 0;
    ApplyEndFade(in, got);
    m_dynamicControl->Process(in, got);
    const uint32_t k = DropStartUp(out, Chain()->Process(in, out, got));
    CollectPeaks();
    WriteAudioData(out, k, InputChannels());
    // A block still inside the chain's delay writes nothing; the loop goes on unless the sink
    // refused the block.
    return HasWriteError() ? 0 : got;
}

void CAudioFileConverterDsdOutput::PostProcess()
{
    const uint32_t n = ChainDelay(true);
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    m_inputBuffer->Reset();
    uint32_t done = 0;
    // The tail runs after a read error too, so that a damaged song still ends without a click.
    // The whole song and tail run through the chain even where the length leaves nothing of
    // them to write: the ramp then starts from the same state however the song was cut into
    // blocks or joined.
    while (done < n && CanWrite()) {
        const uint32_t chunk = std::min(n - done, m_blockSize);
        done += chunk;
        const uint32_t k = DropStartUp(out, Chain()->Process(in, out, chunk));
        WriteAudioData(out, k, InputChannels());
        WaitWhilePaused();
    }
    CollectPeaks();
    if (CanWrite())
        SwitchToDsdMute();
}

void CAudioFileConverterDsdOutput::FirstIntegrators(double* values) const
{
    for (uint16_t c = 0; c < InputChannels(); ++c) {
        double v = Chain()->GetSdmDelayValue(0, c);
        if (v < -1.0)
            v += 2.0;
        else if (v > 1.0)
            v -= 2.0;
        values[c] = v;
    }
}

bool CAudioFileConverterDsdOutput::SwitchToDsdMute()
{
    auto* chain = Chain();
    chain->EnableSdmDither(false);
    m_inTail = true;
    const uint32_t block = MuteBlock();
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    const uint16_t channels = InputChannels();
    std::vector<double> integrators(channels);
    std::vector<float> values(m_numChannels, 0.0f);
    uint32_t pos = 0;
    do {
        WaitWhilePaused();
        if (!CanWrite())
            return false;
        // A constant input that takes the first integrator to zero over what is left.
        const uint32_t rem = kSettleSamples - pos;
        FirstIntegrators(integrators.data());
        for (uint16_t c = 0; c < channels; ++c)
            values[c] = float(-(integrators[c] / double(rem)));
        m_inputBuffer->FillValue(values.data());
        const uint32_t m = std::min(rem, block);
        const uint32_t k = chain->ProcessSdm(in, out, m);
        WriteAudioData(out, k, channels);
        pos += m;
    } while (pos < kSettleSamples);

    if (!CanWrite())
        return false;
    // From rest into the silence pattern where the two agree longest.
    m_inputBuffer->Reset();
    const uint32_t k = chain->ProcessSdm(in, out, block);
    const uint32_t signalBytes = CDsdUtil::SwitchToSilentPattern(out, out, k / 8, channels, 0, 0, false);
    // A few bytes of pure pattern after the last channel's switch, so that every channel ends
    // at rest: a decoder's filter reaching over the end then sees silence only.
    const uint32_t endBytes = signalBytes + kRestBytes;
    if (endBytes > k / 8)
        CDsdUtil::FillSilence(out, endBytes - k / 8, channels, k / 8, false);
    WriteAudioData(out, endBytes * 8, channels);
    // The rest of the stream's length in the pattern: the switch may come early in its block,
    // and a song may have been read shorter than its stated length.
    while (IsLengthBounded() && CanWrite() && int64_t(m_written) + 8 <= m_lengthBudget) {
        const uint32_t bytes =
            uint32_t(std::min<int64_t>((m_lengthBudget - int64_t(m_written)) / 8, kDsdBufferBytes));
        CDsdUtil::FillSilence(out, bytes, channels, 0, false);
        WriteAudioData(out, bytes * 8, channels);
    }
    CollectPeaks();
    return CanWrite();
}

void CAudioFileConverterDsdOutput::DirectProcess()
{
    m_input->SetCurTimeSecond(0.0);
    NotePosition();
    const uint32_t block = m_blockSize;
    if (m_dynamicControl->GetFadeInTimeSecond() > 0.0) {
        if (!DsdDomainFadeIn())
            return;
        if (!SwitchToDirect()) {
            // The song ended (or could not be read further) while the re-modulated stream was
            // settling: it ends at rest rather than in the middle of the signal.
            if (CanWrite() && !IsMoreFilesFollow())
                SwitchToDsdMute();
            return;
        }
    }
    if (m_dynamicControl->GetFadeOutTimeSecond() > 0.0) {
        const int64_t fadeStart = m_dynamicControl->GetFadeOutStartSample();
        // The copy stops a whole block before the fade, so that the block the switch
        // re-modulates without the level chain lies entirely before it.
        while (m_input->GetCurSamplePosition() + 2 * int64_t(block) < fadeStart) {
            WaitWhilePaused();
            if (!ShouldContinue())
                return;
            const int64_t room = fadeStart - int64_t(block) - m_input->GetCurSamplePosition();
            if (CopyDsdFile(uint32_t(std::min<int64_t>(room, kDsdBufferBytes * 8))) == 0)
                break;
        }
        if (CanWrite() && SwitchToReSdm() && DsdDomainFadeOut())
            SwitchToDsdMute();
        return;
    }
    // Without fade-out the copy ends with the song's last byte: no silence tail.
    while (ShouldContinue() && CopyDsdFile() > 0)
        WaitWhilePaused();
}

uint32_t CAudioFileConverterDsdOutput::CopyDsdFile(uint32_t limit)
{
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    const uint32_t want = std::min(limit, kDsdBufferBytes * 8) / 8 * 8;
    const uint32_t got = want > 0 ? ReadInputBytes(out, want) / 8 * 8 : 0;
    if (got == 0)
        return 0;
    m_dynamicControl->ProcessInvertOnly(out, got);
    return WriteAudioData(out, got, InputChannels());
}

bool CAudioFileConverterDsdOutput::DsdDomainFadeIn()
{
    m_dynamicControl->SetCurTimeSecond(m_input->GetCurTimeSecond());
    Chain()->EnableSdmDither(true);
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    while (m_input->GetCurTimeSecond() < m_dynamicControl->GetFadeInTimeSecond()) {
        WaitWhilePaused();
        if (!CanWrite())
            return false;
        const uint32_t got = ReadInputFloats(in, m_blockSize);
        if (got == 0)
            return true;
        m_dynamicControl->Process(in, in, got);
        const uint32_t k = Chain()->ProcessSdm(in, out, got);
        WriteAudioData(out, k, InputChannels());
    }
    CollectPeaks();
    return true;
}

bool CAudioFileConverterDsdOutput::DsdDomainFadeOut()
{
    m_dynamicControl->SetCurTimeSecond(m_input->GetCurTimeSecond());
    Chain()->EnableSdmDither(true);
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    for (;;) {
        WaitWhilePaused();
        if (!CanWrite())
            return false;
        const uint32_t got = ReadInputFloats(in, m_blockSize);
        if (got == 0)
            return true;
        m_dynamicControl->Process(in, in, got);
        const uint32_t k = Chain()->ProcessSdm(in, out, got);
        WriteAudioData(out, k, InputChannels());
    }
}

uint32_t CAudioFileConverterDsdOutput::ReModulateBlock(CSimpleBufferDsd& a, CSimpleBufferDsd& b, uint32_t block,
                                                       uint32_t& got)
{
    float* const* in = m_inputBuffer->GetBufferPointer();
    got = ReadInputBytes(a.GetBufferPointer(), block) / 8 * 8;
    if (got == 0)
        return 0;
    m_dynamicControl->ProcessInvertOnly(a.GetBufferPointer(), got);
    CDsdUtil::ByteToFloatSamples(a.GetBufferPointer(), in, got / 8, InputChannels(), 0);
    return Chain()->ProcessSdm(in, b.GetBufferPointer(), got);
}

bool CAudioFileConverterDsdOutput::SwitchToDirect()
{
    auto* chain = Chain();
    chain->EnableSdmDither(false);
    const uint16_t channels = InputChannels();
    float* const* in = m_inputBuffer->GetBufferPointer();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    const uint32_t block = m_blockSize;

    // Settling: the source bits with a small constant that takes the first integrator to rest.
    std::vector<double> integrators(channels);
    std::vector<float> offsets(channels);
    FirstIntegrators(integrators.data());
    for (uint16_t c = 0; c < channels; ++c)
        offsets[c] = float(integrators[c] * (-1.0 / double(kSettleSamples)));
    uint32_t pos = 0;
    do {
        WaitWhilePaused();
        if (!CanWrite())
            return false;
        const uint32_t got = ReadInputFloats(in, std::min(kSettleSamples - pos, block));
        if (got == 0)
            return false;
        m_dynamicControl->ProcessInvertOnly(in, got);
        CPcmUtil::AddValue(offsets.data(), in, got, channels, 0);
        const uint32_t k = chain->ProcessSdm(in, out, got);
        WriteAudioData(out, k, channels);
        pos += got;
        WaitWhilePaused();
    } while (pos < kSettleSamples);
    if (!CanWrite())
        return false;

    // One block both ways: the re-modulated stream B runs two bytes behind the source A; the
    // output passes from B to A where they agree longest and then carries A's bytes.
    m_inputBuffer->Reset();
    CSimpleBufferDsd a(block / 8, m_numChannels, false), b(block / 8, m_numChannels, false);
    uint32_t got = 0;
    const uint32_t m = ReModulateBlock(a, b, block, got);
    if (got == 0)
        return false;
    if (m < 8 * (kModulatorLagBytes + 1)) {
        // Too short to switch in: the song ends within the re-modulated stream.
        WriteAudioData(b.GetBufferPointer(), m, channels);
        return false;
    }
    uint8_t* const* pa = a.GetBufferPointer();
    uint8_t* const* pb = b.GetBufferPointer();
    WriteAudioData(pb, 8 * kModulatorLagBytes, channels);
    if (!CanWrite())
        return false;
    const uint32_t j = (m - 8 * kModulatorLagBytes) / 8;
    CDsdUtil::SwitchAtLongestMatch(pb, pa, out, j, channels, kModulatorLagBytes, 0, 0);
    CDsdUtil::Copy(pa, out, kModulatorLagBytes, channels, j, j);
    WriteAudioData(out, j * 8 + 8 * kModulatorLagBytes, channels);
    return !IsCancelRequested();
}

bool CAudioFileConverterDsdOutput::SwitchToReSdm()
{
    auto* chain = Chain();
    chain->ResetSdm();
    chain->EnableSdmDither(false);
    const uint16_t channels = InputChannels();
    uint8_t* const* out = m_dsdBuffer->GetBufferPointer();
    const uint32_t block = m_blockSize;
    CSimpleBufferDsd a(block / 8, m_numChannels, false), b(block / 8, m_numChannels, false);
    uint32_t got = 0;
    const uint32_t m = ReModulateBlock(a, b, block, got);
    if (got == 0)
        return true;  // the song ended before its fade-out
    if (m < 8 * (kModulatorLagBytes + 1)) {
        // Too short to switch in: the source bits as they are.
        WriteAudioData(a.GetBufferPointer(), got, channels);
        return !IsCancelRequested();
    }
    const uint32_t j = (m - 8 * kModulatorLagBytes) / 8;
    CDsdUtil::SwitchAtLongestMatch(a.GetBufferPointer(), b.GetBufferPointer(), out, j, channels, 0,
                                   kModulatorLagBytes, 0);
    WriteAudioData(out, j * 8, channels);
    return !IsCancelRequested();
}
