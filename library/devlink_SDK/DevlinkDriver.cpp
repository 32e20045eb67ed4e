/*
 * Follows the driver's services through IOKit and turns them into opened, listed devices. Open
 * arms one notification for publication and one for termination, then walks the services already
 * present. ServicePublish handles both new and present services: it finds the USB device behind
 * each and opens it unless its ID is listed. ServiceTerminate repeats that walk and drops the
 * devices it did not meet. m_stateMutex guards the open count, m_passMutex admits one pass at a
 * time, and m_callbackMutex is held during calls to the callback interface.
 */
#include "DevlinkDriver.h"

#include <cstring>
#include <string>

#include "SerialQueue.h"

using namespace platform;

namespace {
// The first parent of an entry in the service plane (to be released), or null.
io_registry_entry_t Parent(io_registry_entry_t entry) {
    io_iterator_t parents = IO_OBJECT_NULL;
    if (entry == IO_OBJECT_NULL || IORegistryEntryGetParentIterator(entry, kIOServicePlane, &parents) != KERN_SUCCESS)
        return IO_OBJECT_NULL;
    const io_registry_entry_t parent = IOIteratorNext(parents);
    // The parent carries its own reference from IOIteratorNext, so it outlives the iterator.
    IOObjectRelease(parents);
    return parent;
}

std::string TextProperty(io_registry_entry_t entry, const char* key) {
    const auto value = IORegistryEntryGetProperty(entry, key);
    const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text ? *text : std::string();
}

uint16_t NumberProperty(io_registry_entry_t entry, const char* key) {
    const auto value = IORegistryEntryGetProperty(entry, key);
    const int64_t* number = value ? std::get_if<int64_t>(&*value) : nullptr;
    // Only the low 16 bits are kept: 0x12345 would give 0x2345.
    return number ? uint16_t(*number) : 0;
}

void ReleaseAll(io_iterator_t iterator) {
    // IOKit delivers the next notification only after its iterator has been walked to the end, so
    // this loop also arms it.
    while (io_object_t object = IOIteratorNext(iterator))
        IOObjectRelease(object);
}
}  // namespace

DevlinkDriver::~DevlinkDriver() {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_openCount > 0)
            CloseNotifications();
        m_openCount = 0;
    }
    m_devices.DeleteAll();
}

bool DevlinkDriver::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_openCount > 0;
}

IOReturn DevlinkDriver::Open(SerialQueue* notificationRunLoop, SerialQueue* deviceRunLoop, uint32_t clientCode) {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (m_openCount > 0) {
        ++m_openCount;
        ++m_repeatedOpens;
        // Unlocked before the callbacks, since m_stateMutex is not recursive and a callback that
        // asks IsOpen would deadlock. The run loops and client code of a repeated open are
        // ignored.
        lock.unlock();
        for (const auto& device : m_devices.GetDevices())
            TellAdded(device->GetID());
        return kDevlinkSuccess;
    }
    if (!notificationRunLoop || !deviceRunLoop)
        return kDevlinkError;
    // Stored before anything is registered, because a handler may run on another thread as soon as
    // its iterator is armed and reads the client code and device run loop.
    m_notificationRunLoop = notificationRunLoop;
    m_deviceRunLoop = deviceRunLoop;
    m_clientCode = clientCode;

    const char* className = DevlinkServiceClassName();
    m_notifyPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!m_notifyPort)
        return kDevlinkError;
    IONotificationPortSetDispatchQueue(m_notifyPort, notificationRunLoop);

    // Arming drains each iterator; what it walks now is connected below.
    IOReturn status = IOServiceAddMatchingNotification(m_notifyPort, kIOPublishNotification, className,
                                                       &DevlinkDriver::PublishHandler, this, &m_publishIterator);
    if (status == KERN_SUCCESS) {
        ReleaseAll(m_publishIterator);
        status = IOServiceAddMatchingNotification(m_notifyPort, kIOTerminatedNotification, className,
                                                  &DevlinkDriver::TerminateHandler, this, &m_terminateIterator);
    }
    if (status != KERN_SUCCESS) {
        // The count is still 0 here, so a later Open starts from the beginning.
        CloseNotifications();
        return status;
    }
    ReleaseAll(m_terminateIterator);
    // Counted before the walk below, so that a callback made during it already finds the driver
    // open.
    m_openCount = 1;
    lock.unlock();

    io_iterator_t present = IO_OBJECT_NULL;
    // Walking after arming leaves no gap: a service that appears in between may be met twice, but
    // the lookup by ID in ServicePublish connects it once. A failed walk does not fail the open.
    if (IOServiceGetMatchingServices(className, &present) == KERN_SUCCESS) {
        ServicePublish(present);
        IOObjectRelease(present);
    }
    return kDevlinkSuccess;
}

void DevlinkDriver::CloseNotifications() {
    // After the port is gone no handler runs again, so the list below stays as it is left.
    IONotificationPortDestroy(m_notifyPort);
    m_notifyPort = nullptr;
    // Either iterator can be null when Open failed partway.
    if (m_publishIterator != IO_OBJECT_NULL)
        IOObjectRelease(m_publishIterator);
    if (m_terminateIterator != IO_OBJECT_NULL)
        IOObjectRelease(m_terminateIterator);
    m_publishIterator = m_terminateIterator = IO_OBJECT_NULL;
}

void DevlinkDriver::Close() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // With two opens the first Close takes the count from 2 to 1 and returns; the second goes on.
    // A Close without an open changes nothing.
    if (m_openCount == 0 || --m_openCount > 0)
        return;
    CloseNotifications();
    // Waits for a pass still under way before the list is emptied. The callback interface hears no
    // RemoveDevice for these devices.
    std::lock_guard<std::recursive_mutex> pass(m_passMutex);
    m_devices.DeleteAll();
}

void DevlinkDriver::PublishHandler(void* refcon, io_iterator_t iterator) {
    // The refcon is the driver that Open passed at registration.
    static_cast<DevlinkDriver*>(refcon)->ServicePublish(iterator);
}

void DevlinkDriver::TerminateHandler(void* refcon, io_iterator_t iterator) {
    static_cast<DevlinkDriver*>(refcon)->ServiceTerminate(iterator);
}

IOReturn DevlinkDriver::GetDeviceID(io_service_t usbDevice, DevlinkDeviceID* id) {
    const std::string serial = TextProperty(usbDevice, "USB Serial Number");
    // ASCII only: anything else in a serial number becomes '?'.
    char text[DevlinkDeviceID::kSerialLength + 1] = {};
    for (size_t i = 0; i < serial.size() && i < DevlinkDeviceID::kSerialLength; ++i)
        text[i] = (static_cast<unsigned char>(serial[i]) < 0x80) ? serial[i] : '?';
    id->Init(NumberProperty(usbDevice, "idVendor"), NumberProperty(usbDevice, "idProduct"), text);
    return kDevlinkSuccess;
}

void DevlinkDriver::ServicePublish(io_iterator_t iterator) {
    // Recursive because ServiceTerminate calls this while holding the same mutex.
    std::lock_guard<std::recursive_mutex> pass(m_passMutex);
    while (io_service_t service = IOIteratorNext(iterator)) {
        const io_registry_entry_t parent = Parent(service);
        if (parent == IO_OBJECT_NULL) {
            IOObjectRelease(service);
            continue;
        }
        const io_registry_entry_t grandparent = Parent(parent);
        // The USB device sits three levels above the service. Parent of a null entry is null, so a
        // chain that ends early gives a null usbDevice.
        const io_registry_entry_t usbDevice = Parent(grandparent);
        DevlinkDeviceID id;
        GetDeviceID(usbDevice, &id);
        if (auto listed = m_devices.LookupDeviceByDeviceId(id)) {
            // The existing connection is kept and the service is not opened again; the flag saves
            // the device from the sweep in ServiceTerminate.
            listed->SetPresent(true);
        } else {
            auto device = std::make_shared<DevlinkDevice>(this, id, TextProperty(usbDevice, "USB Vendor Name"),
                                                          TextProperty(usbDevice, "USB Product Name"));
            // A device whose open failed is listed all the same; its calls answer "not open".
            device->Open(service, m_clientCode.load(), m_deviceRunLoop.load());
            // Listed after the open attempt and before the callback, so a callback that looks the
            // ID up finds the device with its open already tried.
            m_devices.AddDevice(device);
            TellAdded(id);
        }
        // Parent hands over a reference with each entry and the iterator one with the service; all
        // four end here.
        for (io_registry_entry_t entry : {usbDevice, grandparent, parent, service})
            if (entry != IO_OBJECT_NULL)
                IOObjectRelease(entry);
    }
}

void DevlinkDriver::ServiceTerminate(io_iterator_t iterator) {
    std::lock_guard<std::recursive_mutex> pass(m_passMutex);
    ReleaseAll(iterator);
    // The services there now set the flags of their devices again (a device plugged back in
    // meanwhile keeps its connection) and add any new one.
    m_devices.MarkNotPresent();
    io_iterator_t present = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(DevlinkServiceClassName(), &present) == KERN_SUCCESS) {
        ServicePublish(present);
        IOObjectRelease(present);
    }
    while (auto gone = m_devices.GetFirstNonPresent()) {
        // Taken out first, so the callback no longer finds the ID and the loop moves on to the
        // next device; gone keeps the object alive until it is closed.
        m_devices.RemoveDevice(gone);
        TellRemoved(gone->GetID());
        gone->Close();  // deleted when the last caller holding it lets it go
    }
}

void DevlinkDriver::SetCallbackInterface(DevlinkDriverCallbackInterface* callback) {
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    m_callback = callback;
}

void DevlinkDriver::ClearCallbackInterface(DevlinkDriverCallbackInterface* callback) {
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    // An owner that leaves late does not wipe out the interface of its successor.
    if (m_callback == callback)
        m_callback = nullptr;
}

void DevlinkDriver::TellAdded(const DevlinkDeviceID& id) {
    // Recursive, so the interface may replace or clear itself from within its own call.
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    if (m_callback)
        m_callback->AddDevice(id);
}

void DevlinkDriver::TellRemoved(const DevlinkDeviceID& id) {
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    if (m_callback)
        m_callback->RemoveDevice(id);
}

DevlinkDriver& GetDevlinkDriver() {
    static DevlinkDriver driver;
    return driver;
}

SerialQueue& GetDevlinkRunLoop() {
    // Never deleted, so the queue is still there when the static driver is destroyed at exit and
    // closes its devices.
    static SerialQueue* queue = new SerialQueue("DEVLINK RunLoop");
    return *queue;
}
