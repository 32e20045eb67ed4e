#pragma once
// Device families of the Core Audio device layer, recognised by the device's name: which
// packers a device gets, which physical stream format it runs, and how the maker's devices
// are switched into and out of native DSD (the interface's property 'TVOB' when its server
// plug-in is registered, else a USB vendor request to the device's audio interface).
// Everything here runs on the thread that opens, closes or destroys a device.
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include "AudioHardware.h"
#include "CoreAudioDSDProcessors.h"
#include "IOKit.h"

namespace juce {

// The maker's device names; a device belongs to a family when its name contains one.
extern const String TevoDevlinkDeviceName;  // "TEVO USB Audio Device Driver"
extern const String TevoConv7DeviceName;    // "TEVO 2ch 1bit Audio Device"
extern const String TevoIlo1DeviceName;     // "TEVO Qx Audio Device"

namespace CoreAudioClasses {

// The custom switch of the interface: 1 native DSD, 0 PCM (global scope, element 0).
constexpr platform::AudioObjectPropertySelector kTevoNativeDsdSelector = platform::FourCC("TVOB");
// The interface's server plug-in, as the hardware layer translates it from its bundle id.
const char* audioServerPlugInBundleId();  // "org.tonehaven.qxaudiodevice.audio-plugin"

enum class CoreAudioDeviceFamily {
    Dac,                     // name contains TevoConv7DeviceName
    InterfaceWithPlugIn,     // name contains TevoIlo1DeviceName, plug-in registered
    InterfaceWithoutPlugIn,  // name contains TevoIlo1DeviceName, no plug-in
    InHouseDriver,           // name contains TevoDevlinkDeviceName
    Other,
};

// Whether the interface's server plug-in is registered now (asked afresh on every call).
bool isAudioServerPlugInRegistered();
// The family of a device name; the plug-in is asked only for the interface.
CoreAudioDeviceFamily getDeviceFamily(const String& deviceName);

struct CoreAudioDSDProcessorPair {
    std::unique_ptr<CoreAudioDSDOutputProcessorBase> output;
    std::unique_ptr<CoreAudioDSDInputProcessorBase> input;
};
// The family's packers; numOutputChannels sizes the DoP marker counters.
CoreAudioDSDProcessorPair createDsdProcessors(CoreAudioDeviceFamily family, int numOutputChannels);

// The physical format a family runs at a DSD or a PCM rate.
struct PhysicalFormatRequest {
    uint32_t bits;
    bool exact;
    bool nonMixable;
};
PhysicalFormatRequest getPhysicalFormatRequest(CoreAudioDeviceFamily family, bool dsdRate);

// The device's carrier rate for a DSD rate: dsdRate / DSD samples per frame.
double getCarrierRate(double dsdRate, int dsdSamplesPerFrame);

// Chooses among the first stream's available physical formats of a direction and sets it;
// a failed set is tried once more after 100 ms. False when nothing fits or setting fails.
bool setPhysicalFormat(platform::AudioObjectID device, double rate, uint32_t bits, bool exact, bool nonMixable,
                       bool input);

// The USB interface behind a device's output stream (through its audio engine's UID), or
// null when any step fails.
std::unique_ptr<platform::IOUSBInterfaceInterface> SearchInterface(platform::AudioObjectID device);

// The maker's vendor request (0x41, request 0, value = mode, index = interface number,
// length 0) to a device's USB interface, repeated once after 100 ms when it fails. False
// when the interface cannot be found, its number cannot be read, or both attempts fail.
bool sendNativeDsdVendorRequest(platform::AudioObjectID device, bool nativeDsd);

// The interface's switch: 'TVOB' when the plug-in is registered, else the vendor request;
// one retry after 100 ms.
bool setIloIDsdNativeMode(platform::AudioObjectID device, bool on);

// The family's switch on each device (the active sub-devices of an aggregate, else the
// device itself): the DAC by vendor request, the interface by setIloIDsdNativeMode, nothing
// for the others. True when every switch succeeded (or the family has none).
bool switchNativeDsd(CoreAudioDeviceFamily family, const std::vector<platform::AudioObjectID>& devices,
                     bool nativeDsd);

}  // namespace CoreAudioClasses
}  // namespace juce
