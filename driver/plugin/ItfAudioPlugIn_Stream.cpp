/*
 * Converts audio between a host ring and a device ring, one direction per stream, on a worker
 * thread that follows the kernel's position word. FormatChangeNotification sets up the library and
 * records formats and frame counts; Start then runs Thread, which maps both rings, cuts the input
 * into blocks through one queue and writes converted blocks ahead through another.
 * m_remastererMutex guards the library and the format state, m_controlMutex the order of Start and
 * Stop. The capture and render classes supply the regions, frame sizes and output frame count.
 * Stop has to end the worker before the positions or the stream go away.
 */
#include "ItfAudioPlugIn_Stream.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ItfAudioPlugIn_Driver.h"

#if defined(__SSE__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

using namespace platform;

namespace {
constexpr uint32_t kFormatPCMInteger = LIBTONECRAFT_FORMAT_INT32;
constexpr uint32_t kFormatDSD = LIBTONECRAFT_FORMAT_DSD;
constexpr uint32_t kFormatPCMFloat = LIBTONECRAFT_FORMAT_FLOAT32;
// The worker re-reads the kernel's position this often even when no wake-up came.
constexpr std::chrono::milliseconds kPollSlice{50};
// Real-time priority of the workers: below the device clock's 90 and the notification thread
// that wakes them.
constexpr int kWorkerRealtimePriority = 80;

// The key of a stream's preferences: the prefix and the description (host storage reads the
// key's bytes as Mac Roman text, as the keys were always made).
std::string KeyFor(char prefix, const std::string& description) { return std::string(1, prefix) + description; }
}  // namespace

// ---- condition ----------------------------------------------------------------------------
void ItfAudioPlugIn_Condition::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The signal is a flag that stays set until a waiter takes it, so one sent before the wait is
    // not lost. Several signals before a wait count as one.
    m_condition.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
}

// True when a signal was taken, false on timeout. The predicate keeps a spurious wake-up from
// being taken for a signal.
bool ItfAudioPlugIn_Condition::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_condition.wait_for(lock, timeout, [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}

void ItfAudioPlugIn_Condition::Signal() {
    {
        // Setting the flag under the mutex closes the gap between a waiter's check and its sleep,
        // where a notification would otherwise be missed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_condition.notify_one();
}

// ---- thread base --------------------------------------------------------------------------
ItfAudioPlugIn_ThreadBase::~ItfAudioPlugIn_ThreadBase() { StopThread(true, nullptr); }

// False when a worker is already running or no thread could be created.
bool ItfAudioPlugIn_ThreadBase::StartThread() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_running.load())
        return false;
    // Assigning to a std::thread that is still joinable terminates the process, so the old one is
    // joined first.
    if (m_thread.joinable())
        m_thread.join();  // a worker that ended by itself
    // Cleared before the thread exists: a new worker that still saw the last run's stop request
    // would leave its loop at once.
    m_stop = false;
    try {
        m_thread = std::thread([this] { Thread(); });
    } catch (...) {
        m_stop = true;
        return false;
    }
    m_running = true;
    return true;
}

void ItfAudioPlugIn_ThreadBase::StopThread(bool, ItfAudioPlugIn_Condition* condition) {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_running.load())
        return;
    // The request is set before the signal. In the other order the worker could wake, see no
    // request and go back to sleep.
    m_stop = true;
    if (condition)
        condition->Signal();
    if (m_thread.joinable()) {
        // A thread cannot join itself, so a worker that stops itself is detached and ends on its
        // own.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    m_running = false;
}

// Applies to the calling thread. The result is not looked at: where the system refuses real-time
// scheduling, the thread goes on at its former priority.
void ItfAudioPlugIn_RequestRealtime(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// ---- queue --------------------------------------------------------------------------------
ItfAudioPlugIn_RemasterQueue::ItfAudioPlugIn_RemasterQueue(uint32_t blockSize, uint32_t blockCount, uint8_t silence)
    : m_buffer(size_t(blockSize) * blockCount, 0),
      m_size(blockSize * blockCount),
      m_blockSize(blockSize),
      m_silence(silence) {}

// Takes over the storage of an earlier queue. The assign below zeroes it and allocates only when
// its capacity is too small for the new size.
ItfAudioPlugIn_RemasterQueue::ItfAudioPlugIn_RemasterQueue(uint32_t blockSize, uint32_t blockCount, uint8_t silence,
                                                           std::vector<uint8_t>&& storage)
    : m_buffer(std::move(storage)),
      m_size(blockSize * blockCount),
      m_blockSize(blockSize),
      m_silence(silence) {
    m_buffer.assign(size_t(blockSize) * blockCount, 0);
}

std::vector<uint8_t> ItfAudioPlugIn_RemasterQueue::TakeStorage() {
    // With all sizes at 0 the emptied queue stays harmless: Push does nothing, the block calls
    // return null and Pop gives only silence.
    m_size = m_blockSize = m_write = m_read = m_used = 0;
    return std::move(m_buffer);
}

void ItfAudioPlugIn_RemasterQueue::DropOldest(uint32_t bytes) {
    // Whole blocks from the read side; an emptied ring starts again at 0.
    const uint32_t blocks = m_blockSize ? (bytes + m_blockSize - 1) / m_blockSize : 0;
    // The need is rounded up to whole blocks so that a block-aligned read side stays aligned. With
    // blocks of 100 bytes, a need of 150 drops 200.
    const uint64_t drop = uint64_t(blocks) * m_blockSize;
    ++m_overruns;
    if (drop >= m_used) {
        m_read = m_write = 0;
        m_used = 0;
        return;
    }
    m_read = uint32_t((m_read + drop) % m_size);
    m_used -= uint32_t(drop);
}

// Never fails: when space is short, the oldest data gives way and the overrun count rises. Input
// longer than the whole ring keeps only its tail.
void ItfAudioPlugIn_RemasterQueue::Push(const uint8_t* source, uint32_t n) {
    if (n == 0 || m_size == 0)
        return;
    if (n > m_size) {  // only the newest bytes can be kept
        source += n - m_size;
        n = m_size;
    }
    if (n > GetFree())
        DropOldest(n - GetFree());
    // The copy is split at the end of the ring. With a size of 400, a write index of 300 and 200
    // bytes to store, 100 go to the end and 100 to the start, leaving the index at 100.
    const uint32_t first = std::min(n, m_size - m_write);
    std::memcpy(m_buffer.data() + m_write, source, first);
    std::memcpy(m_buffer.data(), source + first, n - first);
    m_write = (m_write + n) % m_size;
    m_used += n;
}

// Always fills n bytes. If 300 are asked for and 100 are queued, the last 200 are silence and one
// underrun is counted.
void ItfAudioPlugIn_RemasterQueue::Pop(uint8_t* destination, uint32_t n) {
    const uint32_t have = std::min(n, m_used);
    const uint32_t first = std::min(have, m_size - m_read);
    if (have) {
        std::memcpy(destination, m_buffer.data() + m_read, first);
        std::memcpy(destination + first, m_buffer.data(), have - first);
        m_read = (m_read + have) % m_size;
        m_used -= have;
    }
    if (have < n) {
        std::memset(destination + have, m_silence, n - have);
        ++m_underruns;
    }
}

// Reserves the next block for the caller to fill in place. It counts as queued at once, so it must
// be filled before anything pops it.
uint8_t* ItfAudioPlugIn_RemasterQueue::BlockPush() {
    if (m_blockSize == 0 || m_size < m_blockSize)
        return nullptr;
    if (GetFree() < m_blockSize)
        DropOldest(m_blockSize - GetFree());
    // The caller gets one plain pointer, so the block must not cross the ring's end. This holds as
    // long as the write side moves only by whole blocks.
    if (m_size - m_write < m_blockSize)
        return nullptr;
    uint8_t* block = m_buffer.data() + m_write;
    m_write = (m_write + m_blockSize) % m_size;
    m_used += m_blockSize;
    return block;
}

// Hands out the oldest block without a copy. Its space counts as free immediately, so the pointer
// is good only until the next push. Null means less than a block is queued, or it would cross the
// ring's end.
const uint8_t* ItfAudioPlugIn_RemasterQueue::BlockPop() {
    if (m_blockSize == 0 || m_used < m_blockSize || m_size - m_read < m_blockSize)
        return nullptr;
    const uint8_t* block = m_buffer.data() + m_read;
    m_read = (m_read + m_blockSize) % m_size;
    m_used -= m_blockSize;
    return block;
}

// Empties the ring but leaves the overrun and underrun counts. With leadBlock, one block of
// silence is queued as a cushion for the reader.
void ItfAudioPlugIn_RemasterQueue::Clear(bool leadBlock) {
    m_read = m_write = m_used = 0;
    if (leadBlock && m_size >= m_blockSize && m_blockSize) {
        std::memset(m_buffer.data(), m_silence, m_blockSize);
        // The remainder matters for a ring of exactly one block, where the write index has to
        // return to 0 while the ring is full.
        m_write = m_blockSize % m_size;
        m_used = m_blockSize;
    }
}

// ---- stream -------------------------------------------------------------------------------
ItfAudioPlugIn_Stream::ItfAudioPlugIn_Stream(ItfAudioPlugIn_IOKitObject* engine, ItfAudioPlugIn_LibTonecraft& library,
                                             LIBTONECRAFT_DIRECTION direction, char keyPrefix,
                                             const std::string& description)
    : m_engine(engine),
      m_direction(direction),
      m_remasterer(library, direction),
      m_description(description),
      m_preferenceKey(KeyFor(keyPrefix, description)) {}

// The order matters: the worker ends first so that it no longer uses the library, then the
// settings are stored, and only then is the library cleaned up.
ItfAudioPlugIn_Stream::~ItfAudioPlugIn_Stream() {
    Stop();
    GetPreferences();
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    if (m_setUp)
        m_remasterer.Cleanup();
    m_setUp = false;
    // The handle goes with the remasterer (LIBTONECRAFT_Exit).
}

bool ItfAudioPlugIn_Stream::GetParameterSize(const std::string& qualifier, uint32_t& size) {
    // The qualifier has to begin with this stream's description; anything may follow it. The
    // result tells whether it names this stream, not whether the library answered: a library
    // failure gives true with size 0.
    if (qualifier.compare(0, m_description.size(), m_description) != 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    uint32_t answer = 0;
    size = m_remasterer.GetParameterSize(answer) == LIBTONECRAFT_OK ? answer : 0;
    return true;
}

// True with null data means the stream was named but has no usable record, which covers a library
// error, size 0 and sizes above 4096. Data that is returned belongs to the caller, who must
// release it.
bool ItfAudioPlugIn_Stream::GetParameter(const std::string& qualifier, CFDataRef& data) {
    data = nullptr;
    if (qualifier.compare(0, m_description.size(), m_description) != 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    uint32_t size = 0;
    if (m_remasterer.GetParameterSize(size) != LIBTONECRAFT_OK || size == 0 || size > 4096)
        return true;
    std::vector<uint8_t> record(size, 0);
    if (m_remasterer.GetParameter(record.data(), size) == LIBTONECRAFT_OK)
        data = CFDataCreate(nullptr, record.data(), CFIndex(size));
    return true;
}

bool ItfAudioPlugIn_Stream::SetParameter(const std::string& qualifier, const uint8_t* bytes, uint32_t size) {
    if (qualifier.compare(0, m_description.size(), m_description) != 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    m_remasterer.SetParameter(bytes, size);
    return true;
}

std::vector<uint8_t> ItfAudioPlugIn_Stream::GetPreferencesNoLock() { return m_remasterer.CopyPreferences(); }

void ItfAudioPlugIn_Stream::WritePreferences(const std::vector<uint8_t>& record) {
    // An empty record is not written, so what the host already stores stays in place.
    if (record.empty())
        return;
    ItfAudioPlugIn_Driver* driver = ItfAudioPlugIn_Driver::GetInstance();
    if (!driver)
        return;
    CFDataRef data = CFDataCreate(nullptr, record.data(), CFIndex(record.size()));
    driver->Host_WriteToStorage(m_preferenceKey, data);
    CFRelease(data);
}

// Copies the settings out of the library and saves them in host storage; SetPreferences goes the
// other way.
void ItfAudioPlugIn_Stream::GetPreferences() {
    std::vector<uint8_t> record;
    {
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        record = GetPreferencesNoLock();
    }
    // Host storage is written outside the library lock: the worker never waits on the host.
    WritePreferences(record);
}

// Loads the stored settings into the library. The caller must hold m_remastererMutex. With no
// driver, an unbound library or nothing stored, the library's settings stay as they are.
void ItfAudioPlugIn_Stream::SetPreferencesNoLock() {
    ItfAudioPlugIn_Driver* driver = ItfAudioPlugIn_Driver::GetInstance();
    if (!driver || !m_remasterer.IsBound())
        return;
    CFPropertyListRef stored = nullptr;
    if (driver->Host_CopyFromStorage(m_preferenceKey, &stored) != 0 || !stored)
        return;
    // Storage can hold any property list type, so the type is checked before the cast. The copy is
    // released below whether or not it was used.
    if (CFGetTypeID(stored) == kCFDataTypeID) {
        auto data = static_cast<CFDataRef>(stored);
        m_remasterer.SetPreferences(CFDataGetBytePtr(data), uint32_t(CFDataGetLength(data)));
    }
    CFRelease(stored);
}

void ItfAudioPlugIn_Stream::SetPreferences() {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    SetPreferencesNoLock();
}

// Runs with m_remastererMutex held. Old settings go back through savedPreferences instead of being
// stored here, so that the caller can write them to the host after unlocking.
bool ItfAudioPlugIn_Stream::SetUpNoLock(std::vector<uint8_t>& savedPreferences) {
    ItfAudioPlugIn_Driver* driver = ItfAudioPlugIn_Driver::GetInstance();
    if (m_setUp) {
        // The user's settings survive the new set-up: kept, cleaned up, given back.
        savedPreferences = GetPreferencesNoLock();
        m_remasterer.Cleanup();
        if (!savedPreferences.empty())
            m_remasterer.SetPreferences(savedPreferences.data(), uint32_t(savedPreferences.size()));
        // Cleared before the steps that can fail: after an early return, a running worker sees no
        // set-up and writes silence instead of calling the library.
        m_setUp = false;
    }
    LIBTONECRAFT_FORMAT device{};
    if (m_remasterer.GetCommonDeviceFormat(device, m_hostFormat) != LIBTONECRAFT_OK)
        return false;
    // The library chooses the rate and format code, but the device side is always 32 bits and two
    // channels, the 8-byte frame that both WorkerShape overrides assume.
    device.bitsPerSample = 32;
    device.channels = 2;
    const ItfUsbFormatBlock block{32, 2, device.sampleRate, device.formatCode,
                                  driver && driver->IsDoPDetect() ? 1u : 0u};
    m_formatBlock = block;
    if (m_remasterer.SetHostFormat(m_hostFormat) != LIBTONECRAFT_OK ||
        m_remasterer.SetDeviceFormat(device) != LIBTONECRAFT_OK)
        return false;
    uint32_t frames = 0;
    if (m_remasterer.GetInputBufferFrameCount(frames) != LIBTONECRAFT_OK)
        return false;
    m_inputFrameCount = frames;
    // Needs the format block and the input frame count set above, and yields the output frame
    // count that the library is given next.
    CalculateBufferSize();
    if (m_remasterer.SetOutputBufferFrameCount(m_outputFrameCount) != LIBTONECRAFT_OK ||
        m_remasterer.Setup() != LIBTONECRAFT_OK)
        return false;
    m_setUp = true;
    return true;
}

// Records the host's new format and sets up conversion when it applies. A format block left at
// zero means no conversion, and Start then launches no worker.
void ItfAudioPlugIn_Stream::FormatChangeNotification(const ItfUsbNotification& notification) {
    std::vector<uint8_t> saved;
    {
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        m_notificationWord = notification.word52;
        m_hostFormat = {notification.bitsPerSample, notification.channels, notification.sampleRate,
                        notification.formatCode};
        m_hasHostFormat = true;
        // Float samples are 32 bits wide whatever size the notification gave, and the host frame
        // size is computed from this field.
        if (m_hostFormat.formatCode == kFormatPCMFloat)
            m_hostFormat.bitsPerSample = 32;
        m_formatBlock = {};
        ItfAudioPlugIn_Driver* driver = ItfAudioPlugIn_Driver::GetInstance();
        const bool pcm = m_hostFormat.formatCode == kFormatPCMInteger || m_hostFormat.formatCode == kFormatPCMFloat;
        // Both rate limits are included. A DSD host format, a rate outside them, a missing driver
        // or remastering switched off leaves the block zeroed.
        const bool convert = pcm && m_hostFormat.sampleRate >= 44100 && m_hostFormat.sampleRate <= 384000 && driver &&
                             driver->IsRemasteringOn();
        if (convert && !SetUpNoLock(saved))
            m_formatBlock = {};
    }
    // Written after the lock is released, as in GetPreferences.
    WritePreferences(saved);
}

// Replays the last host format with another rate. False only means that no format has arrived yet;
// true does not say that the set-up succeeded.
bool ItfAudioPlugIn_Stream::SetUpForHostRate(uint32_t sampleRate) {
    ItfUsbNotification notification{};
    {
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        if (!m_hasHostFormat)
            return false;
        notification.bitsPerSample = m_hostFormat.bitsPerSample;
        notification.channels = m_hostFormat.channels;
        notification.sampleRate = sampleRate;
        notification.formatCode = m_hostFormat.formatCode;
        notification.word52 = m_notificationWord;
    }
    // Called after the lock is dropped. The mutex is recursive, so holding it here would not
    // deadlock, but it would stay locked while the settings are written to the host.
    FormatChangeNotification(notification);
    return true;
}

bool ItfAudioPlugIn_Stream::HasHostFormat() const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    return m_hasHostFormat;
}
uint32_t ItfAudioPlugIn_Stream::HostRate() const { return HostFormat().sampleRate; }
uint32_t ItfAudioPlugIn_Stream::DeviceRate() const { return FormatBlock().deviceRate; }
// Returns a copy taken under the lock, so its fields belong to one format change. Separate getter
// calls can straddle a change.
ItfUsbFormatBlock ItfAudioPlugIn_Stream::FormatBlock() const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    return m_formatBlock;
}
LIBTONECRAFT_FORMAT ItfAudioPlugIn_Stream::HostFormat() const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    return m_hostFormat;
}
uint32_t ItfAudioPlugIn_Stream::InputFrameCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    return m_inputFrameCount;
}
uint32_t ItfAudioPlugIn_Stream::OutputFrameCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    return m_outputFrameCount;
}
bool ItfAudioPlugIn_Stream::IsSetUp() const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    return m_setUp;
}

void ItfAudioPlugIn_Stream::Start(const ItfUsbBufferPointer* positions) {
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Stored before the thread starts, because the worker loads the pointer once, at the beginning
    // of its run.
    m_positions = positions;
    if (FormatBlock().deviceRate == 0)
        return;
    // A worker that already runs is woken by this, and StartThread then does nothing. For a new
    // worker the signal stays pending and ends its first wait early.
    m_condition.Signal();
    StartThread();
}

void ItfAudioPlugIn_Stream::Stop() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Returns after the worker has been joined, so the positions are cleared only when it no
    // longer reads them. The condition cuts short a wait in progress.
    StopThread(false, &m_condition);
    m_positions = nullptr;
}

ItfAudioPlugIn_WorkerStats ItfAudioPlugIn_Stream::LastWorkerStats() const {
    // A mutex of its own, so reading the numbers does not wait for a block being converted. The
    // worker publishes when it ends or refuses to run, so these describe the last such run.
    std::lock_guard<std::mutex> lock(m_statsMutex);
    return m_stats;
}

void ItfAudioPlugIn_Stream::BlockSizes(uint32_t& inputBlock, uint32_t& outputBlock) const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    const Shape shape = WorkerShape(m_hostFormat, m_formatBlock, m_inputFrameCount, m_outputFrameCount);
    inputBlock = shape.inputBlock;
    outputBlock = shape.outputBlock;
}

void ItfAudioPlugIn_Stream::BitRateRatio(uint32_t& numerator, uint32_t& denominator) const {
    std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
    CalculateBitRateRatio(m_hostFormat, m_formatBlock, numerator, denominator);
}

// Gives output bytes per input byte as a fraction, multiplying the rate, sample size and channel
// factors. For rendering 44100 Hz, 32-bit stereo to 176400 Hz it is 4/1. For capturing 192000 Hz
// to 48000 Hz, 16-bit stereo, it is 1/8: four from the rate and two from the sample size.
void ItfAudioPlugIn_Stream::CalculateBitRateRatio(const LIBTONECRAFT_FORMAT& host, const ItfUsbFormatBlock& block,
                                                  uint32_t& numerator, uint32_t& denominator) const {
    uint32_t hostSide = 1, deviceSide = 1;
    auto compare = [&](uint32_t hostValue, uint32_t deviceValue) {
        // A zero on either side leaves the ratio alone and avoids a division by zero.
        if (hostValue == 0 || deviceValue == 0)
            return;
        if (hostValue > deviceValue)
            hostSide *= hostValue / deviceValue;
        else if (deviceValue > hostValue)
            deviceSide *= deviceValue / hostValue;
    };
    compare(host.sampleRate, block.deviceRate);
    compare(host.bitsPerSample, 32);
    compare(host.channels, 2);
    if (m_direction == LIBTONECRAFT_DIRECTION_CAPTURE) {
        numerator = hostSide;
        denominator = deviceSide;
    } else {
        numerator = deviceSide;
        denominator = hostSide;
    }
}

// One run of the worker: take a snapshot of the formats, map the rings, convert until a stop is
// requested, then publish the numbers and hand the buffers back.
void ItfAudioPlugIn_Stream::Thread() {
    // The library flushes denormals to zero on the thread that makes a handle, and expects its
    // blocks to run so: the worker is another thread, and reverb tails decaying through
    // denormals would cost it several times the block's time.
#if defined(__SSE__)
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#endif
    // A block that other work preempts or moves to a cold core arrives late at the device.
    ItfAudioPlugIn_RequestRealtime(kWorkerRealtimePriority);
    ItfAudioPlugIn_WorkerStats stats;
    auto publish = [&] {
        std::lock_guard<std::mutex> lock(m_statsMutex);
        m_stats = stats;
    };
    auto refuse = [&](const char* why) {
        stats.refused = true;
        std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: %s %s worker not started: %s\n", m_description.c_str(),
                     m_direction == LIBTONECRAFT_DIRECTION_RENDER ? "render" : "capture", why);
        publish();
    };
    // The shape of this run, fixed at its start: a later format change does not move it.
    LIBTONECRAFT_FORMAT host;
    ItfUsbFormatBlock block;
    uint32_t inputFrames, outputFrames;
    {
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        host = m_hostFormat;
        block = m_formatBlock;
        inputFrames = m_inputFrameCount;
        outputFrames = m_outputFrameCount;
    }
    const Shape shape = WorkerShape(host, block, inputFrames, outputFrames);
    const ItfUsbBufferPointer* positions = m_positions.load();
    // A frame size of 0 would divide by zero in the position check below, and empty blocks would
    // do so when the queues are sized.
    if (shape.inputBlock == 0 || shape.outputBlock == 0 || shape.inputFrameBytes == 0 || !positions)
        return refuse("no blocks");

    UInt32 inputSize = 0, outputSize = 0;
    uint8_t* input = nullptr;
    uint8_t* output = nullptr;
    // Releases whichever rings were mapped, so it also serves when the second mapping failed.
    // Nothing is released once the connection is closed.
    auto unmap = [&] {
        if (output && m_engine->IsConnectionOpen())
            m_engine->ReleaseMemory(output, shape.outputRegion);
        if (input && m_engine->IsConnectionOpen())
            m_engine->ReleaseMemory(input, shape.inputRegion);
    };
    try {
        input = static_cast<uint8_t*>(m_engine->MapMemory(shape.inputRegion, kIOMapAnywhere, inputSize));
        output = static_cast<uint8_t*>(m_engine->MapMemory(shape.outputRegion, kIOMapAnywhere, outputSize));
    } catch (...) {
        unmap();
        return refuse("a ring could not be mapped");
    }
    if (!input || !output) {
        unmap();
        return refuse("a ring could not be mapped");
    }
    // Rings that cannot hold the queued block and the lead would be written outside of.
    if (inputSize < shape.inputBlock || outputSize < 2 * uint64_t(shape.outputBlock)) {
        unmap();
        return refuse("the rings are smaller than the blocks");
    }

    uint32_t numerator = 1, denominator = 1;
    CalculateBitRateRatio(host, block, numerator, denominator);
    {
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        m_ratioNumerator = numerator;
        m_ratioDenominator = denominator;
    }
    // The block count is rounded down, so each queue holds whole blocks and is no larger than its
    // ring: a ring of 1000 bytes with blocks of 300 gives a queue of 900.
    ItfAudioPlugIn_RemasterQueue inputQueue(shape.inputBlock, inputSize / shape.inputBlock, 0, std::move(m_inputStorage));
    ItfAudioPlugIn_RemasterQueue outputQueue(shape.outputBlock, outputSize / shape.outputBlock, shape.silence,
                                             std::move(m_outputStorage));
    outputQueue.Clear(true);  // one block of silence goes out before any converted block
    // Output is written two blocks past the place that matches the input position. WorkerShape
    // caps a block at a quarter of the 32-bit range, so the doubling cannot overflow.
    const uint32_t lead = 2 * shape.outputBlock;

    int32_t reset;
    {
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        reset = m_remasterer.Reset();
    }
    auto convertBlock = [&] {
        const auto began = std::chrono::steady_clock::now();
        struct Timer {
            std::chrono::steady_clock::time_point began;
            uint64_t& worst;
            uint64_t& total;
            // Runs on every way out, early returns included. It is declared before the lock guard
            // and so is destroyed after it: the time covers the wait for the lock as well as the
            // conversion.
            ~Timer() {
                const auto nanos = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - began)
                                                .count());
                worst = std::max(worst, nanos);
                total += nanos;
            }
        } timer{began, stats.worstBlockNanos, stats.totalBlockNanos};
        std::lock_guard<std::recursive_mutex> lock(m_remastererMutex);
        const auto waited = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count());
        stats.worstLockWaitNanos = std::max(stats.worstLockWaitNanos, waited);
        stats.totalLockWaitNanos += waited;
        // Both queues move before the null test, so the input block is used up even when no output
        // block was to be had, and the loop that drains the input goes on.
        uint8_t* out = outputQueue.BlockPush();
        const uint8_t* in = inputQueue.BlockPop();
        if (!out || !in)
            return;
        uint32_t written = 0;
        // Only while the library is still set up for this run's blocks and host format: the
        // blocks were sized for this run's host frames, and a format of other frames (another
        // sample size or channel count) with the same frame counts would read or write past
        // them.
        const bool sameHost = m_hostFormat.bitsPerSample == host.bitsPerSample &&
                              m_hostFormat.channels == host.channels && m_hostFormat.sampleRate == host.sampleRate &&
                              m_hostFormat.formatCode == host.formatCode;
        if (m_setUp && sameHost && m_inputFrameCount == inputFrames && m_outputFrameCount == outputFrames)
            written = std::min(m_remasterer.Process(out, outputFrames, in, inputFrames), outputFrames);
        ++stats.blocks;
        if (written < outputFrames) {
            ++stats.shortBlocks;
            // A short or skipped conversion is filled up with silence so that timing holds. With
            // 100 of 256 frames written at 8 bytes each, 1248 bytes are filled from offset 800.
            std::memset(out + size_t(written) * shape.outputFrameBytes, shape.silence,
                        size_t(outputFrames - written) * shape.outputFrameBytes);
        }
    };
    // Converts the input bytes [offset, offset + count) and writes as many output bytes ahead.
    auto process = [&](uint32_t offset, uint32_t count) {
        // Computed in 64 bits, as offset times numerator can exceed 32. At a ratio of 4/1, input
        // offset 4096 and count 1024 give output offset 16384 and count 4096.
        uint64_t outputOffset = uint64_t(offset) * numerator / denominator;
        uint64_t outputCount = uint64_t(count) * numerator / denominator;
        const uint8_t* source = input + offset;
        while (count > 0) {
            // Taking no more than the free space keeps Push from dropping input. The inner loop
            // then leaves less than a block queued, which makes room for the next chunk.
            const uint32_t chunk = std::min(count, inputQueue.GetFree());
            if (chunk == 0)
                break;
            inputQueue.Push(source, chunk);
            source += chunk;
            count -= chunk;
            while (inputQueue.GetSize() >= shape.inputBlock)
                convertBlock();
        }
        uint64_t w = (outputOffset + lead) % outputSize;
        while (outputCount > 0) {
            // Split at the ring's end: with a ring of 1000, w at 900 and 300 bytes due, 100 go to
            // the end and 200 to the start. Input still short of a block is covered by the silent
            // block queued at the start.
            const uint32_t n = uint32_t(std::min<uint64_t>(outputCount, outputSize - w));
            outputQueue.Pop(output + w, n);
            outputCount -= n;
            w = 0;
            m_outputBytes.fetch_add(n);
        }
    };

    // If the library could not be reset, the loop is skipped; the run still publishes its numbers
    // and releases the rings.
    if (reset == LIBTONECRAFT_OK) {
        const auto* word = shape.positionWord == 0 ? &positions->captureDeviceWritten : &positions->renderHostWritten;
        uint32_t last = 0;
        bool logged = false, refusing = false;
        uint32_t refusedPosition = 0;
        while (!IsStopRequested()) {
            // The acquire load keeps the reads of the ring from moving ahead of the read of the
            // position.
            const uint32_t position = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            // The position is a byte offset into the input ring and has to fall on a whole frame.
            if (position > inputSize || position % shape.inputFrameBytes != 0) {
                // A position we cannot believe: start the direction over in silence rather than
                // read or write where it points (once per bad value, logged once per run).
                if (!refusing || position != refusedPosition) {
                    ++stats.positionResets;
                    if (!logged)
                        std::fprintf(stderr,
                                     "TEVO_QX_AUDIO_Plugin: %s: kernel position %u refused (ring of %u bytes)\n",
                                     m_description.c_str(), position, inputSize);
                    logged = true;
                    last = 0;
                    inputQueue.Clear(false);
                    outputQueue.Clear(true);
                    // Converted audio already written ahead would otherwise still be played, so
                    // the whole output ring is silenced along with the queues.
                    std::memset(output, shape.silence, outputSize);
                    m_positionResets.fetch_add(1);
                }
                refusing = true;
                refusedPosition = position;
                // Waiting here too keeps a bad value that stays in place from spinning a real-time
                // thread.
                m_condition.WaitFor(kPollSlice);
                continue;
            }
            refusing = false;
            if (position == last) {
                m_condition.WaitFor(kPollSlice);
                continue;
            }
            if (position < last) {  // the kernel wrapped
                // Only the tail is handled here; the next pass takes the rest from 0. With a ring
                // of 8000, last at 7000 and a position of 500, this converts 1000 bytes and the
                // next pass 500.
                process(last, inputSize - last);
                last = 0;
            } else {
                process(last, position - last);
                last = position == inputSize ? 0 : position;
            }
        }
    }
    stats.overruns = inputQueue.Overruns() + outputQueue.Overruns();
    stats.underruns = inputQueue.Underruns() + outputQueue.Underruns();
    publish();
    // The rings are used only inside the loop, so they can go now; the queues own separate memory.
    unmap();
    // Kept for the next run, which can then build its queues without a new allocation if the sizes
    // allow.
    m_inputStorage = inputQueue.TakeStorage();
    m_outputStorage = outputQueue.TakeStorage();
}

// ---- directions ---------------------------------------------------------------------------
ItfAudioPlugIn_CaptureStream::ItfAudioPlugIn_CaptureStream(ItfAudioPlugIn_IOKitObject* engine,
                                                           ItfAudioPlugIn_LibTonecraft& library,
                                                           const std::string& description)
    : ItfAudioPlugIn_Stream(engine, library, LIBTONECRAFT_DIRECTION_CAPTURE, 'C', description) {}

// Stops here and not only in the base: the worker calls WorkerShape, a virtual that no longer
// reaches this class once this destructor has finished.
ItfAudioPlugIn_CaptureStream::~ItfAudioPlugIn_CaptureStream() { Stop(); }

// Host frames that last as long as one block of device frames: 1024 frames at 192000 Hz become 256
// at 48000 Hz. The product is taken in 64 bits, and a zero device rate gives 0.
void ItfAudioPlugIn_CaptureStream::CalculateBufferSize() {
    m_outputFrameCount =
        m_formatBlock.deviceRate
            ? uint32_t(uint64_t(m_hostFormat.sampleRate) * m_inputFrameCount / m_formatBlock.deviceRate)
            : 0;
}

// Works from its arguments and not the members, so the worker can size its whole run from its own
// snapshot of the formats.
ItfAudioPlugIn_Stream::Shape ItfAudioPlugIn_CaptureStream::WorkerShape(const LIBTONECRAFT_FORMAT& host,
                                                                       const ItfUsbFormatBlock&, uint32_t inputFrames,
                                                                       uint32_t outputFrames) const {
    Shape shape{};
    shape.inputRegion = kItfUsbMemoryCaptureDevice;
    shape.outputRegion = kItfUsbMemoryCaptureHost;
    shape.inputFrameBytes = 32 / 8 * 2;
    // 16-bit stereo gives 4 bytes. A sample size below 8 bits gives 0, and the worker then refuses
    // to run.
    shape.outputFrameBytes = host.bitsPerSample / 8 * host.channels;
    shape.inputBlock = uint32_t(std::min<uint64_t>(uint64_t(shape.inputFrameBytes) * inputFrames, UINT32_MAX / 4));
    shape.outputBlock = uint32_t(std::min<uint64_t>(uint64_t(shape.outputFrameBytes) * outputFrames, UINT32_MAX / 4));
    // A DSD stream is silent on a pattern with as many set as clear bits, such as 0x96; PCM
    // silence is zero. The host's format decides, because capture writes to the host.
    shape.silence = host.formatCode == kFormatDSD ? 0x96 : 0;
    shape.positionWord = 0;
    return shape;
}

ItfAudioPlugIn_RenderStream::ItfAudioPlugIn_RenderStream(ItfAudioPlugIn_IOKitObject* engine,
                                                         ItfAudioPlugIn_LibTonecraft& library,
                                                         const std::string& description)
    : ItfAudioPlugIn_Stream(engine, library, LIBTONECRAFT_DIRECTION_RENDER, 'R', description) {}

// Ends the worker while the render override of WorkerShape can still be reached.
ItfAudioPlugIn_RenderStream::~ItfAudioPlugIn_RenderStream() { Stop(); }

// The capture calculation turned round: 512 host frames at 44100 Hz become 2048 device frames at
// 176400 Hz.
void ItfAudioPlugIn_RenderStream::CalculateBufferSize() {
    m_outputFrameCount =
        m_hostFormat.sampleRate
            ? uint32_t(uint64_t(m_formatBlock.deviceRate) * m_inputFrameCount / m_hostFormat.sampleRate)
            : 0;
}

ItfAudioPlugIn_Stream::Shape ItfAudioPlugIn_RenderStream::WorkerShape(const LIBTONECRAFT_FORMAT& host,
                                                                      const ItfUsbFormatBlock& block,
                                                                      uint32_t inputFrames,
                                                                      uint32_t outputFrames) const {
    Shape shape{};
    shape.inputRegion = kItfUsbMemoryRenderHost;
    shape.outputRegion = kItfUsbMemoryRenderDevice;
    shape.inputFrameBytes = host.bitsPerSample / 8 * host.channels;
    shape.outputFrameBytes = 32 / 8 * 2;
    shape.inputBlock = uint32_t(std::min<uint64_t>(uint64_t(shape.inputFrameBytes) * inputFrames, UINT32_MAX / 4));
    shape.outputBlock = uint32_t(std::min<uint64_t>(uint64_t(shape.outputFrameBytes) * outputFrames, UINT32_MAX / 4));
    // Here the output goes to the device, so the device's format code picks the silence byte.
    shape.silence = block.formatCode == kFormatDSD ? 0x96 : 0;
    // Selects the word that tells how far the host has written; 0, as in capture, selects the
    // device's.
    shape.positionWord = 1;
    return shape;
}
