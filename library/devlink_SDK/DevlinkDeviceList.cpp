/*
 * Each operation holds m_mutex for its whole walk, and lookups copy the shared pointer under it,
 * so a result stays usable after another thread removes its node. MarkNotPresent and
 * GetFirstNonPresent serve a sweep: the flags are cleared, the caller sets those it finds again,
 * then takes out the rest one by one.
 */
#include "DevlinkDeviceList.h"

DevlinkDeviceList::~DevlinkDeviceList() { DeleteAll(); }

void DevlinkDeviceList::AddDevice(std::shared_ptr<DevlinkDevice> device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.push_back(std::move(device));
}

void DevlinkDeviceList::RemoveDevice(const std::shared_ptr<DevlinkDevice>& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.remove(device);
}

std::shared_ptr<DevlinkDevice> DevlinkDeviceList::LookupDeviceByDeviceId(const DevlinkDeviceID& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& device : m_devices)
        if (device->GetID() == id)
            return device;
    return nullptr;
}

void DevlinkDeviceList::MarkNotPresent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& device : m_devices)
        device->SetPresent(false);
}

std::shared_ptr<DevlinkDevice> DevlinkDeviceList::GetFirstNonPresent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& device : m_devices)
        if (!device->IsPresent())
            return device;
    return nullptr;
}

void DevlinkDeviceList::DeleteAll() {
    std::list<std::shared_ptr<DevlinkDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap leaves m_devices empty at once, so callers see no devices while the old ones
        // are still closing.
        devices.swap(m_devices);
    }
    for (const auto& device : devices)
        device->Close();
}

std::vector<std::shared_ptr<DevlinkDevice>> DevlinkDeviceList::GetDevices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A snapshot: the caller can walk it without the lock while devices come and go.
    return {m_devices.begin(), m_devices.end()};
}

size_t DevlinkDeviceList::GetCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices.size();
}
