/*
 * Routes the audio object calls to whatever answers them: the back end for ordinary objects, or
 * the audio server, through RemotePlugIn, for proxy objects. The back end is picked from the
 * environment at first use and kept in an atomic pointer that can also be set directly. A proxy
 * comes into being when a bundle ID is translated on the system object: the back end answers
 * first, and if it knows the plug-in and a server is in use, its answer is replaced by the
 * server's proxy. From then on the property calls recognise that id and go to the server, while
 * listener and IO calls stay with the back end.
 */
#include "HalBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AlsaHal.h"
#include "CFValues.h"
#include "RemotePlugIn.h"
#include "SimHal.h"
#include "SimPresets.h"

namespace platform {

namespace {

// The system without any device: what the calls answer when TONEHAVEN_HAL names no back end.
class EmptyHal : public HalBackend {
public:
    // Just the selector counts; scope and element are not looked at, here or in the other calls of
    // this class.
    Boolean hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& a) override {
        return object == kAudioObjectSystemObject && known(a.mSelector);
    }
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& a, Boolean* s) override {
        if (object != kAudioObjectSystemObject)
            return kAudioHardwareBadObjectError;
        *s = false;
        return known(a.mSelector) ? noErr : kAudioHardwareUnknownPropertyError;
    }
    // The device list has size 0, being empty; the other known properties hold a single object id.
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                                 UInt32* size) override {
        if (object != kAudioObjectSystemObject)
            return kAudioHardwareBadObjectError;
        if (!known(a.mSelector))
            return kAudioHardwareUnknownPropertyError;
        *size = a.mSelector == kAudioHardwarePropertyDevices ? 0 : sizeof(AudioObjectID);
        return noErr;
    }
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                             UInt32* size, void* data) override {
        if (object != kAudioObjectSystemObject)
            return kAudioHardwareBadObjectError;
        if (!known(a.mSelector))
            return kAudioHardwareUnknownPropertyError;
        // An empty list needs no room, so this comes before the size check and succeeds even with
        // a buffer of 0 bytes.
        if (a.mSelector == kAudioHardwarePropertyDevices) {
            *size = 0;
            return noErr;
        }
        if (*size < sizeof(AudioObjectID))
            return kAudioHardwareBadPropertySizeError;
        // Default devices and translations answer with the unknown object and noErr: the property
        // exists, but it refers to nothing.
        const AudioObjectID none = kAudioObjectUnknown;
        std::memcpy(data, &none, sizeof none);
        *size = sizeof none;
        return noErr;
    }
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*, UInt32,
                             const void*) override {
        if (object != kAudioObjectSystemObject)
            return kAudioHardwareBadObjectError;
        // Agrees with isPropertySettable, which reports the known properties as not settable.
        return known(a.mSelector) ? kAudioHardwareIllegalOperationError : kAudioHardwareUnknownPropertyError;
    }
    // The listener is accepted but not stored, since nothing in this system changes. Removing one
    // therefore succeeds too, whether or not it was added.
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress&,
                                 AudioObjectPropertyListenerProc, void*) override {
        return object == kAudioObjectSystemObject ? noErr : kAudioHardwareBadObjectError;
    }
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress&,
                                    AudioObjectPropertyListenerProc, void*) override {
        return object == kAudioObjectSystemObject ? noErr : kAudioHardwareBadObjectError;
    }
    // There is no device an id could name, so the IO calls fail whatever they are given.
    OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioDeviceIOProcID*) override {
        return kAudioHardwareBadDeviceError;
    }
    OSStatus destroyIOProcID(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareBadDeviceError; }
    OSStatus start(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareBadDeviceError; }
    OSStatus stop(AudioObjectID, AudioDeviceIOProcID) override { return kAudioHardwareBadDeviceError; }

private:
    // The one list behind all property calls of this class, so that they agree on what exists. A
    // property added here is answered as a single unknown object id unless getPropertyDataSize and
    // getPropertyData treat it separately.
    static bool known(AudioObjectPropertySelector s) {
        return s == kAudioHardwarePropertyDevices || s == kAudioHardwarePropertyDefaultInputDevice ||
               s == kAudioHardwarePropertyDefaultOutputDevice ||
               s == kAudioHardwarePropertyDefaultSystemOutputDevice ||
               s == kAudioHardwarePropertyTranslateUIDToDevice ||
               s == kAudioHardwarePropertyTranslateBundleIDToPlugIn;
    }
};

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished object behind it.
std::atomic<HalBackend*> g_backend{nullptr};

}  // namespace

HalBackend& halBackend() {
    // After the first use this load is the whole cost of finding the back end, with no lock taken.
    if (HalBackend* backend = g_backend.load(std::memory_order_acquire))
        return *backend;
    static std::once_flag once;
    std::call_once(once, [] {
        // A back end set before the first use wins over the environment.
        if (g_backend.load())
            return;
        const char* choice = std::getenv("TONEHAVEN_HAL");
        // The simulation is chosen by its exact name. Unset, empty and "alsa" share the next
        // branch, and any other text ends in the empty system.
        if (choice && std::strcmp(choice, "sim") == 0) {
            sim::SimHal& hal = sim::SimHal::Install();
            // Lives as long as the simulation, to the end of the process (held by a static, so
            // a leak checker sees it as reachable).
            static sim::NamedPresets* presets = new sim::NamedPresets(hal, std::getenv("TONEHAVEN_HAL_DEVICES"));
            if (const char* unplugged = std::getenv("TONEHAVEN_HAL_UNPLUGGED"); unplugged && *unplugged)
                presets->watch(unplugged);
        } else if (!choice || !*choice || std::strcmp(choice, "alsa") == 0) {
            alsa::Install();
        } else {
            static EmptyHal empty;
            g_backend.store(&empty, std::memory_order_release);
        }
    });
    // Read again because the installers hand nothing back to this function: by now one of them, or
    // the empty branch, must have left a back end in g_backend.
    return *g_backend.load(std::memory_order_acquire);
}

namespace detail {
// Takes effect for the next call; a reference obtained earlier from halBackend() still names the
// previous object. The choice by environment runs once, so setting null after it does not bring
// that choice back. The pointer is not owned, and the object must outlive its use.
void setHalBackend(HalBackend* backend) { g_backend.store(backend, std::memory_order_release); }
}  // namespace detail

// ---- the audio server ---------------------------------------------------------------
namespace {
// Whether the plug-ins the back end registers are reached through the audio server: always
// when TONEHAVEN_AUDIO_SERVER_SOCKET names it; with the real hardware when the user's
// runtime folder holds its socket. The simulation otherwise answers its own registrations.
bool UsesAudioServer() {
    if (const char* socket = std::getenv("TONEHAVEN_AUDIO_SERVER_SOCKET"); socket && *socket)
        return true;
    const char* choice = std::getenv("TONEHAVEN_HAL");
    // Any choice other than "alsa" counts as simulated here, the empty system included. An unset
    // or empty variable means the real hardware, as in halBackend().
    const bool simulated = choice && *choice && std::strcmp(choice, "alsa") != 0;
    // An empty path means that neither variable names a place for the socket. Whether a server
    // listens there is found out when connecting.
    return !simulated && !RemotePlugIn::SocketPath().empty();
}

// Serves both as the answer for audioServerUnreachable() and as the mark that the message has been
// printed.
std::atomic<bool> g_serverUnreachable{false};

bool ExplicitServerSocket() {
    const char* socket = std::getenv("TONEHAVEN_AUDIO_SERVER_SOCKET");
    return socket && *socket;
}

bool IsRemoteProxyObject(AudioObjectID object) {
    // The comparison comes first so that ordinary ids neither create the shared client nor wait
    // for its mutex, which is held for the length of a server call.
    return object >= RemotePlugIn::kFirstProxy && RemotePlugIn::Shared().IsProxy(object);
}

// A plug-in the back end registers becomes the server's: its proxy, 0 when no server answers.
OSStatus TranslateThroughServer(const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                const void* qualifier, UInt32* ioDataSize, void* data, OSStatus status) {
    // Anything but a successful, well-formed translation is passed on as the back end left it. The
    // sizes matter because the code below copies exactly one object id and one string reference.
    if (status != noErr || address.mSelector != kAudioHardwarePropertyTranslateBundleIDToPlugIn ||
        *ioDataSize != sizeof(AudioObjectID) || qualifierSize != sizeof(CFStringRef) || !qualifier)
        return status;
    AudioObjectID registered;
    std::memcpy(&registered, data, sizeof registered);
    // The server is not asked about a plug-in the back end doesn't know, so the back end decides
    // which bundle IDs exist.
    if (registered == kAudioObjectUnknown || !UsesAudioServer())
        return status;
    CFStringRef bundle;
    std::memcpy(&bundle, qualifier, sizeof bundle);
    const AudioObjectID proxy = RemotePlugIn::Shared().TranslateBundleID(CFStringGetUtf8(bundle));
    // A desktop session's runtime folder names the socket whether or not the user runs an
    // audio server: when none answers there, the plug-in registered here serves, as without
    // a session. A socket named on purpose is kept to.
    if (proxy == kAudioObjectUnknown && !ExplicitServerSocket() && !RemotePlugIn::Shared().Reachable()) {
        // exchange returns the old value, so one thread prints the message even if several get
        // here together.
        if (!g_serverUnreachable.exchange(true))
            std::fprintf(stderr, "No audio server answers at %s: the device's plug-in runs inside this program.\n",
                         RemotePlugIn::SocketPath().c_str());
        return status;
    }
    // Replaces the local plug-in's id in the caller's buffer; status is noErr at this point, even
    // when proxy is 0.
    std::memcpy(data, &proxy, sizeof proxy);
    return status;
}
}  // namespace

bool audioServerUnreachable() { return g_serverUnreachable.load(); }

namespace detail {
// Clearing the flag also lets the message be printed again.
void setAudioServerUnreachable(bool unreachable) { g_serverUnreachable.store(unreachable); }
}  // namespace detail

// ---- the calls ----------------------------------------------------------------------
Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    if (address && IsRemoteProxyObject(object))
        return RemotePlugIn::Shared().HasProperty(object, *address);
    return address && halBackend().hasProperty(object, *address);
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                       Boolean* settable) {
    if (!address || !settable)
        return kAudioHardwareIllegalOperationError;
    if (IsRemoteProxyObject(object))
        return RemotePlugIn::Shared().IsPropertySettable(object, *address, settable);
    return halBackend().isPropertySettable(object, *address, settable);
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierSize, const void* qualifier, UInt32* dataSize) {
    if (!address || !dataSize)
        return kAudioHardwareIllegalOperationError;
    if (IsRemoteProxyObject(object))
        return RemotePlugIn::Shared().GetPropertyDataSize(object, *address, qualifierSize, qualifier, dataSize);
    return halBackend().getPropertyDataSize(object, *address, qualifierSize, qualifier, dataSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize, void* data) {
    if (!address || !ioDataSize || !data)
        return kAudioHardwareIllegalOperationError;
    if (IsRemoteProxyObject(object))
        return RemotePlugIn::Shared().GetPropertyData(object, *address, qualifierSize, qualifier, ioDataSize, data);
    const OSStatus status = halBackend().getPropertyData(object, *address, qualifierSize, qualifier, ioDataSize, data);
    // Translation is a property of the system object, so answers of other objects skip the server
    // step.
    return object == kAudioObjectSystemObject
               ? TranslateThroughServer(*address, qualifierSize, qualifier, ioDataSize, data, status)
               : status;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, const void* data) {
    // Null data is allowed with size 0, for properties that are set without a value.
    if (!address || (dataSize > 0 && !data))
        return kAudioHardwareIllegalOperationError;
    if (IsRemoteProxyObject(object))
        return RemotePlugIn::Shared().SetPropertyData(object, *address, qualifierSize, qualifier, dataSize, data);
    return halBackend().setPropertyData(object, *address, qualifierSize, qualifier, dataSize, data);
}

// The number grows with each new connection, so a caller that remembers it can tell that the
// server has been reconnected since. Objects that are not proxies give 0.
UInt64 AudioObjectServerConnection(AudioObjectID object) {
    return IsRemoteProxyObject(object) ? RemotePlugIn::Shared().Connection() : 0;
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData) {
    if (!address || !listener)
        return kAudioHardwareIllegalOperationError;
    // No proxy test here: the protocol has no listener operation, so proxies go to the back end as
    // well.
    return halBackend().addPropertyListener(object, *address, listener, clientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData) {
    if (!address || !listener)
        return kAudioHardwareIllegalOperationError;
    return halBackend().removePropertyListener(object, *address, listener, clientData);
}

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID* procId) {
    if (!proc || !procId)
        return kAudioHardwareIllegalOperationError;
    return halBackend().createIOProcID(device, proc, clientData, procId);
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procId) {
    return halBackend().destroyIOProcID(device, procId);
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procId) {
    // Device calls go straight to the back end, because proxies stand for plug-ins and not for
    // devices.
    return halBackend().start(device, procId);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procId) {
    return halBackend().stop(device, procId);
}

}  // namespace platform
