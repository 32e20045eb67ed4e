#pragma once
// The hardware behind a device of the object model (SimHal.h): a device built with a port
// keeps every property answer of the model, but its clock is paced by the port (each cycle's
// read and write block on the hardware) and the first input and output stream exchange
// physical-format frames with the port instead of the test's feed and capture. The ALSA back
// end (AlsaHal.h) gives each of its devices one.
#include <map>

#include "AudioHardware.h"

namespace platform::sim {

// What the port runs at: the physical formats of the first output and input stream
// (mChannelsPerFrame 0 where the device has none), the nominal rate, the frames per cycle,
// and whether the device's native-DSD switch is on.
struct PortConfig {
    AudioStreamBasicDescription output{};
    AudioStreamBasicDescription input{};
    Float64 rate = 0;
    UInt32 periodFrames = 0;
    bool nativeDsd = false;
    bool operator==(const PortConfig& o) const {
        auto same = [](const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
            return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
                   a.mBitsPerChannel == b.mBitsPerChannel && a.mChannelsPerFrame == b.mChannelsPerFrame &&
                   a.mBytesPerFrame == b.mBytesPerFrame;
        };
        return same(output, o.output) && same(input, o.input) && rate == o.rate && periodFrames == o.periodFrames &&
               nativeDsd == o.nativeDsd;
    }
};

class DevicePort {
public:
    enum class Io {
        Done,      // the period went through
        Overload,  // an overrun or underrun was recovered: the cycle is announced as an overload
        Gone,      // the hardware went away: the device is unplugged
    };
    virtual ~DevicePort() = default;

    // Opens (or reopens) the hardware for a run; called off the clock's real-time part, before
    // the first cycle and whenever the configuration changed between cycles. noErr, or the
    // status the start answers.
    virtual OSStatus open(const PortConfig& config) = 0;
    virtual void close() = 0;
    // Real time: one cycle's frames, in the physical format the port was opened with. Neither
    // allocates, locks nor sleeps beyond waiting for the hardware.
    virtual Io read(UInt8* bytes, UInt32 frames) = 0;
    virtual Io write(const UInt8* bytes, UInt32 frames) = 0;

    // Whether the hardware accepts a physical format at a rate (a direction's format; a rate
    // alone when format is null). Asked before the model takes a new rate or format.
    virtual bool accepts(bool input, const AudioStreamBasicDescription* format, Float64 rate) { return true; }
    // Hog mode: an exclusive hold of the hardware while on. noErr, or '!hog' when another
    // process has it.
    virtual OSStatus hold(bool exclusive) { return noErr; }

    // The hardware's own playback volume and mute (the device's output scope): volume element 0
    // is every channel at once, 1, 2 … each channel; scalar volumes 0…1. Read and set off the
    // IO thread, never by it.
    struct Controls {
        std::map<AudioObjectPropertyElement, Float32> volumes;  // empty: no volume
        bool hasMute = false;
        UInt32 mute = 0;
    };
    // What the controls hold now, changes made by other programs included; false when they
    // cannot be read (the hardware has none, or is gone).
    virtual bool readControls(Controls& controls) { return false; }
    virtual OSStatus setVolume(AudioObjectPropertyElement element, Float32 value) {
        return kAudioHardwareUnknownPropertyError;
    }
    virtual OSStatus setMute(UInt32 mute) { return kAudioHardwareUnknownPropertyError; }
};

}  // namespace platform::sim
