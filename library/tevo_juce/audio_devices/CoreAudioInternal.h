#pragma once
// The per-device state behind a Core Audio device of the framework: the IO proc and the
// exchange between the device's buffers and the application's callback (PCM floats, or
// packed DSD through the device's packers), and the device control that DSD playback needs:
// the open sequence (nominal rate, native-DSD switch, physical format, buffer size),
// exclusive ("hog") access, unity volume while a DSD rate is open, moving the system's
// default devices away from a device that cannot be held, the muted start and stop of the
// maker's DAC and interface, aggregate facts, reaction to device changes, and the return to
// 44100 Hz PCM when the device goes away.
//
// Threads: open, close, start, stop and destruction run on the opening (message) thread; the
// timer on the message thread; the IO proc on the device's IO thread; the device listener on
// the hardware's notification thread. The IO path neither allocates, locks nor sleeps: it
// try-locks the callback lock (a cycle that finds it held outputs silence), and the mute of
// the start and stop handshake runs on a worker thread of the device that the IO proc wakes.
#include <juce_audio_devices/juce_audio_devices.h>
#include <semaphore.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AudioHardware.h"
#include "AudioIODeviceAdditions.h"
#include "CoreAudioDSDProcessors.h"
#include "CoreAudioDeviceFamily.h"
#include "HogSettleTime.h"

class CTHDacControl;

namespace juce {

// Guards the handshake's control between the threads that start and stop devices and the
// handshake worker (never taken on an IO thread).
extern CriticalSection s_audioProcPhaseLock;

namespace CoreAudioClasses {

// A rate is a DSD rate from 2822400 Hz up.
constexpr double kFirstDsdRate = 2822400.0;
inline bool isDsdRate(double rate) { return rate >= kFirstDsdRate; }

// The channels of a device in a direction: the sum over the buffers of its stream
// configuration, 0 when that cannot be read.
int getNumChannels(platform::AudioObjectID device, bool input);
// An object's name (kAudioObjectPropertyName), empty when it cannot be read.
String getObjectName(platform::AudioObjectID object);

// What the device type knows of aggregates that contain the maker's interface, copied into
// each device it creates.
struct CoreAudioInterfaceAggregateInfo {
    bool interfaceInAggregate = false;
    Array<platform::AudioObjectID> interfaceSubDeviceIds;
    Array<platform::AudioObjectID> interfaceAggregateIds;
};

class CoreAudioInternal : private Timer {
public:
    // Handshake phases of the maker's devices.
    enum Phase { kIdle = 0, kStarting = 1, kWaitingToUnmute = 2, kRunning = 3, kStopRequested = 4, kWaitingToMute = 5 };

    // The recording application's build of the layer (process-wide, set before devices are
    // made): each device then owns a TH-DAC control, and a device of the maker's in-house driver
    // (its name contains TevoDevlinkDeviceName) tells the driver the signal status and rate at
    // the start of every reopen (after 500 ms when the reopen crosses between PCM and DSD) and
    // PCM at 44100 Hz when it is destroyed.
    static void setRecordingBuild(bool recording);
    static bool isRecordingBuild();
    static constexpr int kSignalSwitchPauseMs = 500;

    // owner: the device whose stop and start the timer calls and that aggregate changes are
    // reported with; ownerInfo lives as long as the owner.
    CoreAudioInternal(AudioIODevice& owner, const CoreAudioInterfaceAggregateInfo& ownerInfo,
                      platform::AudioObjectID deviceId);
    ~CoreAudioInternal() override;

    // The open sequence; an empty text on success, else the last failure's text.
    String reopen(const BigInteger& inputChannels, const BigInteger& outputChannels, double newSampleRate,
                  int bufferSizeSamples);
    // Starts the IO. A start that fails is never silent: the text naming the device and the
    // reason ("… is in use by another program") goes to reportTo's audioDeviceError and stays
    // readable as getStartError until the next start.
    bool start(AudioIODeviceCallback* reportTo = nullptr);
    const String& getStartError() const { return m_startError; }
    // The text of a start that failed with status.
    String startErrorText(platform::OSStatus status) const;
    void stop(bool leaveInterruptRunning);
    String setHogMode(bool take);
    bool setMute(bool transitionMute);
    // The user's own mute request, applied together with the handshake's.
    void setUserMute(bool mute);
    bool getUserMute() const { return m_userMute.load(); }

    void updateAggregateDeviceInfo();
    bool updateDetailsFromDevice();
    // The name the device's family and the maker's handshake are recognised by.
    void setDeviceName(const String& name);
    // The system's device list changed: the details are read again after 100 ms on the
    // message thread, unless an open is in progress. Any thread.
    void deviceListChanged();
    bool setNominalSampleRate(double rate);
    void changeSystemSoundDeviceToBuiltInIfCurrentDevice();
    void resetSystemSoundDeviceIfNeed();

    // Replaces the DoP pair made at creation by the family's packers, chosen from the device
    // name (the in-house driver's details are read again first). Not while the IO runs.
    void useFamilyDsdProcessors();
    void setDsdProcessors(CoreAudioDSDProcessorPair processors);

    // The callback the IO cycle calls; attached and detached under the callback lock.
    // Returns the one that was attached.
    AudioIODeviceCallback* setCallback(AudioIODeviceCallback* callback);
    AudioIODeviceCallback* getCallback() const { return m_callback.load(std::memory_order_acquire); }
    // Held by whoever changes what the IO cycle uses; the cycle itself only tries it.
    SpinLock& getCallbackLock() { return m_callbackLock; }

    // A Core Audio status: true for 0, else the attached callback hears "CoreAudio error: "
    // and the status in hexadecimal.
    bool OK(platform::OSStatus status);

    // ---- state ----
    platform::AudioObjectID getDeviceId() const { return m_deviceId; }
    const String& getDeviceName() const { return m_deviceName; }
    bool isAggregate() const { return m_isAggregate; }
    const Array<platform::AudioObjectID>& getActiveSubDeviceIds() const { return m_activeSubDevices; }
    bool isStarted() const { return m_started; }
    double getSampleRate() const { return m_sampleRate; }  // the DSD rate itself while one is open
    int getBufferSize() const { return m_bufferSize; }      // device frames
    int getBitDepth() const { return m_bitDepth; }
    int getInputLatency() const { return m_inputLatency; }
    int getOutputLatency() const { return m_outputLatency; }
    const Array<double>& getSampleRates() const { return m_sampleRates; }
    const Array<int>& getBufferSizes() const { return m_bufferSizes; }
    const StringArray& getInputChannelNames() const { return m_inChanNames; }
    const StringArray& getOutputChannelNames() const { return m_outChanNames; }
    const BigInteger& getActiveInputChannels() const { return m_activeInputChans; }
    const BigInteger& getActiveOutputChannels() const { return m_activeOutputChans; }
    int getNumActiveInputs() const { return m_numInputChannels; }
    int getNumActiveOutputs() const { return m_numOutputChannels; }
    CoreAudioDSDOutputProcessorBase& getOutputProcessor() const { return *m_outputProcessor; }
    CoreAudioDSDInputProcessorBase& getInputProcessor() const { return *m_inputProcessor; }
    // DSD samples per device frame of the output packer.
    int getDsdSamplesPerFrame() const { return m_outputProcessor->getDsdSamplesPerFrame(); }
    // The samples the callback is given per cycle: frames, times the DSD samples per frame at
    // a DSD rate.
    int getCallbackSamples() const;
    int getHandshakePhase() const { return m_phase.load(std::memory_order_acquire); }
    bool getCallbacksAllowed() const { return m_callbacksAllowed.load(); }

    // The IO proc the hardware calls (public for measurements of the IO path).
    static platform::OSStatus audioIOProc(platform::AudioObjectID device, const platform::AudioTimeStamp* now,
                                const platform::AudioBufferList* inputData, const platform::AudioTimeStamp* inputTime,
                                platform::AudioBufferList* outputData, const platform::AudioTimeStamp* outputTime,
                                void* client);

private:
    String reopenDevice(const BigInteger& inputChannels, const BigInteger& outputChannels, double newSampleRate,
                        int bufferSizeSamples);
    struct ChannelPlacement {
        int buffer;  // index in the device's buffer list
        int offset;  // first sample
        int stride;  // samples between frames
    };
    // What updateDetailsFromDevice reads, swapped in at once under the callback lock.
    struct Details;
    struct SavedVolumes {
        bool saved = false;  // only a direction with active channels is saved and raised
        std::vector<std::pair<platform::AudioObjectPropertyElement, float>> elements;
    };
    class HandshakeWorker;

    void timerCallback() override;
    static platform::OSStatus deviceListenerProc(platform::AudioObjectID object, platform::UInt32 count,
                                       const platform::AudioObjectPropertyAddress* addresses, void* client);

    bool readDetails(Details& details);
    void applyDetails(Details& details);
    Array<double> getSampleRatesFromDevice(double currentRate) const;
    Array<int> getBufferSizesFromDevice(double currentRate, int currentBufferSize) const;
    void getChannelInfo(bool input, const BigInteger& active, StringArray& names,
                        std::vector<ChannelPlacement>& placements) const;
    void allocateTempBuffers();
    void allocateTempBuffers(Details& details) const;
    void swapBuffers(Details& details);

    bool isMakerDevice() const;  // the DAC or the interface: the muted handshake
    std::vector<platform::AudioObjectID> controlledDevices() const;  // sub-devices, else the device
    void saveVolumes();
    void raiseVolumesToUnity();
    void restoreVolumes();
    void abandonDsdOpen();
    bool setMuteOn(platform::AudioObjectID device, bool mute);
    bool readOutputMute(bool& muted) const;

    void audioCallback(const platform::AudioTimeStamp* now, const platform::AudioBufferList* inputData,
                       platform::AudioBufferList* outputData) noexcept;
    void advanceHandshake(const platform::AudioTimeStamp* now, const platform::AudioTimeStamp* outputTime) noexcept;
    void outputSilence(platform::AudioBufferList* outputData) noexcept;

    AudioIODevice& m_owner;
    const CoreAudioInterfaceAggregateInfo& m_ownerInfo;

    int m_inputLatency = 0, m_outputLatency = 0;
    int m_bitDepth = 32;
    BigInteger m_activeInputChans, m_activeOutputChans;
    StringArray m_inChanNames, m_outChanNames;
    Array<double> m_sampleRates;
    Array<int> m_bufferSizes;
    std::atomic<AudioIODeviceCallback*> m_callback{nullptr};
    platform::AudioDeviceIOProcID m_ioProcId = nullptr;
    std::unique_ptr<CoreAudioDSDOutputProcessorBase> m_outputProcessor;
    std::unique_ptr<CoreAudioDSDInputProcessorBase> m_inputProcessor;
    std::atomic<int> m_phase{kIdle};
    std::atomic<double> m_target{0.0};
    String m_deviceName;
    SavedVolumes m_savedInputVolumes, m_savedOutputVolumes;
    bool m_volumesAtUnity = false;
    bool m_isAggregate = false;
    Array<platform::AudioObjectID> m_activeSubDevices;
    bool m_rememberedSystemOutput = false, m_rememberedDefaultOutput = false, m_rememberedDefaultInput = false;
    platform::AudioObjectID m_systemOutputId = 0, m_defaultOutputId = 0, m_defaultInputId = 0;
    std::atomic<bool> m_userMute{false};
    std::atomic<bool> m_transitionMute{false};
    SpinLock m_callbackLock;  // the IO cycle only try-locks it
    // What a cycle that cannot take the callback lock writes: at a DSD rate the packer's
    // silence of two successive frames (a DoP stream's markers alternate), as raw words, so
    // that the device never meets plain zeros that would drop it out of DSD; else zeros.
    // Kept up to date under the callback lock, read by the IO without it.
    std::atomic<bool> m_lockedOutDsd{false};
    std::atomic<uint32_t> m_lockedOutWords[2]{};
    void updateLockedOutSilence();
    void outputLockedOutSilence(platform::AudioBufferList* outputData) noexcept;
    platform::AudioObjectID m_deviceId;
    bool m_started = false;
    String m_startError;
    double m_sampleRate = 0;
    int m_bufferSize = 512;
    std::vector<float> m_scratch;
    std::vector<uint8_t> m_silence;  // DSD silence for the cycles without a callback
    int m_numInputChannels = 0, m_numOutputChannels = 0;
    std::atomic<bool> m_callbacksAllowed{true};
    std::vector<ChannelPlacement> m_inputPlacements, m_outputPlacements;
    std::vector<const float*> m_inputPointers;
    std::vector<float*> m_outputPointers;
    std::atomic<bool> m_makerDevice{false};  // the muted handshake; read by the IO proc

    // The recording build's control of the in-house driver (null otherwise).
    std::unique_ptr<CTHDacControl> m_dacControl;
    bool isInHouseDriver() const;
    void tellSignalStatus(double newSampleRate);

    // The end of the stop handshake, handed from the handshake worker to the stopping thread.
    WaitableEvent m_aboutToStopEvent;
    std::unique_ptr<HandshakeWorker> m_worker;

    JUCE_DECLARE_NON_COPYABLE(CoreAudioInternal)
};

}  // namespace CoreAudioClasses
}  // namespace juce
