#pragma once
// The one owner of the audio device. It lists the "CoreAudio" devices (outputs less the
// excluded names), opens an output (and input) device at a rate, buffer size and channel
// pair, reopens it when a setting changes, returns every failure as a text ("" = success),
// forwards the IO callback to the processor the host installs (silence without one), restarts
// a device whose callback stalls, and keeps its settings in the preferences.
//
// Threads: configuration, preferences and requests run on the message thread. The IO thread
// only try-locks the callback lock (a block that finds it held plays silence) and bumps an
// atomic counter that the watchdog samples; it never allocates, locks or sleeps. The watchdog
// talks to the message thread only by posting a request.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "THAudioDeviceConnectionDetector.h"
#include "THAudioDeviceManagerListener.h"
#include "TJEListenerOwner.h"
#include "TevoAudioDeviceManager.h"
#include "platform/midi/MidiDeviceManager.h"

// A request to the manager's message thread; kind 0 restarts, kind 1 reopens the last device.
class CTHAudioDeviceMessage : public juce::Message {
public:
    struct Request {
        int kind = 0;
    };
    explicit CTHAudioDeviceMessage(Request* request) : m_request(request) {}
    ~CTHAudioDeviceMessage() override { delete m_request; }
    Request* request() const { return m_request; }

private:
    Request* m_request;
};

class CTHAudioDeviceManager
    : public CTJEListenerOwner<CTHAudioDeviceManagerListener, juce::DummyCriticalSection>,
      public CTHAudioDeviceConnectionDetectorListener,
      public juce::TevoAudioIODeviceCallback,
      public juce::Thread,
      public juce::MessageListener,
      public juce::DeletedAtShutdown,
      public juce::AudioIODeviceType::Listener {
public:
    static constexpr const char* kCoreAudioTypeName = "CoreAudio";
    static constexpr const char* kInterfaceName = "TEVO Qx Audio Device";
    static constexpr double kDsdRate = 2822400.0;
    static constexpr int kWatchdogPauseMs = 500;
    static constexpr int kWatchdogWaitMs = 4000;
    static constexpr int kWatchdogStopMs = 8000;

    // The instance, created on first use; deleted at shutdown (or by the caller).
    static CTHAudioDeviceManager* getInstance();
    static CTHAudioDeviceManager* getInstanceWithoutCreating() { return _singletonInstance; }
    static CTHAudioDeviceManager* _singletonInstance;

    ~CTHAudioDeviceManager() override;

    void initialize();
    void uninitialize();
    void scanAllDevices();
    void setDeviceType(const juce::String& name);
    juce::StringArray getOutputDeviceNames() const;
    juce::StringArray getInputDeviceNames() const;
    juce::String getCurrentDeviceName(bool input) const;

    juce::String open(const juce::String& outputName, const juce::String& inputName, double sampleRate,
                      int inputPairIndex, int outputPairIndex, int bufferSize);
    void close();
    void stop(bool closeDevice);
    juce::String restart(bool resetRate);
    juce::String setSampleRate(double rate, bool snapToOffered);
    juce::String setSampleRateAndBufferSizeInternal(double rate, int bufferSize);
    juce::String setOutputPairIndex(int index);
    juce::String setInputPairIndex(int index);
    juce::String setBufferSize(int frames);
    bool isCurrentSampleRateBestFor(double songRate) const;
    bool hasControlPanel() const;
    void showControlPanel();
    void readPreferences();
    void writePreferences();
    void buildSampleRates();
    void buildBufferSizes();
    juce::String openInternalMac(const juce::String& outputName, const juce::String& inputName, double sampleRate,
                                 int inputPairIndex, int outputPairIndex, int bufferSize, bool retryPrevious);

    // Installs the processor (null: none) between two IO blocks.
    void setProcessor(CTHAudioDeviceManagerProcessor* processor);
    // The lock the IO thread holds (tried) around each call of the processor: what is changed
    // under it is never seen half-changed by a block.
    juce::SpinLock& getCallbackLock() { return m_callbackLock; }

    // How long `stop` and the destructor wait for the watchdog (kWatchdogStopMs unless a test
    // shortens it), and a step the watchdog runs at the start of every round (tests use it to
    // stand for a watchdog that does not end). A watchdog that outlives the wait is reported
    // and left running: it only reads this object's own state, never the device's.
    void setWatchdogStopTimeout(int milliseconds) { m_watchdogStopMs = milliseconds; }
    void setWatchdogRoundHook(std::function<void()> hook);

    juce::AudioIODevice* getCurrentDevice() const { return m_currentDevice.get(); }
    const juce::Array<double>& getSampleRates() const { return m_sampleRates; }
    const juce::Array<int>& getBufferSizes() const { return m_bufferSizes; }
    const juce::StringArray& getOutputPairNames() const { return m_outputPairNames; }
    const juce::StringArray& getInputPairNames() const { return m_inputPairNames; }
    int getOutputPairIndex() const { return m_outputPairIndex; }
    int getInputPairIndex() const { return m_inputPairIndex; }
    const juce::StringArray& getTypeNames() const { return m_typeNames; }
    const juce::String& getCurrentTypeName() const { return m_currentTypeName; }
    bool isRunning() const { return m_isRunning.load(); }
    double getLastSampleRate() const { return m_lastSampleRate; }
    platform::MidiDeviceManager& getMidiDeviceManager() { return m_midiDeviceManager; }

    // CTHAudioDeviceConnectionDetectorListener: reopens the last device by a posted request.
    void OnDeviceConnected() override;

    // juce::AudioIODeviceCallback (IO thread and the device's start and stop).
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void aggregateDeviceChanged(juce::AudioIODevice*) override {}
    // juce::AudioIODeviceType::Listener: the system's device list changed.
    void audioDeviceListChanged() override;
    // The watchdog.
    void run() override;
    void handleMessage(const juce::Message& message) override;

private:
    CTHAudioDeviceManager();
    juce::AudioIODeviceType* currentType() const;
    // Reopens the current device at its rate with these settings ("" when they are the current ones).
    juce::String reopenWith(int inputPair, int outputPair, int frames);
    void postRequest(int kind);
    // Asks the watchdog to end and waits for it up to the bound; false (reported) when it did not end.
    bool stopWatchdog();
    void notifyReopenFailed();

    juce::OwnedArray<juce::AudioIODeviceType> m_deviceTypes;
    std::map<juce::String, juce::AudioIODeviceType*> m_typesByName;
    std::map<juce::String, juce::StringArray> m_outputNamesByType;
    std::map<juce::String, juce::StringArray> m_inputNamesByType;
    juce::StringArray m_typeNames;
    juce::Array<double> m_sampleRates;
    juce::StringArray m_outputPairNames;
    juce::StringArray m_inputPairNames;
    juce::Array<int> m_bufferSizes;
    CTHAudioDeviceManagerProcessor* m_processor = nullptr;  // under m_callbackLock
    juce::String m_currentTypeName;
    std::unique_ptr<juce::AudioIODevice> m_currentDevice;
    std::atomic<bool> m_hasDevice{false};  // what the watchdog reads of m_currentDevice
    int m_outputPairIndex = 0;
    int m_inputPairIndex = 0;
    platform::MidiDeviceManager m_midiDeviceManager;  // the MIDI ports of the DAC's control
    juce::CriticalSection m_deviceLock;
    juce::SpinLock m_callbackLock;
    std::atomic<bool> m_isRunning{false};
    std::atomic<uint64_t> m_callbackCount{0};  // bumped by every IO block
    juce::WaitableEvent m_stopEvent;
    std::atomic<int> m_watchdogStopMs{kWatchdogStopMs};
    // Set by the watchdog as it returns and read after the framework reports it ended: the
    // framework's own thread bookkeeping is invisible to race checkers, this pair is not.
    std::atomic<bool> m_watchdogEnded{false};
    std::mutex m_watchdogHookLock;
    std::function<void()> m_watchdogRoundHook;  // under m_watchdogHookLock
    std::atomic<bool> m_oneBitOutput{false};  // the device reported a bit depth of 1 at open
    int m_silenceFill = 0;
    bool m_isDsdRate = false;
    double m_lastSampleRate = 44100.0;
    juce::String m_lastOutputName, m_lastInputName;

    JUCE_DECLARE_NON_COPYABLE(CTHAudioDeviceManager)
};

// Opens the maker's USB devices at start-up: the interface, else the DAC, each at the rate
// and buffer size the host remembers for it.
class THTEVODeviceUtil {
public:
    static constexpr const char* TevoConv7DeviceName = "TEVO 2ch 1bit Audio Device";
    static constexpr const char* TevoIlo1DeviceName = "TEVO Qx Audio Device";

    // Whether the device name holds the DAC's name as a whole word, ignoring case.
    static bool namesPxConv7Device(const juce::String& name);
    static bool isPxConv7DeviceConnected();
    static bool isIloIDeviceConnected();
    static bool openPxConv7Device();
    static bool openIloIDevice();
};
