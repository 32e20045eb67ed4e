#pragma once
// The devices of the maker's USB driver, in the order they were found. The list owns them and
// hands them out as shared pointers, so a device that the driver's termination handler takes out
// lives on until the last caller lets it go. Every operation locks the list.
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "DevlinkDevice.h"

class DevlinkDeviceList {
public:
    DevlinkDeviceList() = default;
    ~DevlinkDeviceList();  // DeleteAll
    DevlinkDeviceList(const DevlinkDeviceList&) = delete;
    DevlinkDeviceList& operator=(const DevlinkDeviceList&) = delete;

    void AddDevice(std::shared_ptr<DevlinkDevice> device);
    // Removes every node holding the device.
    void RemoveDevice(const std::shared_ptr<DevlinkDevice>& device);
    // The first device with an equal ID, or null.
    std::shared_ptr<DevlinkDevice> LookupDeviceByDeviceId(const DevlinkDeviceID& id) const;
    void MarkNotPresent();
    std::shared_ptr<DevlinkDevice> GetFirstNonPresent() const;
    // Empties the list and closes every device (outside the lock); each is deleted when its
    // last holder lets it go.
    void DeleteAll();
    std::vector<std::shared_ptr<DevlinkDevice>> GetDevices() const;
    size_t GetCount() const;

private:
    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<DevlinkDevice>> m_devices;
};
