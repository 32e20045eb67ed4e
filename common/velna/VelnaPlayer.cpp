/*
 * Plays DSD from an input through a ring, with the work split over threads. The reader thread
 * moves transfers from the input into the ring; the processing thread makes one block ahead,
 * either copying ring bytes unchanged or running gain, fades and the output stage; the device's
 * Process call collects that block and asks for the next. During playback, commands set a state, a
 * fade slope and a seek target; the processing thread fades and the reader then seeks. The command
 * lock is taken first, then the processing or input lock, then the ring or meter lock.
 */
#include "VelnaPlayer.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SwitchedDsdOutputMultiCh.h"
#include "SwitchedDsdOutputQuad.h"
#include "VelnaSdm5thCIFB.h"

namespace {

// Four of its eight bits are set, so read as +1 and -1 the byte averages zero.
constexpr uint8_t kPlayerSilenceByte = 0x96;
constexpr int kReaderPriority = 3;
constexpr int kProcessorPriority = 10;
constexpr int kDualPriority = 5;
// A ceiling that keeps the count of silent blocks from growing without end; the reader only asks
// whether it is zero.
constexpr int kMaxSilentBlocks = 16;
// Passed bytes metered at once: they stay in the ring behind its read position until then,
// with room for one more chunk taken before the batch is full. The meter's cost per call is
// spread over 3072 bytes; its readings lag by at most that (8.7 ms at DSD64, against its
// 30 ms windows).
constexpr uint32_t kPassMeterBatchBytes = 3072;
static_assert(kPassMeterBatchBytes - 1 + VelnaPlayer::kChunkSamples / 8 <= VirtualZchip::KeptBehindRead());
// The block that ends a pass may already have been taken from the ring, which pushes the bytes to
// replay up to one chunk further back.
static_assert(VirtualZchip::kReplaySamples / 8 + VelnaPlayer::kChunkSamples / 8 <= VirtualZchip::KeptBehindRead());
// The bytes kept behind the read position cost the reader that much room: a full ring must
// still reach the pre-buffered fill in whole transfers.
static_assert((VelnaPlayer::kRingBytes - 2 - VirtualZchip::KeptBehindRead()) / (VelnaPlayer::kTransferSamples / 8) *
                  (VelnaPlayer::kTransferSamples / 8) >
              VelnaPlayer::kPrefilledBytes);

void ReportStuckThread(const char* what, int timeoutMs = VelnaPlayer::kStopTimeoutMs)
{
    std::fprintf(stderr, "VelnaPlayer: the %s did not end within %d ms and was left running\n", what, timeoutMs);
}

}  // namespace

// ---- VirtualZchip

VirtualZchip::VirtualZchip(unsigned short channels)
    : m_channels(channels),
      m_stage(std::make_unique<CSwitchedDsdOutputMultiCh>(channels, &Velna::CSdmRemodulator::Create)),
      m_delayBytes(uint32_t(m_stage->GetDelayInputSamples()) / 8),
      m_replay(channels, std::vector<float>(VelnaPlayer::kChunkSamples)),
      m_discard(channels, std::vector<uint8_t>(VelnaPlayer::kChunkSamples / 8)),
      m_piece(channels, nullptr)
{
    for (unsigned short c = 0; c < channels; ++c) {
        m_replayPointers.push_back(m_replay[c].data());
        m_discardPointers.push_back(m_discard[c].data());
    }
    // Up to four channels are handled by the calling thread alone; beyond that a second thread
    // shares the groups of four.
    if (channels > 4) {
        m_dual = std::make_unique<DualProcessor>(this);
        m_dual->StartThread(kDualPriority);
    }
}

VirtualZchip::~VirtualZchip()
{
    m_dual.reset();  // its thread ends before the stage it works on goes
    m_stage.reset();
}

int VirtualZchip::GetDsdSignalType(unsigned short channel)
{
    // Every channel was found direct (and so not muted) before the pass, and the stage has
    // rested since.
    if (m_passing && channel < m_channels)
        return 1;
    if (m_stage->IsMuted(channel))
        return 0;
    return m_stage->IsDirectDsd(channel) ? 1 : 2;
}

bool VirtualZchip::IsClipped(unsigned short channel) { return m_stage->IsClipped(channel); }

void VirtualZchip::Reset()
{
    m_stage->Reset();
    // Bytes can pass again only after kReplaySamples of unity signal have gone through the stage.
    // Ending the pass here needs no replay, because the stage has just been reset.
    m_unitySamples = 0;
    m_passing = false;
}

// Tells whether the stage would now give out its input unchanged, only later. The unity count
// makes sure that the bytes a later replay reads are ones the stage may be given as plain +1 and
// -1.
bool VirtualZchip::CanPassBytes()
{
    // The stage has rested since the checks below held, so they still hold.
    if (m_passing)
        return true;
    // A stage whose delay reaches further back than the ring keeps never passes.
    if (m_unitySamples < kReplaySamples || m_delayBytes + VelnaPlayer::kChunkSamples / 8 > KeptBehindRead())
        return false;
    for (unsigned short c = 0; c < m_channels; ++c) {
        if (!m_stage->IsDirectDsd(c))
            return false;
        // A channel's switch is found by its lane within its block. One channel that is not
        // direct, or one switch that is not idle, keeps all channels on the stage.
        const CSwitchedDsdOutputQuad* block = m_stage->GetBlock(c);
        if (block->GetSwitch(c % CQuadChDspBase::kLanes).GetCurrentStatus() != CDsdParallelBufferSwitch::kIdle)
            return false;
    }
    return true;
}

// Takes whole bytes from the ring and copies them out delayed as the stage would have delayed
// them. It takes the full rounded amount or nothing: n of 100 becomes 96 samples, or 12 bytes.
unsigned VirtualZchip::PassFromRing(CRingBufferDsd& ring, uint8_t* const* outputs, unsigned n)
{
    n = std::min(n, VelnaPlayer::kChunkSamples) / 8 * 8;
    const uint32_t count = n / 8;
    // Tested before anything is skipped, so a refusal leaves the ring, the count and the pass as
    // they were.
    if (count == 0 || ring.GetKeptBehindRead() < count + m_delayBytes || ring.GetBufferFilledSizePerCh() < count)
        return 0;
    // Never short: the ring's other end only adds bytes.
    ring.SkipRead(count);
    // Remembered for ReplayIntoStage, which reads the same bytes again when the pass ends.
    m_ring = &ring;
    // What the stage would give now: the input of m_delayBytes earlier, the first of it from
    // the previous chunk, still behind the read position.
    const uint32_t back = count + m_delayBytes;
    // ReadBehind may give less than asked, so the copy goes on in parts. With 16 bytes wanted and
    // a delay of 4, reading starts 20 behind; if 10 come back, the next part starts 10 behind and
    // asks for 6.
    for (uint32_t done = 0; done < count;) {
        const uint32_t part = ring.ReadBehind(back - done, count - done, m_piece.data());
        for (unsigned short c = 0; c < m_channels; ++c)
            std::memcpy(outputs[c] + done, m_piece[c], part);
        done += part;
    }
    // The next chunk is on its way from memory while this one is copied out and metered.
    ring.PrefetchForRead(0, count);
    m_unitySamples += n;
    m_passing = true;
    return n;
}

// Points at the last count bytes before the read position. The result may be shorter than count,
// so callers loop.
uint32_t VirtualZchip::Latest(const CRingBufferDsd& ring, uint32_t count, const uint8_t** pointers) const
{
    return ring.ReadBehind(count, count, pointers);
}

// readSince is the number of bytes taken from the ring after the last passed one. kReplaySamples
// has to be a multiple of kChunkSamples, since each round reads a full chunk.
void VirtualZchip::ReplayIntoStage(uint32_t readSince)
{
    // The stage's state in steady direct playback depends only on the input of its delay and
    // look-ahead: running it again over the latest unity bytes (as the floats it would have
    // been given) brings it to where it would be had it run throughout.
    m_passing = false;
    const uint32_t chunkBytes = VelnaPlayer::kChunkSamples / 8;
    const uint32_t replayBytes = kReplaySamples / 8;
    for (uint32_t start = 0; start < replayBytes; start += chunkBytes) {
        for (uint32_t done = 0; done < chunkBytes;) {
            // With 96 replay bytes, chunks of 32 and readSince 32, the first chunk starts 128
            // bytes behind the read position and the last starts 64 behind. The replay thus ends
            // 32 behind, right before the block about to be processed.
            const uint32_t part = m_ring->ReadBehind(readSince + replayBytes - start - done, chunkBytes - done, m_piece.data());
            for (unsigned short c = 0; c < m_channels; ++c) {
                float* f = m_replay[c].data() + done * 8;
                for (uint32_t i = 0; i < part; ++i) {
                    const uint8_t b = m_piece[c][i];
                    // The highest bit comes first in time: 0x96 becomes +1, -1, -1, +1, -1, +1,
                    // +1, -1.
                    for (int k = 0; k < 8; ++k)
                        f[i * 8 + k] = (b >> (7 - k)) & 1 ? 1.0f : -1.0f;
                }
            }
            done += part;
        }
        // The output goes to the discard buffers because the device has already been given these
        // bytes by the pass.
        m_stage->Process(m_replayPointers.data(), m_discardPointers.data(), int(VelnaPlayer::kChunkSamples));
    }
}

// Steps by 8 so that two threads can share the groups of four. With 12 channels, a start of 0
// takes the groups at 0 and 8, and a start of 4 takes the group at 4.
void VirtualZchip::ProcessGroups(unsigned first, const DsdWideBuffer* wide, uint8_t* const* outputs, unsigned n)
{
    for (unsigned c = first; c < m_channels; c += 8)
        m_stage->ProcessQuadBlock(const_cast<float**>(wide->GetData()), const_cast<unsigned char**>(outputs), int(n), c);
}

unsigned VirtualZchip::Process(const DsdWideBuffer* wide, uint8_t* const* outputs, unsigned n, const uint8_t* const* bytes,
                               bool unity)
{
    // The pass ended: when this block was taken from the ring, the bytes to replay end that
    // much further behind its read position.
    if (m_passing)
        ReplayIntoStage(bytes != nullptr ? n / 8 : 0);
    // One block that is not unity sends the count back to zero, since a replay across it would
    // feed the stage bytes that differ from what it was given.
    m_unitySamples = unity ? m_unitySamples + n : 0;
    // Set for all channels before the second thread is woken, as both threads work from them.
    for (unsigned short c = 0; c < m_channels; ++c)
        m_stage->SetDsdSignalType(static_cast<eDsdSignalType>(wide->GetDsdSignalType(c)), c);
    if (!m_dual || !m_dual->IsThreadRunning()) {
        m_stage->Process(const_cast<float**>(wide->GetData()), const_cast<unsigned char**>(outputs), int(n));
        return n;
    }
    // The second thread reads these three fields without a lock, so they are filled in before
    // Notify and stay unchanged until m_done has been waited for.
    m_dual->m_wide = wide;
    m_dual->m_outputs = outputs;
    m_dual->m_n = n;
    m_dual->Notify();
    ProcessGroups(0, wide, outputs, n);
    // The block is complete only when both halves are. Returning earlier would let the caller
    // reuse the wide buffer while the second thread still reads it.
    m_dual->m_done.wait(-1);
    return n;
}

VirtualZchip::DualProcessor::DualProcessor(VirtualZchip* owner) : m_owner(owner) {}

VirtualZchip::DualProcessor::~DualProcessor()
{
    try {
        StopThread(VelnaPlayer::kStopTimeoutMs);
    } catch (const Velna::CThreadException&) {
        ReportStuckThread("second output thread");
    }
}

void VirtualZchip::DualProcessor::Run()
{
    while (true) {
        Wait(-1);
        // A stop request also ends the wait, and then there is no block to work on.
        if (ThreadShouldExit())
            break;
        m_owner->ProcessGroups(4, m_wide, m_outputs, m_n);
        m_done.signal();
    }
}

// ---- VelnaPlayer::AsyncProcessor

VelnaPlayer::AsyncProcessor::AsyncProcessor(VelnaPlayer* player, unsigned short channels)
    : m_player(player),
      m_channels(channels),
      m_buffer(std::make_unique<DsdBuffer>(kInitialBlockSamples, channels)),
      m_capacity(kInitialBlockSamples)
{
    // The semaphore has to exist before the thread starts, because Run waits on it at once.
    sem_init(&m_wake, 0, 0);
    StartThread(kProcessorPriority);
}

VelnaPlayer::AsyncProcessor::~AsyncProcessor()
{
    // The stop is requested before the wake, so the thread sees it on waking and need not sit out
    // its timed wait.
    RequestStop();
    Wake();
    try {
        StopThread(kStopTimeoutMs);
    } catch (const Velna::CThreadException&) {
        ReportStuckThread("processing thread");
    }
    sem_destroy(&m_wake);
}

void VelnaPlayer::AsyncProcessor::Wake() { sem_post(&m_wake); }

// Makes room for blocks of up to this many samples, rounded up to whole bytes: 1001 becomes 1008.
// The buffer only grows. Process reads it without taking the processing lock, so call this while
// the device is not calling Process.
void VelnaPlayer::AsyncProcessor::PrepareToPlay(unsigned samples)
{
    samples = (samples + 7) / 8 * 8;
    if (samples <= m_capacity.load())
        return;
    std::lock_guard<std::mutex> lock(m_player->m_processLock);
    // The block made ahead goes away with the old buffer, so it is withdrawn first.
    m_ready.store(false, std::memory_order_release);
    m_buffer = std::make_unique<DsdBuffer>(samples, m_channels);
    m_capacity.store(samples, std::memory_order_release);
}

// Called by the device. It takes no lock and does no signal work: it copies the block made ahead,
// or writes silence, and then asks for the next one.
unsigned VelnaPlayer::AsyncProcessor::Process(uint8_t* const* outputs, unsigned n)
{
    const unsigned short channels = m_player->m_outChannels.load(std::memory_order_relaxed);
    const uint32_t bytes = n / 8;
    bool played = false;
    // m_ready hands the buffer back and forth: while it is true the processing thread leaves the
    // buffer alone, and once it is false that thread may write the next block.
    if (m_ready.load(std::memory_order_acquire)) {
        if (m_preparedSize.load(std::memory_order_relaxed) == n) {
            m_buffer->CopyAudioDataTo(outputs, n, channels);
            played = true;
        }
        // A block of another length is dropped: the next one is made for this length.
        m_ready.store(false, std::memory_order_release);
    } else if (m_requested.load(std::memory_order_relaxed)) {
        // Not counted before the first request, when no block could have been ready.
        m_lateBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    if (!played)
        for (unsigned short c = 0; c < channels; ++c)
            if (outputs[c] != nullptr)
                std::memset(outputs[c], kPlayerSilenceByte, bytes);
    // A length beyond the buffer is not passed on. Such calls get silence until PrepareToPlay has
    // made room.
    if (n <= m_capacity.load(std::memory_order_acquire))
        m_blockSize.store(n, std::memory_order_relaxed);
    m_requested.store(true, std::memory_order_relaxed);
    Wake();
    return n;
}

void VelnaPlayer::AsyncProcessor::Run()
{
    while (!ThreadShouldExit()) {
        // sem_timedwait takes an absolute time on the realtime clock, and its nanoseconds must
        // stay below one billion. 950000000 plus the 100 ms gives 1050000000, which is carried to
        // one more second and 50000000.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 100000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // A timeout or an interrupted wait only leads back to the stop test.
        if (sem_timedwait(&m_wake, &deadline) != 0)
            continue;
        if (ThreadShouldExit())
            break;
        if (m_ready.load(std::memory_order_acquire))
            continue;  // the block made last has not been played yet
        const uint32_t n = m_blockSize.load(std::memory_order_relaxed);
        if (n == 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_player->m_processLock);
            if (n > m_capacity.load(std::memory_order_acquire))
                continue;
            m_player->ProcessRealTime(m_buffer->GetData(), n);
            // Stored before m_ready is released, so the device call that sees the flag also sees
            // the matching length.
            m_preparedSize.store(n, std::memory_order_relaxed);
            m_ready.store(true, std::memory_order_release);
        }
        // Listeners may call the player back, which takes the command lock before the
        // processing lock: they are told with no lock held.
        if (m_player->m_pausedPending.exchange(false))
            m_player->SendEvent(&AudioTransportListener::OnAudioTransportPaused);
        m_preparedBlocks.fetch_add(1, std::memory_order_relaxed);
    }
}

// ---- VelnaPlayer

VelnaPlayer::VelnaPlayer(unsigned short channels)
    : m_channels(channels),
      m_ring(std::make_unique<CRingBufferDsd>(kRingBytes, channels, VirtualZchip::KeptBehindRead())),
      m_meter(std::make_unique<DsdPeakMeter>(channels)),
      m_staging(std::make_unique<DsdBuffer>(kTransferSamples, channels)),
      m_block(std::make_unique<DsdBuffer>(kChunkSamples, channels)),
      m_wide(std::make_unique<DsdWideBuffer>(kChunkSamples, channels)),
      m_filter(std::make_unique<Velna::DsdFilter>(channels)),
      m_zchip(std::make_unique<VirtualZchip>(channels)),
      m_songFade(std::make_unique<FadeCoeffCalculate>()),
      m_scratch(size_t(channels) * (kChunkSamples / 8), kPlayerSilenceByte),
      m_destinations(channels, nullptr),
      m_meterSources(channels, nullptr),
      m_outChannels(channels),
      m_declickStep(float(76.92307692307692 / 2822400.0))
{
    m_removeDc = true;
    // The processing thread starts last, once everything it touches exists.
    m_processor = std::make_unique<AsyncProcessor>(this, channels);
}

VelnaPlayer::~VelnaPlayer()
{
    // The processing thread uses nearly every other member, so it ends before any of them is
    // touched.
    m_processor.reset();
    try {
        StopThread(m_stopTimeoutMs);
    } catch (const Velna::CThreadException&) {
        // The reader is stuck in the input. Its loop enters the owner gate around every step,
        // so once the step in progress returns it finds the player gone and ends without
        // touching it; the player's parts are released only after that step.
        ReportStuckThread("reader thread", m_stopTimeoutMs);
        StopOrAbandon(0);
        return;
    }
    ResetAll();
}

void VelnaPlayer::StopReader()
{
    try {
        StopThread(m_stopTimeoutMs);
    } catch (const Velna::CThreadException&) {
        // The reader may still be inside the input, so from now on commands return without acting.
        // The exception goes on to the command that asked for the stop.
        m_broken.store(true);
        ReportStuckThread("reader thread", m_stopTimeoutMs);
        throw;
    }
}

// Expects the reader to have stopped, as it clears what that thread works from.
void VelnaPlayer::ResetAll()
{
    // Cleared first: without an input, ProcessRealTime gives silence and leaves the ring alone.
    m_input.store(nullptr);
    m_state.store(kIdle);
    m_remaining.store(0);
    {
        CCriticalSectionLocker ring(m_ringLock);
        m_base.store(0);
        m_consumed.store(0);
    }
    m_rangeBegin.store(0);
    m_rangeEnd.store(0);
    m_refilling.store(false);
    m_inputExhausted.store(false);
    m_declickLevel.store(0.0f);
    m_declickDelta.store(0.0f);
    m_seekTarget.store(0);
    m_silentBlocks.store(0);
    m_spanBegin.store(0);
    m_spanEnd.store(0);
    std::lock_guard<std::mutex> lock(m_processLock);
    // Bytes that have passed but not been metered are found by counting back from the ring's read
    // position, so they are metered before SetPlayerInput empties the ring.
    FlushPassedToMeter();
    m_songFade->Initialize();
    m_filter->Reset();
    m_filterResetPending.store(false);
    m_zchip->Reset();
}

bool VelnaPlayer::SetPlayerInput(VelnaPlayerInput* input, unsigned short outputLimit)
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load())
        return false;
    StopReader();
    ResetAll();
    // The old input is already gone here, so a refused input leaves the player with none.
    if (input == nullptr || input->GetNumChannels() != m_channels || input->GetSampleRate() == 0 ||
        input->GetNumSamples() < 0)
        return false;
    const uint32_t rate = input->GetSampleRate();
    const uint16_t inputChannels = input->GetNumChannels();
    m_outChannels.store(outputLimit != 0 && outputLimit < inputChannels ? outputLimit : inputChannels);
    m_sampleRate.store(rate);
    const int64_t total = input->GetNumSamples();
    m_rangeEnd.store(total);
    {
        std::lock_guard<std::mutex> lock(m_processLock);
        m_songFade->m_rangeEnd = total;
        // 13 ms in samples, for example 36691 at 2822400 Hz, so the end of the range is faded even
        // when no fade-out is set.
        m_songFade->m_fadeOutLength = int64_t(rate) * 13 / 1000;
        std::lock_guard<std::mutex> meter(m_meterLock);
        m_meter->SetSampleRate(rate);
        for (uint16_t c = 0; c < m_channels; ++c)
            m_meter->SetDcOffsetLevel(m_removeDc ? input->GetDcOffsetLevel(c) : 0.0f, c);
    }
    // Set before the input is published, so that the processing thread stays silent until the ring
    // has been filled.
    m_refilling.store(true);
    // 76.923 is 1000 / 13, so the level crosses from 0 to 1 in 13 ms. At 2822400 Hz that is about
    // 36691 samples.
    m_declickStep.store(float(76.92307692307692 / double(rate)));
    m_gain.store(1.0f);
    m_input.store(input);
    {
        // The input is read from where it stands (0 for one freshly opened); the ring starts empty.
        std::lock_guard<std::mutex> reading(m_inputLock);
        CCriticalSectionLocker ring(m_ringLock);
        m_base.store(input->GetCurSamplePosition());
        m_ring->QuickReset();
    }
    StartThread(kReaderPriority);
    return true;
}

void VelnaPlayer::EjectInputFile()
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load())
        return;
    StopReader();
    ResetAll();
}

void VelnaPlayer::LimitOutputChannels(unsigned short limit)
{
    m_outChannels.store(limit != 0 && limit < m_channels ? limit : m_channels);
}

unsigned VelnaPlayer::Process(float** inputs, float** outputs, unsigned n)
{
    if (outputs == nullptr)
        return 0;
    // The float pointers really carry packed DSD bytes. n counts samples, so n / 8 bytes are
    // written to each channel, and inputs is not read.
    return m_processor->Process(reinterpret_cast<uint8_t* const*>(outputs), n);
}

void VelnaPlayer::Play()
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load() || m_input.load() == nullptr)
        return;
    // Transit fails when another thread has moved the state since it was read, and the choice is
    // then made again from the new one.
    for (;;) {
        int s = State();
        if (s == kIdle || s == kPausing) {
            // The slope is stored before the state changes, so the first block played already
            // rises. After a pause that has not finished, the level climbs from where it stands
            // and does not jump.
            m_declickDelta.store(m_declickStep.load());
            if (Transit(s, kPlaying))
                return;
        } else if (s == kSeekThenIdle) {
            if (Transit(s, kSeekThenPlay))
                return;
        } else {
            return;
        }
    }
}

void VelnaPlayer::Pause()
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load())
        return;
    for (;;) {
        int s = State();
        if (s == kPlaying) {
            // Only the slope turns here. The processing thread plays on until the level reaches 0
            // and then moves the state to idle itself.
            m_declickDelta.store(-m_declickStep.load());
            if (Transit(s, kPausing))
                return;
        } else if (s == kSeekThenPlay) {
            if (Transit(s, kSeekThenIdle))
                return;
        } else {
            return;
        }
    }
}

void VelnaPlayer::Stop()
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    Pause();
    // If sound was playing, Pause has just made the state kPausing, so SetCurTime turns it into a
    // seek that waits for the fade and then stays idle.
    if (GetCurTime().m_position != m_rangeBegin.load())
        SetCurTime(AudioTime(m_rangeBegin.load()));
}

void VelnaPlayer::PlayFrom()
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load() || m_input.load() == nullptr || State() != kIdle)
        return;
    const int64_t position = Position();
    const int64_t end = m_rangeEnd.load();
    if (position >= end)
        return;
    m_spanBegin.store(position);
    // The audition lasts two seconds or up to the end of the range: 5644800 samples at 2822400 Hz.
    // Both ends are stored before the state that makes the processing thread read them.
    m_spanEnd.store(std::min(position + 2 * int64_t(m_sampleRate.load()), end));
    m_declickDelta.store(m_declickStep.load());
    Transit(kIdle, kPlayingFrom);
}

void VelnaPlayer::PlayTo()
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load() || m_input.load() == nullptr || State() != kIdle)
        return;
    // Read before the seek below changes it, because it becomes the audition's end.
    const int64_t position = Position();
    const int64_t begin = m_rangeBegin.load();
    if (position <= begin)
        return;
    m_spanEnd.store(position);
    m_spanBegin.store(std::max(position - 2 * int64_t(m_sampleRate.load()), begin));
    SetCurTimeImmediately(AudioTime(m_spanBegin.load()));
    m_declickDelta.store(m_declickStep.load());
    Transit(kIdle, kPlayingTo);
}

bool VelnaPlayer::IsStopped() { return State() == kIdle && GetCurTime().m_position <= 0; }

void VelnaPlayer::SetCurTime(const AudioTime& time)
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load() || m_input.load() == nullptr)
        return;
    // A position outside the range is taken to its nearer end.
    const int64_t t = std::clamp(time.m_position, m_rangeBegin.load(), std::max(m_rangeBegin.load(), m_rangeEnd.load()));
    if (t == GetCurTime().m_position)
        return;
    for (;;) {
        int s = State();
        if (s == kSeekThenIdle || s == kSeekThenPlay) {
            // A fade for an earlier seek is under way, so only the target moves; the reader reads
            // it once the output is silent.
            m_seekTarget.store(t);
            return;
        }
        if (s == kPausing) {
            m_seekTarget.store(t);
            if (Transit(s, kSeekThenIdle))
                return;
        } else if (s == kPlaying) {
            m_seekTarget.store(t);
            m_declickDelta.store(-m_declickStep.load());
            // A seek to the very end of the range stays idle afterwards, since nothing is left
            // there to play.
            if (Transit(s, t == m_rangeEnd.load() ? kSeekThenIdle : kSeekThenPlay))
                return;
        } else {
            SetCurTimeImmediately(AudioTime(t));
            return;
        }
    }
}

void VelnaPlayer::SetCurTimeImmediately(const AudioTime& time)
{
    VelnaPlayerInput* input = m_input.load();
    if (input == nullptr)
        return;
    {
        // Holding the input lock over the whole move keeps WriteToBuffer from putting samples read
        // at the old position into the emptied ring.
        std::lock_guard<std::mutex> reading(m_inputLock);
        const int64_t t = std::clamp<int64_t>(time.m_position, 0, std::max<int64_t>(0, input->GetNumSamples()));
        // The input may land elsewhere than asked, so the clock is based on where it did land.
        const int64_t landed = input->SetCurSamplePosition(t);
        CCriticalSectionLocker ring(m_ringLock);
        m_base.store(landed);
        m_refilling.store(true);
        m_inputExhausted.store(false);
        // Emptied from where the processing thread stands: the bytes it took last stay
        // behind the read position for the output stage's delay, its replay and the meters.
        m_ring->QuickResetKeepingRead();
        m_consumed.store(0);
    }
    m_seeks.fetch_add(1);
    SendEvent(&AudioTransportListener::OnAudioTransportPreBufferingStarted);
}

int64_t VelnaPlayer::Position()
{
    // A seek replaces both numbers under this lock. Read without it, a new base could be added to
    // an old count.
    CCriticalSectionLocker ring(m_ringLock);
    return m_base.load() + m_consumed.load();
}

AudioTime VelnaPlayer::GetCurTime()
{
    const int s = State();
    // Until the pending seek is carried out, the position asked for is reported, not the one still
    // fading out.
    if (s == kSeekThenIdle || s == kSeekThenPlay)
        return AudioTime(m_seekTarget.load());
    return AudioTime(Position());
}

AudioTime VelnaPlayer::GetTotalTime()
{
    VelnaPlayerInput* input = m_input.load();
    return AudioTime(input != nullptr ? input->GetNumSamples() : 0);
}

void VelnaPlayer::LimitPlaybackRange(const AudioTime& begin, const AudioTime& end)
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    VelnaPlayerInput* input = m_input.load();
    if (m_broken.load() || input == nullptr)
        return;
    const int64_t total = input->GetNumSamples();
    const int64_t b = std::clamp<int64_t>(begin.m_position, 0, total);
    // The end never lies before the beginning. With a total of 1000, a begin of 1200 and an end of
    // 500 give the empty range 1000 to 1000.
    const int64_t e = std::max(b, end.m_position < total ? end.m_position : total);
    std::lock_guard<std::mutex> lock(m_processLock);
    m_rangeBegin.store(b);
    m_rangeEnd.store(e);
    m_songFade->m_rangeBegin = b;
    m_songFade->m_rangeEnd = e;
}

void VelnaPlayer::SetFadeLength(const AudioTime& fadeIn, const AudioTime& fadeOut)
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (m_broken.load() || m_input.load() == nullptr)
        return;
    const int64_t minimum = int64_t(m_sampleRate.load()) * 13 / 1000;
    std::lock_guard<std::mutex> lock(m_processLock);
    m_songFade->m_fadeInLength = std::max<int64_t>(0, fadeIn.m_position);
    m_songFade->m_fadeOutLength = std::max(fadeOut.m_position, minimum);
}

void VelnaPlayer::SetGain(float gain)
{
    // At gain 1 the filter is left out of the path, and without a reset it would bring back old
    // signal the next time the gain changes.
    if (gain == 1.0f && m_gain.load() != 1.0f)
        m_filterResetPending.store(true);  // done by the processing thread, which owns the filter
    m_gain.store(gain);
}

void VelnaPlayer::SetMeterLatency(unsigned samples)
{
    std::lock_guard<std::mutex> meter(m_meterLock);
    m_meter->SetLatencyLength(samples);
}

void VelnaPlayer::RemoveDCFromPeakMeter(bool on)
{
    std::lock_guard<std::recursive_mutex> command(m_commandLock);
    if (on == m_removeDc)
        return;
    m_removeDc = on;
    VelnaPlayerInput* input = m_input.load();
    if (input == nullptr)
        return;
    std::lock_guard<std::mutex> meter(m_meterLock);
    for (uint16_t c = 0; c < m_channels; ++c)
        m_meter->SetDcOffsetLevel(on ? input->GetDcOffsetLevel(c) : 0.0f, c);
}

void VelnaPlayer::GetPeakLeveldB(float* levels)
{
    if (levels == nullptr)
        return;
    std::lock_guard<std::mutex> meter(m_meterLock);
    for (uint16_t c = 0; c < m_channels; ++c)
        levels[c] = m_meter->GetPeakLeveldB(c);
}

double VelnaPlayer::GetBufferFilledPercent() { return m_ring->GetBufferFilledPercent(); }

int VelnaPlayer::GetCurrentDsdSignalStatus(unsigned short channel)
{
    if (channel >= m_channels)
        return 0;
    std::lock_guard<std::mutex> lock(m_processLock);
    return m_zchip->GetDsdSignalType(channel);
}

bool VelnaPlayer::IsClipped(unsigned short channel)
{
    if (channel >= m_channels)
        return false;
    std::lock_guard<std::mutex> lock(m_processLock);
    return m_zchip->IsClipped(channel);
}

// ---- reader thread

void VelnaPlayer::Run()
{
    // The player is touched only inside the gate. Between two steps the gate is left for a
    // moment, so that a destructor that gave up waiting can mark the thread abandoned; the
    // thread then returns without touching the player again.
    OwnerGate gate = GetOwnerGate();
    if (!gate.Enter())
        return;
    while (!ThreadShouldExit()) {
        if (ReaderStep())
            Wait(10);
        gate.Leave();
        if (!gate.Enter())
            return;
    }
    gate.Leave();
}

// Does one piece of work: a pending seek, one transfer into the ring, or the stop at the end. True
// means there was nothing to do just now, and Run then waits 10 ms.
bool VelnaPlayer::ReaderStep()
{
    VelnaPlayerInput* input = m_input.load();
    if (input == nullptr)
        return true;
    {
        std::lock_guard<std::mutex> reading(m_inputLock);
        // Counted from the input's own position, which runs ahead of the one being heard, and cut
        // to whole bytes: 1003 samples left become 1000. A position past the end gives 0.
        const int64_t left = m_inputExhausted.load() ? 0 : m_rangeEnd.load() - input->GetCurSamplePosition();
        m_remaining.store(std::max<int64_t>(0, left / 8 * 8));
    }
    const int s = State();
    if ((s == kSeekThenIdle || s == kSeekThenPlay) && m_declickLevel.load() <= 0.0f && m_silentBlocks.load() != 0) {
        // The output has faded to silence: seek. The command lock is only tried, so that a
        // message thread waiting for this thread to stop is never waited for in turn.
        std::unique_lock<std::recursive_mutex> command(m_commandLock, std::try_to_lock);
        if (!command.owns_lock())
            return true;
        // Read again under the command lock, since a command may have changed the state before the
        // lock was obtained.
        const int now = State();
        if (now != kSeekThenIdle && now != kSeekThenPlay)
            return false;
        SetCurTimeImmediately(AudioTime(m_seekTarget.load()));
        m_declickDelta.store(m_declickStep.load());
        if (now == kSeekThenPlay) {
            // A plain store is enough: commands are shut out by the lock, and the processing
            // thread does not leave the two seek states by itself.
            m_state.store(kPlaying);
        } else {
            m_state.store(kIdle);
            SendEvent(&AudioTransportListener::OnAudioTransportPaused);
        }
        return false;
    }
    if (m_remaining.load() > 0)
        return WriteToBuffer() == 0;
    if (m_silentBlocks.load() != 0 && s == kPlaying &&
        (m_ring->GetBufferFilledSizePerCh() == 0 || Position() >= m_rangeEnd.load())) {
        std::unique_lock<std::recursive_mutex> command(m_commandLock, std::try_to_lock);
        if (!command.owns_lock())
            return true;
        // Playback ends only if the state is still kPlaying; a pause that came in between is left
        // to run its course.
        if (!Transit(kPlaying, kIdle))
            return false;
        // Starting from 0, the next Play fades in at the beginning of the range.
        m_declickLevel.store(0.0f);
        SetCurTimeImmediately(AudioTime(m_rangeBegin.load()));
        SendEvent(&AudioTransportListener::OnAudioTransportStopped);
        return false;
    }
    return true;
}

uint32_t VelnaPlayer::WriteToBuffer()
{
    const uint32_t want = uint32_t(std::min<int64_t>(m_remaining.load(), kTransferSamples));
    // Waits for room for the whole transfer, so the input is read in large pieces and not in
    // scraps. Less than one byte's worth of samples is never asked for.
    if (want < 8 || m_ring->GetBufferWriteReadySize() < want / 8)
        return 0;
    bool completed = false;
    uint32_t written = 0;
    {
        // The read and its write into the ring are one step for a seek.
        std::lock_guard<std::mutex> reading(m_inputLock);
        VelnaPlayerInput* input = m_input.load();
        const int64_t end = m_rangeEnd.load();
        const int64_t position = input->GetCurSamplePosition();
        // Measured again under the input lock, because a seek may have moved the input since
        // ReaderStep worked out the remainder.
        const uint32_t ask = uint32_t(std::clamp<int64_t>(end - position, 0, want)) / 8 * 8;
        if (ask == 0)
            return 0;
        const uint32_t got = m_staging->CopyAudioDataFrom(input, ask) / 8 * 8;
        if (got == 0) {
            // The input ended before the range does (a track cut short): the range ends here.
            m_inputExhausted.store(true);
            m_remaining.store(0);
            completed = m_refilling.load();
        }
        CCriticalSectionLocker ring(m_ringLock);
        if (got > 0)
            written = m_ring->WriteToBuffer(m_staging->GetData(), got / 8) * 8;
        // Pre-buffering ends when the ring is filled past its mark, or earlier when the input has
        // no more to give; otherwise a short track would never start.
        if (m_refilling.load() && (written > 0 || completed) &&
            (m_ring->GetBufferFilledSizePerCh() > kPrefilledBytes || input->GetCurSamplePosition() >= end ||
             m_inputExhausted.load())) {
            m_refilling.store(false);
            completed = true;
        }
    }
    // Sent after the input and ring locks are released, so a listener may call the player back.
    if (completed)
        SendEvent(&AudioTransportListener::OnAudioTransportPreBufferingCompleted);
    return written;
}

// ---- processing thread

int64_t VelnaPlayer::FadeOutFloor() const
{
    return int64_t(m_sampleRate.load()) * 13 / 1000;
}

bool VelnaPlayer::AnyChannelSounds()
{
    for (unsigned short c = 0; c < m_channels; ++c)
        if (m_zchip->GetDsdSignalType(c) != 0)
            return true;
    return false;
}

void VelnaPlayer::FeedMeterSilence(const uint8_t* channel, unsigned n)
{
    // Bytes that passed earlier go to the meter first, so that it receives its data in the order
    // played.
    FlushPassedToMeter();
    for (auto& source : m_meterSources)
        source = channel;
    std::lock_guard<std::mutex> meter(m_meterLock);
    m_meter->SetAudioData(m_meterSources.data(), n, 0.0f);
}

void VelnaPlayer::FlushPassedToMeter()
{
    const uint32_t pending = m_passedUnmetered;
    if (pending == 0)
        return;
    m_passedUnmetered = 0;
    std::lock_guard<std::mutex> meter(m_meterLock);
    // The waiting bytes end exactly at the read position, so this has to run before anything else
    // is taken from the ring.
    for (uint32_t metered = 0; metered < pending;) {
        const uint32_t part = m_zchip->Latest(*m_ring, pending - metered, m_meterSources.data());
        m_meter->SetAudioData(m_meterSources.data(), part * 8, 1.0f);
        metered += part;
    }
}

void VelnaPlayer::SetDestinations(uint8_t* const* out, unsigned offset)
{
    const unsigned short outChannels = m_outChannels.load();
    // Channels beyond the output limit are still processed, into scratch space, so their filters
    // and stage state are right when the limit is lifted. A scratch row holds one chunk, which
    // bounds what callers may write at a time.
    for (unsigned short c = 0; c < m_channels; ++c)
        m_destinations[c] = c < outChannels ? out[c] + offset / 8 : m_scratch.data() + size_t(c) * (kChunkSamples / 8);
}

// Fills one block and moves the state on. The caller holds the processing lock, which guards the
// fades, the filter and the stage.
void VelnaPlayer::ProcessRealTime(uint8_t* const* out, unsigned n)
{
    if (m_filterResetPending.load() && m_filterResetPending.exchange(false))
        m_filter->Reset();
    const unsigned short outChannels = m_outChannels.load();
    if (!IsThreadRunning() || m_refilling.load() || m_input.load() == nullptr) {
        for (unsigned short c = 0; c < outChannels; ++c)
            std::memset(out[c], kPlayerSilenceByte, n / 8);
        // The meters fall: silence of the first output, at gain 0.
        for (unsigned done = 0; done < n; done += kChunkSamples)
            FeedMeterSilence(out[0] + done / 8, std::min(kChunkSamples, n - done));
        m_silentBlocks.store(std::min(m_silentBlocks.load() + 1, kMaxSilentBlocks));
        return;
    }
    // Taken before the block is made, so a block that begins with sound and ends mute does not
    // count as silent.
    const bool soundedBefore = AnyChannelSounds();
    switch (State()) {
    case kPlaying:
        ProcessPlay(out, n, 0);
        break;
    case kPlayingFrom: {
        ProcessPlay(out, n, 0);
        const int64_t position = Position();
        if (position >= m_spanEnd.load()) {
            m_seekTarget.store(m_spanBegin.load());
            m_declickDelta.store(-m_declickStep.load());
            if (Transit(kPlayingFrom, kSeekThenIdle) && position >= m_rangeEnd.load())
                m_declickLevel.store(0.0f);  // nothing left to fade
        }
        break;
    }
    case kPlayingTo: {
        // With the end at 100000 and a rate of 2822400 Hz, the fade takes 36691 samples and starts
        // at 63304, cut to a whole byte. From position 63000, a block of 1024 plays 304 samples
        // before the slope turns and 720 after.
        const int64_t stopAt = (m_spanEnd.load() - FadeOutFloor()) / 8 * 8;
        const int64_t limit = std::clamp<int64_t>(stopAt - Position(), 0, n);
        const uint32_t produced = limit > 0 ? ProcessPlay(out, unsigned(limit), 0) : 0;
        if (produced < n) {
            // The fade-out starts here so that it ends at the audition's end position.
            m_seekTarget.store(m_spanEnd.load());
            m_declickDelta.store(-m_declickStep.load());
            Transit(kPlayingTo, kSeekThenIdle);
            ProcessPlay(out, n - produced, produced);
        }
        break;
    }
    case kPausing:
        ProcessPlay(out, n, 0);
        if (m_declickLevel.load() <= 0.0f && Transit(kPausing, kIdle))
            m_pausedPending.store(true);  // told once the processing lock is released
        break;
    case kSeekThenIdle:
    case kSeekThenPlay:
        // The old position plays on while the level falls. After that the output is mute until the
        // reader has made the seek and changed the state.
        if (m_declickLevel.load() > 0.0f)
            ProcessPlay(out, n, 0);
        else
            ProcessMute(out, n, 0);
        break;
    default:
        ProcessMute(out, n, 0);
        break;
    }
    if (soundedBefore || AnyChannelSounds())
        m_silentBlocks.store(0);
    else
        m_silentBlocks.store(std::min(m_silentBlocks.load() + 1, kMaxSilentBlocks));
}

// Plays up to n samples from the ring, chunk by chunk, and mutes whatever is left of the block.
// The result counts only the samples that came from the ring. offset is where in the block to
// start, in samples.
uint32_t VelnaPlayer::ProcessPlay(uint8_t* const* out, unsigned n, unsigned offset)
{
    uint32_t produced = 0;
    const float gain = m_gain.load();
    while (produced < n) {
        SetDestinations(out, offset + produced);
        const float declickStart = m_declickLevel.load();
        const float declickDelta = m_declickDelta.load();
        // Bytes may go through unchanged only at full level, with no fade falling and no gain to
        // apply.
        const bool mayPass = gain == 1.0f && declickStart >= 1.0f && declickDelta >= 0.0f && m_bytePass.load();
        int64_t position = 0;
        uint32_t chunk = 0;
        bool passed = false;
        {
            // The position, and the chunk passed from it, under one hold of the ring lock.
            CCriticalSectionLocker ring(m_ringLock);
            position = m_base.load() + m_consumed.load();
            const int64_t end = m_rangeEnd.load();
            if (position >= end)
                break;
            // The rest of the range is rounded up to whole bytes, so that a last partial byte is
            // still played: 1001 samples become 1008.
            chunk = uint32_t(std::min<int64_t>({int64_t(n - produced), kChunkSamples, (end - position + 7) / 8 * 8}));
            if (mayPass && chunk % 8 == 0) {
                m_songFade->SetCurFrame(position, chunk);
                if (m_songFade->GetLevel() == 1.0f && m_songFade->GetStep() == 0.0f && m_zchip->CanPassBytes()) {
                    // Nothing changes the recorded DSD: it goes from the ring to the device as it
                    // is, and the meters read it where it was remembered. consumed is written only
                    // under the ring lock.
                    const uint32_t taken = m_zchip->PassFromRing(*m_ring, m_destinations.data(), chunk);
                    m_consumed.store(m_consumed.load() + taken);
                    // PassFromRing takes the whole chunk or nothing. After a refusal the same
                    // chunk goes through the stage below.
                    passed = taken == chunk;
                }
            }
        }
        if (passed) {
            m_passedUnmetered += chunk / 8;
            if (m_passedUnmetered >= kPassMeterBatchBytes)
                FlushPassedToMeter();
            produced += chunk;
            // Counted by this thread alone.
            m_bytePassChunks.store(m_bytePassChunks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            continue;
        }
        // The output stage remembers this chunk too, past the passed bytes not yet metered.
        FlushPassedToMeter();
        uint32_t taken = 0;
        {
            CCriticalSectionLocker ring(m_ringLock);
            taken = m_block->CopyAudioDataFrom(m_ring.get(), chunk);
            m_consumed.fetch_add(taken);
        }
        const uint32_t got = taken > 0 ? m_wide->CopyAudioDataFrom(m_block.get(), taken) : 0;
        // With nothing taken, the wide buffer would still hold the previous chunk.
        if (got == 0)
            m_wide->Mute();
        m_songFade->SetCurFrame(position, got);
        const float songStart = m_songFade->GetLevel();
        m_wide->ChangeAmplitude(gain);
        const float songEnd = m_wide->Fade(songStart, m_songFade->GetStep(), DsdWideBuffer::kSquared);
        const float declickEnd = m_wide->Fade(declickStart, declickDelta, DsdWideBuffer::kLinear);
        m_declickLevel.store(declickEnd);
        if (gain != 1.0f)
            m_wide->Process(m_filter.get(), chunk);
        if (got > 0) {
            // A fade or gain that changes the signal also changes a channel's type, so unity means
            // that each channel is still direct after all the steps above.
            bool unity = gain == 1.0f;
            for (unsigned short c = 0; c < m_channels && unity; ++c)
                unity = m_wide->GetDsdSignalType(c) == DsdWideBuffer::kDirect;
            m_zchip->Process(m_wide.get(), m_destinations.data(), got, m_block->GetData(), unity);
            // The meters show nothing during declick fades.
            const float meterGain =
                declickStart >= 1.0f && declickEnd >= 1.0f ? std::min(songStart, songEnd) * gain : 0.0f;
            // The meter gets the recorded bytes as taken from the ring, with the fades and gain as
            // one factor, and not the output of the stage.
            for (unsigned short c = 0; c < m_channels; ++c)
                m_meterSources[c] = m_block->GetData()[c];
            std::lock_guard<std::mutex> meter(m_meterLock);
            m_meter->SetAudioData(m_meterSources.data(), got, meterGain);
        }
        produced += got;
        if (got < chunk) {
            // The ring ran dry: while the input has more, the output stays silent until the
            // ring is full again.
            if (m_remaining.load() > 0) {
                // When nothing remains to be read, the ring running dry is simply the end, and no
                // refill is started.
                m_refilling.store(true);
                m_zchip->Reset();
            }
            break;
        }
    }
    if (produced < n)
        ProcessMute(out, n - produced, offset + produced);
    return produced;
}

void VelnaPlayer::ProcessMute(uint8_t* const* out, unsigned n, unsigned offset)
{
    const float gain = m_gain.load();
    unsigned done = 0;
    while (done < n) {
        SetDestinations(out, offset + done);
        const unsigned chunk = std::min(m_wide->GetCapacity(), n - done);
        m_wide->Mute();
        if (gain != 1.0f)
            m_wide->Process(m_filter.get(), chunk);  // the filter's tail still sounds
        FlushPassedToMeter();
        // No ring bytes are handed over because none were taken: if a pass has just ended, its
        // replay finishes right at the read position.
        const unsigned made = m_zchip->Process(m_wide.get(), m_destinations.data(), chunk);
        for (unsigned short c = 0; c < m_channels; ++c)
            m_meterSources[c] = m_destinations[c];
        {
            std::lock_guard<std::mutex> meter(m_meterLock);
            m_meter->SetAudioData(m_meterSources.data(), made, 0.0f);
        }
        // Without progress the loop would never end, so the rest of the block is filled with the
        // silence byte.
        if (made == 0) {
            for (unsigned short c = 0; c < m_outChannels.load(); ++c)
                std::memset(out[c] + (offset + done) / 8, kPlayerSilenceByte, (n - done) / 8);
            break;
        }
        done += made;
    }
}
