#pragma once
// The simulated audio hardware: devices that tests build (or programs name with
// TONEHAVEN_HAL=sim and TONEHAVEN_HAL_DEVICES), each with a clock that runs the IO procs once
// per buffer, a capture of what it receives in its physical format, an input that tests
// feed, and scripted hot-plug and faults. Everything answers through the calls of
// AudioHardware.h.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevicePort.h"
#include "HalBackend.h"

namespace platform {
struct AudioServerPlugInDriverInterface;
}

namespace platform::sim {

// A linear PCM physical format: integer (signed, packed, little-endian) or 32-bit float,
// mixable or not, at a fixed rate (minRate == maxRate) or any rate of a range.
AudioStreamRangedDescription PcmFormat(UInt32 channels, UInt32 bits, bool isFloat, bool mixable,
                                       Float64 minRate, Float64 maxRate);

struct StreamSpec {
    UInt32 channels = 2;
    std::vector<AudioStreamRangedDescription> formats;  // the available physical formats
    size_t current = 0;                                 // the one in use at first
    std::vector<std::string> channelNames;              // element names ("" = none)
};

struct DeviceSpec {
    std::string name;
    std::string uid;
    UInt32 transport = kAudioDeviceTransportTypeUSB;
    std::vector<StreamSpec> inputStreams;
    std::vector<StreamSpec> outputStreams;
    std::vector<AudioValueRange> rates;  // kAudioDevicePropertyAvailableNominalSampleRates
    Float64 rate = 44100;
    AudioValueRange bufferFrameRange{16, 16384};
    UInt32 bufferFrames = 512;
    UInt32 inputLatency = 0, outputLatency = 0;
    UInt32 inputSafetyOffset = 0, outputSafetyOffset = 0;
    bool volumeControls = true;  // volume on element 0 and each channel, per direction
    bool muteControl = true;     // mute on element 0, per direction
    // Further settable 32-bit global properties (such as the interface's native-DSD switch).
    std::vector<AudioObjectPropertySelector> switches;
    // A server plug-in that is registered while the device is present.
    std::string plugInBundleId;

    // Presets.
    static DeviceSpec BuiltIn();           // "Built-in Audio": 2 in, 2 out, up to 96 kHz
    static DeviceSpec Dac();               // "TEVO 2ch 1bit Audio Device": 2 out, 16/32-bit, to 705.6 kHz
    static DeviceSpec Interface(bool withPlugIn);  // "TEVO Qx Audio Device": 8 in, 8 out
    static DeviceSpec InHouseDriver();     // "TEVO USB Audio Device Driver": 24-bit, to 192 kHz
    static DeviceSpec DopDac();            // "DoP USB DAC": 24/32-bit, to 384 kHz
    static DeviceSpec InputOnly();         // "USB Microphone": 2 in, no output
};

// The bundle identifier of the interface's server plug-in.
inline constexpr const char* kInterfacePlugInBundleId = "org.tonehaven.qxaudiodevice.audio-plugin";
inline constexpr const char* kInterfaceSwitchSelector = "TVOB";

enum class ClockMode {
    RealTime,     // one cycle per buffer duration at the nominal rate
    FreeRunning,  // cycles back to back
    Stepped,      // cycles only when a test steps the clock
};

class SimHal;

// One simulated device (or aggregate), shared between the simulation and the tests.
class SimDevice {
public:
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    AudioObjectID id() const { return m_id; }
    const std::string& name() const { return m_spec.name; }
    const std::string& uid() const { return m_spec.uid; }
    std::vector<AudioStreamID> streamIds(bool input) const;

    // ---- the clock ----
    // A cycle already running in the old mode is finished before this returns (called from
    // any thread but the clock's own), so a test that switches to stepped mode and then clears
    // the capture never sees a late cycle of the old mode.
    void setClockMode(ClockMode mode);
    ClockMode clockMode() const;
    // Stepped mode: runs that many cycles on the clock thread and waits for them; false when
    // the device is not running, is stalled or they do not finish within the time-out.
    bool step(UInt32 cycles, int timeoutMs = 5000);
    UInt64 cycles() const { return m_cycles.load(); }
    bool isRunning() const;
    // A stalled clock calls no IO proc although the device keeps running.
    void stall(bool stalled);
    // The next cycles each report an overload ('over') to the device's listeners.
    void injectOverloads(UInt32 cycles);

    // ---- capture and input ----
    // The capture keeps the first frames the output streams receive, in each stream's physical
    // format (its bytes per frame), up to a preallocated capacity (2^18 frames at first).
    void setCaptureFrames(size_t frames);
    void clearCapture();
    std::vector<UInt8> capturedBytes(size_t stream = 0) const;
    size_t capturedFrames(size_t stream = 0) const;
    // Frames that arrived when the capture was full.
    size_t droppedFrames(size_t stream = 0) const;
    // Physical-format bytes the input stream delivers, in order; zeros when none are left.
    // The input holds at most 2^18 frames; what does not fit is refused (false).
    bool feedInput(size_t stream, const std::vector<UInt8>& physicalBytes);

    // ---- state the tests read or set ----
    AudioStreamBasicDescription physicalFormat(bool input, size_t stream = 0) const;
    Float64 nominalRate() const;
    UInt32 bufferFrames() const;
    UInt32 switchValue(AudioObjectPropertySelector selector) const;
    Float32 volume(AudioObjectPropertyScope scope, AudioObjectPropertyElement element) const;
    void setVolume(AudioObjectPropertyScope scope, AudioObjectPropertyElement element, Float32 value);
    UInt32 mute(AudioObjectPropertyScope scope) const;
    // A device with a port: its hardware's volume and mute are read again, and what changed
    // (another program set it) reaches the model and its listeners.
    void syncControls();
    pid_t hogOwner() const;
    void setHogOwner(pid_t pid);  // another process holding the device: -1 frees it

    // ---- faults ----
    // The device changes its rate or a stream's physical format by itself (listeners are told).
    void changeRate(Float64 rate);
    void changeFormat(bool input, size_t stream, const AudioStreamBasicDescription& format);
    // The next `times` gets and sets of the selector on the device and its streams fail.
    void failProperty(AudioObjectPropertySelector selector, OSStatus status, UInt32 times);
    // The next `times` sets of the selector fail; reading it still works.
    void failPropertySets(AudioObjectPropertySelector selector, OSStatus status, UInt32 times);
    // The device goes away: alive reads 0, the clock stops, listeners of alive and of the
    // system's device list are told, and later calls on it answer '!obj'.
    void unplug();

private:
    friend class SimHal;
    struct Stream;
    struct ProcSlot {
        AudioDeviceIOProc proc = nullptr;
        void* client = nullptr;
        bool used = false;
        bool started = false;
    };
    static constexpr size_t kMaxProcs = 8;

    SimDevice(SimHal& hal, AudioObjectID id, const DeviceSpec& spec);
    Stream* streamById(AudioStreamID id);
    const Stream* streamAt(bool input, size_t index) const;
    OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 qualifierSize,
                         const void* qualifier, UInt32* size, void* data);
    OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 size, const void* data,
                         std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>& changed);
    bool settable(AudioObjectID object, const AudioObjectPropertyAddress& a) const;
    OSStatus takeFault(AudioObjectPropertySelector selector);
    OSStatus takeSetFault(AudioObjectPropertySelector selector);
    void applyRate(Float64 rate, std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>& changed);
    // Under the model's lock: the port's controls into the output volumes and mute (added
    // when `add`, else only those present), the changed addresses listed.
    void applyControls(const DevicePort::Controls& controls, bool add,
                       std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>& changed);
    OSStatus setPortControl(const AudioObjectPropertyAddress& a, Float32 volume, UInt32 mute,
                            std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>& changed);
    OSStatus startClock();
    void stopClock();
    PortConfig portConfig() const;  // under the model's lock
    bool answers(AudioObjectID object, const AudioObjectPropertyAddress& a) const;
    void run();
    DevicePort::Io runCycle();
    bool onClockThread() const { return std::this_thread::get_id() == m_clockThreadId.load(); }

    SimHal& m_hal;
    AudioObjectID m_id;
    DeviceSpec m_spec;
    std::vector<std::unique_ptr<Stream>> m_inputs, m_outputs;
    Float64 m_rate;
    UInt32 m_bufferFrames;
    UInt32 m_maxBufferFrames;
    bool m_alive = true;
    pid_t m_hogOwner = -1;
    std::map<std::pair<AudioObjectPropertyScope, AudioObjectPropertyElement>, Float32> m_volumes;
    std::map<AudioObjectPropertyScope, UInt32> m_mutes;
    std::map<AudioObjectPropertySelector, UInt32> m_switches;
    std::map<AudioObjectPropertySelector, std::pair<OSStatus, UInt32>> m_faults;
    std::map<AudioObjectPropertySelector, std::pair<OSStatus, UInt32>> m_setFaults;
    // Aggregates.
    std::vector<std::string> m_fullSubDeviceUids;
    std::vector<AudioObjectID> m_activeSubDevices;

    ProcSlot m_procs[kMaxProcs];

    // Clock. m_cycleMutex is held across one cycle (outside its real-time part), so that
    // stopping a proc or changing the capture waits for the cycle in progress.
    mutable std::mutex m_cycleMutex;
    mutable std::mutex m_clockMutex;
    std::condition_variable m_clockWake;
    std::thread m_clock;
    std::atomic<std::thread::id> m_clockThreadId{};
    bool m_clockQuit = false;
    ClockMode m_mode = ClockMode::RealTime;
    UInt64 m_stepCredits = 0;
    UInt64 m_stepsDone = 0;
    bool m_inCycle = false;  // under m_clockMutex: the clock thread is inside runCycle
    std::condition_variable m_stepDone;
    std::atomic<bool> m_stalled{false};
    std::atomic<UInt32> m_overloads{0};
    std::atomic<UInt64> m_cycles{0};
    Float64 m_sampleTime = 0;
    size_t m_captureFrames = size_t(1) << 18;

    // The hardware, when the device has one: opened by the starter, then driven and closed by
    // the clock thread.
    std::shared_ptr<DevicePort> m_port;
    PortConfig m_portConfig;
    bool m_portOpen = false;
    bool m_hardwareControls = false;  // the output volumes and mute are the port's
};

class SimHal : public HalBackend {
public:
    // The simulation, made the back end of every call from now on.
    static SimHal& Install();
    static SimHal& instance();

    // Removes every device, plug-in and listener (waiting for running clocks to stop).
    void reset();
    // A device; with a port, its hardware (DevicePort.h) takes the place of the simulated
    // clock, feed and capture.
    std::shared_ptr<SimDevice> addDevice(const DeviceSpec& spec, std::shared_ptr<DevicePort> port = nullptr);
    // An aggregate of the devices with those UIDs: its streams are copies of the active
    // sub-devices' streams; rates and buffer sizes are the first active sub-device's.
    std::shared_ptr<SimDevice> addAggregate(const std::string& name, const std::string& uid,
                                            const std::vector<std::string>& fullSubDeviceUids,
                                            const std::vector<std::string>& activeSubDeviceUids);
    std::shared_ptr<SimDevice> device(AudioObjectID id) const;
    std::shared_ptr<SimDevice> deviceNamed(const std::string& name) const;
    // Every device present (aggregates included), in the order they appeared.
    std::vector<std::shared_ptr<SimDevice>> devices() const;
    AudioObjectID registerPlugIn(const std::string& bundleId);
    // A server plug-in loaded in this process: the bundle identifier translates to a new ID
    // whose property calls go to the plug-in object of the driver (as a client of this
    // process), until the plug-in is unregistered or the simulation reset.
    AudioObjectID registerPlugIn(const std::string& bundleId, AudioServerPlugInDriverInterface** driver);
    void unregisterPlugIn(const std::string& bundleId);
    // Faults of the system object's properties.
    void failProperty(AudioObjectPropertySelector selector, OSStatus status, UInt32 times);
    // Waits until every notification posted so far has been delivered.
    void flushNotifications();
    // The process id the simulation gives to this process's hog-mode requests.
    static pid_t processId();

    // HalBackend.
    Boolean hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                Boolean* settable) override;
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32* dataSize) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32* ioDataSize, void* data) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32 dataSize, const void* data) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 AudioObjectPropertyListenerProc listener, void* clientData) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    AudioObjectPropertyListenerProc listener, void* clientData) override;
    OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                            AudioDeviceIOProcID* procId) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procId) override;
    OSStatus start(AudioObjectID device, AudioDeviceIOProcID procId) override;
    OSStatus stop(AudioObjectID device, AudioDeviceIOProcID procId) override;

    ~SimHal() override;

private:
    friend class SimDevice;
    using Changes = std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>;
    struct Listener {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerProc proc;
        void* client;
    };

    enum class ProcChange { Destroy, Start, Stop };

    SimHal();
    OSStatus changeProc(AudioObjectID device, AudioDeviceIOProcID procId, ProcChange change);
    std::shared_ptr<SimDevice> ownerOf(AudioObjectID object) const;  // the device of a device or stream id
    OSStatus systemGet(const AudioObjectPropertyAddress& a, UInt32 qualifierSize, const void* qualifier,
                       UInt32* size, void* data);
    OSStatus systemSet(const AudioObjectPropertyAddress& a, UInt32 size, const void* data, Changes& changed);
    void deviceListChanged(Changes& changed);
    void post(const Changes& changed);
    void notifierRun();
    AudioObjectID newId() { return m_nextId++; }
    // The driver behind a plug-in ID loaded in this process; null for any other object.
    AudioServerPlugInDriverInterface** plugInDriver(AudioObjectID object) const;

    mutable std::recursive_mutex m_mutex;  // every object's state
    AudioObjectID m_nextId = 2;
    std::vector<std::shared_ptr<SimDevice>> m_devices;  // in the order they appeared
    std::vector<std::shared_ptr<SimDevice>> m_gone;     // unplugged devices
    std::map<std::string, AudioObjectID> m_plugIns;
    std::map<AudioObjectID, AudioServerPlugInDriverInterface**> m_plugInDrivers;  // loaded in this process
    AudioObjectID m_defaultInput = 0, m_defaultOutput = 0, m_defaultSystemOutput = 0;
    std::map<AudioObjectPropertySelector, std::pair<OSStatus, UInt32>> m_faults;

    // Notifications: a queue that one thread delivers.
    std::mutex m_queueMutex;
    std::condition_variable m_queueWake, m_queueIdle;
    std::deque<Changes> m_queue;
    bool m_delivering = false;
    bool m_quit = false;
    std::mutex m_listenerMutex;
    std::vector<Listener> m_listeners;
    std::mutex m_deliveryMutex;  // held while a listener is being called
    std::thread m_notifier;
    std::thread::id m_notifierId;
};

// Physical-format helpers for tests: decode what a device captured, encode what it is fed.
// A DoP word per frame: marker (top byte) and the two DSD bytes it carries, from 32-bit or
// 24-bit integer captures of `channels` interleaved channels.
struct DopFrame {
    UInt8 marker;
    UInt8 first;
    UInt8 second;
};
std::vector<DopFrame> DecodeDop(const std::vector<UInt8>& capture, const AudioStreamBasicDescription& format,
                                UInt32 channel);
// Native DSD bytes of a channel from a 16-bit capture (little-endian value: low byte first
// in the stream) or from a raw 32-bit capture (the slot's four bytes in order).
std::vector<UInt8> DecodeNative16(const std::vector<UInt8>& capture, UInt32 channels, UInt32 channel);
std::vector<UInt8> DecodeNative32(const std::vector<UInt8>& capture, UInt32 channels, UInt32 channel);
// The physical bytes of DSD bytes per channel as DoP words (markers 05/FA) or native 16-bit
// or 32-bit frames, for feeding an input.
std::vector<UInt8> EncodeDop(const std::vector<std::vector<UInt8>>& dsd, UInt32 bits);
std::vector<UInt8> EncodeNative16(const std::vector<std::vector<UInt8>>& dsd);
std::vector<UInt8> EncodeNative32(const std::vector<std::vector<UInt8>>& dsd);

}  // namespace platform::sim
