#pragma once
// The machine's sound cards behind the hardware calls (TONEHAVEN_HAL=alsa, and what programs
// get by default). The devices keep the object model of SimHal.h (properties, listeners, the
// clock thread that calls the IO procs); each has an ALSA PCM as its port (DevicePort.h):
// the clock runs at SCHED_FIFO where permitted, reads and writes one period per cycle in the
// physical format, recovers an xrun and announces it as an overload ('over'), and unplugs the
// device when the PCM is gone (-ENODEV).
//
// Devices: every PCM device of every card (named after the card, its product name for USB;
// numbered from the second PCM device of a card on), with the channels, rates and 16-, 24- and
// 32-bit integer formats of its hardware parameters, plus the PCMs named in
// TONEHAVEN_ALSA_PCMS ("Name=pcm" pairs separated by ';'). A PCM that offers DSD_U32_BE or
// DSD_U16_LE answers the native-DSD switch 'TVOB'; while it is on (or the device's USB side
// was switched by the maker's vendor request), its 32- or 16-bit integer stream opens in that
// DSD format. Volume and mute are the card's playback mixer's, where it has one. Cards coming
// and going are watched (the device list's listeners are told), and so are their mixers.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimHal.h"

namespace platform::alsa {

// Where a direction's PCM comes from: an ALSA PCM name, looked up in the system's
// configuration, or in `configuration` (ALSA configuration text that defines it) when set.
struct PcmSource {
    std::string name;
    std::string configuration;
    bool empty() const { return name.empty(); }
};

// A device to build from PCMs.
struct PcmDevice {
    std::string name;
    std::string uid;
    UInt32 transport = kAudioDeviceTransportTypeUnknown;
    PcmSource playback, capture;  // either may be empty
    // The card's control device, whose playback mixer gives the volume and mute; empty: none.
    PcmSource control;
    UInt16 usbVendor = 0, usbProduct = 0;  // the USB device behind a card, 0 when none
    UInt8 usbInterface = 0;                // its audio streaming interface
    // The PCM takes and gives periods at once (null behind it): the port paces the device's
    // clock by the steady clock, one period's duration per cycle, so that it plays in real time.
    bool wallClock = false;
};

// A device over ALSA's file plug-in with the null PCM behind it, made from configuration text
// alone (no sound card needed): what is played is kept, byte for byte, in outputFile; capture
// reads inputFile. Either path may be empty (no such direction). Null does not pace. A control
// device (a name, and configuration text defining it) gives it a playback mixer.
PcmDevice FilePcmDevice(const std::string& name, const std::string& uid, const std::string& outputFile,
                        const std::string& inputFile, const PcmSource& control = {});

// The mixer element that a card's volume and mute go through, among the names of its
// elements with a playback volume (in the mixer's order): "Master", else "PCM", else
// "Speaker", else "Headphone", else the first (a USB DAC's own name); -1 when there is none.
int ChoosePlaybackElement(const std::vector<std::string>& names);

// The device's description from its PCMs' hardware parameters; false when neither direction
// opens (the text says why).
bool ProbeDevice(const PcmDevice& device, sim::DeviceSpec& spec, std::string* error = nullptr);

// The ALSA PCM port of a device.
std::shared_ptr<sim::DevicePort> MakePcmPort(const PcmDevice& device);

// Adds a device built from its PCMs to the installed model; null when it cannot be probed.
std::shared_ptr<sim::SimDevice> AddPcmDevice(sim::SimHal& hal, const PcmDevice& device, std::string* error = nullptr);

// The PCM devices of the machine's cards, as they are now.
std::vector<PcmDevice> ScanCards();
// The devices that TONEHAVEN_ALSA_PCMS names: "Name=pcm" pairs separated by ';', each
// optionally followed by "|control" (the control device of its mixer, e.g. "hw:CARD=D10").
// "null" and ALSA's "file:'path',format" shortcut (the file plug-in over null) play in real
// time: "Out=file:'/tmp/played.wav',wav" keeps what a program plays in a WAV file.
std::vector<PcmDevice> ConfiguredPcms(const char* list);

// Keeps the model's devices in step with a scan (ScanCards for the machine's cards): what the
// scan lists anew is added, what it no longer lists is unplugged (alive 0, the device list's
// listeners told), at the start and every interval; update() does it at once. Each time the
// playback mixers of its devices (and of those given to watch) are read again, so that changes
// other programs make reach the volume and mute listeners.
class DeviceWatcher {
public:
    DeviceWatcher(sim::SimHal& hal, std::function<std::vector<PcmDevice>()> scan, std::chrono::milliseconds interval);
    ~DeviceWatcher();
    void update();
    void watch(const std::shared_ptr<sim::SimDevice>& device);

private:
    void run();

    sim::SimHal& m_hal;
    std::function<std::vector<PcmDevice>()> m_scan;
    std::chrono::milliseconds m_interval;
    std::mutex m_updateMutex;
    std::map<std::string, std::pair<std::weak_ptr<sim::SimDevice>, UInt32>> m_present;  // and the USB token
    std::vector<std::weak_ptr<sim::SimDevice>> m_watched;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_thread;
};

// Makes the model the back end with the machine's devices, and watches the cards.
sim::SimHal& Install();

// Two switches for devices whose PCM is ALSA's file plug-in (snd_pcm_type FILE: a test device,
// usually over null, which takes every period at once), read from the environment each time a
// device opens its PCMs. Hardware PCMs and every other plug-in ignore them.
//   TONEHAVEN_ALSA_FILE_PACE: any value but "" and "0" paces the cycle at the nominal period
//     on the steady clock, as the hardware would.
//   TONEHAVEN_ALSA_FILE_FAIL_AFTER=n: each such PCM gives n periods, then fails every further
//     read or write with -ENODEV, as an unplugged card does (the device is unplugged). Counted
//     from each open of the PCM; anything but a positive decimal number is ignored.
//   TONEHAVEN_ALSA_FILE_FAIL_ARM=path: the n periods are counted only from the first period
//     that finds this file present (looked for once a period until then), so that a test can
//     place the failure at a moment of its own, e.g. inside a take, however long the program
//     ran the device before. Without it the count starts at the open.
struct FileDeviceSwitches {
    bool pace = false;
    UInt32 failAfter = 0;  // 0: never
    std::string failArm;   // empty: counted from the open
};
FileDeviceSwitches ParseFileDeviceSwitches(const char* pace, const char* failAfter, const char* failArm = nullptr);
FileDeviceSwitches FileDeviceSwitchesFromEnvironment();

// A seam for tests: the next `times` calls of an operation on any PCM fail with -error
// (HwParams: setting up a run and testing a rate; Format: testing a physical format).
enum class PcmCall { Open, HwParams, Write, Read, Format };
void FailPcmCalls(PcmCall call, int error, UInt32 times);
void ClearPcmFaults();

}  // namespace platform::alsa
