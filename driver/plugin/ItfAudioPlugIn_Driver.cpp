/*
 * Keeps the list of attached audio engines and serves the plug-in object's custom properties.
 * IOKit publications and terminations arrive on one dispatch queue, where AttachEngines and
 * DetachEngine create, list, activate and remove devices. Property calls check sizes and types,
 * then change the driver's flags or go to the listed devices, while a separate thread passes the
 * logout notice to them. The list has its own mutex, held while devices are called, so code
 * reached from such a call must not use the list again. SetHost has to come before the storage
 * calls can succeed.
 */
#include "ItfAudioPlugIn_Driver.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"
#include "SystemNotify.h"

using namespace platform;

namespace {
// Assigned inside the call_once and not deleted afterwards. It stays null for good when
// construction or mapping fails, so callers of GetInstance must expect null.
ItfAudioPlugIn_Driver* s_instance = nullptr;
std::once_flag s_once;

// Callbacks receive the object ID instead of a pointer, so each one looks the driver up and holds
// a reference while it works.
void* PlugInReference() { return reinterpret_cast<void*>(uintptr_t(kAudioObjectPlugInObject)); }

// The plug-in object named by a notification's reference, with an added reference.
ItfAudioPlugIn_Driver* CopyPlugIn(void* reference) {
    auto* object = ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(AudioObjectID(uintptr_t(reference)));
    auto* driver = dynamic_cast<ItfAudioPlugIn_Driver*>(object);
    // The lookup may have returned an object of another type with a reference added; that
    // reference is given back before the throw.
    if (!driver) {
        ItfAudioPlugIn_ObjectMap::ReleaseObject(object);
        throw CAException(kAudioHardwareIllegalOperationError);
    }
    return driver;
}

void LogSwallowed(const char* where, const std::exception_ptr& failure) {
    std::string what = "unknown failure";
    // Rethrowing is how the type of a stored exception is recovered. The last handler keeps the
    // default text, so even a thrown value of unknown type gets a log line.
    try {
        std::rethrow_exception(failure);
    } catch (const CAException& e) {
        what = "status " + FourCCText(UInt32(e.GetError()));
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: %s: %s ignored\n", where, what.c_str());
}
}  // namespace

ItfAudioPlugIn_Driver::ItfAudioPlugIn_Driver()
    : ItfAudioPlugIn_Object(kAudioObjectPlugInObject, kAudioPlugInClassID, kAudioObjectClassID, 0) {}

void ItfAudioPlugIn_Driver::StaticInitializer() {
    try {
        auto* driver = new ItfAudioPlugIn_Driver;
        // The instance is published only once the map holds it under the fixed plug-in ID, so
        // lookups by ID and GetInstance give the same object.
        if (ItfAudioPlugIn_ObjectMap::MapObject(kAudioObjectPlugInObject, driver))
            s_instance = driver;
        else
            delete driver;
    } catch (...) {
        s_instance = nullptr;
    }
}

ItfAudioPlugIn_Driver* ItfAudioPlugIn_Driver::GetInstance() {
    // Threads that arrive together wait for one construction. StaticInitializer lets no exception
    // out, so call_once counts as done even after a failure and is not tried again.
    std::call_once(s_once, StaticInitializer);
    return s_instance;
}

namespace {
constexpr const char* kDoPDetectKey = "ItfAudioPlugIn_DoPDetect";

// Storage keys are made from bytes read as Mac Roman text, as they always were.
CFStringRef CreateStorageKey(const std::string& key) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(key.data()), CFIndex(key.size()),
                                   kCFStringEncodingMacRoman, false);
}
}  // namespace

void ItfAudioPlugIn_Driver::SetHost(AudioServerPlugInHostRef host) {
    // Stored before the read below, because Host_CopyFromStorage takes the host from m_host.
    m_host.store(host);
    CFPropertyListRef stored = nullptr;
    // Success alone is not enough: a status of 0 with no object leaves the flag as it was.
    if (Host_CopyFromStorage(kDoPDetectKey, &stored) == 0 && stored) {
        // A stored value of another type is ignored rather than converted, then released like a
        // good one.
        if (CFGetTypeID(stored) == kCFBooleanTypeID)
            m_dopDetect = CFBooleanGetValue(static_cast<CFBooleanRef>(stored));
        CFRelease(stored);
    }
}

OSStatus ItfAudioPlugIn_Driver::Host_CopyFromStorage(const std::string& key, CFPropertyListRef* data) {
    // Calls into the host run one at a time through the three storage methods. Code that already
    // holds this mutex must not call them.
    std::lock_guard<std::mutex> lock(m_hostMutex);
    AudioServerPlugInHostRef host = m_host.load();
    // The function table is checked entry by entry, so a missing host or a missing entry gives an
    // error status instead of a call through null.
    if (!host || !host->CopyFromStorage)
        return kAudioHardwareBadObjectError;
    // The key string is made for this call and released after it; the object returned through data
    // belongs to the caller, as SetHost shows by releasing it.
    CFStringRef text = CreateStorageKey(key);
    const OSStatus status = host->CopyFromStorage(host, text, data);
    CFRelease(text);
    return status;
}

OSStatus ItfAudioPlugIn_Driver::Host_WriteToStorage(const std::string& key, CFPropertyListRef data) {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    AudioServerPlugInHostRef host = m_host.load();
    if (!host || !host->WriteToStorage)
        return kAudioHardwareBadObjectError;
    CFStringRef text = CreateStorageKey(key);
    // The host's status goes back unchanged. The setter of kTVO5 relies on it to undo its change
    // when the write fails.
    const OSStatus status = host->WriteToStorage(host, text, data);
    CFRelease(text);
    return status;
}

OSStatus ItfAudioPlugIn_Driver::Host_DeleteFromStorage(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    AudioServerPlugInHostRef host = m_host.load();
    if (!host || !host->DeleteFromStorage)
        return kAudioHardwareBadObjectError;
    CFStringRef text = CreateStorageKey(key);
    // The kTVO1 getter turns this status into its answer: 0 reads as true, everything else as
    // false.
    const OSStatus status = host->DeleteFromStorage(host, text);
    CFRelease(text);
    return status;
}

void ItfAudioPlugIn_Driver::Activate() {
    {
        std::lock_guard<std::mutex> lock(m_discoveryMutex);
        // The port doubles as the sign of running discovery. It is set after registration
        // succeeds, so a failed Activate can be repeated.
        if (m_notificationPort)
            return;  // already discovering
        StartLogoutNotifications();
        IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
        if (!port)
            throw CAException(kAudioHardwareUnspecifiedError);
        // Publications and terminations are then delivered on the queue that Activate and
        // Deactivate also use for their own list work.
        IONotificationPortSetDispatchQueue(port, &m_dispatchQueue);
        io_iterator_t iterator = 0;
        const kern_return_t status =
            IOServiceAddMatchingNotification(port, kIOFirstPublishNotification, kItfUsbAudioEngineClassName,
                                             &ItfAudioPlugIn_Driver::IOServiceMatchingHandler, PlugInReference(),
                                             &iterator);
        if (status != KERN_SUCCESS) {
            IONotificationPortDestroy(port);
            throw CAException(kAudioHardwareUnspecifiedError);
        }
        m_notificationPort = port;
        m_matchingIterator = iterator;
    }
    // The engines present now, at once: publications come later through the queue. Run on
    // the queue itself so that the device list sees one writer at a time.
    m_dispatchQueue.sync([this] { IOServiceMatchingHandler(PlugInReference(), m_matchingIterator); });
    ItfAudioPlugIn_Object::Activate();
}

void ItfAudioPlugIn_Driver::Deactivate() {
    ItfAudioPlugIn_Object::Deactivate();
    {
        std::lock_guard<std::mutex> lock(m_discoveryMutex);
        // Comes before the port check, because an Activate that failed at the port or the
        // registration has already started the logout watch.
        StopLogoutNotifications();
        if (!m_notificationPort)
            return;
        IONotificationPortDestroy(m_notificationPort);  // no callback runs after this
        m_notificationPort = nullptr;
        // The iterator is a separate reference from the port and needs its own release.
        IOObjectRelease(m_matchingIterator);
        m_matchingIterator = 0;
    }
    m_dispatchQueue.sync([this] {
        // DeviceIDs returns a copy, so RemoveDevice can erase entries and take the list mutex
        // while the loop runs.
        for (AudioObjectID id : DeviceIDs()) {
            ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(id));
            if (auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object.Get())) {
                // Unlisted first, so property calls no longer find the device while its link
                // closes. The releaser's reference keeps it alive until after UnmapObject.
                RemoveDevice(device);
                device->Deactivate();
                ItfAudioPlugIn_ObjectMap::UnmapObject(id, device);
            }
        }
    });
}

void ItfAudioPlugIn_Driver::AddDevice(ItfAudioPlugIn_Device* device) {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    io_object_t notification = 0;
    // Registered before the device is listed: if this fails, the list has no entry without a
    // termination watch, and the throw makes AttachEngines undo the mapping.
    const kern_return_t status =
        IOServiceAddInterestNotification(m_notificationPort, device->Engine().GetObject(), kIOGeneralInterest,
                                         &ItfAudioPlugIn_Driver::IOServiceInterestHandler, PlugInReference(),
                                         &notification);
    if (status != KERN_SUCCESS)
        throw CAException(status);
    m_devices.push_back({device->GetObjectID(), notification});
}

void ItfAudioPlugIn_Driver::RemoveDevice(ItfAudioPlugIn_Device* device) {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it)
        if (it->deviceID == device->GetObjectID()) {
            // The interest notification lives as long as the list entry; releasing it ends the
            // termination messages for this engine.
            IOObjectRelease(it->interestNotification);
            m_devices.erase(it);
            // Reached for the last device only. With two engines, removing one leaves the setting
            // on, and removing the second turns it off.
            if (m_devices.empty())
                m_remasteringOn = false;  // off until a client turns it on again
            return;
        }
}

ItfAudioPlugIn_Device* ItfAudioPlugIn_Driver::CopyDeviceByIOObject(io_object_t service) {
    CFStringRef text = nullptr;
    // The lookup goes by the engine's unique ID read from the service, not by comparing service
    // handles. Without the property no device can match.
    if (!ItfAudioPlugIn_IOKitObject::CopyProperty_CFString(service, "IOAudioEngineGlobalUniqueID", text))
        return nullptr;
    const std::string uniqueID = CFStringGetUtf8(text);
    CFRelease(text);
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    for (const DeviceInfo& info : m_devices) {
        auto* object = ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(info.deviceID);
        auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object);
        // An empty ID does not match, so engines without one are not mistaken for each other. The
        // match is returned with the reference that the lookup added; the caller releases it.
        if (device && !device->GetUniqueID().empty() && device->GetUniqueID() == uniqueID)
            return device;
        ItfAudioPlugIn_ObjectMap::ReleaseObject(object);
    }
    return nullptr;
}

std::vector<AudioObjectID> ItfAudioPlugIn_Driver::DeviceIDs() const {
    // Returns a snapshot: a device in it may be gone by the time its ID is looked up, so users
    // must check the lookup's result.
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    std::vector<AudioObjectID> ids;
    for (const DeviceInfo& info : m_devices)
        ids.push_back(info.deviceID);
    return ids;
}

void ItfAudioPlugIn_Driver::IOServiceMatchingHandler(void* reference, io_iterator_t iterator) {
    // IOKit calls this through a plain C function pointer, so an exception must not leave it; it
    // is logged here instead.
    try {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Driver> driver(CopyPlugIn(reference));
        driver->AttachEngines(iterator);
    } catch (...) {
        LogSwallowed("engine publication", std::current_exception());
    }
}

void ItfAudioPlugIn_Driver::AttachEngines(io_iterator_t iterator) {
    // The loop has to run until the iterator is empty: IOKit reports no further publications until
    // then. That is one more reason why a failure with one engine must not end it.
    while (io_object_t service = IOIteratorNext(iterator)) {
        ItfAudioPlugIn_Device* device = nullptr;
        // Records how far the attach came, so the handler below undoes just the steps that were
        // done.
        bool listed = false;
        try {
            if (IOObjectConformsTo(service, kItfUsbAudioEngineClassName)) {
                const AudioObjectID id = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
                device = new ItfAudioPlugIn_Device(id, service);
                // An unmapped device has no owner, so it is deleted directly. Nulling the pointer
                // keeps the handler from unmapping an object that no longer exists.
                if (!ItfAudioPlugIn_ObjectMap::MapObject(id, device)) {
                    delete device;
                    device = nullptr;
                    throw CAException(kAudioHardwareUnspecifiedError);
                }
                // Listed before activation, so the termination watch already exists while the link
                // is being opened.
                AddDevice(device);
                listed = true;
                device->Activate();
            }
        } catch (...) {
            // This engine stays unattached; the others go on.
            LogSwallowed("engine attach", std::current_exception());
            if (device) {
                // Activate failed after listing: the entry and its interest notification go first,
                // then the map entry. If AddDevice itself failed, only the map entry is undone.
                if (listed)
                    RemoveDevice(device);
                ItfAudioPlugIn_ObjectMap::UnmapObject(device->GetObjectID(), device);
            }
        }
        // IOIteratorNext hands over a reference for each service. The device retained its own, so
        // this release is due on success and failure alike.
        IOObjectRelease(service);
    }
}

void ItfAudioPlugIn_Driver::IOServiceInterestHandler(void* reference, io_service_t service, UInt32 messageType,
                                                     void*) {
    try {
        // General interest covers many message kinds; those other than termination are dropped, as
        // are a zero and an all-ones service.
        if (messageType != kIOMessageServiceIsTerminated || service == 0 || service == 0xFFFFFFFFu)
            return;
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Driver> driver(CopyPlugIn(reference));
        driver->DetachEngine(service);
    } catch (...) {
        LogSwallowed("engine termination", std::current_exception());
    }
}

void ItfAudioPlugIn_Driver::DetachEngine(io_service_t service) {
    // The releaser holds the reference from the lookup, so the device survives its own unmapping
    // until this method returns.
    ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Device> device(CopyDeviceByIOObject(service));
    if (!device)
        return;  // not one of ours
    RemoveDevice(device.Get());
    // Told before Deactivate, because Close asks the engine object whether its connection is open
    // before it makes calls on it.
    device->Engine().ServiceWasTerminated();
    device->Deactivate();
    ItfAudioPlugIn_ObjectMap::UnmapObject(device->GetObjectID(), device.Get());
}

// ---- logout watch -------------------------------------------------------------------------
void ItfAudioPlugIn_Driver::StartLogoutNotifications() {
    if (m_logoutRunLoop.IsRunning())
        return;
    mach_port_t port = MACH_PORT_NULL;
    int token = 0;
    // With flags of 0 the notify library creates the port itself. A failure is not fatal: the
    // driver goes on without the logout watch.
    if (notify_register_mach_port(kLogoutNoReturnNotification, &port, 0, &token) != NOTIFY_STATUS_OK) {
        std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: no logout watch: settings are stored at device removal only\n");
        return;
    }
    // Stored before the thread starts, since LogoutCallBack compares against it and would
    // otherwise discard an early notice.
    m_logoutToken = token;
    if (!m_logoutRunLoop.Start(port, [this](const UInt8* message, size_t size) { LogoutCallBack(message, size); })) {
        notify_cancel(token);
        MachPortDestroy(port);
    }
}

void ItfAudioPlugIn_Driver::StopLogoutNotifications() {
    if (!m_logoutRunLoop.IsRunning())
        return;
    notify_cancel(m_logoutToken.load());
    // Waits for a callback in progress, and Deactivate holds m_discoveryMutex meanwhile.
    // LogoutCallBack must therefore not take that mutex; it takes only the list mutex.
    m_logoutRunLoop.Stop();  // destroys the port
}

void ItfAudioPlugIn_Driver::LogoutCallBack(const UInt8* message, size_t size) {
    NotifyMessage header{};
    // A message too short for the header is dropped before the copy, which would read past its
    // end.
    if (size < sizeof header)
        return;
    std::memcpy(&header, message, sizeof header);
    // Other messages on the port carry a different id, or none that matches the token, and are
    // ignored.
    if (header.id == m_logoutToken.load())
        NotifyDevices(ItfAudioPlugIn_Device::kMessageLogout);
}

// ---- devices ------------------------------------------------------------------------------
namespace {
// Runs `call` on every listed device in list order, each held while it runs.
template <class Call>
void ForEachDevice(const std::vector<ItfAudioPlugIn_Driver::DeviceInfo>& devices, Call&& call) {
    // The caller must hold the list mutex, as the vector is walked by reference. A callback that
    // returns true ends the walk, and one that returns false lets it go on.
    for (const auto& info : devices) {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(
            ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(info.deviceID));
        if (auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object.Get()))
            if (call(*device))
                return;
    }
}
}  // namespace

void ItfAudioPlugIn_Driver::NotifyDevices(UInt32 message) {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    ForEachDevice(m_devices, [&](ItfAudioPlugIn_Device& device) {
        device.NotifyDevice(message);
        // False keeps the walk going, so the message reaches the whole list.
        return false;
    });
}

bool ItfAudioPlugIn_Driver::GetParameterSize(const std::string& qualifier, UInt32& size, UInt32 direction) {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    bool found = false;
    size = 0;
    ForEachDevice(m_devices, [&](ItfAudioPlugIn_Device& device) {
        UInt32 answer = 0;
        if (device.GetParameterSize(qualifier, answer, direction)) {
            found = true;
            size = answer;
        }
        // A device that answers with size 0 counts as found, but the search goes on. If the first
        // answers 0 and the second 12, the result is true with 12; if the first answers 12, the
        // second is not asked.
        return size != 0;
    });
    return found;
}

bool ItfAudioPlugIn_Driver::GetParameter(const std::string& qualifier, CFDataRef& data, UInt32 direction) {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    bool found = false;
    data = nullptr;
    ForEachDevice(m_devices, [&](ItfAudioPlugIn_Device& device) {
        if (device.GetParameter(qualifier, data, direction))
            found = true;
        // Stops at the first real object, so a later device cannot overwrite a reference the
        // caller must release. A device that accepts the qualifier without giving data still makes
        // the result true.
        return data != nullptr;
    });
    return found;
}

bool ItfAudioPlugIn_Driver::SetParameter(const std::string& qualifier, const UInt8* bytes, UInt32 size,
                                         UInt32 direction) {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    bool found = false;
    ForEachDevice(m_devices, [&](ItfAudioPlugIn_Device& device) {
        if (device.SetParameter(qualifier, bytes, size, direction))
            found = true;
        // Unlike the getters, a set goes to all listed devices, and one that accepts it is enough
        // for true.
        return false;
    });
    return found;
}

// ---- properties ---------------------------------------------------------------------------
namespace {
constexpr UInt32 kDeviceList = FourCC("dev#");
constexpr UInt32 kResourceBundle = FourCC("rsrc");
constexpr UInt32 kCustomPropertyInfoList = FourCC("cust");
constexpr UInt32 kTVO1 = FourCC("TVO1"), kTVO2 = FourCC("TVO2"), kTVO3 = FourCC("TVO3"), kTVO5 = FourCC("TVO5"),
                 kTVO6 = FourCC("TVO6"), kTVO7 = FourCC("TVO7"), kTVO8 = FourCC("TVO8"), kTVO9 = FourCC("TVO9");
constexpr UInt32 kPropertyList = FourCC("plst"), kString = FourCC("cfst");
// Most values here travel as an object reference, so the buffer holds a pointer and not the
// object's bytes: 8 bytes in a 64-bit process.
constexpr UInt32 kObjectReferenceSize = sizeof(void*);
// Eight entries of three 4-byte words each, 96 bytes. A new selector changes this count, the array
// in GetPropertyData and the property switches together.
constexpr UInt32 kCustomListSize = 8 * 12;
constexpr UInt32 kMaxRawRecord = 4096;

UInt32 DirectionOf(UInt32 selector) {
    // kTVO6 and kTVO7 fall to render, kTVO8 and kTVO9 to capture. Selectors outside these pairs
    // would also give render, so only the four should be passed.
    return selector == kTVO8 || selector == kTVO9 ? LIBTONECRAFT_DIRECTION_CAPTURE : LIBTONECRAFT_DIRECTION_RENDER;
}

void NeedSize(UInt32 have, UInt32 need) {
    if (have < need)
        throw CAException(kAudioHardwareBadPropertySizeError);
}

// Hands a new object to the caller; `make` runs only once the buffer is known to take it.
template <class Make>
void PutReference(Make make, UInt32 dataSize, UInt32& outDataSize, void* outData) {
    // Both checks come before make, because an object made for a refused call would have no one to
    // release it.
    NeedSize(dataSize, kObjectReferenceSize);
    if (!outData)
        throw CAException(kAudioHardwareIllegalOperationError);
    const auto value = make();
    std::memcpy(outData, &value, sizeof value);
    outDataSize = kObjectReferenceSize;
}

// The object a client handed over by reference; null when it gave none.
CFTypeRef ReferenceIn(const void* data) {
    if (!data)
        throw CAException(kAudioHardwareIllegalOperationError);
    CFTypeRef value = nullptr;
    // Copied bytewise, as the client's buffer need not be aligned for a pointer. No reference is
    // added: the object stays the client's.
    std::memcpy(&value, data, sizeof value);
    return value;
}

bool BooleanIn(const void* data) {
    CFTypeRef value = ReferenceIn(data);
    // Only a real boolean object passes; a number object holding 1 is refused with an error.
    if (CFGetTypeID(value) == kCFBooleanTypeID)
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    throw CAException(kAudioHardwareUnspecifiedError);
}

// Text made from the bytes read as Mac Roman (every byte is a character there).
std::string MacRomanText(const void* bytes, UInt32 size) {
    CFStringRef text =
        CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(bytes), CFIndex(size), kCFStringEncodingMacRoman, false);
    if (!text)
        throw CAException(kAudioHardwareBadDeviceError);
    std::string out = CFStringGetUtf8(text);
    CFRelease(text);
    return out;
}

// The text of a string qualifier handed over by reference.
std::string StringQualifier(UInt32 qualifierDataSize, const void* qualifierData) {
    // The qualifier buffer holds a string reference, so its size is that of a pointer, whatever
    // the length of the text.
    NeedSize(qualifierDataSize, kObjectReferenceSize);
    CFTypeRef value = ReferenceIn(qualifierData);
    if (CFGetTypeID(value) != kCFStringTypeID)
        throw CAException(kAudioHardwareBadDeviceError);
    return CFStringGetUtf8(static_cast<CFStringRef>(value));
}
}  // namespace

bool ItfAudioPlugIn_Driver::HasProperty(AudioObjectID objectID, pid_t clientPID,
                                        const AudioObjectPropertyAddress& address) const {
    // The address's scope and element are not looked at for these selectors; all others go to the
    // base class.
    switch (address.mSelector) {
    case kDeviceList:
    case kResourceBundle:
    case kCustomPropertyInfoList:
    case kTVO1:
    case kTVO2:
    case kTVO3:
    case kTVO5:
    case kTVO6:
    case kTVO7:
    case kTVO8:
    case kTVO9:
        return true;
    }
    return ItfAudioPlugIn_Object::HasProperty(objectID, clientPID, address);
}

bool ItfAudioPlugIn_Driver::IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                               const AudioObjectPropertyAddress& address) const {
    switch (address.mSelector) {
    case kDeviceList:
    case kResourceBundle:
    case kCustomPropertyInfoList:
    case kTVO1:
        // kTVO1 is read-only by this answer although reading it has an effect: its getter resets
        // the stored settings.
        return false;
    case kTVO2:
    case kTVO3:
    case kTVO5:
    case kTVO6:
    case kTVO7:
    case kTVO8:
    case kTVO9:
        return true;
    }
    return ItfAudioPlugIn_Object::IsPropertySettable(objectID, clientPID, address);
}

std::string ItfAudioPlugIn_Driver::RawQualifier(pid_t clientPID, UInt32 qualifierDataSize,
                                                const void* qualifierData) const {
    // Covers both the lookup and the update of the map. The text is returned by value, so callers
    // use it without the lock.
    std::lock_guard<std::mutex> lock(m_qualifierMutex);
    if (qualifierDataSize != 0) {
        if (!qualifierData)
            throw CAException(kAudioHardwareIllegalOperationError);
        std::string text = MacRomanText(qualifierData, qualifierDataSize);
        // Remembered per process: a client may ask for the size with a qualifier and then fetch
        // the data with an empty one, and still get the same parameter.
        m_lastQualifiers[clientPID] = text;
        return text;
    }
    auto found = m_lastQualifiers.find(clientPID);
    // Nothing to fall back on: a client's first raw call must carry a qualifier.
    if (found == m_lastQualifiers.end())
        throw CAException(kAudioHardwareBadDeviceError);
    return found->second;
}

UInt32 ItfAudioPlugIn_Driver::GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                                  const AudioObjectPropertyAddress& address,
                                                  UInt32 qualifierDataSize, const void* qualifierData) const {
    switch (address.mSelector) {
    case kDeviceList:
        // Agrees with GetPropertyData, which reports an empty device list.
        return 0;
    case kResourceBundle:
        return kObjectReferenceSize;
    case kCustomPropertyInfoList:
        return kCustomListSize;
    case kTVO1:
    case kTVO2:
    case kTVO3:
    case kTVO5:
    case kTVO6:
    case kTVO8:
        // For kTVO6 and kTVO8 the size is that of the reference, so no device is asked and an
        // unknown qualifier is noticed only when the data is fetched.
        return kObjectReferenceSize;
    case kTVO7:
    case kTVO9: {
        const std::string qualifier = RawQualifier(clientPID, qualifierDataSize, qualifierData);
        UInt32 size = 0;
        // The raw forms need the record's true length, which a device has to supply. The cast is
        // needed because GetParameterSize is not a const method.
        if (!const_cast<ItfAudioPlugIn_Driver*>(this)->GetParameterSize(qualifier, size, DirectionOf(address.mSelector)))
            throw CAException(kAudioHardwareBadDeviceError);
        return size;
    }
    }
    return ItfAudioPlugIn_Object::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize, qualifierData);
}

void ItfAudioPlugIn_Driver::GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                            const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                            const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                            void* outData) const {
    auto* self = const_cast<ItfAudioPlugIn_Driver*>(this);
    switch (address.mSelector) {
    case kDeviceList:
        outDataSize = 0;  // no device is published to the server
        return;
    case kResourceBundle:
        PutReference([] { return CFStringCreateWithUtf8(""); }, dataSize, outDataSize, outData);
        return;
    case kCustomPropertyInfoList: {
        NeedSize(dataSize, kCustomListSize);
        if (!outData)
            throw CAException(kAudioHardwareIllegalOperationError);
        // Each row gives the selector, the type of its value and the type of its qualifier, where
        // 0 means no qualifier. The column order is fixed by the host's struct.
        const UInt32 list[8][3] = {{kTVO1, kPropertyList, 0},       {kTVO2, kPropertyList, 0},
                                   {kTVO3, kPropertyList, 0},       {kTVO5, kPropertyList, 0},
                                   {kTVO6, kPropertyList, kString}, {kTVO7, kPropertyList, kString},
                                   {kTVO8, kPropertyList, kString}, {kTVO9, kPropertyList, kString}};
        std::memcpy(outData, list, sizeof list);
        outDataSize = kCustomListSize;
        return;
    }
    case kTVO1: {
        // The uninstaller's reset of the stored settings: kept a get, as it relies on that.
        NeedSize(dataSize, kObjectReferenceSize);
        self->m_remasteringOn = false;
        const OSStatus deleted = self->Host_DeleteFromStorage(kDoPDetectKey);
        self->m_dopDetect = false;
        // The caller releases what it gets, so even the constant booleans are retained before they
        // are handed out.
        PutReference([&] { return CFRetain(deleted == 0 ? kCFBooleanTrue : kCFBooleanFalse); }, dataSize, outDataSize,
                     outData);
        return;
    }
    case kTVO2:
        PutReference([&] { return CFRetain(m_remasteringOn.load() ? kCFBooleanTrue : kCFBooleanFalse); }, dataSize,
                     outDataSize, outData);
        return;
    case kTVO5:
        PutReference([&] { return CFRetain(m_dopDetect.load() ? kCFBooleanTrue : kCFBooleanFalse); }, dataSize,
                     outDataSize, outData);
        return;
    case kTVO3: {
        NeedSize(dataSize, kObjectReferenceSize);
        // A plain copy is needed because CFNumberCreate reads the value through a pointer and the
        // member is atomic.
        const int8_t offset = m_sampleOffset.load();
        PutReference([&] { return CFNumberCreate(nullptr, kCFNumberSInt8Type, &offset); }, dataSize, outDataSize,
                     outData);
        return;
    }
    case kTVO6:
    case kTVO8: {
        NeedSize(dataSize, kObjectReferenceSize);
        const std::string qualifier = StringQualifier(qualifierDataSize, qualifierData);
        // Checked before the devices are asked, since a data object obtained first would have
        // nowhere to go.
        if (!outData)
            throw CAException(kAudioHardwareIllegalOperationError);
        CFDataRef data = nullptr;
        if (!self->GetParameter(qualifier, data, DirectionOf(address.mSelector)))
            throw CAException(kAudioHardwareBadDeviceError);
        std::memcpy(outData, &data, sizeof data);  // the caller owns it
        // A parameter that was found but has no data stores a null reference and reports size 0,
        // so the client can tell it from an error.
        outDataSize = data ? kObjectReferenceSize : 0;
        return;
    }
    case kTVO7:
    case kTVO9: {
        const std::string qualifier = RawQualifier(clientPID, qualifierDataSize, qualifierData);
        CFDataRef data = nullptr;
        if (!self->GetParameter(qualifier, data, DirectionOf(address.mSelector)))
            throw CAException(kAudioHardwareBadDeviceError);
        // Found without data is a success of length 0, not an error.
        if (!data) {
            outDataSize = 0;
            return;
        }
        const UInt32 length = UInt32(CFDataGetLength(data));
        // The object is released on this path too. A 40-byte record with room for 16 gives the
        // size error, while a null buffer gives the illegal-operation error whatever its stated
        // size.
        if (dataSize < length || !outData) {
            CFRelease(data);
            throw CAException(outData ? kAudioHardwareBadPropertySizeError : kAudioHardwareIllegalOperationError);
        }
        std::memcpy(outData, CFDataGetBytePtr(data), length);
        outDataSize = length;
        CFRelease(data);
        return;
    }
    }
    ItfAudioPlugIn_Object::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                           outDataSize, outData);
}

void ItfAudioPlugIn_Driver::SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                            const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                            const void* qualifierData, UInt32 dataSize, const void* data) {
    switch (address.mSelector) {
    case kTVO2:
        NeedSize(dataSize, kObjectReferenceSize);
        // Set before the devices are notified, so a device that reads the flag then sees the new
        // value. It is not written to storage, unlike the kTVO5 flag.
        m_remasteringOn = BooleanIn(data);
        NotifyDevices(ItfAudioPlugIn_Device::kMessageSettingsChanged);
        return;
    case kTVO3: {
        NeedSize(dataSize, kObjectReferenceSize);
        CFTypeRef value = ReferenceIn(data);
        int8_t offset = 0;
        // CFNumberGetValue returns false when the number does not fit, so the accepted range is 1
        // to 127: 200 fails the conversion, and 0 fails the last test.
        if (CFGetTypeID(value) != kCFNumberTypeID ||
            !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt8Type, &offset) || offset <= 0)
            throw CAException(kAudioHardwareUnspecifiedError);
        // AnswerFormat reads this value each time it sends a format block to the kernel.
        m_sampleOffset = offset;
        NotifyDevices(ItfAudioPlugIn_Device::kMessageSettingsChanged);
        return;
    }
    case kTVO5: {
        NeedSize(dataSize, kObjectReferenceSize);
        const bool on = BooleanIn(data);
        // The exchange yields the old value in the same step, which is what the failure path puts
        // back.
        const bool before = m_dopDetect.exchange(on);
        if (Host_WriteToStorage(kDoPDetectKey, on ? kCFBooleanTrue : kCFBooleanFalse) != 0) {
            // Not stored: the flag stays as the storage has it.
            m_dopDetect = before;
            throw CAException(kAudioHardwareUnspecifiedError);
        }
        // Reached only after the write succeeded, so the kernel is not told of a setting that was
        // taken back.
        NotifyDevices(ItfAudioPlugIn_Device::kMessageSettingsChanged);
        return;
    }
    case kTVO6:
    case kTVO8: {
        NeedSize(qualifierDataSize, kObjectReferenceSize);
        NeedSize(dataSize, kObjectReferenceSize);
        const std::string qualifier = StringQualifier(qualifierDataSize, qualifierData);
        CFTypeRef value = ReferenceIn(data);
        if (CFGetTypeID(value) != kCFDataTypeID)
            throw CAException(kAudioHardwareUnspecifiedError);
        auto record = static_cast<CFDataRef>(value);
        // The record's bytes are borrowed from the client's object for the length of this call;
        // nothing here retains it.
        if (!SetParameter(qualifier, CFDataGetBytePtr(record), UInt32(CFDataGetLength(record)),
                          DirectionOf(address.mSelector)))
            throw CAException(kAudioHardwareBadDeviceError);
        return;
    }
    case kTVO7:
    case kTVO9: {
        // A record is a few bytes: a size beyond any record is refused before anything is read.
        if (dataSize > kMaxRawRecord)
            throw CAException(kAudioHardwareBadPropertySizeError);
        const std::string qualifier = RawQualifier(clientPID, qualifierDataSize, qualifierData);
        if (!data && dataSize)
            throw CAException(kAudioHardwareIllegalOperationError);
        // The device refuses a null pointer, so an empty record sent with no buffer borrows this
        // address. Its size stays 0, so the byte is not part of the record.
        static const UInt8 none = 0;
        if (!SetParameter(qualifier, data ? static_cast<const UInt8*>(data) : &none, dataSize,
                          DirectionOf(address.mSelector)))
            throw CAException(kAudioHardwareBadDeviceError);
        return;
    }
    }
    // The read-only selectors have no case above, so setting them ends here with the unknown ones
    // and the base class decides.
    ItfAudioPlugIn_Object::SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData, dataSize,
                                           data);
}
