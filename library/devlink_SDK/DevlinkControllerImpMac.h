#pragma once
// The device controller's abstract side: a thread ("DEVLINK Event") that follows the current
// device of the maker's USB driver, the listeners it tells of changes, and the operations every
// controller offers.
#include <cstdint>
#include <mutex>
#include <vector>

#include "DevlinkTypes.h"
#include "VelnaThread.h"

class CDevlinkMessageListener {
public:
    virtual ~CDevlinkMessageListener() = default;
    virtual void OnMessageReceived(const tagDEVLINK_Message* message) {}
    virtual void OnDeviceStatusChanged() {}
};

class CDevlinkControllerImpMac : public Velna::CThread {
public:
    // What the driver tells of itself (method 2), all zero without a device or on failure.
    struct DriverInformation {
        uint32_t word2;
        uint32_t word3;
        uint32_t word4;
        uint32_t word0;
        uint32_t driverVersion;  // word 1
        uint32_t bit0Clear;      // 1 when bit 0 of word 5 is clear
        uint8_t bit1;            // bit 1 of word 5
    };
    static_assert(sizeof(DriverInformation) == 28);
    // A channel's description: always zero here.
    struct ChannelInformation {
        uint8_t bytes[260];
    };

    ~CDevlinkControllerImpMac() override = default;

    virtual void GetDriverInformation(DriverInformation* information) = 0;
    virtual int32_t GetStreamingState() = 0;
    virtual void GetCustomDriverVersion(uint8_t version[3]) = 0;
    virtual void GetAvailableSampleRates(std::vector<uint64_t>& rates) = 0;
    virtual uint64_t GetCurrentSampleRate() = 0;
    virtual void SetSampleRate(uint64_t rate) = 0;
    virtual void SetBufferSize(uint32_t size) = 0;
    virtual uint32_t GetCurrentBufferSize() = 0;
    virtual uint32_t GetNumInputChannels() = 0;
    virtual uint32_t GetNumOutputChannels() = 0;
    virtual void GetInputChannelInformation(ChannelInformation* information, uint32_t index) = 0;
    virtual void GetOutputChannelInformation(ChannelInformation* information, uint32_t index) = 0;
    virtual DevlinkDeviceID GetCurrentDevlinkDeviceID() const = 0;
    virtual bool ExecuteCommand(const void* request, void* reply, size_t requestSize, size_t* replySize) = 0;

    void AddListener(CDevlinkMessageListener* listener);
    // Removes every entry equal to it; a notification under way on another thread ends first.
    void RemoveListener(CDevlinkMessageListener* listener);

protected:
    // OnDeviceStatusChanged of every listener, in list order.
    void NotifyDeviceStatusChanged();

private:
    std::recursive_mutex m_listenerMutex;
    std::vector<CDevlinkMessageListener*> m_listeners;
};
