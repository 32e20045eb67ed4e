#pragma once
// The two directions of one engine and the threads that convert them. The render stream turns
// the PCM the host writes into the render host ring into DSD in the render device ring; the
// capture stream turns the device's DSD into PCM for the host. Each stream owns one library
// handle and one worker that follows the kernel's write position, converts whole blocks and
// writes the result two output blocks ahead of the kernel.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioServerPlugIn.h"
#include "ItfAudioPlugIn_IOKitObject.h"
#include "ItfAudioPlugIn_KernelTypes.h"
#include "ItfAudioPlugIn_LibTonecraft.h"

// An auto-reset event: a signal given while nobody waits stays pending for the next wait.
class ItfAudioPlugIn_Condition {
public:
    void Wait();
    // False when the time ran out without a signal.
    bool WaitFor(std::chrono::milliseconds timeout);
    void Signal();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};

// The calling thread asks for real-time scheduling at priority (SCHED_FIFO); refused without
// the privilege, and the default scheduling stays. For the threads on the audio path: the
// device's notification thread and the stream workers.
void ItfAudioPlugIn_RequestRealtime(int priority);

// A thread with a cooperative stop: StopThread asks, wakes the thread through its condition and
// joins it. Threads are never cancelled (they hold library handles and locks).
class ItfAudioPlugIn_ThreadBase {
public:
    ItfAudioPlugIn_ThreadBase() = default;
    virtual ~ItfAudioPlugIn_ThreadBase();  // derived classes stop their thread in their own destructor
    ItfAudioPlugIn_ThreadBase(const ItfAudioPlugIn_ThreadBase&) = delete;
    ItfAudioPlugIn_ThreadBase& operator=(const ItfAudioPlugIn_ThreadBase&) = delete;

    // False when already running or when the thread cannot be made.
    bool StartThread();
    // Nothing when not running. `cancel` is accepted for the callers' sake and never cancels.
    void StopThread(bool cancel, ItfAudioPlugIn_Condition* condition);
    bool IsRunning() const { return m_running.load(); }
    bool IsStopRequested() const { return m_stop.load(); }

protected:
    virtual void Thread() = 0;

private:
    std::mutex m_threadMutex;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{true};
};

// A byte ring of whole blocks between the kernel's rings and the library. It counts what goes
// wrong instead of corrupting: a block written into a full ring drops the oldest block (an
// overrun); a read of more than the ring holds gives silence for the missing bytes (an underrun).
class ItfAudioPlugIn_RemasterQueue {
public:
    ItfAudioPlugIn_RemasterQueue(uint32_t blockSize, uint32_t blockCount, uint8_t silence = 0);
    // The same over storage kept from an earlier queue (zeroed and sized here): memory the
    // process already holds, which a start need not fault in again.
    ItfAudioPlugIn_RemasterQueue(uint32_t blockSize, uint32_t blockCount, uint8_t silence, std::vector<uint8_t>&& storage);
    // Gives the storage back for a later queue; the queue is then empty and holds nothing.
    std::vector<uint8_t> TakeStorage();

    void Push(const uint8_t* source, uint32_t n);
    void Pop(uint8_t* destination, uint32_t n);
    // One block of room at the write index (dropping the oldest block when the ring is full).
    uint8_t* BlockPush();
    // One block at the read index; null when less than a block is queued.
    const uint8_t* BlockPop();
    // Bytes queued.
    uint32_t GetSize() const { return m_used; }
    uint32_t GetFree() const { return m_size - m_used; }
    uint32_t GetCapacity() const { return m_size; }
    uint32_t GetBlockSize() const { return m_blockSize; }
    uint32_t WriteIndex() const { return m_write; }
    uint32_t ReadIndex() const { return m_read; }
    // Empties the ring; with `leadBlock` one block of silence is queued first.
    void Clear(bool leadBlock);
    uint64_t Overruns() const { return m_overruns; }
    uint64_t Underruns() const { return m_underruns; }

private:
    void DropOldest(uint32_t bytes);

    std::vector<uint8_t> m_buffer;
    uint32_t m_size = 0;
    uint32_t m_blockSize = 0;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
    uint32_t m_used = 0;
    uint8_t m_silence = 0;
    uint64_t m_overruns = 0;
    uint64_t m_underruns = 0;
};

// What a worker run counted, for tests and logs.
struct ItfAudioPlugIn_WorkerStats {
    uint64_t blocks = 0;            // library calls
    uint64_t shortBlocks = 0;       // blocks the library filled only in part (the rest silence)
    uint64_t positionResets = 0;    // kernel positions refused
    uint64_t overruns = 0;
    uint64_t underruns = 0;
    bool refused = false;           // the worker ended before processing anything
    uint64_t worstBlockNanos = 0;   // longest block: lock wait and library call
    uint64_t totalBlockNanos = 0;   // all blocks
    uint64_t worstLockWaitNanos = 0;  // longest wait for the library lock before a block
    uint64_t totalLockWaitNanos = 0;
};

class ItfAudioPlugIn_Stream : public ItfAudioPlugIn_ThreadBase {
public:
    ItfAudioPlugIn_Stream(ItfAudioPlugIn_IOKitObject* engine, ItfAudioPlugIn_LibTonecraft& library,
                          LIBTONECRAFT_DIRECTION direction, char keyPrefix, const std::string& description);
    ~ItfAudioPlugIn_Stream() override;

    LIBTONECRAFT_DIRECTION Direction() const { return m_direction; }
    const std::string& Description() const { return m_description; }
    // The host-storage key of this stream's library preferences: the prefix, then the description.
    const std::string& PreferenceKey() const { return m_preferenceKey; }

    // Parameter calls of clients: false unless the qualifier begins with the description.
    bool GetParameterSize(const std::string& qualifier, uint32_t& size);
    // `data` gets a new data object, or stays null when the library answered nothing.
    bool GetParameter(const std::string& qualifier, platform::CFDataRef& data);
    bool SetParameter(const std::string& qualifier, const uint8_t* bytes, uint32_t size);

    // The library's preferences to host storage (written after the library lock is released),
    // and back from it.
    void GetPreferences();
    void SetPreferences();

    // Notification 3 or 4 for this direction: sets the library up for the host format (when it
    // converts) and leaves the block to answer the kernel in FormatBlock().
    void FormatChangeNotification(const ItfUsbNotification& notification);
    // Sets the direction up again for another host rate (the kernel runs both directions at one
    // rate); nothing when no format was ever given.
    bool SetUpForHostRate(uint32_t sampleRate);
    bool HasHostFormat() const;
    uint32_t HostRate() const;
    uint32_t DeviceRate() const;
    ItfUsbFormatBlock FormatBlock() const;
    LIBTONECRAFT_FORMAT HostFormat() const;
    uint32_t InputFrameCount() const;
    uint32_t OutputFrameCount() const;
    bool IsSetUp() const;

    // Notification 1: remembers the position record and starts the worker when the direction
    // converts. Notification 2 and close: stops it and forgets the record.
    void Start(const ItfUsbBufferPointer* positions);
    void Stop();
    void Wake() { m_condition.Signal(); }
    ItfAudioPlugIn_WorkerStats LastWorkerStats() const;
    // Running counts of the worker: output bytes written into the kernel's ring, positions
    // refused.
    uint64_t OutputBytesWritten() const { return m_outputBytes.load(); }
    uint64_t PositionResets() const { return m_positionResets.load(); }
    // The block sizes and the output/input byte ratio a worker started now would use.
    void BlockSizes(uint32_t& inputBlock, uint32_t& outputBlock) const;
    void BitRateRatio(uint32_t& numerator, uint32_t& denominator) const;

    std::recursive_mutex& RemastererMutex() { return m_remastererMutex; }
    ItfAudioPlugIn_Remasterer& Remasterer() { return m_remasterer; }

protected:
    void Thread() override;
    virtual void CalculateBufferSize() = 0;
    // Worker shapes of each direction.
    struct Shape {
        ItfUsbMemoryType inputRegion, outputRegion;
        uint32_t inputBlock, outputBlock;  // bytes
        uint32_t inputFrameBytes;          // the kernel's position moves in whole input frames
        uint32_t outputFrameBytes;
        uint8_t silence;
        int positionWord;                  // 0 capture, 1 render
    };
    virtual Shape WorkerShape(const LIBTONECRAFT_FORMAT& host, const ItfUsbFormatBlock& block, uint32_t inputFrames,
                              uint32_t outputFrames) const = 0;
    void CalculateBitRateRatio(const LIBTONECRAFT_FORMAT& host, const ItfUsbFormatBlock& block, uint32_t& numerator,
                               uint32_t& denominator) const;

    // Guarded by the remasterer mutex.
    LIBTONECRAFT_FORMAT m_hostFormat{};
    ItfUsbFormatBlock m_formatBlock{};
    uint32_t m_inputFrameCount = 0;
    uint32_t m_outputFrameCount = 0;

private:
    bool SetUpNoLock(std::vector<uint8_t>& savedPreferences);
    std::vector<uint8_t> GetPreferencesNoLock();
    void SetPreferencesNoLock();
    void WritePreferences(const std::vector<uint8_t>& record);

    ItfAudioPlugIn_IOKitObject* m_engine;
    const LIBTONECRAFT_DIRECTION m_direction;
    // Every library call on the handle, from any thread; the same thread may take it again.
    mutable std::recursive_mutex m_remastererMutex;  // "ItfAudioPlugIn_Stream RemastererMutex"
    ItfAudioPlugIn_Remasterer m_remasterer;
    ItfAudioPlugIn_Condition m_condition;
    std::atomic<const ItfUsbBufferPointer*> m_positions{nullptr};
    uint32_t m_notificationWord = 0;
    bool m_setUp = false;
    bool m_hasHostFormat = false;
    uint32_t m_ratioNumerator = 1;
    uint32_t m_ratioDenominator = 1;
    const std::string m_description;
    const std::string m_preferenceKey;
    std::mutex m_controlMutex;  // Start and Stop one at a time
    std::atomic<uint64_t> m_outputBytes{0};
    std::atomic<uint64_t> m_positionResets{0};
    mutable std::mutex m_statsMutex;
    ItfAudioPlugIn_WorkerStats m_stats;
    // The queues' storage between two runs of the worker (only the worker touches it).
    std::vector<uint8_t> m_inputStorage;
    std::vector<uint8_t> m_outputStorage;
};

class ItfAudioPlugIn_CaptureStream : public ItfAudioPlugIn_Stream {
public:
    ItfAudioPlugIn_CaptureStream(ItfAudioPlugIn_IOKitObject* engine, ItfAudioPlugIn_LibTonecraft& library,
                                 const std::string& description);
    ~ItfAudioPlugIn_CaptureStream() override;

protected:
    void CalculateBufferSize() override;
    Shape WorkerShape(const LIBTONECRAFT_FORMAT& host, const ItfUsbFormatBlock& block, uint32_t inputFrames,
                      uint32_t outputFrames) const override;
};

class ItfAudioPlugIn_RenderStream : public ItfAudioPlugIn_Stream {
public:
    ItfAudioPlugIn_RenderStream(ItfAudioPlugIn_IOKitObject* engine, ItfAudioPlugIn_LibTonecraft& library,
                                const std::string& description);
    ~ItfAudioPlugIn_RenderStream() override;

protected:
    void CalculateBufferSize() override;
    Shape WorkerShape(const LIBTONECRAFT_FORMAT& host, const ItfUsbFormatBlock& block, uint32_t inputFrames,
                      uint32_t outputFrames) const override;
};
