#pragma once
// The interface between the audio server and a plug-in it loads: the factory's type UUID, the
// driver interface (a table of entry points that the server calls from any of its threads,
// reached through a pointer to a pointer to the table), the host interface that the server
// gives the plug-in (its settings storage and its property-change notice), and the exception
// that carries a status out of the plug-in's internals to its entry points.
#include <sys/types.h>

#include <exception>

#include "AudioHardware.h"
#include "CFValues.h"

namespace platform {

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
using REFIID = CFUUIDBytes;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);

// 443ABAB8-E7B3-491A-B985-BEB9187030DB: what the factory is asked to make.
inline CFUUIDRef kAudioServerPlugInTypeUUID() {
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE,
                                          0xB9, 0x18, 0x70, 0x30, 0xDB);
}
// EEA5773D-CC43-49F1-8E00-8F96E7D23B17: the driver interface.
inline CFUUIDRef kAudioServerPlugInDriverInterfaceUUID() {
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F,
                                          0x96, 0xE7, 0xD2, 0x3B, 0x17);
}
// 00000000-0000-0000-C000-000000000046: the interface every interface answers.
inline CFUUIDRef IUnknownUUID() {
    return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x46);
}

// ---- object classes and the properties every object has --------------------------------
constexpr UInt32 kAudioObjectClassID = FourCC("aobj");
constexpr UInt32 kAudioPlugInClassID = FourCC("aplg");
constexpr UInt32 kAudioDeviceClassID = FourCC("adev");
constexpr AudioObjectID kAudioObjectPlugInObject = 1;
constexpr AudioObjectPropertySelector kAudioObjectPropertyBaseClass = FourCC("bcls");
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = FourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = FourCC("stdv");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects = FourCC("ownd");

// ---- host interface ---------------------------------------------------------------------
struct AudioServerPlugInHostInterface;
using AudioServerPlugInHostRef = const AudioServerPlugInHostInterface*;

struct AudioServerPlugInHostInterface {
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 numberAddresses,
                                  const AudioObjectPropertyAddress* addresses);
    // The stored value (a new reference for the caller) under the key; null when none.
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, CFStringRef key);
};

// ---- driver interface -------------------------------------------------------------------
struct AudioServerPlugInClientInfo {
    UInt32 mClientID = 0;
    pid_t mProcessID = 0;
    Boolean mIsNativeEndian = true;
    CFStringRef mBundleID = nullptr;
};

struct AudioServerPlugInIOCycleInfo {
    UInt64 mIOCycleCounter = 0;
    UInt32 mNominalIOBufferFrameSize = 0;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
};

struct AudioServerPlugInDriverInterface;
using AudioServerPlugInDriverRef = AudioServerPlugInDriverInterface**;

// The entry points in the order of the table, after its reserved first pointer.
struct AudioServerPlugInDriverInterface {
    void* _reserved;
    HRESULT (*QueryInterface)(void* driver, REFIID uuid, LPVOID* outInterface);
    ULONG (*AddRef)(void* driver);
    ULONG (*Release)(void* driver);
    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                             const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID device);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                   const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                 UInt64 changeAction, void* changeInfo);
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                               UInt64 changeAction, void* changeInfo);
    Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t clientProcessID,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t clientProcessID,
                                   const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t clientProcessID,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                    const void* qualifierData, UInt32* outDataSize);
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 dataSize, UInt32* outDataSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 dataSize, const void* data);
    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID);
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID,
                                 Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID,
                                  UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID,
                                 UInt32 operationID, UInt32 ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* cycleInfo);
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                              UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                              const AudioServerPlugInIOCycleInfo* cycleInfo, void* ioMainBuffer,
                              void* ioSecondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID,
                               UInt32 operationID, UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* cycleInfo);
};

// A failure inside a plug-in: one status, which the entry point returns.
class CAException : public std::exception {
public:
    explicit CAException(OSStatus error) : m_error(error) {}
    OSStatus GetError() const { return m_error; }
    const char* what() const noexcept override { return "audio server plug-in status"; }

private:
    OSStatus m_error;
};

}  // namespace platform
