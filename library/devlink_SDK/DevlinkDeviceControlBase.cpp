/*
 * Ties a control to the controller it owns, listening from construction until destruction, and
 * keeps a separate locked list of the control's own listeners.
 */
#include "DevlinkDeviceControlBase.h"

#include <algorithm>

CDevlinkDeviceControlBase::CDevlinkDeviceControlBase(const std::wstring& driverName, bool noThread)
    : m_controller(std::make_unique<CDevlinkControllerMac>(driverName, noThread)) {
    m_controller->AddListener(this);
}

CDevlinkDeviceControlBase::~CDevlinkDeviceControlBase() {
    // Waits for a notification under way, so none reaches this object once its members go.
    m_controller->RemoveListener(this);
    m_controller.reset();
}

void CDevlinkDeviceControlBase::AddControlListener(CDevlinkControlListener* listener) {
    std::lock_guard<std::mutex> lock(m_controlListenerMutex);
    m_controlListeners.push_back(listener);
}

void CDevlinkDeviceControlBase::RemoveControlListener(CDevlinkControlListener* listener) {
    std::lock_guard<std::mutex> lock(m_controlListenerMutex);
    m_controlListeners.erase(std::remove(m_controlListeners.begin(), m_controlListeners.end(), listener),
                             m_controlListeners.end());
}

std::vector<CDevlinkControlListener*> CDevlinkDeviceControlBase::GetControlListeners() {
    std::lock_guard<std::mutex> lock(m_controlListenerMutex);
    // Returned as a copy, so callers can run listeners without holding this non-recursive mutex.
    return m_controlListeners;
}
