#pragma once
// The device controller over the Devlink driver: it follows the device the driver last reported
// as added, polls its streaming state, rate and driver information every 100 ms on its
// "DEVLINK Event" thread (unless made without one) and tells its listeners when they change.
// Devices are looked up in the driver's list at every use and held only for that use.
#include <memory>
#include <mutex>
#include <string>

#include "DevlinkControllerImpMac.h"
#include "DevlinkDriver.h"

class CDevlinkControllerMac : public CDevlinkControllerImpMac, public DevlinkDriverCallbackInterface {
public:
    static constexpr uint32_t kClientCode = 8;
    static constexpr int kPollIntervalMs = 100;

    // Opens the driver (its notifications served by the layer's run loop) and starts the
    // thread at the lowest priority unless noThread.
    CDevlinkControllerMac(std::wstring driverName, bool noThread);
    // Stops the thread (5000 ms), stops hearing the driver and closes it.
    ~CDevlinkControllerMac() override;

    void Run() override;
    // One poll: reads state, rate and information and notifies when they changed.
    void UpdateStatus();

    void AddDevice(const DevlinkDeviceID& id) override;
    void RemoveDevice(const DevlinkDeviceID& id) override;

    void GetDriverInformation(DriverInformation* information) override;
    // The status index mapped 0→1, 1→3, 2→4, 3→5, 4→6; 0 otherwise, without a device or on failure.
    int32_t GetStreamingState() override;
    void GetCustomDriverVersion(uint8_t version[3]) override;
    void GetAvailableSampleRates(std::vector<uint64_t>& rates) override;
    uint64_t GetCurrentSampleRate() override;
    // Method 28 (DSD above 192000 Hz) when the rate differs from the current one.
    void SetSampleRate(uint64_t rate) override;
    void SetBufferSize(uint32_t) override {}
    uint32_t GetCurrentBufferSize() override { return 6; }
    uint32_t GetNumInputChannels() override { return 0; }
    uint32_t GetNumOutputChannels() override { return 0; }
    void GetInputChannelInformation(ChannelInformation* information, uint32_t index) override;
    void GetOutputChannelInformation(ChannelInformation* information, uint32_t index) override;
    DevlinkDeviceID GetCurrentDevlinkDeviceID() const override;
    bool ExecuteCommand(const void* request, void* reply, size_t requestSize, size_t* replySize) override;

    // The current device as the driver's list holds it now, or null.
    std::shared_ptr<DevlinkDevice> LookupCurrentDevice() const;
    const std::wstring& GetDriverName() const { return m_driverName; }
    bool IsDriverOpen() const { return m_opened; }

private:
    DevlinkDriver& m_driver;
    mutable std::mutex m_idMutex;
    DevlinkDeviceID m_currentDeviceID;  // under m_idMutex
    const std::wstring m_driverName;
    bool m_opened = false;

    std::mutex m_pollMutex;  // the poll's state
    std::shared_ptr<DevlinkDevice> m_currentDevice;
    int32_t m_lastState = 0;
    uint64_t m_lastRate = 0;
    DriverInformation m_lastInfo{};
};
