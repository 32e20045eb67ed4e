/*
 * Carries the audio server's C calls into the plug-in's C++ objects through one table of function
 * pointers. The factory at the end hands out gDriverRef; entry points that do work first compare
 * the reference they get with it, then check their pointers. Calls that reach the driver or its
 * objects run inside Guarded, so an exception comes back as a status. Property calls find the
 * object by ID, ask it whether it has the property, and only then pass the request on. Device
 * creation and IO are refused with a fixed status. The table and the reference count are the state
 * shared by all callers.
 */
#include "ItfAudioPlugIn_Interface.h"

#include <atomic>

#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"

using namespace platform;

namespace {

// Declared ahead of their bodies because gInterface below takes their addresses.
HRESULT ItfAudioPlugIn_QueryInterface(void* driver, REFIID uuid, LPVOID* outInterface);
ULONG ItfAudioPlugIn_AddRef(void* driver);
ULONG ItfAudioPlugIn_Release(void* driver);
OSStatus ItfAudioPlugIn_Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
OSStatus ItfAudioPlugIn_CreateDevice(AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*,
                                     AudioObjectID*);
OSStatus ItfAudioPlugIn_DestroyDevice(AudioServerPlugInDriverRef, AudioObjectID);
OSStatus ItfAudioPlugIn_AddDeviceClient(AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*);
OSStatus ItfAudioPlugIn_RemoveDeviceClient(AudioServerPlugInDriverRef, AudioObjectID,
                                           const AudioServerPlugInClientInfo*);
OSStatus ItfAudioPlugIn_PerformDeviceConfigurationChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*);
OSStatus ItfAudioPlugIn_AbortDeviceConfigurationChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*);
Boolean ItfAudioPlugIn_HasProperty(AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*);
OSStatus ItfAudioPlugIn_IsPropertySettable(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                           const AudioObjectPropertyAddress*, Boolean*);
OSStatus ItfAudioPlugIn_GetPropertyDataSize(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                            const AudioObjectPropertyAddress*, UInt32, const void*, UInt32*);
OSStatus ItfAudioPlugIn_GetPropertyData(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                        const AudioObjectPropertyAddress*, UInt32, const void*, UInt32, UInt32*, void*);
OSStatus ItfAudioPlugIn_SetPropertyData(AudioServerPlugInDriverRef, AudioObjectID, pid_t,
                                        const AudioObjectPropertyAddress*, UInt32, const void*, UInt32, const void*);
OSStatus ItfAudioPlugIn_StartIO(AudioServerPlugInDriverRef, AudioObjectID, UInt32);
OSStatus ItfAudioPlugIn_StopIO(AudioServerPlugInDriverRef, AudioObjectID, UInt32);
OSStatus ItfAudioPlugIn_GetZeroTimeStamp(AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64*, UInt64*, UInt64*);
OSStatus ItfAudioPlugIn_WillDoIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, Boolean*,
                                          Boolean*);
OSStatus ItfAudioPlugIn_BeginIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                                         const AudioServerPlugInIOCycleInfo*);
OSStatus ItfAudioPlugIn_DoIOOperation(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32, UInt32,
                                      const AudioServerPlugInIOCycleInfo*, void*, void*);
OSStatus ItfAudioPlugIn_EndIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                                       const AudioServerPlugInIOCycleInfo*);

// The server calls by position, so the order must be that of AudioServerPlugInDriverInterface; the
// leading null fills the reserved slot before QueryInterface. The compiler catches a misplaced
// entry only when the signatures differ: StartIO and StopIO, or the Perform and Abort pair, could
// be swapped without an error.
AudioServerPlugInDriverInterface gInterface = {
    nullptr,
    ItfAudioPlugIn_QueryInterface,
    ItfAudioPlugIn_AddRef,
    ItfAudioPlugIn_Release,
    ItfAudioPlugIn_Initialize,
    ItfAudioPlugIn_CreateDevice,
    ItfAudioPlugIn_DestroyDevice,
    ItfAudioPlugIn_AddDeviceClient,
    ItfAudioPlugIn_RemoveDeviceClient,
    ItfAudioPlugIn_PerformDeviceConfigurationChange,
    ItfAudioPlugIn_AbortDeviceConfigurationChange,
    ItfAudioPlugIn_HasProperty,
    ItfAudioPlugIn_IsPropertySettable,
    ItfAudioPlugIn_GetPropertyDataSize,
    ItfAudioPlugIn_GetPropertyData,
    ItfAudioPlugIn_SetPropertyData,
    ItfAudioPlugIn_StartIO,
    ItfAudioPlugIn_StopIO,
    ItfAudioPlugIn_GetZeroTimeStamp,
    ItfAudioPlugIn_WillDoIOOperation,
    ItfAudioPlugIn_BeginIOOperation,
    ItfAudioPlugIn_DoIOOperation,
    ItfAudioPlugIn_EndIOOperation,
};
// The driver reference is a pointer to a pointer to the table, as COM-style interfaces need, so
// this variable must have a fixed address for the life of the process. That address, not the
// table's, identifies the driver.
AudioServerPlugInDriverInterface* gInterfacePtr = &gInterface;
const AudioServerPlugInDriverRef gDriverRef = &gInterfacePtr;

// The server may call AddRef, Release and QueryInterface from several threads at once, so the
// count changes atomically. 0xFFFFFFFF (a Release past 0) is final: nothing changes it again.
constexpr ULONG kDeadCount = 0xFFFFFFFFu;
// Starts at 1 for the reference the factory returns, which is why the factory does not call
// AddRef.
std::atomic<ULONG> gRefCount{1};

// Compares addresses only and never reads through the pointer, so a null or foreign reference
// simply gives false.
bool IsOurs(const void* driver) { return driver == gDriverRef; }

// Every failure inside becomes a status; nothing is thrown to the server.
template <class Body>
OSStatus Guarded(Body&& body) noexcept {
    // The body runs on the caller's thread and its own status passes through unchanged. Code that
    // may throw belongs inside the body: an exception raised in an entry point before Guarded is
    // entered would leave through the C table.
    try {
        return body();
    } catch (const CAException& e) {
        // Keeps the precise code, such as the bad-object status thrown by CopyObject; other
        // exceptions, std::bad_alloc for instance, carry no status and get the general one below.
        return e.GetError();
    } catch (...) {
        return kAudioHardwareUnspecifiedError;
    }
}

// Looks the object up for one call: '!obj' when the ID names none.
ItfAudioPlugIn_Object* CopyObject(AudioObjectID objectID) {
    // Reports a missing object by throwing, so call it only inside Guarded. Callers can then use
    // the result without a null test.
    ItfAudioPlugIn_Object* object = ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(objectID);
    if (!object)
        throw CAException(kAudioHardwareBadObjectError);
    return object;
}

// Answers to two interface IDs, IUnknown and the driver interface, with the same reference, since
// the table begins with the IUnknown functions. Success adds one reference that the caller must
// Release; on failure the count and *outInterface stay as they were.
HRESULT ItfAudioPlugIn_QueryInterface(void* driver, REFIID uuid, LPVOID* outInterface) {
    if (!IsOurs(driver))
        return kAudioHardwareBadObjectError;
    if (!outInterface)
        return kAudioHardwareIllegalOperationError;
    return Guarded([&]() -> OSStatus {
        // The ID arrives as raw bytes, while CFEqual needs a CFUUID object. The Create call gives
        // us a reference to release.
        CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(nullptr, uuid);
        if (!requested)
            return kAudioHardwareIllegalOperationError;
        const bool known =
            CFEqual(requested, IUnknownUUID()) || CFEqual(requested, kAudioServerPlugInDriverInterfaceUUID());
        // Released before the result is tested, so that both the match and the mismatch path have
        // given it back.
        CFRelease(requested);
        if (!known)
            return E_NOINTERFACE;
        // A failed exchange reloads count with the current value, so the dead test is repeated for
        // each new value. With the count at 1, two threads may both read 1; one stores 2, the
        // other fails, reads 2 and stores 3.
        ULONG count = gRefCount.load();
        do {
            if (count == kDeadCount)
                return E_NOINTERFACE;
        } while (!gRefCount.compare_exchange_weak(count, count + 1));
        *outInterface = gDriverRef;
        return S_OK;
    });
}

// Returns the new count, 2 on the first call after start. 0 means that nothing was added: the
// reference is not ours or the count is dead.
ULONG ItfAudioPlugIn_AddRef(void* driver) {
    if (!IsOurs(driver))
        return 0;
    ULONG count = gRefCount.load();
    do {
        if (count == kDeadCount)
            return 0;
    } while (!gRefCount.compare_exchange_weak(count, count + 1));
    return count + 1;
}

// Returns the count left, so 2 gives 1. At 0 the unsigned subtraction wraps to 0xFFFFFFFF, which
// is kDeadCount; from then on AddRef and Release return 0 and QueryInterface answers
// E_NOINTERFACE.
ULONG ItfAudioPlugIn_Release(void* driver) {
    if (!IsOurs(driver))
        return 0;
    ULONG count = gRefCount.load();
    do {
        if (count == kDeadCount)
            return 0;
    } while (!gRefCount.compare_exchange_weak(count, count - 1));
    return count - 1;  // nothing is destroyed at 0: the server never unloads the plug-in
}

// Connects the single driver object to the server. A throw from any step comes back as a status,
// so the server sees a failed start instead of an exception.
OSStatus ItfAudioPlugIn_Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) {
    if (!IsOurs(driver))
        return kAudioHardwareBadObjectError;
    return Guarded([&]() -> OSStatus {
        ItfAudioPlugIn_Driver* plugIn = ItfAudioPlugIn_Driver::GetInstance();
        if (!plugIn)
            return kAudioHardwareUnspecifiedError;
        // The host is set first so that it is already in place for whatever Activate does.
        plugIn->SetHost(host);
        plugIn->Activate();
        return 0;
    });
}

// Devices cannot be made or removed on request; both calls refuse without looking at their
// arguments, and the output ID is not written.
OSStatus ItfAudioPlugIn_CreateDevice(AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*,
                                     AudioObjectID*) {
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus ItfAudioPlugIn_DestroyDevice(AudioServerPlugInDriverRef, AudioObjectID) {
    return kAudioHardwareUnsupportedOperationError;
}
// Clients are accepted but not recorded, so there is nothing to undo when one is removed. Both
// calls report success whatever the arguments.
OSStatus ItfAudioPlugIn_AddDeviceClient(AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*) {
    return 0;
}
OSStatus ItfAudioPlugIn_RemoveDeviceClient(AudioServerPlugInDriverRef, AudioObjectID,
                                           const AudioServerPlugInClientInfo*) {
    return 0;
}
// Neither performing nor aborting a configuration change is supported, and the change-info pointer
// is left untouched.
OSStatus ItfAudioPlugIn_PerformDeviceConfigurationChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus ItfAudioPlugIn_AbortDeviceConfigurationChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareUnsupportedOperationError;
}

// The return type has no room for a status, so a foreign driver, a null address, an unknown object
// and an exception all read as "no such property".
Boolean ItfAudioPlugIn_HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress* address) {
    if (!IsOurs(driver) || !address)
        return false;
    // Lives outside the lambda so that it keeps false when CopyObject or the object throws;
    // Guarded's status is dropped on purpose.
    bool has = false;
    Guarded([&]() -> OSStatus {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(CopyObject(objectID));
        has = object->HasProperty(objectID, clientPID, *address);
        return 0;
    });
    return has;
}

// Separates three failures: bad driver or object, null pointer, and a property the object lacks.
// *outIsSettable is written only on success.
OSStatus ItfAudioPlugIn_IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                           const AudioObjectPropertyAddress* address, Boolean* outIsSettable) {
    if (!IsOurs(driver))
        return kAudioHardwareBadObjectError;
    if (!address || !outIsSettable)
        return kAudioHardwareIllegalOperationError;
    return Guarded([&]() -> OSStatus {
        // Wrapping the object at once ties it to this scope: the releaser's destructor runs on the
        // early return and on a throw as well. The other property calls rely on the same pattern.
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(CopyObject(objectID));
        if (!object->HasProperty(objectID, clientPID, *address))
            return kAudioHardwareUnknownPropertyError;
        *outIsSettable = object->IsPropertySettable(objectID, clientPID, *address);
        return 0;
    });
}

// The qualifier goes to the object unchecked, because whether one is needed depends on the
// property. The object's answer is the size to report for exactly this qualifier.
OSStatus ItfAudioPlugIn_GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                            const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                            const void* qualifierData, UInt32* outDataSize) {
    if (!IsOurs(driver))
        return kAudioHardwareBadObjectError;
    if (!address || !outDataSize)
        return kAudioHardwareIllegalOperationError;
    return Guarded([&]() -> OSStatus {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(CopyObject(objectID));
        if (!object->HasProperty(objectID, clientPID, *address))
            return kAudioHardwareUnknownPropertyError;
        *outDataSize = object->GetPropertyDataSize(objectID, clientPID, *address, qualifierDataSize, qualifierData);
        return 0;
    });
}

// All three pointers are required, so a size query with a null buffer is refused here and has to
// go through GetPropertyDataSize.
OSStatus ItfAudioPlugIn_GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                        const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                        const void* qualifierData, UInt32 dataSize, UInt32* outDataSize,
                                        void* outData) {
    if (!IsOurs(driver))
        return kAudioHardwareBadObjectError;
    if (!address || !outDataSize || !outData)
        return kAudioHardwareIllegalOperationError;
    return Guarded([&]() -> OSStatus {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(CopyObject(objectID));
        if (!object->HasProperty(objectID, clientPID, *address))
            return kAudioHardwareUnknownPropertyError;
        // dataSize is the room in outData and is not compared with the property's size here, so
        // the object must keep within it and set the size through *outDataSize.
        object->GetPropertyData(objectID, clientPID, *address, qualifierDataSize, qualifierData, dataSize,
                                *outDataSize, outData);
        return 0;
    });
}

// Only the address is checked for null; data and qualifier go to the object as given, which has to
// judge them against their sizes.
OSStatus ItfAudioPlugIn_SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                        const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                        const void* qualifierData, UInt32 dataSize, const void* data) {
    if (!IsOurs(driver))
        return kAudioHardwareBadObjectError;
    if (!address)
        return kAudioHardwareIllegalOperationError;
    return Guarded([&]() -> OSStatus {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(CopyObject(objectID));
        if (!object->HasProperty(objectID, clientPID, *address))
            return kAudioHardwareUnknownPropertyError;
        // Asked after HasProperty so that a read-only property gives "unsupported" and a missing
        // one "unknown". Without this test the write would reach the object for read-only
        // properties too.
        if (!object->IsPropertySettable(objectID, clientPID, *address))
            return kAudioHardwareUnsupportedOperationError;
        object->SetPropertyData(objectID, clientPID, *address, qualifierDataSize, qualifierData, dataSize, data);
        return 0;
    });
}

// No device is published to the server, so it never runs IO through the plug-in.
OSStatus ItfAudioPlugIn_StartIO(AudioServerPlugInDriverRef, AudioObjectID, UInt32) {
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus ItfAudioPlugIn_StopIO(AudioServerPlugInDriverRef, AudioObjectID, UInt32) {
    return kAudioHardwareUnsupportedOperationError;
}
// The three time outputs stay unwritten, so a caller must look at the status before reading them.
OSStatus ItfAudioPlugIn_GetZeroTimeStamp(AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64*, UInt64*,
                                         UInt64*) {
    return kAudioHardwareUnsupportedOperationError;
}
// Refuses through the status alone; neither Boolean is set.
OSStatus ItfAudioPlugIn_WillDoIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, Boolean*,
                                          Boolean*) {
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus ItfAudioPlugIn_BeginIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                                         const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareUnsupportedOperationError;
}
// The buffers are neither read nor filled.
OSStatus ItfAudioPlugIn_DoIOOperation(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32, UInt32,
                                      const AudioServerPlugInIOCycleInfo*, void*, void*) {
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus ItfAudioPlugIn_EndIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                                       const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareUnsupportedOperationError;
}

}  // namespace

// Repeated calls return the same reference, as there is one table and one driver object. Guarded
// cannot be used because the result is a pointer, so this function has its own catch.
extern "C" void* ItfAudioPlugIn_Create(CFAllocatorRef, CFUUIDRef requestedTypeUUID) {
    try {
        // The null test must come first, since CFEqual does not accept null.
        if (!requestedTypeUUID || !CFEqual(requestedTypeUUID, kAudioServerPlugInTypeUUID()))
            return nullptr;
        // Gets the driver object before handing out the table, so a failure shows up as a null
        // factory result rather than later in Initialize.
        if (!ItfAudioPlugIn_Driver::GetInstance())
            return nullptr;
        return gDriverRef;
    } catch (...) {
        return nullptr;
    }
}
