/*
 * Plays a song on a one-bit DSD output, with a reader thread filling a ring buffer and an audio
 * thread emptying it through the dynamics chain and the switched output. Control calls queue play,
 * pause and relocation requests in m_pool; the audio thread takes them block by block, fading to
 * silence before a stop or jump. Work that needs the song's lock or calls listeners goes back to
 * the reader thread through atomic flags. Whoever changes the ring, the buffering or the switched
 * output from outside the audio thread holds a ProcessLock, and the audio thread puts out silence
 * meanwhile.
 */
#include "AudioFilePlayerDsdOutputX.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "AudioFilePlayerDsdOutputPcmBufferingRev2.h"
#include "DsdPeakMeter.h"
#include "DsdPlayerDynamicControl.h"
#include "MultiTrackPeakMeter.h"
#include "SwitchedDsdOutputMultiCh.h"
#include "file/AudioPlayerInput.h"
#include "util/DsdUtil.h"

namespace {

// The float pointers of the host interface carry packed one-bit samples here, eight frames to a
// byte. Frame counts are therefore divided by 8 wherever these pointers are advanced or filled.
uint8_t* const* Bytes(float* const* output) { return reinterpret_cast<uint8_t* const*>(output); }

// Gives 70 ms in frames: 2822400 Hz becomes 197568. The multiplication comes first and stays
// within int32_t up to about 30.6 MHz.
uint32_t RelocationDelayFor(float rate) { return uint32_t((int32_t(rate) * 70) / 1000); }

}  // namespace

// Keeps the audio thread out while another thread changes what ProcessPlay uses. Threads exclude
// each other through m_processLock, but the audio thread never waits for it: it only looks at
// m_processClaimed. The depth count lets one thread nest these locks, so that only the outermost
// one claims and releases.
class CAudioFilePlayerDsdOutputX::ProcessLock {
public:
    explicit ProcessLock(CAudioFilePlayerDsdOutputX& player) : m_player(player)
    {
        m_player.m_processLock.Enter();
        if (m_player.m_processDepth++ == 0) {
            m_player.m_processClaimed.store(true, std::memory_order_seq_cst);
            // The claim is stored before this load, while TryEnterProcess stores m_audioInside
            // before it loads the claim. With sequentially consistent order at least one side sees
            // the other; weaker orders would let both go in.
            while (m_player.m_audioInside.load(std::memory_order_seq_cst))
                std::this_thread::yield();
        }
    }
    ~ProcessLock()
    {
        // The depth needs no atomic type because it changes only while m_processLock is held, so
        // the claim must be withdrawn before that lock is left.
        if (--m_player.m_processDepth == 0)
            m_player.m_processClaimed.store(false, std::memory_order_seq_cst);
        m_player.m_processLock.Exit();
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    CAudioFilePlayerDsdOutputX& m_player;
};

// The audio thread's side of ProcessLock, which gives up instead of waiting. After true the caller
// must call ExitProcess on every path, or the next ProcessLock spins forever; after false it must
// not touch the guarded objects.
bool CAudioFilePlayerDsdOutputX::TryEnterProcess()
{
    if (m_processClaimed.load(std::memory_order_seq_cst))
        return false;
    m_audioInside.store(true, std::memory_order_seq_cst);
    // A claim may have arrived between the first test and the store. Without this second look both
    // threads could be inside.
    if (m_processClaimed.load(std::memory_order_seq_cst)) {
        ExitProcess();
        return false;
    }
    return true;
}

CAudioFilePlayerDsdOutputX::CAudioFilePlayerDsdOutputX(uint16_t channels)
    : CAudioFilePlayerBase(channels),
      m_ring(kRingBytes, GetNumChannels()),
      m_block(kBlockFrames, 2, false),
      m_switched(std::make_unique<CSwitchedDsdOutputMultiCh>(GetNumChannels())),
      m_meters(std::make_unique<CMultiTrackPeakMeter>())
{
    m_dynamicControl = std::make_unique<CDsdPlayerDynamicControl>(GetNumChannels());
    for (uint16_t c = 0; c < GetNumChannels(); ++c) {
        auto* meter = new CDsdPeakMeter(kMeterHistoryBytes);
        meter->EnableMetering(true);
        m_meters->AddNewTrack(meter);
        m_switched->SetDsdSignalType(kDsdSignalMute, c);
    }
    // Matches a 2822400 Hz output, 197568 frames, until SetOutputSampleRate puts another rate in
    // force.
    m_relocationDelay.store(RelocationDelayFor(2822400.0f), std::memory_order_relaxed);
}

CAudioFilePlayerDsdOutputX::~CAudioFilePlayerDsdOutputX()
{
    // The reader thread works with m_buffering, so it has to end before the buffering is
    // destroyed.
    StopThread(m_stopTimeoutMs);
    // The buffering leaves the chain's listeners before the chain (a base member) goes.
    m_buffering.reset();
}

CDsdPlayerDynamicControl* CAudioFilePlayerDsdOutputX::GetDsdDynamicControl() const
{
    // The static cast relies on the constructor having installed a CDsdPlayerDynamicControl in the
    // base class's pointer.
    return static_cast<CDsdPlayerDynamicControl*>(m_dynamicControl.get());
}

// Queries.

void CAudioFilePlayerDsdOutputX::GetPeakLeveldB(float* levels)
{
    // The array must have room for one value per channel. A channel without a meter reports
    // kNoPeakdB.
    if (levels == nullptr)
        return;
    for (int c = 0; c < GetNumChannels(); ++c) {
        CPeakMeterBase* meter = m_meters->GetPeakMeter(c);
        levels[c] = meter != nullptr ? meter->GetPeakLeveldB() : CDynamicControl::kNoPeakdB;
    }
}

bool CAudioFilePlayerDsdOutputX::IsClippedInternally(int channel)
{
    // The range test comes before the lock, so a bad channel number does not disturb the audio
    // thread. A valid query does shut it out briefly, and a block falling into that moment is
    // silent.
    if (channel < 0 || channel >= GetNumChannels())
        return false;
    ProcessLock lock(*this);
    return m_switched->IsClipped(unsigned(channel));
}

double CAudioFilePlayerDsdOutputX::GetBufferFilledPercent()
{
    return std::min(double(m_ring.GetBufferFilledSizePerCh()) * 100.0 / m_ring.GetBufferSizePerCh(), 100.0);
}

bool CAudioFilePlayerDsdOutputX::IsPlaying() const
{
    // A requested preview does not count as playing until CheckStatusChange has taken its play
    // request. Searches and a play-from preview on its way back do count.
    const int32_t state = GetState();
    return state != kStateStopped && state != kStateRecorderReady && state != kStatePlayFromRequested &&
           state != kStatePlayToRequested;
}

bool CAudioFilePlayerDsdOutputX::IsStopped() const
{
    // Stopped means standing at the start: a song halted at 12.5 s is paused and gives false. As
    // GetCurTimeSecond reports the target of a waiting jump, a jump to 0 counts before it has been
    // carried out.
    const int32_t state = GetState();
    return (state == kStateStopped || state == kStatePlayFromRequested || state == kStatePlayToRequested) &&
           !(GetCurTimeSecond() > 0.0);
}

bool CAudioFilePlayerDsdOutputX::IsPlayingFrom() const
{
    const int32_t state = GetState();
    return state == kStatePlayingFrom || state == kStatePlayFromReturning;
}

double CAudioFilePlayerDsdOutputX::GetCurTimeSecond() const
{
    const CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return 0.0;
    // While a relocation waits in the pool its target is reported, limited to the song's length,
    // so that a display does not fall back to the old position. The negated comparison also turns
    // NaN into 0.
    double target;
    if (!m_pool.ToBeRelocated(target))
        return CAudioFilePlayerBase::GetCurTimeSecond();
    if (!(target > 0.0))
        return 0.0;
    return std::min(target, input->GetTotalTimeSecond());
}

bool CAudioFilePlayerDsdOutputX::ReachedEndOfAudioFile()
{
    // The end needs both an exhausted input and a drained ring, otherwise the buffered tail would
    // be cut off. Rewind and the previews are excluded because they end in other ways.
    const CAudioPlayerInput* input = GetPlayerInput();
    const int32_t state = GetState();
    // The song's position is the reader thread's; it publishes whether samples are left.
    return input != nullptr && m_ring.GetBufferFilledSamples() < 2 &&
           (state == kStatePlaying || state == kStateFastForward) &&
           !m_inputHasSamples.load(std::memory_order_acquire);
}

bool CAudioFilePlayerDsdOutputX::WantsNextSong()
{
    // Waiting for silence lets the fade that Run starts at the song's end finish before the song
    // is changed.
    return GetContinuousPlayback() && ReachedEndOfAudioFile() && AllChannelsMuted();
}

bool CAudioFilePlayerDsdOutputX::CanEjectCurrentSong()
{
    // A search may be cut off at once. Otherwise the output must be silent already, and the call
    // then blocks for kRelocationDelayMs, so it does not belong on the audio thread.
    const int32_t state = GetState();
    if (state == kStateFastForward || state == kStateRewind)
        return true;
    if (!AllChannelsMuted())
        return false;
    Sleep(int(kRelocationDelayMs));
    return true;
}

// Configuration (control thread).

void CAudioFilePlayerDsdOutputX::SetupConverter(bool highQuality)
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return;
    // Held to the end of the method, because ProcessPlay must not meet a buffering that is being
    // replaced or is only half configured.
    ProcessLock lock(*this);
    CDsdPlayerDynamicControl* chain = GetDsdDynamicControl();
    // Songs below 2822400 Hz are handled as PCM, the others as DSD. A buffering of the right kind
    // is kept and only configured again.
    if (GetInputSampleRate() < 2822400) {
        if (dynamic_cast<CAudioFilePlayerDsdOutputPcmBufferingRev2*>(m_buffering.get()) == nullptr) {
            // The old buffering is destroyed first. Assigning directly would construct the new one
            // while the old one still worked on the same ring.
            m_buffering.reset();
            m_buffering = std::make_unique<CAudioFilePlayerDsdOutputPcmBufferingRev2>(&m_ring);
        }
    } else if (highQuality) {
        if (dynamic_cast<CAudioFilePlayerDsdOutputDsdBufferingHQ*>(m_buffering.get()) == nullptr) {
            m_buffering.reset();
            m_buffering = std::make_unique<CAudioFilePlayerDsdOutputDsdBufferingHQ>(&m_ring, chain);
        }
    } else if (dynamic_cast<CAudioFilePlayerDsdOutputDsdBuffering*>(m_buffering.get()) == nullptr ||
               dynamic_cast<CAudioFilePlayerDsdOutputDsdBufferingHQ*>(m_buffering.get()) != nullptr) {
        // The separate HQ test makes a change from high quality back to plain rebuild the
        // buffering, even where an HQ object passes the cast to the plain type.
        m_buffering.reset();
        m_buffering = std::make_unique<CAudioFilePlayerDsdOutputDsdBuffering>(&m_ring, chain);
    }
    // Input and output rate go in before Reset, and the delay is asked for only after it, so that
    // the chain receives the value for this song and rate.
    m_buffering->SetPlayerInput(input);
    m_buffering->SetOutputSampleRate(GetOutputSampleRate());
    m_buffering->Reset();
    chain->SetDelayOffsetSeconds(m_buffering->GetDelayOffsetSeconds());
    chain->SetSampleRate(uint32_t(GetOutputSampleRate()));
    m_switched->Reset();
    m_allMuted.store(true, std::memory_order_release);
}

float CAudioFilePlayerDsdOutputX::SetOutputSampleRate(float rate)
{
    if (rate == GetOutputSampleRate())
        return rate;
    // The base class may settle on a rate other than the one asked for, so the relocation delay is
    // derived from its answer. At 5644800 Hz it becomes 395136 frames.
    const float inForce = CAudioFilePlayerBase::SetOutputSampleRate(rate);
    m_relocationDelay.store(RelocationDelayFor(inForce), std::memory_order_relaxed);
    return inForce;
}

int CAudioFilePlayerDsdOutputX::StartThread(int priority)
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr || IsThreadRunning())
        return 0;
    // The buffering flag goes up before the ring is emptied and the thread started, so that
    // Process gives silence until the prefill is reached.
    SetBuffering(true);
    {
        ProcessLock lock(*this);
        m_ring.QuickReset();
    }
    m_writtenCounter.store(0, std::memory_order_relaxed);
    m_prefillThreshold.store(input->IsOnSlowDrive() ? kPrefillBytesSlowDrive : kPrefillBytes,
                             std::memory_order_relaxed);
    return CAudioFilePlayerBase::StartThread(priority);
}

bool CAudioFilePlayerDsdOutputX::EjectInputFile()
{
    // If the base class refuses to eject, nothing here may change: the song, its requests and its
    // sound stay as they are.
    if (!CAudioFilePlayerBase::EjectInputFile())
        return false;
    GetDsdDynamicControl()->ForceMute(true);
    ResetSwitchedOutput();
    m_pool.Reset(false);
    m_relocationPending.store(false, std::memory_order_relaxed);
    m_relocating.store(false, std::memory_order_relaxed);
    return true;
}

void CAudioFilePlayerDsdOutputX::ResetSwitchedOutput()
{
    ProcessLock lock(*this);
    m_switched->Reset();
    m_allMuted.store(true, std::memory_order_release);
}

// Makes a jump at once on the calling thread. Several callers hold m_inputLock already, so that
// lock must be re-entrant. It is taken before the process lock, and other code needing both must
// keep this order to avoid a deadlock.
void CAudioFilePlayerDsdOutputX::Relocate(double seconds)
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return;
    // Infinite or NaN positions become 0, and so do negative ones, which Rewind relies on near the
    // start of the song.
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    CCriticalSectionLocker inputLock(m_inputLock);
    // The input may not land exactly on the target, so the play count and the chain are given the
    // position it returns. Seeking before the process lock is taken keeps the audio thread out
    // only for the resets.
    const double reached = input->SetCurTimeSecond(target);
    ProcessLock processLock(*this);
    SetBuffering(true);
    m_ring.QuickReset();
    m_switched->Reset();
    m_allMuted.store(true, std::memory_order_release);
    if (m_buffering)
        m_buffering->Reset();
    m_writtenCounter.store(0, std::memory_order_relaxed);
    RestartPlayCount(reached);
    GetDsdDynamicControl()->SetCurTimeSecond(reached);
}

void CAudioFilePlayerDsdOutputX::RelocateNow(double seconds)
{
    // Both flags of a deferred jump are cleared under the song's lock. ServiceAudioRequests tests
    // again under the same lock, so an older jump cannot undo this one.
    CCriticalSectionLocker lock(m_inputLock);
    m_relocationPending.store(false, std::memory_order_relaxed);
    m_relocating.store(false, std::memory_order_release);
    Relocate(seconds);
}

// Transport requests (control thread).

void CAudioFilePlayerDsdOutputX::AddPlayRequest()
{
    // If the pool refuses the request it is reset and the request entered anew: the latest wish
    // wins over those still queued. m_coalesced counts how often this happens.
    if (!m_pool.AddPlay(0)) {
        m_coalesced.fetch_add(1, std::memory_order_relaxed);
        m_pool.Reset(false);
        m_pool.AddPlay(0);
    }
}

void CAudioFilePlayerDsdOutputX::AddPauseRequest()
{
    if (!m_pool.AddPause()) {
        m_coalesced.fetch_add(1, std::memory_order_relaxed);
        // Unlike a play request, a pause restarts the pool from the playing status, so that it has
        // a play to end.
        m_pool.Reset(true);
        m_pool.AddPause();
    }
}

void CAudioFilePlayerDsdOutputX::AddRelocateRequest(double seconds)
{
    if (!m_pool.AddRelocate(seconds)) {
        // Either part missing: start again from a play so that the relocation resumes it.
        m_coalesced.fetch_add(1, std::memory_order_relaxed);
        const int32_t state = GetState();
        m_pool.Reset(true);
        if (state == kStateStopped) {
            m_pool.AddPause();
            m_pool.AddRelocate(seconds);  // behind a pause: no play follows
        } else {
            m_pool.AddRelocate(seconds);
        }
    }
}

void CAudioFilePlayerDsdOutputX::Play()
{
    if (GetPlayerInput() == nullptr)
        return;
    const int32_t state = GetState();
    if (state == kStateFastForward || state == kStateRewind) {
        // A search ends without going through the pool. The ring still holds skipped excerpts, so
        // a relocation to the current time empties it and the reader refills it at normal speed.
        m_pool.Reset(true);
        // The request holds 0 to unmute, 1 to mute and -1 for none. Process picks it up, so that
        // the meters are switched on the audio thread.
        m_meterMuteRequest.store(0, std::memory_order_release);
        SetState(kStatePlaying);
        RelocateNow(GetCurTimeSecond());
        return;
    }
    // From silence: start muted and fade in once the request is taken. While the output is
    // still sounding a hard mute would click, so the request alone follows the fade.
    if (state == kStateStopped)
        GetDsdDynamicControl()->ForceMute(true);
    AddPlayRequest();
}

void CAudioFilePlayerDsdOutputX::Pause()
{
    AddPauseRequest();
}

void CAudioFilePlayerDsdOutputX::Stop()
{
    // The order matters: the pause fades the sound out, and only then does the relocation take the
    // song back to its start.
    AddPauseRequest();
    AddRelocateRequest(0.0);
    GetDsdDynamicControl()->ResetPeakLeveldB();
}

double CAudioFilePlayerDsdOutputX::SetCurTimeSecond(double seconds)
{
    // A position that is not finite leaves everything as it is, and the current time is returned.
    if (!std::isfinite(seconds))
        return GetCurTimeSecond();
    seconds = std::max(seconds, 0.0);
    const int32_t state = GetState();
    // During a search the jump is made at once, without a fade, and the search goes on from the
    // new place.
    if (state == kStateFastForward || state == kStateRewind) {
        m_pool.Reset(true);
        RelocateNow(seconds);
    } else if (!IsThreadRunning()) {
        // Nothing plays and no reader thread would carry a deferred jump out: move now.
        m_pool.Reset(false);
        RelocateNow(seconds);
    } else {
        // While the reader thread runs, the jump waits in the pool until the audio thread has
        // faded out and let the relocation delay pass.
        AddRelocateRequest(seconds);
    }
    return CAudioFilePlayerBase::SetCurTimeSecond(seconds);
}

void CAudioFilePlayerDsdOutputX::FastForward()
{
    if (GetPlayerInput() == nullptr || GetState() == kStateFastForward)
        return;
    // Read before the pool is reset, because a waiting jump supplies this value and the reset
    // discards it.
    const double t = GetCurTimeSecond();
    m_writtenCounter.store(0, std::memory_order_relaxed);
    m_pool.Reset(true);
    // The search is in force before the relocation: the reader refills the ring skipping from
    // its first block on, never at normal speed.
    ResetSkipCounter();
    SetState(kStateFastForward);
    // The search starts with a first leap, from 10 s to 12 s for example, but from the very
    // beginning it starts at 0.
    RelocateNow(t > 0.0 ? t + 2.0 : 0.0);
    // No play request is queued for a search, so nothing else would lift a mute left by an earlier
    // stop.
    GetDsdDynamicControl()->ForceMute(false);
}

void CAudioFilePlayerDsdOutputX::Rewind()
{
    if (GetPlayerInput() == nullptr || GetState() == kStateRewind)
        return;
    // At 2 s this gives -1, which Relocate turns into 0. As in FastForward the time is read before
    // the pool is reset.
    const double target = GetCurTimeSecond() - 3.0;
    m_writtenCounter.store(0, std::memory_order_relaxed);
    m_pool.Reset(true);
    ResetSkipCounter();
    SetState(kStateRewind);
    RelocateNow(target);
    GetDsdDynamicControl()->ForceMute(false);
}

void CAudioFilePlayerDsdOutputX::OutputStopped()
{
    if (GetPlayerInput() == nullptr)
        return;
    const int32_t state = GetState();
    // Worked out before the state and the mute flag change below. A second call finds the player
    // stopped and silent and so sends no further notification.
    const bool sounding = state != kStateStopped || !AllChannelsMuted();
    // Where the song stands or, with a seek waiting for its jump, where it was asked to go.
    double position = GetCurTimeSecond();
    // A play-from preview goes back to where it began, not to where it was interrupted.
    if (state == kStatePlayingFrom || state == kStatePlayFromReturning)
        position = m_previewOrigin.load(std::memory_order_relaxed);
    // Everything is done directly rather than through the pool, whose requests only advance when
    // the audio thread calls Process.
    SetState(kStateStopped);
    m_pool.Reset(false);
    m_previewLeft.store(0, std::memory_order_relaxed);
    m_underrunMuted.store(false, std::memory_order_relaxed);
    m_meterMuteRequest.store(1, std::memory_order_release);
    GetDsdDynamicControl()->ForceMute(true);
    RelocateNow(position);
    if (sounding)
        NotifyStopped();
}

void CAudioFilePlayerDsdOutputX::PlayFrom()
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr || GetState() != kStateStopped)
        return;
    const double origin = GetCurTimeSecond();
    const double remaining = input->GetTotalTimeSecond() - origin;
    // The fade time is taken off the limit because the preview plays on while it fades out.
    // std::clamp requires that kPreviewSeconds is not shorter than that fade.
    const double length = std::clamp(remaining, 0.0, kPreviewSeconds - CDsdPlayerDynamicControl::GetNoiselessFadeTimeSecond());
    m_previewOrigin.store(origin, std::memory_order_relaxed);
    // Counted in output frames: 0.5 s of remaining song, if within the limit, gives 1411200 frames
    // at 2822400 Hz.
    m_previewLeft.store(int64_t(double(GetOutputSampleRate()) * length), std::memory_order_relaxed);
    m_pool.Reset(false);
    GetDsdDynamicControl()->ForceMute(true);
    m_pool.AddPlay(0);
    SetState(kStatePlayFromRequested);
}

void CAudioFilePlayerDsdOutputX::PlayTo()
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr || GetState() != kStateStopped)
        return;
    const double origin = GetCurTimeSecond();
    // The preview ends at the current position, so it cannot be longer than the song before it. At
    // position 0 the length is 0.
    const double length = std::clamp(origin, 0.0, kPreviewSeconds);
    // Rounded down to whole bytes of eight frames: 1000003 becomes 1000000.
    m_previewLeft.store(int64_t(double(GetOutputSampleRate()) * length) / 8 * 8, std::memory_order_relaxed);
    m_pool.Reset(false);
    RelocateNow(origin - length);
    GetDsdDynamicControl()->ForceMute(true);
    m_pool.AddPlay(0);
    SetState(kStatePlayToRequested);
    CAudioFilePlayerBase::SetCurTimeSecond(origin - length);  // forgets the marker jump
}

// Reader thread.

void CAudioFilePlayerDsdOutputX::Run()
{
    CAudioPlayerInput* input = GetPlayerInput();
    // An input still busy with its own processing is waited for, in steps short enough to notice a
    // request to exit.
    while (input != nullptr && input->IsProcessingInternally() && !ThreadShouldExit())
        Sleep(1);
    if (input == nullptr || (m_buffering && !m_buffering->CanConvert())) {
        if (input != nullptr)
            ReadError();  // a song this player cannot convert: reported like a read error
        return;
    }
    while (!ThreadShouldExit()) {
        // Deferred jumps come first, so that the tests below see the position after the jump.
        ServiceAudioRequests();
        ServiceRequests();
        bool readError;
        {
            // The song's position and its read-error flag change under it (a seek from the
            // message thread clears the flag).
            CCriticalSectionLocker lock(m_inputLock);
            m_inputHasSamples.store(input->GetNumSamplesLeft() > 0, std::memory_order_release);
            readError = input->AudioDataReadErrorOccured();
        }
        if (ReachedEndOfAudioFile()) {
            // A fast forward stops at the end without a fade. In normal play the loop comes round
            // until the fade has reached silence.
            if (GetState() == kStateFastForward || AllChannelsMuted()) {
                SongEndProcess();
            } else {
                // The chain fades the song's end out; the output reaches silence soon after.
                GetDsdDynamicControl()->Mute(true);
                std::this_thread::yield();
            }
            continue;
        }
        if (readError) {
            ReadError();
            // ReadError has dropped the input, so the pointer held by this loop must not be used
            // again.
            return;
        }
        if (m_ring.GetBufferWriteReadySize() > kMinFreeBytes) {
            if (m_inputHasSamples.load(std::memory_order_relaxed)) {
                WriteToBuffer();
                continue;
            }
            // Nothing is left to fill the ring with. Without this a tail shorter than the prefill
            // threshold would stay in the ring unheard.
            SetBuffering(false);
        }
        Sleep(1);
    }
    ProcessLock lock(*this);
    m_ring.QuickReset();
}

void CAudioFilePlayerDsdOutputX::ReadError()
{
    SetState(kStateStopped);
    {
        // The song's lock is released before the process lock is taken, so the two are not held
        // together here.
        CCriticalSectionLocker lock(m_inputLock);
        DropPlayerInput();
    }
    NotifyErrorOccured();
    ProcessLock lock(*this);
    m_ring.QuickReset();
}

void CAudioFilePlayerDsdOutputX::ServiceAudioRequests()
{
    if (m_relocating.load(std::memory_order_acquire)) {
        // Under the song's lock, so that a relocation the control thread makes meanwhile
        // (which cancels this one) cannot be overtaken by it.
        CCriticalSectionLocker lock(m_inputLock);
        if (m_relocating.load(std::memory_order_acquire)) {
            Relocate(m_relocateTarget.load(std::memory_order_relaxed));
            // Cleared only after Relocate has set the buffering flag, so Process finds one reason
            // or the other to stay silent and no old sound slips through.
            m_relocating.store(false, std::memory_order_release);
        }
    }
    // The exchange takes the request and clears it in one step, so a stop raised by the audio
    // thread is announced once.
    if (m_notifyStopped.exchange(false, std::memory_order_acq_rel))
        NotifyStopped();
}

void CAudioFilePlayerDsdOutputX::WriteToBuffer()
{
    CCriticalSectionLocker lock(m_inputLock);
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr || !m_buffering)
        return;
    const int32_t state = GetState();
    const double rate = double(GetOutputSampleRate());
    const auto half = uint32_t(int32_t(rate * kSkipHeardSeconds));
    // A search is made of short excerpts played forwards with jumps between them, also when
    // rewinding. A jump is due once more than this amount has been written.
    if ((state == kStateFastForward || state == kStateRewind) && m_writtenCounter.load() > half) {
        const double step = state == kStateFastForward ? kSkipJumpSeconds : -kSkipJumpSeconds;
        input->SetCurTimeSecond(std::max(input->GetCurTimeSecond() + step, 0.0));
        // Subtracting keeps the excess for the next excerpt: a count of 70000 with a limit of
        // 60000 leaves 10000.
        m_writtenCounter.fetch_sub(half);
    }
    const uint32_t written = m_buffering->WriteToBuffer();
    // Run calls again without a pause of its own after a write, so the sleep keeps it from
    // spinning when nothing could be written.
    if (written == 0) {
        Sleep(1);
        return;
    }
    m_writtenCounter.fetch_add(written);
    // Buffering lasts until the ring reaches the prefill threshold, or until the song is used up
    // when it is too short for that.
    if (m_ring.GetBufferFilledSizePerCh() < m_prefillThreshold.load(std::memory_order_relaxed)) {
        if (input->GetCurSamplePosition() >= input->GetNumSamples())
            SetBuffering(false);
    } else {
        SetBuffering(false);
    }
}

void CAudioFilePlayerDsdOutputX::SongEndProcess()
{
    if (GetContinuousPlayback()) {
        // The host asks WantsNextSong and changes the song, stopping this thread first: the
        // request is seen within a millisecond.
        for (int ms = 0; ms < 10 && !ThreadShouldExit(); ++ms)
            Sleep(1);
        return;
    }
    // The player is stopped and back at 0 before listeners are told, so a listener that asks finds
    // the final state.
    SetState(kStateStopped);
    m_meterMuteRequest.store(1, std::memory_order_release);
    m_pool.Reset(false);
    Relocate(0.0);
    NotifyStopped();
}

// Audio thread.

void CAudioFilePlayerDsdOutputX::FillSilence(float* const* output, uint32_t frames, uint32_t offset)
{
    // Both frames and offset are given in frames and become bytes here: 4096 frames are 512 bytes
    // per channel.
    CDsdUtil::FillSilence(const_cast<uint8_t**>(Bytes(output)), frames / 8, GetNumChannels(), offset / 8, false);
}

void CAudioFilePlayerDsdOutputX::MuteMeters(bool mute)
{
    // Called on the audio thread; other threads leave a value in m_meterMuteRequest instead.
    for (int c = 0; c < m_meters->GetNumTracks(); ++c)
        m_meters->GetPeakMeter(c)->Mute(mute);
}

bool CAudioFilePlayerDsdOutputX::UpdateAllMuted()
{
    // Reads the switched output, so it has to run between TryEnterProcess and ExitProcess. The
    // result is published for threads that may not look at that object themselves.
    bool muted = true;
    for (unsigned c = GetNumChannels(); c-- > 0;)
        muted = muted && m_switched->IsMuted(c);
    m_allMuted.store(muted, std::memory_order_release);
    return muted;
}

uint32_t CAudioFilePlayerDsdOutputX::Process(const float* const*, float* const* output, uint32_t frames)
{
    if (!IsThreadRunning()) {
        FillSilence(output, frames, 0);
        return 0;
    }
    const int meterRequest = m_meterMuteRequest.exchange(-1, std::memory_order_acq_rel);
    if (meterRequest >= 0)
        MuteMeters(meterRequest == 1);
    // Requests are taken before the status is read, so a play or pause already governs this block.
    CheckStatusChange(frames);
    CPlayerStatusPool::PlayerStatus current;
    m_pool.GetCurrentStatus(current);
    const bool waiting = IsBuffering() || m_relocating.load(std::memory_order_acquire);
    if (current.status == 1 && waiting) {
        // An underrun in the song: silence until the ring is filled again, then a fade-in.
        m_relocationPending.store(false, std::memory_order_relaxed);
        // The exchange makes the forced mute happen once per interruption, not in every silent
        // block.
        if (GetState() != kStateStopped && !m_underrunMuted.exchange(true))
            GetDsdDynamicControl()->ForceMute(true);
        FillSilence(output, frames, 0);
        return 0;
    }
    // The first block after the ring has recovered lifts the mute, which starts the fade-in.
    if (m_underrunMuted.exchange(false))
        GetDsdDynamicControl()->Mute(false);
    return ProcessState(output, frames);
}

uint32_t CAudioFilePlayerDsdOutputX::ProcessOtherState(int32_t state, float* const* output, uint32_t frames)
{
    // A play-from preview fading out on its way back plays on until the fade ends.
    if (state == kStatePlayFromReturning)
        return ProcessPlay(output, frames);
    return CAudioFilePlayerBase::ProcessOtherState(state, output, frames);
}

uint32_t CAudioFilePlayerDsdOutputX::ProcessPlay(float* const* output, uint32_t frames)
{
    uint8_t* const* bytes = Bytes(output);
    const uint16_t channels = GetNumChannels();
    // Another thread is changing the objects used below. The block becomes silence, since waiting
    // here would hold up the device.
    if (!TryEnterProcess()) {
        FillSilence(output, frames, 0);
        return 0;
    }
    if (!m_buffering) {
        ExitProcess();
        FillSilence(output, frames, 0);
        return 0;
    }
    CDsdPlayerDynamicControl* chain = GetDsdDynamicControl();
    uint8_t* out[2] = {bytes[0], channels > 1 ? bytes[1] : nullptr};
    float* const* block = m_block.GetBufferPointer();
    const bool sameRate = uint32_t(GetOutputSampleRate()) == GetInputSampleRate();
    uint32_t done = 0;
    while (done < frames) {
        // Only whole bytes can be written, so 1003 remaining frames give 1000, and fewer than 8
        // end the loop.
        const uint32_t want = std::min(frames - done, kBlockFrames) / 8 * 8;
        if (want == 0)
            break;
        // Asked before and after the read because the state may change within it; a block is
        // passed on directly only if neither answer reports filtering.
        const bool before = m_buffering->IsDsdFilterProcessed();
        uint32_t got = m_buffering->ReadFromBuffer(block, want);
        const bool after = m_buffering->IsDsdFilterProcessed();
        bool endAfter = false, forceRemodulate = false;
        if (got < want) {
            forceRemodulate = true;
            // A short read is an underrun while the song still has samples: what was read is
            // played, the rest is silence, and buffering starts again.
            if (m_inputHasSamples.load(std::memory_order_acquire)) {
                SetBuffering(true);
                endAfter = true;
            } else {
                got = want;  // the song is over: the zeros count as signal
            }
        }
        CDsdPlayerDynamicControl::SignalStatus status;
        const uint32_t n = chain->Process(block, &status, got);
        // Remodulating is the default. The original bits pass only if the chain left them
        // untouched, the read was complete, the rates agree and no filter was involved. The PCM
        // buffering always reports filtering, so PCM songs never take the direct path.
        eDsdSignalType type = kDsdSignalReModulate;
        if (status == CDsdPlayerDynamicControl::kSilent)
            type = kDsdSignalMute;
        else if (status == CDsdPlayerDynamicControl::kUntouched && !forceRemodulate && sameRate && !before && !after)
            type = kDsdSignalDirect;
        for (unsigned c = 0; c < channels; ++c)
            m_switched->SetDsdSignalType(type, c);
        const int made = m_switched->Process(const_cast<float**>(block), out, int(n));
        const uint32_t m = uint32_t(std::max(made, 0));
        for (unsigned c = 0; c < channels; ++c)
            out[c] += m / 8;
        done += m;
        // A pass that produced nothing would repeat without end, so it also finishes the block.
        // The out pointers have moved on already, hence the offset of 0.
        if (endAfter || m == 0) {
            CDsdUtil::FillSilence(out, (frames - done) / 8, channels, 0, false);
            break;
        }
    }
    UpdateAllMuted();
    AddFramesPlayed(done);
    ExitProcess();
    // The out pointers now stand behind the data, so the meters are given the starts of the
    // channels again.
    const void* data[2] = {bytes[0], channels > 1 ? bytes[1] : nullptr};
    m_meters->SetData(data, done);
    return done;
}

uint32_t CAudioFilePlayerDsdOutputX::ProcessPlayFrom(float* const* output, uint32_t frames)
{
    const uint32_t played = ProcessPlay(output, frames);
    // Counts the frames asked for, not those played. With 1000 left and a block of 4096 the whole
    // block still sounds, and then the way back begins.
    const int64_t left = m_previewLeft.load(std::memory_order_relaxed) - int64_t(frames);
    if (left > 0) {
        m_previewLeft.store(left, std::memory_order_relaxed);
        return played;
    }
    m_previewLeft.store(0, std::memory_order_relaxed);
    m_pool.Reset(true);
    // In this state ProcessOtherState keeps calling ProcessPlay, which the fade-out needs. The
    // queued pause and relocation then lead back to the origin.
    SetState(kStatePlayFromReturning);
    m_pool.AddPause();
    m_pool.AddRelocate(m_previewOrigin.load(std::memory_order_relaxed));
    return played;
}

uint32_t CAudioFilePlayerDsdOutputX::ProcessPlayTo(float* const* output, uint32_t frames)
{
    const int64_t left = m_previewLeft.load(std::memory_order_relaxed);
    if (int64_t(frames) < left) {
        m_previewLeft.store(left - frames, std::memory_order_relaxed);
        return ProcessPlay(output, frames);
    }
    // The preview must not run past its marker: with 1000 frames left in a block of 4096, 1000 are
    // played and 3096 are silent.
    const auto last = uint32_t(std::max<int64_t>(left, 0)) / 8 * 8;
    const uint32_t played = last > 0 ? ProcessPlay(output, last) : 0;
    FillSilence(output, frames - played, played);
    m_previewLeft.store(0, std::memory_order_relaxed);
    m_pool.Reset(false);
    SetState(kStateStopped);
    GetDsdDynamicControl()->ForceMute(true);
    if (TryEnterProcess()) {
        m_switched->Reset();
        m_allMuted.store(true, std::memory_order_release);
        ExitProcess();
    }
    MuteMeters(true);
    // The reader thread delivers the notification, which keeps listener code off the audio thread.
    m_notifyStopped.store(true, std::memory_order_release);
    return played;
}

// Takes as many queued requests as can be carried out now. Each return leaves the next request in
// the pool, and the following block tries it again.
void CAudioFilePlayerDsdOutputX::CheckStatusChange(uint32_t samples)
{
    CDsdPlayerDynamicControl* chain = GetDsdDynamicControl();
    for (;;) {
        if (m_relocationPending.load(std::memory_order_relaxed)) {
            const uint32_t counted = m_relocationCounter.fetch_add(samples, std::memory_order_relaxed) + samples;
            // The jump waits for 70 ms of silence counted in whole blocks. At 2822400 Hz with 4096
            // frames each, 48 blocks give 196608, so the 49th reaches the needed 197568.
            if (counted < m_relocationDelay.load(std::memory_order_relaxed))
                return;
            // The jump itself takes the song's lock: the reader thread makes it.
            CPlayerStatusPool::PlayerStatus current;
            m_pool.GetCurrentStatus(current);
            // Written before the release store of m_relocating, whose acquire load in
            // ServiceAudioRequests then guarantees that the reader sees this target.
            m_relocateTarget.store(current.position, std::memory_order_relaxed);
            SetBuffering(true);
            m_relocating.store(true, std::memory_order_release);
            m_relocationPending.store(false, std::memory_order_relaxed);
            m_relocationCounter.store(0, std::memory_order_relaxed);
        }
        // This block has been counted; a relocation set up further down must not count it again
        // when the loop comes round.
        samples = 0;
        if (m_pool.GetNumUpcomingStatus() == 0)
            return;
        CPlayerStatusPool::PlayerStatus next;
        m_pool.GetNextStatus(next);
        if (next.status == 1) {
            // A play request waits until the jump is done and the ring is filled, otherwise the
            // fade-in would be spent on silence.
            if (IsBuffering() || m_relocating.load(std::memory_order_acquire))
                return;
            MuteMeters(false);
            chain->Mute(false);
            m_underrunMuted.store(false, std::memory_order_relaxed);
            const int32_t state = GetState();
            // The requested preview states turn into their playing forms here; from any other
            // state the request gives normal play.
            SetState(state == kStatePlayFromRequested ? kStatePlayingFrom
                     : state == kStatePlayToRequested ? kStatePlayingTo
                                                      : kStatePlaying);
        } else {
            // The pause stays queued while the chain fades out, and is taken in the first block
            // that finds the output silent.
            if (!AllChannelsMuted()) {
                chain->Mute(true);
                return;
            }
            // With a relocation right behind it this pause is merely consumed, and the stop is
            // left to the status that carries the position.
            if (!m_pool.IsToBeRelocatedAfterNextStatus()) {
                if (GetState() == kStatePlayFromReturning) {
                    chain->ForceMute(true);
                    m_notifyStopped.store(true, std::memory_order_release);
                }
                MuteMeters(true);
                // A negative position marks a pause without a jump. Zero or more starts the
                // relocation delay, and the play count moves to the target before the reader has
                // made the jump.
                if (next.position < 0.0) {
                    if (TryEnterProcess()) {
                        m_switched->Reset();
                        ExitProcess();
                    }
                } else {
                    m_relocationPending.store(true, std::memory_order_relaxed);
                    m_relocationCounter.store(0, std::memory_order_relaxed);
                    RestartPlayCount(next.position);
                }
                SetState(kStateStopped);
            }
        }
        // The status just handled becomes the current one. The delay branch above depends on this,
        // as it reads the jump's target from the current status.
        m_pool.IncrementStatus();
    }
}
