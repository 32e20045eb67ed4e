#include "AudioFilePlayerBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "file/AudioPlayerInput.h"

CAudioFilePlayerBase::CAudioFilePlayerBase(uint16_t numChannels) : m_numChannels(std::min<uint16_t>(numChannels, 2))
{
}

// The concrete player stops its thread in its own destructor, before its members go away.
CAudioFilePlayerBase::~CAudioFilePlayerBase() = default;

int CAudioFilePlayerBase::StartThread(int priority)
{
    SetBuffering(true);
    return CThread::StartThread(priority);
}

bool CAudioFilePlayerBase::StopReaderThread()
{
    if (StopThread(m_stopTimeoutMs))
        return true;
    std::fprintf(stderr, "player: the reader thread did not end within %d ms\n", m_stopTimeoutMs);
    return false;
}

void CAudioFilePlayerBase::RestartReaderThread()
{
    if (GetPlayerInput() != nullptr)
        StartThread(GetThreadPriority());
}

bool CAudioFilePlayerBase::SetPlayerInput(CAudioPlayerInput* input)
{
    if (!EjectInputFile() || input == nullptr)
        return false;
    const uint32_t rate = input->GetSampleRate();
    if (rate < kMinInputRate || rate > kMaxInputRate)
        return false;
    m_input.store(input, std::memory_order_release);
    input->GiveInternalProcessPriority();
    m_inputRate.store(rate, std::memory_order_relaxed);
    SetupConverter(GetHighQualityMode());
    if (m_dynamicControl)
        m_dynamicControl->SetTotalTimeSecond(input->GetTotalTimeSecond());
    SetCurTimeSecond(0.0);
    RestartReaderThread();
    return true;
}

bool CAudioFilePlayerBase::EjectInputFile()
{
    if (m_dynamicControl)
        m_dynamicControl->SetReplayGain(0.0f);
    if (GetPlayerInput() == nullptr)
        return true;
    SetState(kStateStopped);
    if (!StopReaderThread())
        return false;
    m_input.store(nullptr, std::memory_order_release);
    m_requests.store(0, std::memory_order_relaxed);
    m_marker.DeleteAll();
    return true;
}

float CAudioFilePlayerBase::SetOutputSampleRate(float rate)
{
    const float previous = GetOutputSampleRate();
    if (rate == previous || !(rate >= 1.0f) || !std::isfinite(rate))
        return previous;
    SetState(kStateStopped);
    if (!StopReaderThread())
        return previous;
    m_outputRate.store(rate, std::memory_order_relaxed);
    if (m_dynamicControl)
        m_dynamicControl->SetSampleRate(uint32_t(rate));
    SetupConverter(GetHighQualityMode());
    CAudioPlayerInput* input = GetPlayerInput();
    if (input != nullptr && input->NeedsReloadWhenAudioDeviceSampleRateChanged())
        input->Reload();
    SetCurTimeSecond(0.0);
    RestartReaderThread();
    return rate;
}

void CAudioFilePlayerBase::SetHighQualityMode(bool highQuality)
{
    m_highQuality.store(highQuality, std::memory_order_relaxed);
    SetState(kStateStopped);
    if (!StopReaderThread())
        return;
    SetupConverter(highQuality);
    RestartReaderThread();
}

// Transport (control thread).

void CAudioFilePlayerBase::Play()
{
    if (GetPlayerInput() == nullptr)
        return;
    const int32_t state = GetState();
    if (state == kStateFastForward || state == kStateRewind) {
        // Play is in force before the relocation, so that the reader refills the ring from
        // there without another skip.
        const double position = GetCurTimeSecond();
        SetState(kStatePlaying);
        SetCurTimeSecond(position);
        return;
    }
    SetState(kStatePlaying);
}

void CAudioFilePlayerBase::Pause()
{
    if (GetState() == kStateStopped)
        return;
    SetState(kStateStopped);
    SetCurTimeSecond(GetCurTimeSecond());
}

void CAudioFilePlayerBase::Stop()
{
    SetState(kStateStopped);
    if (GetCurTimeSecond() > 0.0)
        SetCurTimeSecond(0.0);
    if (m_dynamicControl)
        m_dynamicControl->ResetPeakLeveldB();
}

void CAudioFilePlayerBase::FastForward()
{
    if (GetPlayerInput() == nullptr || GetState() == kStateFastForward)
        return;
    const double position = GetCurTimeSecond();
    // The search is in force before the relocation empties the ring: the reader refills it
    // skipping from its first block on and never reads ahead at normal speed (a whole ring of
    // normal play would be heard first). What the audio thread plays until the relocation
    // counts from a fresh skip count, and the relocation restarts the count and the position.
    ResetSkipCounter();
    SetState(kStateFastForward);
    SetCurTimeSecond(position > 0.0 ? position + 2.0 : 0.0);
}

void CAudioFilePlayerBase::Rewind()
{
    if (GetPlayerInput() == nullptr || GetState() == kStateRewind)
        return;
    const double target = std::max(GetCurTimeSecond() - 3.0, 0.0);
    // In force before the relocation, as for fast forward.
    ResetSkipCounter();
    SetState(kStateRewind);
    SetCurTimeSecond(target);
}

void CAudioFilePlayerBase::PlayFrom()
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr || GetState() != kStateStopped)
        return;
    const double position = GetCurTimeSecond();
    m_previewOrigin.store(position, std::memory_order_relaxed);
    const double length = std::clamp(input->GetTotalTimeSecond() - position, 0.0, kPreviewSeconds);
    m_previewFramesLeft.store(uint32_t(double(GetOutputSampleRate()) * length), std::memory_order_relaxed);
    SetState(kStatePlayingFrom);
}

void CAudioFilePlayerBase::PlayTo()
{
    if (GetPlayerInput() == nullptr || GetState() != kStateStopped)
        return;
    const double target = GetCurTimeSecond();
    const double reached = SetCurTimeSecond(std::max(target - kPreviewSeconds, 0.0));
    const double length = target - reached;
    m_previewFramesLeft.store(length > 0.0 ? uint32_t(length * double(GetOutputSampleRate())) : 0u,
                              std::memory_order_relaxed);
    SetState(kStatePlayingTo);
}

double CAudioFilePlayerBase::SetCurTimeSecond(double)
{
    m_markerJumpTime.store(-1.0, std::memory_order_relaxed);
    return GetCurTimeSecond();
}

double CAudioFilePlayerBase::SetCurPositionPercent(double percent)
{
    const CAudioPlayerInput* input = GetPlayerInput();
    const double total = input != nullptr ? input->GetTotalTimeSecond() : 0.0;
    if (std::isfinite(percent))
        SetCurTimeSecond(percent * 0.01 * total);
    return GetCurPositionPercent();
}

void CAudioFilePlayerBase::SetContinuousPlayback(bool continuous)
{
    m_continuousPlayback.store(continuous, std::memory_order_relaxed);
}

bool CAudioFilePlayerBase::GetContinuousPlayback() const
{
    return m_continuousPlayback.load(std::memory_order_relaxed);
}

void CAudioFilePlayerBase::SetReplayGain(float gaindB)
{
    if (m_dynamicControl)
        m_dynamicControl->SetReplayGain(gaindB);
}

void CAudioFilePlayerBase::SetMasterVolume(float volumedB)
{
    if (m_dynamicControl)
        m_dynamicControl->SetMasterVolume(volumedB);
}

float CAudioFilePlayerBase::GetMasterVolume() const
{
    return m_dynamicControl ? m_dynamicControl->GetMasterVolume() : 0.0f;
}

// Queries.

CDynamicControlParams* CAudioFilePlayerBase::GetDynamicControlParamsPtr()
{
    return m_dynamicControl.get();
}

double CAudioFilePlayerBase::GetCurTimeSecond() const
{
    const CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return 0.0;
    const double position = m_seekOrigin.load(std::memory_order_acquire) +
                            double(m_framesPlayed.load(std::memory_order_acquire)) / double(GetOutputSampleRate());
    if (!(position > 0.0))
        return 0.0;
    return std::min(position, input->GetTotalTimeSecond());
}

double CAudioFilePlayerBase::GetCurPositionPercent() const
{
    const CAudioPlayerInput* input = GetPlayerInput();
    const double total = input != nullptr ? input->GetTotalTimeSecond() : 0.0;
    if (!(total > 0.0))
        return 0.0;
    return std::clamp(GetCurTimeSecond() * 100.0 / total, 0.0, 100.0);
}

void CAudioFilePlayerBase::GetPeakLeveldB(float* levels)
{
    if (levels == nullptr)
        return;
    for (int c = 0; c < m_numChannels; ++c)
        levels[c] = m_dynamicControl ? m_dynamicControl->GetPeakLeveldB(c) : CDynamicControl::kNoPeakdB;
}

bool CAudioFilePlayerBase::IsBusy()
{
    return GetPlayerInput() != nullptr && IsPlaying() && GetBufferFilledPercent() < 50.0;
}

bool CAudioFilePlayerBase::WantsNextSong()
{
    return GetContinuousPlayback() && ReachedEndOfAudioFile();
}

bool CAudioFilePlayerBase::WantsPreviousSong()
{
    return GetContinuousPlayback() && GetState() == kStateRewind && GetPlayerInput() != nullptr &&
           GetCurTimeSecond() <= 1.0;
}

// Markers (control thread).

bool CAudioFilePlayerBase::JumpToMarker(int index)
{
    if (GetPlayerInput() == nullptr)
        return false;
    if (index < 0) {
        SetCurTimeSecond(0.0);
        m_markerJumpTime.store(0.0, std::memory_order_relaxed);
        return true;
    }
    if (index >= m_marker.GetNumMarkers())
        return false;
    const double time = m_marker.GetMarkerTimeSecond(index);
    SetCurTimeSecond(time);
    m_markerJumpTime.store(time, std::memory_order_relaxed);
    return true;
}

bool CAudioFilePlayerBase::JumpToNextMarker()
{
    return JumpToMarker(GetCurrentMarkerIndex() + 1);
}

bool CAudioFilePlayerBase::JumpToPreviousMarker()
{
    if (GetPlayerInput() == nullptr)
        return false;
    int index = GetCurrentMarkerIndex();
    const double position = GetCurTimeSecond();
    if (GetState() != kStateStopped) {
        // While playing, a marker within the last second counts as the one just passed.
        while (index >= 0 && m_marker.GetMarkerTimeSecond(index) >= position - 1.0)
            --index;
    } else if (position - 0.0005 <= m_marker.GetMarkerTimeSecond(index)) {
        --index;
    }
    return JumpToMarker(index);
}

int CAudioFilePlayerBase::GetCurrentMarkerIndex()
{
    const double jumpTime = m_markerJumpTime.load(std::memory_order_relaxed);
    if (jumpTime < 0.0)
        return CAudioFileTransport::GetCurrentMarkerIndex();
    if (m_marker.GetNumMarkers() == 0)
        return 0;
    // Right after a jump the index stays on the target, even if the position reads earlier.
    const double time = GetState() != kStateStopped ? std::max(GetCurTimeSecond(), jumpTime) : jumpTime;
    return m_marker.TimeToMarkerIndex(time);
}

// Position bookkeeping.

void CAudioFilePlayerBase::RestartPlayCount(double originSeconds)
{
    m_framesPlayed.store(0, std::memory_order_release);
    m_seekOrigin.store(originSeconds, std::memory_order_release);
    ResetSkipCounter();
}

void CAudioFilePlayerBase::AddFramesPlayed(uint32_t frames)
{
    m_framesPlayed.fetch_add(frames, std::memory_order_acq_rel);
    const uint32_t counted = m_skipCounter.fetch_add(frames, std::memory_order_relaxed) + frames;
    const int32_t state = GetState();
    if (state != kStateFastForward && state != kStateRewind)
        return;
    // The skip is counted here, where the concrete player keeps relocations out, so that a
    // jump never lands on the position of a relocation made meanwhile, nor the level chain's
    // time on the time a relocation gives it.
    const double rate = double(GetOutputSampleRate());
    const auto heard = uint32_t(int32_t(kSkipHeardSeconds * rate));
    if (counted > heard) {
        m_skipCounter.fetch_sub(heard, std::memory_order_relaxed);
        const auto jump = int64_t(uint32_t(kSkipJumpSeconds * rate));
        m_framesPlayed.fetch_add(state == kStateFastForward ? jump : -jump, std::memory_order_acq_rel);
    }
    // The level chain follows the jumps (its fades go by the song's time) from the next block.
    if (m_dynamicControl)
        m_dynamicControl->SetCurTimeSecond(GetCurTimeSecond());
}

// Audio thread.

uint32_t CAudioFilePlayerBase::Process(const float* const*, float* const* output, uint32_t frames)
{
    if (!IsThreadRunning() || IsBuffering()) {
        FillSilence(output, frames, 0);
        return 0;
    }
    return ProcessState(output, frames);
}

uint32_t CAudioFilePlayerBase::ProcessState(float* const* output, uint32_t frames)
{
    const int32_t state = GetState();
    switch (state) {
    case kStatePlaying:
    case kStateFastForward:  // skip search: AddFramesPlayed makes the jumps
    case kStateRewind:
        return ProcessPlay(output, frames);
    case kStatePlayingFrom:
        return ProcessPlayFrom(output, frames);
    case kStatePlayingTo:
        return ProcessPlayTo(output, frames);
    default:
        return ProcessOtherState(state, output, frames);
    }
}

uint32_t CAudioFilePlayerBase::ProcessOtherState(int32_t, float* const* output, uint32_t frames)
{
    FillSilence(output, frames, 0);
    return 0;
}

uint32_t CAudioFilePlayerBase::ProcessPlayFrom(float* const* output, uint32_t frames)
{
    return PreviewStep(output, frames, true);
}

uint32_t CAudioFilePlayerBase::ProcessPlayTo(float* const* output, uint32_t frames)
{
    return PreviewStep(output, frames, false);
}

uint32_t CAudioFilePlayerBase::PreviewStep(float* const* output, uint32_t frames, bool playFrom)
{
    const uint32_t left = m_previewFramesLeft.load(std::memory_order_relaxed);
    if (left > frames) {
        const uint32_t played = ProcessPlay(output, frames);
        m_previewFramesLeft.store(left - frames, std::memory_order_relaxed);
        return played;
    }
    // Only what the preview has left is played and counted, inside the part of the block that
    // relocations keep out of: taking a silenced tail off the count afterwards could take it
    // off the fresh count of a seek made in between. The tail is silence.
    const uint32_t played = ProcessPlay(output, left);
    FillSilence(output, frames - played, played);
    m_previewFramesLeft.store(0, std::memory_order_relaxed);
    const int32_t previewState = playFrom ? kStatePlayingFrom : kStatePlayingTo;
    if (ChangeState(previewState, kStateStopped)) {
        // A play-from preview goes back to where it started; a play-to preview pauses where it
        // led to (a pause seeks to the position).
        m_requestedSeek.store(playFrom ? m_previewOrigin.load(std::memory_order_relaxed) : GetCurTimeSecond(),
                              std::memory_order_relaxed);
        m_requests.fetch_or(kRequestSeek | kRequestNotifyStopped, std::memory_order_release);
    }
    return played;
}

bool CAudioFilePlayerBase::ServiceRequests()
{
    const uint32_t requests = m_requests.exchange(0, std::memory_order_acquire);
    if (requests == 0)
        return false;
    if ((requests & kRequestSeek) != 0 && GetState() == kStateStopped)
        SetCurTimeSecond(m_requestedSeek.load(std::memory_order_relaxed));
    if ((requests & kRequestNotifyStopped) != 0)
        NotifyStopped();
    return true;
}
