#pragma once
// The process-wide link to the maker's USB audio driver: it finds the driver's Devlink services
// as they are published and loses them as they terminate, and keeps one connection
// (DevlinkDevice) per USB device in its list.
//
// Threads: publication and termination handlers run on the notification run loop given to
// Open, the devices' queue drains on the device run loop; on this platform a run loop is a
// serial queue (GetDevlinkRunLoop is the layer's own). Callers on any thread look devices up
// in the list and hold them while they call them.
#include <atomic>
#include <memory>
#include <mutex>

#include "DevlinkDeviceList.h"

class DevlinkDriverCallbackInterface {
public:
    virtual ~DevlinkDriverCallbackInterface() = default;
    virtual void AddDevice(const DevlinkDeviceID& id) = 0;
    virtual void RemoveDevice(const DevlinkDeviceID& id) = 0;
};

class DevlinkDriver {
public:
    DevlinkDriver() = default;
    ~DevlinkDriver();  // closes whatever is still open
    DevlinkDriver(const DevlinkDriver&) = delete;
    DevlinkDriver& operator=(const DevlinkDriver&) = delete;

    // Registers for the services' publication and termination and connects to those present.
    // Opening an open driver only counts (nothing is registered again): the callback interface
    // hears AddDevice of every listed device, and each open needs its Close.
    platform::IOReturn Open(platform::SerialQueue* notificationRunLoop, platform::SerialQueue* deviceRunLoop,
                            uint32_t clientCode);
    // The last Close of the opens ends the notifications (none runs after it returns) and
    // deletes every device.
    void Close();
    bool IsOpen() const;
    int GetRepeatedOpenCount() const { return m_repeatedOpens.load(); }

    void ServicePublish(platform::io_iterator_t iterator);
    void ServiceTerminate(platform::io_iterator_t iterator);
    // The serial number (empty when missing or not a text), vendor and product IDs (0 when
    // missing) of a USB device entry. Always 0.
    static platform::IOReturn GetDeviceID(platform::io_service_t usbDevice, DevlinkDeviceID* id);

    // One interface at a time. A call under way ends before the interface is replaced.
    void SetCallbackInterface(DevlinkDriverCallbackInterface* callback);
    // Clears the interface when it is still this one (an owner that goes away).
    void ClearCallbackInterface(DevlinkDriverCallbackInterface* callback);

    DevlinkDeviceList& GetDeviceList() { return m_devices; }
    std::shared_ptr<DevlinkDevice> LookupDevice(const DevlinkDeviceID& id) const {
        return m_devices.LookupDeviceByDeviceId(id);
    }

private:
    static void PublishHandler(void* refcon, platform::io_iterator_t iterator);
    static void TerminateHandler(void* refcon, platform::io_iterator_t iterator);
    void CloseNotifications();
    void TellAdded(const DevlinkDeviceID& id);
    void TellRemoved(const DevlinkDeviceID& id);

    platform::io_iterator_t m_publishIterator = platform::IO_OBJECT_NULL;
    platform::io_iterator_t m_terminateIterator = platform::IO_OBJECT_NULL;
    std::atomic<platform::SerialQueue*> m_notificationRunLoop{nullptr};
    std::atomic<platform::SerialQueue*> m_deviceRunLoop{nullptr};
    platform::IONotificationPortRef m_notifyPort = nullptr;
    std::atomic<uint32_t> m_clientCode{0};
    DevlinkDeviceList m_devices;
    DevlinkDriverCallbackInterface* m_callback = nullptr;  // under m_callbackMutex

    mutable std::mutex m_stateMutex;        // opens and closes
    int m_openCount = 0;                    // under m_stateMutex
    std::atomic<int> m_repeatedOpens{0};
    std::recursive_mutex m_passMutex;       // one publication or termination pass at a time
    std::recursive_mutex m_callbackMutex;  // the callback interface and its calls
};

// The one driver of the process, closed at exit.
DevlinkDriver& GetDevlinkDriver();
// The serial queue that stands for the run loop the driver's notifications and queues are
// served on (the process's own, alive until exit).
platform::SerialQueue& GetDevlinkRunLoop();
