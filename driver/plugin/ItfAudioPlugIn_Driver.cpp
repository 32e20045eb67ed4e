#include "ItfAudioPlugIn_Driver.h"

#include <cstdio>
#include <exception>

#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"

using namespace platform;

namespace {
ItfAudioPlugIn_Driver* s_instance = nullptr;
std::once_flag s_once;

void* PlugInReference() { return reinterpret_cast<void*>(uintptr_t(kAudioObjectPlugInObject)); }

// The plug-in object named by a notification's reference, with an added reference.
ItfAudioPlugIn_Driver* CopyPlugIn(void* reference) {
    auto* object = ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(AudioObjectID(uintptr_t(reference)));
    auto* driver = dynamic_cast<ItfAudioPlugIn_Driver*>(object);
    if (!driver) {
        ItfAudioPlugIn_ObjectMap::ReleaseObject(object);
        throw CAException(kAudioHardwareIllegalOperationError);
    }
    return driver;
}

void LogSwallowed(const char* where, const std::exception_ptr& failure) {
    std::string what = "unknown failure";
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
        if (ItfAudioPlugIn_ObjectMap::MapObject(kAudioObjectPlugInObject, driver))
            s_instance = driver;
        else
            delete driver;
    } catch (...) {
        s_instance = nullptr;
    }
}

ItfAudioPlugIn_Driver* ItfAudioPlugIn_Driver::GetInstance() {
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
    m_host.store(host);
    CFPropertyListRef stored = nullptr;
    if (Host_CopyFromStorage(kDoPDetectKey, &stored) == 0 && stored) {
        if (CFGetTypeID(stored) == kCFBooleanTypeID)
            m_dopDetect = CFBooleanGetValue(static_cast<CFBooleanRef>(stored));
        CFRelease(stored);
    }
}

OSStatus ItfAudioPlugIn_Driver::Host_CopyFromStorage(const std::string& key, CFPropertyListRef* data) {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    AudioServerPlugInHostRef host = m_host.load();
    if (!host || !host->CopyFromStorage)
        return kAudioHardwareBadObjectError;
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
    const OSStatus status = host->DeleteFromStorage(host, text);
    CFRelease(text);
    return status;
}

void ItfAudioPlugIn_Driver::Activate() {
    {
        std::lock_guard<std::mutex> lock(m_discoveryMutex);
        if (m_notificationPort)
            return;  // already discovering
        IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
        if (!port)
            throw CAException(kAudioHardwareUnspecifiedError);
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
        if (!m_notificationPort)
            return;
        IONotificationPortDestroy(m_notificationPort);  // no callback runs after this
        m_notificationPort = nullptr;
        IOObjectRelease(m_matchingIterator);
        m_matchingIterator = 0;
    }
    m_dispatchQueue.sync([this] {
        for (AudioObjectID id : DeviceIDs()) {
            ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(id));
            if (auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object.Get())) {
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
            IOObjectRelease(it->interestNotification);
            m_devices.erase(it);
            if (m_devices.empty())
                m_remasteringOn = false;  // off until a client turns it on again
            return;
        }
}

ItfAudioPlugIn_Device* ItfAudioPlugIn_Driver::CopyDeviceByIOObject(io_object_t service) {
    CFStringRef text = nullptr;
    if (!ItfAudioPlugIn_IOKitObject::CopyProperty_CFString(service, "IOAudioEngineGlobalUniqueID", text))
        return nullptr;
    const std::string uniqueID = CFStringGetUtf8(text);
    CFRelease(text);
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    for (const DeviceInfo& info : m_devices) {
        auto* object = ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(info.deviceID);
        auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object);
        if (device && !device->GetUniqueID().empty() && device->GetUniqueID() == uniqueID)
            return device;
        ItfAudioPlugIn_ObjectMap::ReleaseObject(object);
    }
    return nullptr;
}

std::vector<AudioObjectID> ItfAudioPlugIn_Driver::DeviceIDs() const {
    std::lock_guard<std::mutex> lock(m_deviceListMutex);
    std::vector<AudioObjectID> ids;
    for (const DeviceInfo& info : m_devices)
        ids.push_back(info.deviceID);
    return ids;
}

void ItfAudioPlugIn_Driver::IOServiceMatchingHandler(void* reference, io_iterator_t iterator) {
    try {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Driver> driver(CopyPlugIn(reference));
        driver->AttachEngines(iterator);
    } catch (...) {
        LogSwallowed("engine publication", std::current_exception());
    }
}

void ItfAudioPlugIn_Driver::AttachEngines(io_iterator_t iterator) {
    while (io_object_t service = IOIteratorNext(iterator)) {
        ItfAudioPlugIn_Device* device = nullptr;
        bool listed = false;
        try {
            if (IOObjectConformsTo(service, kItfUsbAudioEngineClassName)) {
                const AudioObjectID id = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
                device = new ItfAudioPlugIn_Device(id, service);
                if (!ItfAudioPlugIn_ObjectMap::MapObject(id, device)) {
                    delete device;
                    device = nullptr;
                    throw CAException(kAudioHardwareUnspecifiedError);
                }
                AddDevice(device);
                listed = true;
                device->Activate();
            }
        } catch (...) {
            // This engine stays unattached; the others go on.
            LogSwallowed("engine attach", std::current_exception());
            if (device) {
                if (listed)
                    RemoveDevice(device);
                ItfAudioPlugIn_ObjectMap::UnmapObject(device->GetObjectID(), device);
            }
        }
        IOObjectRelease(service);
    }
}

void ItfAudioPlugIn_Driver::IOServiceInterestHandler(void* reference, io_service_t service, UInt32 messageType,
                                                     void*) {
    try {
        if (messageType != kIOMessageServiceIsTerminated || service == 0 || service == 0xFFFFFFFFu)
            return;
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Driver> driver(CopyPlugIn(reference));
        driver->DetachEngine(service);
    } catch (...) {
        LogSwallowed("engine termination", std::current_exception());
    }
}

void ItfAudioPlugIn_Driver::DetachEngine(io_service_t service) {
    ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Device> device(CopyDeviceByIOObject(service));
    if (!device)
        return;  // not one of ours
    RemoveDevice(device.Get());
    device->Engine().ServiceWasTerminated();
    device->Deactivate();
    ItfAudioPlugIn_ObjectMap::UnmapObject(device->GetObjectID(), device.Get());
}
