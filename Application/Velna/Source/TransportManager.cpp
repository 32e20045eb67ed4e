/*
 * Carries a recording window's transport from take to playback. createTransport builds a recorder
 * or a player with its files, swapTransport puts it in place for the audio callback, and record,
 * play and stop drive it. When a take ends, stop closes the files, marks the project recorded and
 * rebuilds the transport as a player. The guard thread and the drop-out counter never stop a take
 * themselves: they post a flag, which handleAsyncUpdate turns into a stop. A file set has to
 * outlive the transport using it, and is left unfreed when a worker may still be inside it.
 */
#include "TransportManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "MultipleMonoDsdiffFileRead.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "VelnaDocument.h"
#include "platform/system/FileSystem.h"

namespace {

// Four of the eight bits are set, so a one-bit stream made of this byte averages to zero.
constexpr uint8_t kDsdSilence = 0x96;

// Read from the steady clock, so a change of the system time cannot stretch or shrink the drop-out
// window. Only differences between two readings mean anything.
int64_t wallClockMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Covers the channels from "from" up to but not including "to", and skips outputs the device
// passes as null.
void fillChannels(float* const* outputs, int from, int to, uint8_t value, size_t bytes)
{
    for (int c = std::max(from, 0); c < to; ++c)
        if (outputs[c] != nullptr)
            std::memset(outputs[c], value, bytes);
}

int activeOutputs(juce::AudioIODevice* device)
{
    return device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The storage guard

TransportManager::CheckStorageThread::CheckStorageThread(TransportManager* owner)
    : juce::Thread("CheckStorageThread Thread"), manager(owner)
{
}

TransportManager::CheckStorageThread::~CheckStorageThread()
{
    finish(5000);
}

// The notify cuts short the wait between two checks, so the loop need not sit out its interval.
// False after a timeout means that the loop may still be running and using its fields.
bool TransportManager::CheckStorageThread::finish(int timeoutMs)
{
    stopRequested = true;
    signalThreadShouldExit();
    notify();
    if (!waitForThreadToExit(timeoutMs))
        return false;
    // Pairs with the loop's last word, so that what it touched is ours again.
    return ended.load(std::memory_order_acquire);
}

bool TransportManager::CheckStorageThread::start()
{
    // Cleared before the thread exists; otherwise finish could take the mark left by the previous
    // run for the end of this one.
    ended.store(false, std::memory_order_release);
    return startThread();
}

// The checks run in order of precedence and only the first hit is reported: a full disk hides the
// ten-hour limit, which hides the file limit.
uint32_t TransportManager::CheckStorageThread::evaluate(uint64_t freeBytes, int64_t position, double rate,
                                                       int64_t fileLimitSamples)
{
    if (freeBytes < kStorageReserve)
        return kFlagStorageFull;
    // Reaching the limit exactly already trips it: at 2822400 samples a second, that is position
    // 101606400000. A rate of zero or less skips the check.
    if (rate > 0.0 && !(rate * kMaxTakeSeconds > double(position)))
        return kFlagTenHours;
    // A negative limit means that there is none.
    if (fileLimitSamples >= 0 && position >= fileLimitSamples)
        return kFlagFileLimit;
    return 0;
}

// Takes the smaller of the time the disk allows and the time the length limits allow, cut to whole
// seconds. The result is negative when the reserve is already well eaten into or the position is
// past the limit.
double TransportManager::CheckStorageThread::remaining(int64_t freeAboveReserve, int tracks, int64_t rate,
                                                      int64_t fileLimitSamples, int64_t position)
{
    if (rate <= 0 || tracks <= 0)
        return 0.0;
    // One byte holds eight samples of one track. With 7056000000 bytes above the reserve and two
    // tracks at 2822400, this gives 10000 seconds, which is below the 36000 of a fresh take
    // without a file limit and so becomes the result.
    const double byDisk = double(freeAboveReserve) * 8.0 / (double(tracks) * double(rate));
    const int64_t tenHours = rate * int64_t(kMaxTakeSeconds);
    const int64_t limit = fileLimitSamples < 0 ? tenHours : std::min(fileLimitSamples, tenHours);
    const double byTime = double(limit - position) / double(rate);
    return std::trunc(std::min(byTime, byDisk));
}

void TransportManager::CheckStorageThread::run()
{
    // The destructor sets the mark on each way out of run, the early returns included, as its last
    // write to the guard's fields.
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag.store(true, std::memory_order_release); }
    } atEnd{ended};
    // A stop may have been asked for before the new thread got to run.
    if (stopRequested)
        return;
    uint32_t flag = 0;
    while (flag == 0) {
        // Waiting comes before checking, so the first check falls one interval after the start;
        // record has already checked the disk itself by then.
        wait(intervalMs.load());
        if (stopRequested || threadShouldExit())
            return;
        const auto free = platform::freeSpace(path.toStdString());
        // A volume that cannot be examined any more (gone) counts as full.
        const uint64_t bytes = free.value_or(0);
        // Signed on purpose: with less free than the reserve the difference goes below zero, down
        // to -1073741824 for a volume that is gone.
        freeAboveReserve = int64_t(bytes) - int64_t(kStorageReserve);
        const int64_t position = manager->currentPosition();
        flag = evaluate(bytes, position, rate.load(), fileLimitSamples.load());
        if (flag == 0 && stopRequested)
            return;
    }
    // Reached once per run, since the first flag ends the loop. The stop itself is left to the
    // message thread.
    manager->postFlag(flag);
}

double TransportManager::CheckStorageThread::remainSecond()
{
    if (manager == nullptr)
        return 0.0;
    // Before the first take the rate is 0, which makes remaining return 0.
    const auto r = int64_t(rate.load());
    // Two tracks are assumed without a project, the same count createTransport uses then.
    int tracks = 2;
    if (manager->component != nullptr)
        if (auto* doc = manager->component->getDocument())
            tracks = doc->getNumberOfTracks();
    // The free space is the figure from record or the guard's last check, not a fresh query, so
    // asking often costs no disk access.
    return remaining(freeAboveReserve.load(), tracks, r, fileLimitSamples.load(), manager->currentPosition());
}

// ---------------------------------------------------------------------------------------------
// The drop-out checker

TransportManager::RecDataDropChecker::RecDataDropChecker(TransportManager* owner) : clock(wallClockMicros), manager(owner)
{
}

void TransportManager::RecDataDropChecker::reset()
{
    // Old times may stay in the array: with a count of zero none of them is read.
    first = count = 0;
    tripped = false;
}

// Keeps a sliding window of recent drop-outs. Eleven spaced 100 ms apart span 1000000 µs, all
// still inside the window, and trip it; spaced 101 ms apart the first has expired when the
// eleventh arrives, so the count stays at ten.
bool TransportManager::RecDataDropChecker::dropdata()
{
    if (tripped)
        return false;
    const int64_t now = clock();
    // Times are stored in order, so expired ones are all at the front and the loop can stop at the
    // first recent one.
    while (count > 0 && now - times[first] > kDropWindowMicros) {
        first = (first + 1) % (kMaxDropsInWindow + 1);
        --count;
    }
    // At most ten entries are left at this point and the ring has eleven slots, so the new time
    // never overwrites one still counted.
    times[(first + count) % (kMaxDropsInWindow + 1)] = now;
    ++count;
    if (count > kMaxDropsInWindow) {
        // Further drop-outs return at the top until reset, so a burst posts its flag once per
        // take.
        tripped = true;
        manager->postFlag(kFlagDropData);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The manager

TransportManager::TransportManager(TransportManagerComponent* owner)
    : component(owner),
      storageThread(std::make_unique<CheckStorageThread>(this)),
      dropChecker(std::make_unique<RecDataDropChecker>(this))
{
}

TransportManager::~TransportManager()
{
    // Comes first, so that no posted flag runs a stop on a half-destroyed manager. The guard goes
    // next, because its loop reads the position through the transport.
    cancelPendingUpdate();
    storageThread->finish(5000);
    std::unique_ptr<AudioTransport> oldTransport;
    std::unique_ptr<DSDLevelMeter> oldMeter;
    {
        const juce::ScopedLock a(transportLock);
        {
            const juce::ScopedLock b(callbackLock);
            // Moved out under both locks but destroyed after they are released: the callback finds
            // either a complete transport or none, and the worker threads are not waited for with
            // a lock held.
            oldTransport = std::move(transport);
            recorder = nullptr;
            player = nullptr;
            transportChannels = nullptr;
            oldMeter = std::move(levelMeter);
        }
    }
    bool writerReleased = true;
    if (auto* r = dynamic_cast<DSDRecorder*>(oldTransport.get())) {
        r->Stop();
        r->EjectOutputFile();
        writerReleased = r->IsWriterReleased();
    }
    oldTransport.reset();
    oldMeter.reset();
    // Gives up ownership without freeing: a write still under way keeps using these files, so they
    // are neither closed nor deleted.
    if (!writerReleased)
        outputFiles.release();
    if (outputFiles)
        outputFiles->close();
    outputFiles.reset();
    inputFiles.reset();
}

void TransportManager::postFlag(uint32_t flag)
{
    // The bit is set before the update is triggered, so the handler is sure to find it. The same
    // reason posted twice before the handler runs counts once.
    pendingFlags.fetch_or(flag);
    triggerAsyncUpdate();
}

void TransportManager::notifyCommandStatus()
{
    if (component != nullptr)
        component->commandStatusChanged();
}

int64_t TransportManager::currentPosition()
{
    const juce::ScopedLock a(transportLock);
    return transport ? transport->GetCurTime().m_position : 0;
}

// ---------------------------------------------------------------------------------------------
// The audio callback

void TransportManager::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                        float* const* outputs, int numOutputs, int numSamples,
                                                        const juce::AudioIODeviceCallbackContext&)
{
    // Samples are single bits, eight to a byte: a block of 512 samples is 64 bytes per channel.
    const size_t bytes = size_t(std::max(numSamples, 0)) / 8;
    // stop clears this while it turns a recorder into a player, and sets it again when the new
    // transport is in place.
    if (!callbackEnabled.load()) {
        fillChannels(outputs, 0, numOutputs, kDsdSilence, bytes);
        return;
    }
    const double rate = deviceRate.load();
    if (device.load() == nullptr || rate < kMinimumRate) {
        // No DSD stream to play: zeros are silence at the PCM rates, where stale buffers
        // would be heard as noise.
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                std::memset(outputs[c], 0, size_t(std::max(numSamples, 0)) * sizeof(float));
        return;
    }
    const auto start = juce::Time::getHighResolutionTicks();
    if (!callbackLock.tryEnter()) {
        // The transport is being replaced: this block is silence.
        busyBlocks.fetch_add(1);
        fillChannels(outputs, 0, numOutputs, kDsdSilence, bytes);
        return;
    }
    auto** in = const_cast<float**>(inputs);
    auto** out = const_cast<float**>(outputs);
    if (numOutputs >= 2 && transport) {
        // Without a channel interface the count falls back to the number of outputs, which leaves
        // no spare channel to fill below.
        const int channels = transportChannels != nullptr ? transportChannels->getNumChannels() : numOutputs;
        if (recorder != nullptr && numInputs < channels) {
            // The device gives fewer inputs than the take has tracks: nothing to record from.
            fillChannels(outputs, 0, numOutputs, kDsdSilence, bytes);
        } else {
            transport->Process(in, out, unsigned(numSamples));
            // Outputs beyond the tracks get silence: four tracks on eight outputs leave channels 4
            // to 7 to fill.
            if (channels < numOutputs)
                fillChannels(outputs, channels, numOutputs, kDsdSilence, bytes);
        }
    }
    // The meter has its own channel count, taken from the device when it was made, so both sides
    // of the block are checked against it before it may touch them.
    if (numOutputs >= 2 && levelMeter && numInputs > 0 && inputs[0] != nullptr
        && numInputs >= int(levelMeter->getNumChannels()) && numOutputs >= int(levelMeter->getNumChannels()))
        levelMeter->Process(in, out, unsigned(numSamples));
    callbackLock.exit();
    if (numSamples > 0) {
        const double seconds = juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - start);
        // Processing time as a percentage of the time the block lasts. A block of 28224 samples at
        // 2822400 lasts 10 ms, so 1 ms of work is a load of 10.
        const double load = seconds * 100.0 * rate / double(numSamples);
        double seen = maxLoadPercent.load();
        // A failed exchange reloads "seen", so the loop ends once the stored peak is at least this
        // load, even if another thread changes it meanwhile.
        while (load > seen && !maxLoadPercent.compare_exchange_weak(seen, load)) {
        }
    }
}

void TransportManager::audioDeviceAboutToStart(juce::AudioIODevice* dev)
{
    if (dev == nullptr)
        return;
    const double rate = dev->getCurrentSampleRate();
    if (rate < kMinimumRate) {
        // With no device set the callback plays zeros until the posted flag has the component shut
        // the device down.
        device = nullptr;
        deviceRate = rate;
        postFlag(kFlagPcmRate);
        return;
    }
    deviceRate = rate;
    device = dev;
    // Not forced: a transport of the right kind and channel count survives the restart, and is
    // only adjusted to the new device below.
    createTransport(nullptr, false);
    if (levelMeter || settingMode)
        createLevelMeterTransport(dev);
    if (component != nullptr)
        component->audioDeviceAboutToStart(dev);
    setupPlayerForDeviceChanged(dev);
    const float dc = component != nullptr ? component->deviceDcOffsetLevel(dev) : 0.0f;
    const juce::ScopedLock a(transportLock);
    // createTransport may have kept a recorder made for another device, so its meter values are
    // set again. During a take they are left alone.
    if (recorder != nullptr && !recorder->IsRecording()) {
        recorder->SetExpectedDcOffsetLevel(dc);
        recorder->SetMeterSampleRate(unsigned(rate));
    }
    if (levelMeter) {
        levelMeter->SetExpectedDcOffsetLevel(dc);
        levelMeter->SetMeterSampleRate(unsigned(rate));
    }
}

void TransportManager::audioDeviceStopped()
{
    // Cleared first, so a late callback plays zeros rather than using the transport.
    device = nullptr;
    // A take without its device ends as the user would end it, so its files are complete.
    if (recorder != nullptr && recorder->IsRecording())
        postFlag(kFlagDeviceGone);
    if (component != nullptr)
        component->audioDeviceStopped();
}

void TransportManager::aggregateDeviceChanged(juce::AudioIODevice* dev)
{
    if (component != nullptr)
        component->aggregateDeviceChanged(dev);
}

// ---------------------------------------------------------------------------------------------
// Transports and their files

std::unique_ptr<AudioTransport> TransportManager::swapTransport(std::unique_ptr<AudioTransport> next)
{
    // The typed pointers are views of the transport and change with it under one lock, so the
    // callback never sees a recorder or player pointer that outlived its object.
    const juce::ScopedLock b(callbackLock);
    std::swap(transport, next);
    recorder = dynamic_cast<DSDRecorder*>(transport.get());
    player = dynamic_cast<DSDPlayer*>(transport.get());
    transportChannels = dynamic_cast<IDSDTransport*>(transport.get());
    // After the swap this is the previous transport. The caller destroys it once the callback lock
    // is free again, so the callback is not locked out meanwhile.
    return next;
}

// "files" stays null on each path that leaves the recorder without an output, and record tests
// exactly that before starting a take.
std::unique_ptr<TransportManager::DSDRecorder> TransportManager::makeRecorder(
    int channels, std::unique_ptr<TransportOutputFile>& files)
{
    auto made = std::make_unique<DSDRecorder>(uint16_t(channels), channels);
    made->RemoveDCFromPeakMeter(removeDc);
    if (auto* dev = device.load()) {
        made->SetExpectedDcOffsetLevel(component != nullptr ? component->deviceDcOffsetLevel(dev) : 0.0f);
        made->SetMeterSampleRate(unsigned(deviceRate.load()));
    }
    VelnaDocument* doc = component != nullptr ? component->getDocument() : nullptr;
    juce::AudioIODevice* current = component != nullptr ? component->getCurrentAudioDevice() : nullptr;
    if (doc == nullptr || current == nullptr)
        return made;  // no output: record refuses
    // The recorder and the file set share this writer, so the set may only be freed once the
    // recorder has let go of it.
    auto* writer = new MultipleMonoDsdiffFileWrite(uint32_t(current->getCurrentSampleRate()));
    files = std::make_unique<TransportOutputFile>(writer);
    bool opened = true;
    for (int i = 0; i < channels && opened; ++i) {
        files->pushWaveFilename(doc->getTrackWaveFullpath(i).toWideCharPointer());
        opened = writer->OpenNewChannel(doc->getTrackFullpath(i).toWideCharPointer());
    }
    if (!opened) {
        // A track file that cannot be created: no output, so nothing can be recorded into a
        // take that would miss a track.
        writer->RemoveFile();
        files.reset();
        return made;
    }
    // Listening before the writer thread starts: it reports from its first block on.
    made->AddListener(this);
    made->SetRecorderOutput(writer);
    made->SetWaveformFiles(files->memoryFiles());
    return made;
}

// Opens the tracks in project order and starts the reader last. Without a project the player is
// returned with no input and "files" stays null. A reader that will not end surfaces as a thread
// exception, which createTransport handles.
std::unique_ptr<TransportManager::DSDPlayer> TransportManager::makePlayer(int channels,
                                                                          TransportFileBase* previousFiles,
                                                                          std::unique_ptr<TransportInputFile>& files)
{
    auto made = std::make_unique<DSDPlayer>(uint16_t(channels), uint16_t(channels));
    made->RemoveDCFromPeakMeter(removeDc);
    VelnaDocument* doc = component != nullptr ? component->getDocument() : nullptr;
    if (doc == nullptr)
        return made;
    if (auto* dev = device.load())
        made->PrepareToPlay(unsigned(std::max(dev->getCurrentBufferSizeSamples(), 0)));
    auto* reader = new MultipleMonoDsdiffFileRead();
    files = std::make_unique<TransportInputFile>(reader);
    // Track files that cannot be read whole are named for the user; what they hold is still
    // played, and none of them is changed.
    juce::StringArray damaged;
    const auto open = [&](int i) {
        // The error text is fetched right after the failed open, before the next track can replace
        // it.
        if (!reader->OpenNewChannel(doc->getTrackFullpath(i).toWideCharPointer(), float(doc->getDCOffset(i))))
            damaged.add(juce::String(reader->GetLastError().c_str()));
    };
    if (previousFiles != nullptr) {
        // The waveforms recorded in memory carry over: nothing is read back from disk.
        files->moveWaveform(previousFiles);
        for (int i = 0; i < channels; ++i) open(i);
    } else {
        for (int i = 0; i < channels; ++i) {
            files->pushWaveFilename(doc->getTrackWaveFullpath(i).toWideCharPointer());
            open(i);
        }
    }
    for (const std::wstring& path : reader->GetCutOffTracks())
        damaged.add("the track file " + juce::String(path.c_str()) +
                    " ends before its sound data does; it is read as far as it reaches");
    {
        // Held only to hand over the finished list, not while files are opened, so
        // takeDamagedTracks does not wait for the disk.
        const juce::ScopedLock d(damageLock);
        damagedTracks.addArray(damaged);
    }
    // Listening before the reader thread starts, which reports from its first step on.
    made->AddListener(this);
    juce::AudioIODevice* current = component->getCurrentAudioDevice();
    made->SetPlayerInput(reader, uint16_t(activeOutputs(current)));
    // Caches are read from disk only when no earlier file set handed its waveforms over.
    if (previousFiles == nullptr) {
        files->readWaveform();
        waveformLoads.fetch_add(1);
    }
    return made;
}

// The project decides the kind: recorded gives a player, anything else a recorder. "force"
// rebuilds even when kind and channel count already fit, which stop needs because the files behind
// them have changed.
void TransportManager::createTransport(TransportFileBase* previousFiles, bool force)
{
    // JUCE critical sections are re-entrant, so dropTransport can take this lock again from inside
    // this call.
    const juce::ScopedLock a(transportLock);
    VelnaDocument* doc = component != nullptr ? component->getDocument() : nullptr;
    if (doc != nullptr && doc->getRecorded()) {
        const int channels = doc->getNumberOfTracks();
        const bool same = player != nullptr && player->getNumChannels() == channels;
        if (same && !force)
            return;
        // Files are opened and caches read here, outside the callback lock.
        std::unique_ptr<TransportInputFile> files;
        std::unique_ptr<DSDPlayer> made;
        try {
            made = makePlayer(channels, previousFiles, files);
        } catch (const Velna::CThreadException&) {
            // The new player's reader would not end: its files stay (a read may still be under
            // way in them) and the take keeps no transport.
            files.release();
            dropTransport();
            return;
        }
        // The order matters from here: swap so the callback lets go of the old transport, retire
        // its writer, delete it, and only then replace the files it used.
        std::unique_ptr<AudioTransport> old = swapTransport(std::move(made));
        const bool writerReleased = retireRecorder(old.get());
        old.reset();  // the previous player stops reading from its files before they go
        inputFiles = std::move(files);
        if (!writerReleased)
            outputFiles.release();
        outputFiles.reset();
        return;
    }
    // Without a project a two-channel recorder is made; it has no output, so it cannot start a
    // take.
    const int channels = doc != nullptr ? doc->getNumberOfTracks() : 2;
    const bool same = recorder != nullptr && recorder->getNumChannels() == channels;
    if (same && !force)
        return;
    std::unique_ptr<TransportOutputFile> files;
    auto made = makeRecorder(channels, files);
    std::unique_ptr<AudioTransport> old = swapTransport(std::move(made));
    const bool writerReleased = retireRecorder(old.get());
    old.reset();
    if (!writerReleased)
        outputFiles.release();
    if (outputFiles) {
        // An unrecorded take's empty files (its caches too) are dropped unpublished.
        if (outputFiles->writer() != nullptr)
            outputFiles->writer()->RemoveFile();
        outputFiles->discardWaveformFiles();
    }
    outputFiles = std::move(files);
    inputFiles.reset();
}

bool TransportManager::retireRecorder(AudioTransport* old)
{
    auto* r = dynamic_cast<DSDRecorder*>(old);
    // Null or a player has no writer to wait for, so its caller may free the output files.
    if (r == nullptr)
        return true;
    r->EjectOutputFile();
    // Without its output the writer ends at once, unless a write still holds it; then the
    // files stay with it (closing or deleting them under the write would crash).
    r->Stop();
    return r->IsWriterReleased();
}

void TransportManager::dropTransport()
{
    const juce::ScopedLock a(transportLock);
    std::unique_ptr<AudioTransport> old = swapTransport(nullptr);
    // A player whose reader is stuck abandons it when deleted; the reader's files must outlive
    // the read it is stuck in, so they are left.
    if (dynamic_cast<DSDPlayer*>(old.get()) != nullptr)
        inputFiles.release();
    old.reset();
    if (component != nullptr)
        component->transportStuck();
}

// Ends with no transport at all, so record and play refuse until createTransport is called again.
// Does nothing unless a recorder is present.
void TransportManager::forceStopRecording()
{
    if (recorder == nullptr)
        return;
    recorder->Stop();
    recorder->EjectOutputFile();
    if (!recorder->IsWriterReleased())
        outputFiles.release();
    // Discarded, not finished: finishing would publish the take's track files and caches
    // over whatever files of the same names the folder held.
    if (outputFiles) {
        if (outputFiles->writer() != nullptr)
            outputFiles->writer()->RemoveFile();
        outputFiles->discardWaveformFiles();
    }
    std::unique_ptr<AudioTransport> old;
    {
        const juce::ScopedLock a(transportLock);
        old = swapTransport(nullptr);
    }
    old.reset();
    outputFiles.reset();
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TransportManager::record()
{
    if (recorder == nullptr || recorder->IsRecording())
        return false;
    VelnaDocument* doc = component != nullptr ? component->getDocument() : nullptr;
    if (doc == nullptr || !outputFiles)
        return false;
    const juce::String folder = doc->getWorkingDirectory();
    // Free space that cannot be determined counts as zero and is treated as a full disk.
    const uint64_t freeBytes = platform::freeSpace(folder.toStdString()).value_or(0);
    if (freeBytes < kStorageReserve) {
        component->stopByStorageFull();
        return false;
    }
    // The take's rate is that of its files: a device that vanishes later cannot change it.
    const double rate = double(outputFiles->writer()->GetSampleRate());
    // A previous take's guard may still be finishing its period.
    storageThread->finish(2000);
    recorder->Play();
    if (!recorder->IsRecording())
        return false;
    dropChecker->reset();
    // finish leaves this set, and the new loop would return at once if it were not cleared.
    storageThread->stopRequested = false;
    storageThread->path = folder;
    // Gives remainSecond a valid figure before the guard's first check.
    storageThread->freeAboveReserve = int64_t(freeBytes) - int64_t(kStorageReserve);
    // Copied per take: changing the manager's limit later affects the next take, not this one.
    storageThread->fileLimitSamples = fileLimitSamples.load();
    storageThread->rate = rate;
    storageThread->start();
    notifyCommandStatus();
    return true;
}

// For a recorder this ends the take and replaces it with a player, whatever "eject" says. For a
// player it pauses, after letting go of the input files if "eject" is set. False can also come
// after work was done, such as an eject while nothing was playing.
bool TransportManager::stop(bool eject)
{
    if (!transport)
        return false;
    if (recorder != nullptr) {
        if (!recorder->IsRecording())
            return false;
        callbackEnabled = false;
        // The guard is only asked to end, not waited for; record waits for it before the next
        // take.
        storageThread->stopRequested = true;
        storageThread->notify();
        recorder->Stop();
        VelnaDocument* doc = component != nullptr ? component->getDocument() : nullptr;
        const int channels = recorder->getNumChannels();
        std::vector<float> levels(size_t(channels), 0.0f);
        // Read while the recorder still exists, since createTransport deletes it below.
        recorder->GetActualDcOffsetLevels(levels.data());
        if (outputFiles)
            outputFiles->dcOffsets() = levels;
        if (doc != nullptr) {
            doc->setDCOffset(std::vector<double>(levels.begin(), levels.end()));
            // Has to precede createTransport, which would otherwise build another recorder instead
            // of a player.
            doc->setRecorded();
        }
        recorder->EjectOutputFile();
        const bool writerReleased = recorder->IsWriterReleased();
        // Closed before the player is made, because the player opens the same track files.
        if (outputFiles && writerReleased)
            outputFiles->close();
        // Taken out of the member because createTransport resets that one, while these files must
        // live on until the player has taken over their waveforms. If the writer still holds them,
        // they are not offered and the caches are read from disk.
        std::unique_ptr<TransportOutputFile> ended = std::move(outputFiles);
        createTransport(writerReleased ? ended.get() : nullptr, true);
        if (!writerReleased)
            ended.release();
        ended.reset();
        int64_t length = 0;
        {
            const juce::ScopedLock a(transportLock);
            length = transport ? transport->GetTotalTime().m_position : 0;
        }
        if (component != nullptr)
            component->recFinished(length);
        callbackEnabled = true;
        // True only when the new transport is at rest. recFinished has been called by now in
        // either case.
        if (!transport || (recorder != nullptr && recorder->IsRecording()) || (recorder == nullptr && transport->IsPlaying())
            || !transport->IsStopped())
            return false;
        notifyCommandStatus();
        return true;
    }
    if (player == nullptr)
        return false;
    if (eject) {
        try {
            player->EjectInputFile();
        } catch (const Velna::CThreadException&) {
            dropTransport();
            return false;
        }
        // Freed only after the player has given up its input.
        inputFiles.reset();
    }
    if (!player->IsPlaying())
        return false;
    player->Pause();
    // Pausing counts as success: the player may still be on its way to a full pause.
    if (player->IsPlaying() && player->GetState() != VelnaPlayer::kPausing)
        return false;
    notifyCommandStatus();
    return true;
}

bool TransportManager::play()
{
    if (!transport || recorder != nullptr || transport->IsPlaying())
        return false;
    if (player != nullptr) {
        if (auto* dev = device.load()) {
            // Fetched at each start, so a gain changed in the project since the last playback
            // takes effect.
            if (auto* doc = component != nullptr ? component->getDocument() : nullptr)
                player->SetGain(float(doc->getGainValue()));
            player->SetMeterLatency(unsigned(std::max(dev->getOutputLatencyInSamples(), 0)));
        }
    }
    transport->Play();
    if (!transport->IsPlaying())
        return false;
    notifyCommandStatus();
    return true;
}

// One toggle for both kinds: an idle recorder starts a take here, whereas startstop refuses to.
// Ending a take returns true whatever stop reports.
bool TransportManager::startstop_recplay()
{
    if (recorder != nullptr) {
        if (!recorder->IsRecording())
            return record();
        stop(true);
        return true;
    }
    if (player != nullptr)
        return player->IsPlaying() ? stop(false) : play();
    return false;
}

bool TransportManager::startstop()
{
    if (recorder != nullptr)
        return recorder->IsRecording() ? stop(true) : false;
    if (player != nullptr)
        return player->IsPlaying() ? stop(false) : play();
    return false;
}

bool TransportManager::recstart()
{
    if (recorder != nullptr && !recorder->IsRecording())
        return record();
    return false;
}

void TransportManager::playFrom()
{
    if (player != nullptr)
        player->PlayFrom();
}

void TransportManager::playTo()
{
    if (player != nullptr)
        player->PlayTo();
}

// Switched on with a device, it makes sure a level meter exists. Switched on without one, or off
// while a transport exists, it drops the meter. Switched off with no transport, the meter stays.
void TransportManager::setAudioSettingMode(bool on)
{
    settingMode = on;
    auto* dev = device.load();
    if (on && dev != nullptr) {
        if (!levelMeter)
            createLevelMeterTransport(dev);
        return;
    }
    if (on || transport) {
        // Declared before the lock so that it is destroyed after it: the old meter is deleted with
        // both locks released.
        std::unique_ptr<DSDLevelMeter> old;
        const juce::ScopedLock a(transportLock);
        {
            const juce::ScopedLock b(callbackLock);
            old = std::move(levelMeter);
        }
    }
}

void TransportManager::createLevelMeterTransport(juce::AudioIODevice* dev)
{
    if (dev == nullptr)
        return;
    const int channels = activeOutputs(dev);
    const juce::ScopedLock a(transportLock);
    // A meter with the right channel count is kept; audioDeviceAboutToStart then updates its rate
    // and DC level.
    if (levelMeter && levelMeter->getNumChannels() == channels)
        return;
    auto made = std::make_unique<DSDLevelMeter>(uint16_t(channels), channels);
    made->RemoveDCFromPeakMeter(removeDc);
    made->SetExpectedDcOffsetLevel(component != nullptr ? component->deviceDcOffsetLevel(dev) : 0.0f);
    made->SetMeterSampleRate(unsigned(dev->getCurrentSampleRate()));
    {
        const juce::ScopedLock b(callbackLock);
        // The previous meter ends up in "made" and is deleted after the callback lock is released.
        std::swap(levelMeter, made);
    }
}

void TransportManager::removeDCFromPeakMeter(bool on)
{
    // Remembered as well as applied, because transports and meters made later read it.
    removeDc = on;
    const juce::ScopedLock a(transportLock);
    if (transport)
        transport->RemoveDCFromPeakMeter(on);
    if (levelMeter)
        levelMeter->RemoveDCFromPeakMeter(on);
}

void TransportManager::setupPlayerForDeviceChanged(juce::AudioIODevice* dev)
{
    if (player == nullptr || dev == nullptr)
        return;
    // A player kept across a device change still has the old device's output count and latency.
    player->LimitOutputChannels(uint16_t(activeOutputs(dev)));
    player->SetMeterLatency(unsigned(std::max(dev->getOutputLatencyInSamples(), 0)));
}

// ---------------------------------------------------------------------------------------------
// Queries

bool TransportManager::isRecording()
{
    return recorder != nullptr && recorder->IsRecording();
}

bool TransportManager::isPlaying()
{
    return transport && recorder == nullptr && transport->IsPlaying();
}

// Having no transport counts as stopped. A transport that is neither active nor fully stopped
// gives false.
bool TransportManager::isStop()
{
    if (!transport)
        return true;
    if (isRecording() || isPlaying())
        return false;
    return transport->IsStopped();
}

bool TransportManager::isPlayingFrom()
{
    return player != nullptr && player->IsPlayingFrom();
}

bool TransportManager::isPlayingTo()
{
    return player != nullptr && player->IsPlayingTo();
}

double TransportManager::remainSecond()
{
    return storageThread ? storageThread->remainSecond() : 0.0;
}

// Points into the current file set, so it must be fetched again after anything that replaces the
// transport. The output set is preferred for as long as one exists.
std::vector<CAbstractFile*>* TransportManager::getWaveformFiles()
{
    if (isRecording() || outputFiles)
        return outputFiles ? &outputFiles->memoryFiles() : nullptr;
    return inputFiles ? &inputFiles->memoryFiles() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Events

void TransportManager::handleAsyncUpdate()
{
    static constexpr uint32_t order[] = {kFlagTenHours, kFlagStorageFull, kFlagFileLimit, kFlagDropData, kFlagPcmRate,
                                         kFlagDeviceGone};
    for (uint32_t bit : order) {
        // Clears just this bit and tells whether it was set. With 0x03 pending, the first pass
        // takes 0x01 and leaves 0x02 for the next.
        if ((pendingFlags.fetch_and(~bit) & bit) == 0)
            continue;
        // With several reasons pending, the first stop ends the take and later ones find an idle
        // player, yet the component still hears of each reason that has a call below. The ten-hour
        // limit and a lost device have none.
        stop(false);
        if (component == nullptr)
            continue;
        switch (bit) {
        case kFlagStorageFull: component->stopByStorageFull(); break;
        case kFlagFileLimit: component->stopByFilesystemLimit(); break;
        case kFlagDropData: component->stopByDropData(); break;
        case kFlagPcmRate: component->forceTerminateAudioDevice(); break;
        default: break;
        }
    }
}

void TransportManager::OnAudioTransportPaused(AudioTransport*)
{
    if (component != nullptr)
        component->onAudioTransportPaused();
}

void TransportManager::OnAudioTransportStopped(AudioTransport*)
{
    if (component != nullptr)
        component->onAudioTransportStopped();
}

void TransportManager::OnAudioTransportRecordingDropped(AudioTransport* t)
{
    // The result is not needed: a burst is reported through the posted flag, and the component is
    // told of each drop-out, even after the checker has tripped.
    dropChecker->dropdata();
    if (component != nullptr && t != nullptr)
        component->onAudioTransportRecordingDropped(t->GetCurTime().m_position);
}
