#pragma once
// A device control: owns a device controller and listens to it. The TH-DAC control
// (THDacControl.h) adds the DAC's commands.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevlinkControllerMac.h"

// What a control tells its own listeners when the controller reports a change.
class CDevlinkControlListener {
public:
    virtual ~CDevlinkControlListener() = default;
    virtual void OnStreamingStateChanged(int32_t state) {}
    virtual void OnSampleRateChanged(uint64_t rate) {}
    virtual void OnDeviceStatusChanged() {}
};

class CDevlinkDeviceControlBase : public CDevlinkMessageListener {
public:
    // The DAC's two signal types; which is PCM and which DSD is the DAC's own.
    enum eSignalType : uint32_t { kSignalType0 = 0, kSignalType1 = 1 };

    CDevlinkDeviceControlBase(const std::wstring& driverName, bool noThread);
    ~CDevlinkDeviceControlBase() override;

    void OnMessageReceived(const tagDEVLINK_Message*) override {}
    void OnDeviceStatusChanged() override {}
    virtual void SetSignalType(eSignalType) {}
    virtual uint32_t GetSignalType() { return 0; }
    virtual void SetSignalStatus(tagDEVLINK_SignalStatus, uint32_t) {}
    virtual uint32_t GetMemberID() { return 0; }
    virtual void SetSampleRate(uint64_t rate) { m_controller->SetSampleRate(rate); }

    int32_t GetStreamingState() { return m_controller->GetStreamingState(); }
    uint64_t GetCurrentSampleRate() { return m_controller->GetCurrentSampleRate(); }
    CDevlinkControllerMac& GetController() { return *m_controller; }

    void AddControlListener(CDevlinkControlListener* listener);
    void RemoveControlListener(CDevlinkControlListener* listener);

protected:
    std::vector<CDevlinkControlListener*> GetControlListeners();

    std::unique_ptr<CDevlinkControllerMac> m_controller;

private:
    std::mutex m_controlListenerMutex;
    std::vector<CDevlinkControlListener*> m_controlListeners;
};
