/*
 * Keeps the list of listeners and calls them on a status change, all under one recursive mutex.
 */
#include "DevlinkControllerImpMac.h"

void CDevlinkControllerImpMac::AddListener(CDevlinkMessageListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    m_listeners.push_back(listener);
}

void CDevlinkControllerImpMac::RemoveListener(CDevlinkMessageListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    // Walks from the end, so an erase shifts only entries already checked.
    for (size_t i = m_listeners.size(); i-- > 0;)
        if (m_listeners[i] == listener)
            m_listeners.erase(m_listeners.begin() + long(i));
}

void CDevlinkControllerImpMac::NotifyDeviceStatusChanged() {
    // Held while the listeners run, so that a listener removing itself elsewhere waits for it.
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    // The recursive lock lets a listener add or remove entries from its callback; iterating a copy
    // keeps that from invalidating the loop.
    const std::vector<CDevlinkMessageListener*> listeners = m_listeners;
    for (CDevlinkMessageListener* listener : listeners)
        if (listener)
            listener->OnDeviceStatusChanged();
}
