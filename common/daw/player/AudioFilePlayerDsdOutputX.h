#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioFilePlayerBase.h"
#include "AudioFilePlayerDsdOutputBuffering.h"
#include "PlayerStatusPool.h"
#include "RingBufferUnit.h"
#include "util/CriticalSection.h"

class CDsdPlayerDynamicControl;
class CMultiTrackPeakMeter;
class CSwitchedDsdOutputMultiCh;

// Plays one song at a time to a device running at a DSD rate (2822400, 5644800 or 11289600
// Hz): DSD songs at any of the three rates, PCM songs at any rate the buffering accepts.
//
// A reader thread fills the ring from the song; Process (the audio thread) turns the ring into
// packed 1-bit output (8 samples a byte, first in the most significant bit). The song's own
// bits pass unchanged while the level chain leaves the signal untouched and the rates are
// equal; everything else is re-modulated, and the switched output changes path without a
// click. Transport requests travel through the status pool and are carried out at block
// boundaries, behind a noiseless fade.
//
// Threads and locks. The input lock guards the song (the reader's writes, relocation,
// dropping the song); the process lock guards the buffering object, the switched output and
// the ring against the audio thread. The audio thread never waits: it only tries the process
// lock, and a block that finds it held is the silence pattern. Relocations the audio thread
// decides on (the deferred jump of a seek) and the notifications it would give are carried
// out by the reader thread. State, counters and flags are atomics.
class CAudioFilePlayerDsdOutputX : public CAudioFilePlayerBase {
public:
    static constexpr uint32_t kRingBytes = 0x400000;
    static constexpr uint32_t kBlockFrames = 4096;
    static constexpr uint32_t kPrefillBytes = 0x100000;
    static constexpr uint32_t kPrefillBytesSlowDrive = 0x300000;
    static constexpr uint32_t kMeterHistoryBytes = 65536;
    static constexpr uint32_t kRelocationDelayMs = 70;
    static constexpr uint32_t kMinFreeBytes = 4096;
    static constexpr int kReaderPriority = 3;

    // Preview states besides the transport's.
    enum : int32_t {
        kStatePlayFromRequested = 100,  // waiting for the play request to be taken
        kStatePlayToRequested = 101,
        kStatePlayFromReturning = 102,  // fading out before returning to the origin
    };

    explicit CAudioFilePlayerDsdOutputX(uint16_t channels);
    ~CAudioFilePlayerDsdOutputX() override;

    void Run() override;
    int StartThread(int priority) override;
    bool EjectInputFile() override;
    float SetOutputSampleRate(float rate) override;

    void Play() override;
    void Pause() override;
    void Stop() override;
    void FastForward() override;
    void Rewind() override;
    void PlayFrom() override;
    void PlayTo() override;
    double SetCurTimeSecond(double seconds) override;
    double GetCurTimeSecond() const override;
    void GetPeakLeveldB(float* levels) override;
    double GetBufferFilledPercent() override;
    bool WantsNextSong() override;
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;
    bool IsClippedInternally(int channel) override;
    bool IsPlaying() const override;
    bool IsStopped() const override;
    bool IsPlayingFrom() const override;
    bool CanEjectCurrentSong() override;

    // The device stopped calling Process for good (removed, or closed for a switch): no block
    // will carry a fade or take a request any more, so the player stops at once instead of
    // waiting for one. State 0, waiting requests dropped, the chain muted, the position kept
    // (a deferred seek is made now); a player that was sounding tells its listeners
    // OnAudioFileTransportStopped. Control thread.
    void OutputStopped();

    // The relocation itself (control or reader thread): the song, the ring, the converter and
    // the switched output go to `seconds`; play waits for the prefill.
    void Relocate(double seconds);
    // The same from the control thread, cancelling a jump the audio thread has deferred.
    void RelocateNow(double seconds);

    // Tests and diagnostics.
    CDsdPlayerDynamicControl* GetDsdDynamicControl() const;
    CAudioFilePlayerDsdOutputBufferingBase* GetBuffering() const { return m_buffering.get(); }
    CRingBufferUnit& GetRing() { return m_ring; }
    CPlayerStatusPoolTH& GetStatusPool() { return m_pool; }
    uint32_t GetRelocationDelay() const { return m_relocationDelay.load(std::memory_order_relaxed); }
    uint32_t GetPrefillThreshold() const { return m_prefillThreshold.load(std::memory_order_relaxed); }
    // Whether every channel's output is on the muted direct path (as of the last block).
    bool AllChannelsMuted() const { return m_allMuted.load(std::memory_order_acquire); }
    // Requests that could not be queued and were merged into a reset of the pool.
    uint32_t GetCoalescedRequests() const { return m_coalesced.load(std::memory_order_relaxed); }

protected:
    uint32_t ProcessPlay(float* const* output, uint32_t frames) override;
    uint32_t ProcessPlayFrom(float* const* output, uint32_t frames) override;
    uint32_t ProcessPlayTo(float* const* output, uint32_t frames) override;
    uint32_t ProcessOtherState(int32_t state, float* const* output, uint32_t frames) override;
    void SetupConverter(bool highQuality) override;
    void FillSilence(float* const* output, uint32_t frames, uint32_t offset) override;
    int GetThreadPriority() const override { return kReaderPriority; }
    bool ReachedEndOfAudioFile() override;

private:
    void WriteToBuffer();
    void SongEndProcess();
    void CheckStatusChange(uint32_t samples);
    // Audio thread, process lock held: whether every channel is muted, published.
    bool UpdateAllMuted();
    void ResetSwitchedOutput();
    void MuteMeters(bool mute);
    void ReadError();
    // Queues a request; when the pool is full the waiting requests are dropped and the latest
    // wish queued behind a reset, so that it is never lost.
    void AddPlayRequest();
    void AddPauseRequest();
    void AddRelocateRequest(double seconds);
    // Reader thread: what the audio thread asked for.
    void ServiceAudioRequests();

    // The process lock for the control and reader threads: taking it also claims the
    // buffering, ring and switched output from the audio thread and waits until the audio
    // thread has left them. The audio thread only tries its side (no system lock).
    class ProcessLock;
    bool TryEnterProcess();
    void ExitProcess() { m_audioInside.store(false, std::memory_order_seq_cst); }

    CCriticalSection m_inputLock;
    CCriticalSection m_processLock;
    int m_processDepth = 0;  // owner of m_processLock only
    std::atomic<bool> m_processClaimed{false};
    std::atomic<bool> m_audioInside{false};
    CRingBufferUnit m_ring;
    CSimpleBufferPcm m_block;
    std::unique_ptr<CAudioFilePlayerDsdOutputBufferingBase> m_buffering;
    std::unique_ptr<CSwitchedDsdOutputMultiCh> m_switched;
    std::unique_ptr<CMultiTrackPeakMeter> m_meters;
    CPlayerStatusPoolTH m_pool;

    std::atomic<uint32_t> m_writtenCounter{0};
    std::atomic<bool> m_inputHasSamples{false};
    std::atomic<uint32_t> m_prefillThreshold{kPrefillBytes};
    std::atomic<bool> m_relocationPending{false};
    std::atomic<uint32_t> m_relocationCounter{0};
    std::atomic<uint32_t> m_relocationDelay{197568};
    std::atomic<int64_t> m_previewLeft{0};
    std::atomic<double> m_previewOrigin{0.0};
    std::atomic<bool> m_allMuted{true};
    std::atomic<bool> m_underrunMuted{false};
    std::atomic<uint32_t> m_coalesced{0};
    // Audio thread -> reader thread.
    std::atomic<bool> m_relocating{false};  // asked for, not yet done
    std::atomic<double> m_relocateTarget{0.0};
    std::atomic<bool> m_notifyStopped{false};
    // Any thread -> audio thread (the meters belong to it).
    std::atomic<int> m_meterMuteRequest{-1};
};
