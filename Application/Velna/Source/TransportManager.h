#pragma once
// The recording window's audio callback and the owner of its transport: a recorder while the
// project has not been recorded, a player once it has, each with one channel per track. It
// runs the record, play and stop commands, swaps the recorder for a player when a take ends,
// and guards a running take against a full disk, its length limits and bursts of drop-outs.
//
// Locks: the transport lock (A) is held by whatever replaces or deletes the transport or the
// level meter and by readers of the position off the audio thread; the callback lock (B) is
// held by the callback while it processes and, briefly, by the pointer swap. Always A before
// B. The callback only tries B: a block that finds it held plays the silence pattern
// (counted), so the audio thread never waits for files being opened or caches being read.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "AudioIODeviceAdditions.h"
#include "AudioTransport.h"
#include "DSDTransport.h"
#include "DsdLevelMeter.h"
#include "TransportFiles.h"
#include "VelnaPlayer.h"
#include "VelnaRecorder.h"

class VelnaDocument;

// What the manager needs of the recording window's main component. The window implements it;
// every call comes on the message thread except where said.
class TransportManagerComponent {
public:
    virtual ~TransportManagerComponent() = default;
    // The open project, or null.
    virtual VelnaDocument* getDocument() = 0;
    // The device manager's current device, or null.
    virtual juce::AudioIODevice* getCurrentAudioDevice() = 0;
    // The DC offset level the meters expect of the device (0 for most devices).
    virtual float deviceDcOffsetLevel(juce::AudioIODevice* device) = 0;
    // A take ended; length in samples per track.
    virtual void recFinished(int64_t length) = 0;
    virtual void audioDeviceAboutToStart(juce::AudioIODevice*) {}
    virtual void audioDeviceStopped() {}
    virtual void aggregateDeviceChanged(juce::AudioIODevice*) {}
    virtual void stopByStorageFull() {}
    virtual void stopByFilesystemLimit() {}
    virtual void stopByDropData() {}
    virtual void forceTerminateAudioDevice() {}
    // Transport events; possibly on a transport's worker thread or the audio thread.
    virtual void onAudioTransportPaused() {}
    virtual void onAudioTransportStopped() {}
    virtual void onAudioTransportRecordingDropped(int64_t) {}
    // A command took effect: menus and buttons refresh.
    virtual void commandStatusChanged() {}
    // A player's reader thread would not end: the transport was dropped; what stays open is
    // left to the user (save, reopen).
    virtual void transportStuck() {}
};

class TransportManager : public juce::TevoAudioIODeviceCallback,
                         public juce::AsyncUpdater,
                         public AudioTransportListener {
public:
    using DSDRecorder = DSDTransportOf<VelnaRecorder>;
    using DSDPlayer = DSDTransportOf<VelnaPlayer>;
    using DSDLevelMeter = DSDTransportOf<VelnaTransportMeter>;
    using TransportFileBase = ::TransportFileBase;
    using TransportOutputFile = ::TransportOutputFile;
    using TransportInputFile = ::TransportInputFile;

    static constexpr double kMinimumRate = 2822400.0;
    static constexpr uint64_t kStorageReserve = 1073741824;  // 1 GiB stays free
    static constexpr double kMaxTakeSeconds = 36000.0;       // 10 hours
    static constexpr int64_t kFatLimitSamples = 0x7FF800000;  // 0xFFF00000 bytes per track file
    static constexpr int64_t kDropWindowMicros = 1000999;
    static constexpr size_t kMaxDropsInWindow = 10;

    enum Flags : uint32_t {
        kFlagTenHours = 0x01,
        kFlagStorageFull = 0x02,
        kFlagFileLimit = 0x04,
        kFlagDropData = 0x08,
        kFlagPcmRate = 0x10,
        // The device stopped (or went away) during a take: stopped like a user stop.
        kFlagDeviceGone = 0x100,
    };

    // Watches a running take: free space, length and the file-system limit, every interval.
    class CheckStorageThread : public juce::Thread {
    public:
        explicit CheckStorageThread(TransportManager* manager);
        ~CheckStorageThread() override;
        void run() override;
        // Seconds of recording left, whole.
        double remainSecond();
        // The guard's decision for one check: the flag to stop with, or 0 to go on.
        static uint32_t evaluate(uint64_t freeBytes, int64_t position, double rate, int64_t fileLimitSamples);
        // Seconds left for freeAboveReserve bytes, tracks at rate and the position.
        static double remaining(int64_t freeAboveReserve, int tracks, int64_t rate, int64_t fileLimitSamples,
                                int64_t position);
        // Starts the loop (the thread library's default priority).
        bool start();
        // Asks the loop to end and waits for it (bounded); true when it ended.
        bool finish(int timeoutMs);

        TransportManager* manager;
        std::atomic<bool> stopRequested{false};
        juce::String path;
        std::atomic<int64_t> freeAboveReserve{0};
        std::atomic<int64_t> fileLimitSamples{-1};
        std::atomic<double> rate{0.0};
        std::atomic<int> intervalMs{500};

    private:
        std::atomic<bool> ended{true};
    };

    // Counts drop-outs of a take; more than ten within 1000999 µs stop it once.
    class RecDataDropChecker {
    public:
        explicit RecDataDropChecker(TransportManager* manager);
        // Audio thread. False once tripped (and for the drop-out that trips it).
        bool dropdata();
        void reset();
        bool isTripped() const { return tripped.load(); }
        // The wall clock in microseconds (tests replace it).
        std::function<int64_t()> clock;

    private:
        TransportManager* manager;
        std::atomic<bool> tripped{false};
        // Ring of the recent times, oldest first; no allocation on the audio thread.
        int64_t times[kMaxDropsInWindow + 1] = {};
        size_t first = 0, count = 0;
    };

    explicit TransportManager(TransportManagerComponent* component);
    ~TransportManager() override;

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void aggregateDeviceChanged(juce::AudioIODevice* device) override;

    // juce::AsyncUpdater: runs the stop reasons.
    void handleAsyncUpdate() override;

    // AudioTransportListener
    void OnAudioTransportPaused(AudioTransport*) override;
    void OnAudioTransportStopped(AudioTransport*) override;
    void OnAudioTransportRecordingDropped(AudioTransport* transport) override;

    // Commands (message thread).
    bool record();
    bool play();
    bool stop(bool eject);
    bool startstop_recplay();
    bool startstop();
    bool recstart();
    void forceStopRecording();
    void playFrom();
    void playTo();
    void createTransport(TransportFileBase* previousFiles, bool force);
    void setAudioSettingMode(bool on);
    void createLevelMeterTransport(juce::AudioIODevice* device);
    void removeDCFromPeakMeter(bool on);
    void setupPlayerForDeviceChanged(juce::AudioIODevice* device);

    // Queries (message thread).
    bool isRecording();
    bool isPlaying();
    bool isStop();
    bool isPlayingFrom();
    bool isPlayingTo();
    double remainSecond();
    std::vector<CAbstractFile*>* getWaveformFiles();

    // The current transport and its kinds (null when it is another kind); read under lock A
    // off the message thread.
    AudioTransport* getTransport() const { return transport.get(); }
    DSDRecorder* getRecorder() const { return recorder; }
    DSDPlayer* getPlayer() const { return player; }
    DSDLevelMeter* getLevelMeter() const { return levelMeter.get(); }
    juce::AudioIODevice* getDevice() const { return device.load(); }
    uint32_t getPendingFlags() const { return pendingFlags.load(); }
    CheckStorageThread& getStorageThread() { return *storageThread; }
    RecDataDropChecker& getDropChecker() { return *dropChecker; }
    TransportOutputFile* getOutputFiles() const { return outputFiles.get(); }
    TransportInputFile* getInputFiles() const { return inputFiles.get(); }
    // Blocks that found the callback lock held and played silence.
    uint64_t getBusyBlocks() const { return busyBlocks.load(); }
    // Times the waveform caches were read from disk for a player.
    int getWaveformLoads() const { return waveformLoads.load(); }
    // What the players made since the last call could not read of the project's track files:
    // one line per file, naming it and saying why it did not open or that it was cut short
    // (and is read as far as it reaches). Emptied by the call.
    juce::StringArray takeDamagedTracks() {
        const juce::ScopedLock d(damageLock);
        juce::StringArray taken;
        taken.swapWith(damagedTracks);
        return taken;
    }
    // Sets a stop reason from any thread and asks the message thread to act on it.
    void postFlag(uint32_t flag);

    juce::CriticalSection transportLock;  // A
    juce::CriticalSection callbackLock;   // B
    std::atomic<bool> settingMode{false};
    std::atomic<bool> removeDc{true};
    std::atomic<bool> callbackEnabled{true};
    std::atomic<int64_t> fileLimitSamples{-1};
    std::atomic<double> maxLoadPercent{0.0};

private:
    struct NewTransport;
    // The position of the transport under lock A; 0 without one.
    int64_t currentPosition();
    // Swaps in a transport made outside lock B (A held); returns the previous one.
    std::unique_ptr<AudioTransport> swapTransport(std::unique_ptr<AudioTransport> next);
    std::unique_ptr<DSDRecorder> makeRecorder(int channels, std::unique_ptr<TransportOutputFile>& files);
    std::unique_ptr<DSDPlayer> makePlayer(int channels, TransportFileBase* previousFiles,
                                          std::unique_ptr<TransportInputFile>& files);
    void notifyCommandStatus();
    // Forgets a transport whose worker thread would not end, without freeing what it may use.
    void dropTransport();
    // Takes the output from a recorder about to go and stops its writer; false when a write
    // still holds the writer, whose files must then outlive it.
    bool retireRecorder(AudioTransport* old);

    TransportManagerComponent* component;
    std::atomic<juce::AudioIODevice*> device{nullptr};
    std::atomic<double> deviceRate{0.0};
    std::unique_ptr<AudioTransport> transport;
    DSDRecorder* recorder = nullptr;  // transport as a recorder, else null
    DSDPlayer* player = nullptr;      // transport as a player, else null
    IDSDTransport* transportChannels = nullptr;
    std::unique_ptr<DSDLevelMeter> levelMeter;
    std::unique_ptr<TransportOutputFile> outputFiles;
    std::unique_ptr<TransportInputFile> inputFiles;
    std::unique_ptr<CheckStorageThread> storageThread;
    std::unique_ptr<RecDataDropChecker> dropChecker;
    std::atomic<uint32_t> pendingFlags{0};
    std::atomic<uint64_t> busyBlocks{0};
    std::atomic<int> waveformLoads{0};
    juce::CriticalSection damageLock;
    juce::StringArray damagedTracks;
};
