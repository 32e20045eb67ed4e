#pragma once
// The audio hardware as the device layer sees it: audio objects with ids (the system object
// is 1), properties addressed by a four-character selector, a scope and an element, property
// listeners, and IO procs that a device's clock calls once per buffer. Calls go to the back
// end chosen at first use (see HalBackend.h); status codes are the hardware layer's own.
#include <sys/types.h>

#include <string>

#include "CoreAudioTypes.h"

namespace platform {

using Float32 = float;
using SInt32 = int32_t;
using AudioObjectID = UInt32;
using AudioDeviceID = AudioObjectID;
using AudioStreamID = AudioObjectID;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector = 0;
    AudioObjectPropertyScope mScope = 0;
    AudioObjectPropertyElement mElement = 0;
};
inline bool operator==(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

// ---- objects, scopes, elements ------------------------------------------------------
constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = FourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = FourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = FourCC("outp");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopePlayThrough = FourCC("ptru");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = FourCC("****");
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput = kAudioObjectPropertyScopeOutput;

constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMaster = 0;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFFu;
constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = FourCC("****");

// ---- status codes -------------------------------------------------------------------
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(FourCC("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(FourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(FourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(FourCC("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(FourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(FourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(FourCC("!dev"));
constexpr OSStatus kAudioHardwareBadStreamError = OSStatus(FourCC("!str"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(FourCC("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(FourCC("!dat"));
constexpr OSStatus kAudioDevicePermissionsError = OSStatus(FourCC("!hog"));

// ---- system object properties --------------------------------------------------------
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = FourCC("dev#");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = FourCC("dIn ");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = FourCC("dOut");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultSystemOutputDevice = FourCC("sOut");
// Qualifier: the UID as a CFStringRef; answer: the device id, kAudioObjectUnknown when none.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateUIDToDevice = FourCC("uidd");
// Qualifier: the bundle identifier as a CFStringRef; answer: the plug-in's id, 0 when none.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateBundleIDToPlugIn = FourCC("bidp");

// ---- object, device and stream properties --------------------------------------------
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = FourCC("lnam");         // CFStringRef
constexpr AudioObjectPropertySelector kAudioObjectPropertyElementName = FourCC("lchn");  // CFStringRef
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceName = FourCC("name");   // char[]
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = FourCC("uid ");    // CFStringRef
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = FourCC("tran");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = FourCC("stm#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = FourCC("slay");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = FourCC("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = FourCC("nsr#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = FourCC("fsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = FourCC("fsz#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferSize = FourCC("bsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = FourCC("ltnc");
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = FourCC("saft");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = FourCC("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = FourCC("goin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyHogMode = FourCC("oink");  // pid_t, -1 = free
constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = FourCC("volm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = FourCC("mute");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = FourCC("sfmt");
constexpr AudioObjectPropertySelector kAudioDeviceProcessorOverload = FourCC("over");  // notification only
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = FourCC("sdir");  // 0 output, 1 input
constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel = FourCC("schn");
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = FourCC("sfmt");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = FourCC("pft ");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats = FourCC("pfta");
// Array of CFStringRef (the sub-devices' UIDs; the caller releases each).
constexpr AudioObjectPropertySelector kAudioAggregateDevicePropertyFullSubDeviceList = FourCC("grup");
constexpr AudioObjectPropertySelector kAudioAggregateDevicePropertyActiveSubDeviceList = FourCC("agrp");
constexpr AudioObjectPropertySelector kAudioAggregateDevicePropertyMasterSubDevice = FourCC("amst");

constexpr UInt32 kAudioDeviceTransportTypeUnknown = 0;
constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = FourCC("bltn");
constexpr UInt32 kAudioDeviceTransportTypeAggregate = FourCC("grup");
constexpr UInt32 kAudioDeviceTransportTypeVirtual = FourCC("virt");
constexpr UInt32 kAudioDeviceTransportTypeUSB = FourCC("usb ");

// ---- values -------------------------------------------------------------------------
struct AudioValueRange {
    Float64 mMinimum = 0;
    Float64 mMaximum = 0;
};

// A physical format with the rates it runs at: a fixed rate in mFormat.mSampleRate, or
// mFormat.mSampleRate 0 and any rate of the range.
struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};

constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;
constexpr UInt32 kAudioTimeStampRateScalarValid = 1u << 2;

struct AudioTimeStamp {
    Float64 mSampleTime = 0;  // device frames since the device started
    UInt64 mHostTime = 0;     // nanoseconds of the monotonic clock
    Float64 mRateScalar = 1;
    UInt64 mWordClockTime = 0;
    UInt32 mFlags = 0;
    UInt32 mReserved = 0;
};

// Immutable reference-counted text, as the hardware layer hands out names and UIDs. A
// reference that a property call returns belongs to the caller, who releases it.
struct __CFString;
using CFStringRef = const __CFString*;
CFStringRef CFStringCreateWithUtf8(const std::string& text);
std::string CFStringGetUtf8(CFStringRef string);  // "" for null
CFStringRef CFRetain(CFStringRef string);
void CFRelease(CFStringRef string);

// ---- calls --------------------------------------------------------------------------
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID object, UInt32 numberAddresses,
                                                     const AudioObjectPropertyAddress* addresses, void* clientData);
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now,
                                       const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                                       AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                                       void* clientData);
struct OpaqueAudioDeviceIOProcID;
using AudioDeviceIOProcID = OpaqueAudioDeviceIOProcID*;

Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address);
OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                       Boolean* settable);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32* dataSize);
// Arrays answer as many whole elements as fit; a single value needs room for all of it.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize, void* data);
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, const void* data);
// Listeners are called on a notification thread of their own with the changed addresses that
// match theirs (wildcards match everything). After removal returns, the listener is not
// called again (unless it is removed from inside its own call).
OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData);

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID* procId);
// Waits until a cycle that is calling the proc has ended (unless called from that cycle).
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procId);
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procId);
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procId);

// Which instance of an object the calls reach: for a plug-in served by the audio server, a
// number that changes whenever the calls had to connect to the server anew (the server may
// have restarted and lost what the plug-in held for this process); 0 for every object that
// lives in this process.
UInt64 AudioObjectServerConnection(AudioObjectID object);

// Four printable characters of a code ('who?'), else its decimal value.
std::string FourCCText(UInt32 code);

}  // namespace platform
