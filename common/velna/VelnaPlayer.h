#pragma once
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioTransport.h"
#include "CriticalSection.h"
#include "DsdBuffer.h"
#include "DsdLevelMeter.h"
#include "RingBuffer.h"
#include "VelnaDsdFilter.h"
#include "VelnaPlayerInput.h"
#include "VelnaThread.h"

class CSwitchedDsdOutputMultiCh;

// A software model of a DSD output chip: untouched DSD passes straight through, processed DSD
// is re-modulated, and every change between the two and to the silence pattern is click-free.
// Above four channels a second thread takes every other group of four.
class VirtualZchip {
public:
    explicit VirtualZchip(unsigned short channels);
    virtual ~VirtualZchip();
    VirtualZchip(const VirtualZchip&) = delete;
    VirtualZchip& operator=(const VirtualZchip&) = delete;

    // The recorded bytes replayed through the stage when the byte pass ends: more than the
    // stage holds (its delay and look-ahead), so that it continues as if it had run throughout.
    static constexpr uint32_t kReplaySamples = 16384;

    // 0 muted, 1 direct DSD, 2 re-modulated.
    int GetDsdSignalType(unsigned short channel);
    bool IsClipped(unsigned short channel);
    void Reset();
    // n samples of every channel of wide into outputs (n / 8 bytes each); returns n. bytes are
    // the recorded bytes the wide buffer was made from, just taken from the ring that
    // PassFromRing reads (null for none); unity says that every channel of wide is exactly
    // those bytes (direct, gain 1).
    unsigned Process(const DsdWideBuffer* wide, uint8_t* const* outputs, unsigned n, const uint8_t* const* bytes = nullptr,
                     bool unity = false);
    // Whether PassFromRing may stand in for Process: every channel on the direct path with no
    // change under way, and the stage fed nothing but unity input for kReplaySamples.
    bool CanPassBytes();
    // Unity-gain direct playback without widening: the stage's output for such input is the
    // input delayed by the stage's delay, so n (a multiple of 8, at most 4096) samples are
    // taken from the ring and the bytes of the stage's delay earlier are copied from the ring
    // straight to outputs, while the stage rests; the next Process first replays the latest
    // bytes through it. The ring keeps at least KeptBehindRead() bytes behind its read
    // position, which these reach back into; the caller holds what guards its reading end.
    // Returns the samples taken, 0 when the ring holds fewer than n.
    unsigned PassFromRing(CRingBufferDsd& ring, uint8_t* const* outputs, unsigned n);
    // The last count bytes taken from the ring (count at most the bytes passed since the
    // ring was last read otherwise): those that lie in one piece from the oldest, one pointer
    // per channel into pointers; returns how many bytes that is.
    uint32_t Latest(const CRingBufferDsd& ring, uint32_t count, const uint8_t** pointers) const;
    bool HasDualProcessor() const { return m_dual != nullptr; }
    // The bytes behind the ring's read position that the pass reads back: the replay after
    // the largest chunk read since the last pass, and the meters' batches (3072 bytes and one
    // more chunk).
    static constexpr uint32_t KeptBehindRead() { return kReplaySamples / 8 + 3 * (4096 / 8); }

    // The second thread: the groups of four that start at channel 4, 12, 20 …
    class DualProcessor : public Velna::CThread {
    public:
        explicit DualProcessor(VirtualZchip* owner);
        ~DualProcessor() override;
        void Run() override;

        VirtualZchip* m_owner;
        CWaitableEvent m_done{false};
        const DsdWideBuffer* m_wide = nullptr;
        uint8_t* const* m_outputs = nullptr;
        unsigned m_n = 0;
    };

private:
    void ProcessGroups(unsigned first, const DsdWideBuffer* wide, uint8_t* const* outputs, unsigned n);

    // Replays the kReplaySamples that end readSince bytes behind the ring's read position.
    void ReplayIntoStage(uint32_t readSince);

    unsigned short m_channels;
    std::unique_ptr<CSwitchedDsdOutputMultiCh> m_stage;
    std::unique_ptr<DualProcessor> m_dual;
    uint32_t m_delayBytes;
    const CRingBufferDsd* m_ring = nullptr;  // the ring the pass reads, set by PassFromRing
    uint64_t m_unitySamples = 0;             // latest samples that were unity input
    // The stage has rested since CanPassBytes found every channel passable: everything that
    // changes the stage (Process, the replay, Reset) clears this first, so while it is set the
    // stage is as it was then.
    bool m_passing = false;
    std::vector<std::vector<float>> m_replay;
    std::vector<std::vector<uint8_t>> m_discard;
    std::vector<float*> m_replayPointers;
    std::vector<uint8_t*> m_discardPointers;
    std::vector<const uint8_t*> m_piece;
};

// The recording application's player: a take's N mono tracks read as one input and played
// through the first outputs of the DSD device, with the project's gain, the song fades, a
// 13 ms declick on every start, pause and seek, and the level meters.
//
// Threads: the reader (this object's own thread, priority 3) fills an 8 MiB-per-channel ring
// and carries out seeks; the processing thread (AsyncProcessor, priority 10) prepares each
// device block one block ahead; the audio callback only takes the prepared block when it is
// ready, without allocating, locking or waiting, and plays silence (counted) when it is not.
//
// Locks, always taken in this order: the command lock (message-thread operations and the
// reader's seek step), the input lock (a read of the input with its write into the ring, and
// every seek of the input, so the two never overlap), the processing lock (what the processing
// thread works on; resets from the message thread), the ring lock (ring, base, consumed). The
// flags the threads share are atomics; a transition made by the processing thread is a
// compare-and-swap, so it never overrides one the message thread made meanwhile.
class VelnaPlayer : public AudioTransport, public Velna::CThread {
public:
    static constexpr uint32_t kRingBytes = 0x800000;
    static constexpr uint32_t kPrefilledBytes = 0x7FEFFF;
    static constexpr uint32_t kTransferSamples = 0x8000;
    static constexpr uint32_t kChunkSamples = 4096;
    static constexpr uint32_t kInitialBlockSamples = 0x10000;
    static constexpr int kStopTimeoutMs = 5000;

    enum State {
        kIdle = 0,
        kPlaying = 1,
        kPlayingFrom = 2,
        kPlayingTo = 3,
        kPausing = 4,
        kSeekThenIdle = 5,
        kSeekThenPlay = 6,
    };

    // Prepares each device block on a thread of its own and hands it over lock-free.
    class AsyncProcessor : public Velna::CThread {
    public:
        AsyncProcessor(VelnaPlayer* player, unsigned short channels);
        ~AsyncProcessor() override;
        void Run() override;

        // Audio thread: the prepared block when it is ready and of n samples, else silence
        // (counted as late when a block had been asked for). Wakes the thread. Returns n.
        unsigned Process(uint8_t* const* outputs, unsigned n);
        // Message thread, before the device starts: room for blocks of up to samples.
        void PrepareToPlay(unsigned samples);
        uint32_t GetCapacity() const { return m_capacity.load(std::memory_order_acquire); }
        uint64_t GetLateBlocks() const { return m_lateBlocks.load(std::memory_order_relaxed); }
        uint64_t GetPreparedBlocks() const { return m_preparedBlocks.load(std::memory_order_relaxed); }

    private:
        void Wake();

        VelnaPlayer* m_player;
        unsigned short m_channels;
        std::unique_ptr<DsdBuffer> m_buffer;
        std::atomic<uint32_t> m_capacity;
        std::atomic<uint32_t> m_blockSize{0};     // asked for by the callback
        std::atomic<uint32_t> m_preparedSize{0};  // of the block in m_buffer
        std::atomic<bool> m_ready{false};         // m_buffer holds a block not yet played
        std::atomic<bool> m_requested{false};
        std::atomic<uint64_t> m_lateBlocks{0};
        std::atomic<uint64_t> m_preparedBlocks{0};
        sem_t m_wake;
    };

    explicit VelnaPlayer(unsigned short channels);
    ~VelnaPlayer() override;

    // Stops the reader and forgets the previous input; false (no input) for a null input, one
    // of another channel count, or one without a sample rate. Throws Velna::CThreadException
    // when the reader does not end within the stop bound (5000 ms unless changed); the player
    // then refuses every command.
    bool SetPlayerInput(VelnaPlayerInput* input, unsigned short outputLimit);
    void EjectInputFile();
    // The bound of the reader's stop (kStopTimeoutMs unless changed; tests of a reader that
    // never ends shorten it).
    void SetStopTimeoutMs(int ms) { m_stopTimeoutMs = ms; }
    void LimitOutputChannels(unsigned short limit);

    unsigned Process(float** inputs, float** outputs, unsigned n) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void PlayFrom();
    void PlayTo();
    bool IsPlaying() override { return State() != kIdle; }
    bool IsStopped() override;
    bool IsPlayingFrom() { return State() == kPlayingFrom; }
    bool IsPlayingTo() { return State() == kPlayingTo; }
    void SetCurTime(const AudioTime& time) override;
    void SetCurTimeImmediately(const AudioTime& time);
    AudioTime GetCurTime() override;
    AudioTime GetTotalTime() override;
    void RemoveDCFromPeakMeter(bool on) override;
    void GetPeakLeveldB(float* levels) override;
    double GetBufferFilledPercent() override;

    void LimitPlaybackRange(const AudioTime& begin, const AudioTime& end);
    void SetFadeLength(const AudioTime& fadeIn, const AudioTime& fadeOut);
    void SetGain(float gain);
    void SetMeterLatency(unsigned samples);
    int GetCurrentDsdSignalStatus(unsigned short channel);
    bool IsClipped(unsigned short channel);
    // Unity-gain direct playback passes the bytes without widening (on by default; the same
    // output either way).
    void SetBytePassEnabled(bool on) { m_bytePass.store(on); }
    // Before the device starts: the largest block the callback will ask for.
    void PrepareToPlay(unsigned maxBlockSamples) { m_processor->PrepareToPlay(maxBlockSamples); }

    // Read-outs for the transport manager and tests.
    int GetState() const { return State(); }
    unsigned short GetNumChannels() const { return m_channels; }
    unsigned short GetOutputChannels() const { return m_outChannels.load(); }
    float GetGain() const { return m_gain.load(); }
    float GetDeclickStep() const { return m_declickStep.load(); }
    float GetDeclickLevel() const { return m_declickLevel.load(); }
    int GetSilentBlocks() const { return m_silentBlocks.load(); }
    bool IsRefilling() const { return m_refilling.load(); }
    bool IsBroken() const { return m_broken.load(); }
    AudioTime GetRangeBegin() const { return AudioTime(m_rangeBegin.load()); }
    AudioTime GetRangeEnd() const { return AudioTime(m_rangeEnd.load()); }
    uint64_t GetLateBlocks() const { return m_processor->GetLateBlocks(); }
    uint64_t GetPreparedBlocks() const { return m_processor->GetPreparedBlocks(); }
    // Chunks that went to the device as recorded, without widening.
    uint64_t GetBytePassChunks() const { return m_bytePassChunks.load(); }
    // Seeks the reader carried out since construction.
    uint64_t GetSeekCount() const { return m_seeks.load(); }

    // Reader thread.
    void Run() override;

protected:
    // The processing thread's block (under the processing lock).
    void ProcessRealTime(uint8_t* const* out, unsigned n);

private:
    int State() const { return m_state.load(std::memory_order_acquire); }
    bool Transit(int from, int to) { return m_state.compare_exchange_strong(from, to, std::memory_order_acq_rel); }
    int64_t Position();
    void ResetAll();
    void StopReader();
    bool ReaderStep();
    uint32_t WriteToBuffer();
    uint32_t ProcessPlay(uint8_t* const* out, unsigned n, unsigned offset);
    void ProcessMute(uint8_t* const* out, unsigned n, unsigned offset);
    void SetDestinations(uint8_t* const* out, unsigned offset);
    void FeedMeterSilence(const uint8_t* channel, unsigned n);
    // The meters read the passed bytes where the output stage remembered them, in batches:
    // the meter's cost per call outweighs its cost per byte at device-block sizes. Every
    // other feed of the meters comes after the batch, so they see the same bytes in order.
    void FlushPassedToMeter();
    bool AnyChannelSounds();
    int64_t FadeOutFloor() const;

    const unsigned short m_channels;
    std::unique_ptr<AsyncProcessor> m_processor;
    std::atomic<VelnaPlayerInput*> m_input{nullptr};
    std::unique_ptr<CRingBufferDsd> m_ring;
    CCriticalSection m_ringLock;
    std::recursive_mutex m_commandLock;
    std::mutex m_inputLock;
    std::mutex m_processLock;
    std::mutex m_meterLock;
    std::unique_ptr<DsdPeakMeter> m_meter;
    std::unique_ptr<DsdBuffer> m_staging;
    std::unique_ptr<DsdBuffer> m_block;
    std::unique_ptr<DsdWideBuffer> m_wide;
    std::unique_ptr<Velna::DsdFilter> m_filter;
    std::unique_ptr<VirtualZchip> m_zchip;
    std::unique_ptr<FadeCoeffCalculate> m_songFade;
    // One 512-byte area per channel without a device output: the two output threads may
    // write different channels at once.
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t*> m_destinations;
    std::vector<const uint8_t*> m_meterSources;
    uint32_t m_passedUnmetered = 0;  // bytes per channel passed and not yet metered (processing thread)

    std::atomic<unsigned short> m_outChannels;
    std::atomic<uint32_t> m_sampleRate{2822400};
    std::atomic<int64_t> m_remaining{0};
    std::atomic<int64_t> m_base{0};
    std::atomic<int64_t> m_consumed{0};
    std::atomic<int64_t> m_rangeBegin{0};
    std::atomic<int64_t> m_rangeEnd{0};
    std::atomic<bool> m_refilling{false};
    std::atomic<bool> m_inputExhausted{false};  // the input gave nothing before rangeEnd
    std::atomic<int> m_state{kIdle};
    std::atomic<float> m_gain{1.0f};
    std::atomic<bool> m_filterResetPending{false};
    std::atomic<float> m_declickStep;
    std::atomic<float> m_declickLevel{0.0f};
    std::atomic<float> m_declickDelta{0.0f};
    std::atomic<int64_t> m_seekTarget{0};
    std::atomic<int> m_silentBlocks{0};
    std::atomic<int64_t> m_spanBegin{0};
    std::atomic<int64_t> m_spanEnd{0};
    std::atomic<bool> m_broken{false};
    int m_stopTimeoutMs = kStopTimeoutMs;
    std::atomic<bool> m_bytePass{true};
    std::atomic<uint64_t> m_bytePassChunks{0};
    std::atomic<bool> m_pausedPending{false};
    std::atomic<uint64_t> m_seeks{0};
};
